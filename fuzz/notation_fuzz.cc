// Fuzz target: the address notation, as a user or a shell leaves it.
//
// Input: a byte choosing the memory map (and none), a byte of image size
// in 32 KiB steps, then the address text.  Every text is an address or a
// refusal that quotes it; an address the shell expanded names a form that
// reads back; a hint for a number past the end names only what lies in
// the image.
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/require.h"
#include "quote/quote.h"
#include "snes/mapping.h"
#include "snes/notation.h"

namespace snes = vark::snes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const snes::mapping maps[] = {snes::mapping::lorom, snes::mapping::hirom,
                                snes::mapping::exlorom, snes::mapping::exhirom};
  const std::uint64_t file_size = (std::uint64_t{data[1]} + 1) << 15;
  const snes::image_layout layout{maps[data[0] % 4], 0, file_size};
  const snes::image_layout* chosen = data[0] & 4 ? &layout : nullptr;
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

  // Resolved to a byte of the image, or refused in words that quote the text.
  const snes::resolved_address resolved = snes::resolve_address(
      text, file_size, 0, chosen ? std::optional<snes::mapping>(layout.map) : std::nullopt,
      "no internal header found");
  const std::string quoting = "address " + vark::quoted(text) + " ";
  if (resolved) REQUIRE(resolved.offset < file_size);
  else REQUIRE(resolved.refusal.rfind(quoting, 0) == 0);

  const snes::parsed_address parsed = snes::parse_address(text);
  if (!parsed) {
    const std::string refusal = snes::notation_refusal(text, parsed.error);
    REQUIRE(refusal.rfind(quoting, 0) == 0);
    const snes::shell_expansion shell = snes::recognize_shell_expansion(text);
    if (parsed.error == snes::notation_error::shell_expanded) {
      REQUIRE(shell.found);
      // "$0..." reads back as written; "$N..." and "$XX..." once a digit
      // stands for the lost part.
      std::string written = shell.written;
      for (char& c : written)
        if (c == 'N' || c == 'X') c = '0';
      REQUIRE(snes::parse_address(written));
      REQUIRE(snes::parse_address(shell.bare.find_first_of("NX") == std::string::npos
                                      ? shell.bare
                                      : written.substr(1)));
    }
    return 0;
  }
  if (parsed.kind == snes::address_kind::snes) {
    REQUIRE(parsed.value <= 0xFFFFFF);
    REQUIRE(snes::parse_address(snes::format_snes(parsed.value)).value == parsed.value);
    return 0;
  }
  REQUIRE(snes::parse_address(snes::format_offset(parsed.value)).value == parsed.value);
  if (parsed.value < file_size) return 0;
  const std::string hint = snes::past_end_hint(text, parsed.value, file_size, chosen);
  REQUIRE(hint.empty() || hint.rfind("; ", 0) == 0);
  const std::size_t meant = hint.find("did you mean ");
  if (meant != std::string::npos) {
    const std::string offset = hint.substr(meant + 13, hint.find(' ', meant + 13) - meant - 13);
    const snes::parsed_address decimal = snes::parse_address(offset);
    REQUIRE(decimal && decimal.value < file_size);
  }
  return 0;
}
