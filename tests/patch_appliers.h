// Small BPS and IPS appliers for the tests: written from the formats'
// descriptions apart from the writers in patch/, and strict, so that a
// malformed patch fails here rather than passing by luck.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vark_test {

// ok is false until an applier reaches its end, so an early return cannot pass for success. error
// is set on failure, and out counts only when ok is true.
struct applied {
  bool ok = false;
  std::string error;
  std::vector<std::uint8_t> out;
};

namespace detail {

// Starts from a fresh result, so whatever had been built before the failure is dropped.
inline applied failed(const std::string& why) {
  applied a;
  a.error = why;
  return a;
}

// The size is separate from the vector so that the patch's own CRC32 can leave out the last four
// bytes, where it is stored.
inline std::uint32_t crc_of(const std::vector<std::uint8_t>& bytes, std::size_t size) {
  return static_cast<std::uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(size)));
}

// Each byte is widened before the shift; as a plain int, a byte of 0x80 or more shifted by 24
// would not fit. Four bytes must be readable at p.
inline std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

}  // namespace detail

// Applies the BPS patch `patch` to `source`, checking all three CRC32s.
inline applied apply_bps(const std::vector<std::uint8_t>& source,
                         const std::vector<std::uint8_t>& patch) {
  using detail::failed;
  // The shortest patch has the 4-byte mark, three numbers of one byte each and three 4-byte
  // CRC32s. This check also keeps the subtraction of 12 below from wrapping.
  if (patch.size() < 4 + 3 + 12 || std::string(patch.begin(), patch.begin() + 4) != "BPS1")
    return failed("not a BPS patch");
  const std::size_t actions_end = patch.size() - 12;
  std::size_t at = 4;
  bool overrun = false;
  // Reads 7 bits a byte, lowest first, with the top bit on the last byte. Each further byte also
  // adds its shift, so no number has two spellings: 0xFF is 127, 0x00 0x80 is 128 and 0x00 0x81 is
  // 256. On failure it returns 0 and sets overrun, which callers must test.
  auto number = [&]() {
    std::uint64_t value = 0, shift = 1;
    for (;;) {
      // The limit on shift allows nine bytes, so a returned value fits in 64 bits.
      if (at >= actions_end || shift > (std::uint64_t{1} << 56)) {
        overrun = true;
        return std::uint64_t{0};
      }
      const std::uint8_t x = patch[at++];
      value += (x & 0x7F) * shift;
      if (x & 0x80) return value;
      shift <<= 7;
      value += shift;
    }
  };
  // Declarators are evaluated from left to right, so the three calls read the header in its order.
  const std::uint64_t source_size = number(), target_size = number(), metadata = number();
  // The target size is capped at 256 MiB before reserve, so a damaged header cannot ask for a huge
  // allocation.
  if (overrun || source_size != source.size() || target_size > (std::uint64_t{1} << 28) ||
      metadata > actions_end - at)
    return failed("bad header");
  at += metadata;
  applied result;
  std::vector<std::uint8_t>& out = result.out;
  out.reserve(target_size);
  // Both cursors live across actions: a copy starts where the last one of its kind ended, moved by
  // a signed step.
  std::int64_t source_relative = 0, target_relative = 0;
  while (at < actions_end) {
    const std::uint64_t action = number();
    // The low two bits are the kind and the rest is the length less one: action 13 is kind 1 with
    // length 13 / 4 + 1 = 4.
    const std::uint64_t length = (action >> 2) + 1;
    if (overrun || out.size() + length > target_size) return failed("action past the target");
    switch (action & 3) {
      case 0:  // source read
        if (out.size() + length > source.size()) return failed("source read past the source");
        // The source is read at the output's own position, which moves on with each push_back.
        for (std::uint64_t i = 0; i < length; ++i) out.push_back(source[out.size()]);
        break;
      case 1:  // target read
        if (length > actions_end - at) return failed("target read past the patch");
        out.insert(out.end(), patch.begin() + static_cast<std::ptrdiff_t>(at),
                   patch.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        break;
      case 2:
      case 3: {  // source copy, target copy
        const std::uint64_t data = number();
        // Bit 0 is the sign and the rest the distance: 4 means 2 forwards, 5 means 2 back.
        const std::int64_t step = static_cast<std::int64_t>(data >> 1) * ((data & 1) ? -1 : 1);
        std::int64_t& relative = (action & 3) == 2 ? source_relative : target_relative;
        relative += step;
        // Copied byte by byte, since a target copy may read bytes it has just written: from the
        // last byte of "a", length 3 appends "aaa". The range check therefore runs against the
        // growing output.
        for (std::uint64_t i = 0; i < length; ++i) {
          if ((action & 3) == 2) {
            if (relative < 0 || static_cast<std::uint64_t>(relative) >= source.size())
              return failed("source copy out of range");
            out.push_back(source[static_cast<std::size_t>(relative++)]);
          } else {
            if (relative < 0 || static_cast<std::uint64_t>(relative) >= out.size())
              return failed("target copy out of range");
            out.push_back(out[static_cast<std::size_t>(relative++)]);
          }
        }
        if (overrun) return failed("copy past the patch");
        break;
      }
    }
  }
  if (out.size() != target_size) return failed("target size differs");
  const std::uint8_t* crcs = patch.data() + actions_end;
  if (detail::le32(crcs) != detail::crc_of(source, source.size())) return failed("source CRC32");
  if (detail::le32(crcs + 4) != detail::crc_of(out, out.size())) return failed("target CRC32");
  if (detail::le32(crcs + 8) != detail::crc_of(patch, patch.size() - 4)) return failed("patch CRC32");
  result.ok = true;
  return result;
}

// Applies the IPS patch `patch` to `source`: records until "EOF", then the
// size to cut to, if present.  Records past the end grow the file with zeros.
inline applied apply_ips(const std::vector<std::uint8_t>& source,
                         const std::vector<std::uint8_t>& patch) {
  using detail::failed;
  // Eight bytes are "PATCH" and "EOF" with no record between them.
  if (patch.size() < 8 || std::string(patch.begin(), patch.begin() + 5) != "PATCH")
    return failed("not an IPS patch");
  applied result;
  result.out = source;
  std::vector<std::uint8_t>& out = result.out;
  std::size_t at = 5;
  for (;;) {
    if (patch.size() - at < 3) return failed("no EOF");
    const std::uint32_t offset = std::uint32_t{patch[at]} << 16 | patch[at + 1] << 8 | patch[at + 2];
    at += 3;
    // These three bytes end the records, so no record can start at that offset.
    if (offset == 0x454F46) break;  // "EOF"
    if (patch.size() - at < 2) return failed("record cut short");
    const std::size_t size = std::size_t{patch[at]} << 8 | patch[at + 1];
    at += 2;
    // Size 0 marks a run: a 2-byte count and one value, so 01 00 FF after it writes 256 bytes of
    // FF.
    if (size == 0) {
      if (patch.size() - at < 3) return failed("run record cut short");
      const std::size_t count = std::size_t{patch[at]} << 8 | patch[at + 1];
      if (count == 0) return failed("empty run record");
      if (out.size() < offset + count) out.resize(offset + count, 0);
      std::fill(out.begin() + offset, out.begin() + static_cast<std::ptrdiff_t>(offset + count),
                patch[at + 2]);
      at += 3;
      continue;
    }
    if (patch.size() - at < size) return failed("record past the patch");
    if (out.size() < offset + size) out.resize(offset + size, 0);
    std::copy(patch.begin() + static_cast<std::ptrdiff_t>(at),
              patch.begin() + static_cast<std::ptrdiff_t>(at + size), out.begin() + offset);
    at += size;
  }
  // Exactly three bytes after the end mark are a final size; with none the output keeps its
  // length, and any other number is an error.
  if (patch.size() - at == 3)
    out.resize(std::size_t{patch[at]} << 16 | patch[at + 1] << 8 | patch[at + 2]);
  else if (at != patch.size())
    return failed("bytes after EOF");
  result.ok = true;
  return result;
}

}  // namespace vark_test
