// SHA-1 of bytes, the hash patching tools and image databases name
// cartridge images by.  No Debian library that builds into the static
// Windows program offers it, so the project keeps this small one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vark::project {

using sha1_digest = std::array<std::uint8_t, 20>;

// The SHA-1 of data[0, size): with the processor's SHA instructions when
// it has them.
sha1_digest sha1(const std::uint8_t* data, std::size_t size);

// The same digest without the SHA instructions, for tests of both paths.
sha1_digest sha1_portable(const std::uint8_t* data, std::size_t size);

// A digest as 40 lower-case hex digits.
std::string hex_of(const sha1_digest& digest);

// The digest as 40 lower-case hex digits.
std::string sha1_hex(const std::uint8_t* data, std::size_t size);

}  // namespace vark::project
