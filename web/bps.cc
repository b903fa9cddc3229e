#include "web/bps.h"

#include <algorithm>

#include "zlib.h"

namespace web {
namespace {

enum action : std::uint64_t { source_read = 0, target_read = 1 };

// BPS numbers: 7 bits a byte, low first, the last byte flagged by bit 7,
// each continuation taking one off so that every number has one encoding.
void put_number(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (;;) {
    const std::uint8_t low = value & 0x7f;
    value >>= 7;
    if (value == 0) {
      out.push_back(0x80 | low);
      return;
    }
    out.push_back(low);
    --value;
  }
}

void put_crc(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, Z_NULL, 0));
  for (std::size_t done = 0; done < size;) {
    const uInt piece = static_cast<uInt>(std::min<std::size_t>(size - done, 1u << 30));
    crc = static_cast<std::uint32_t>(crc32(crc, data + done, piece));
    done += piece;
  }
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(crc >> shift));
}

// A run of equal bytes this long ends a TargetRead: shorter ones cost more
// as a separate action than as bytes.
constexpr std::size_t min_kept_run = 4;

bool same_at(const std::uint8_t* source, std::size_t source_size, const std::uint8_t* target,
             std::size_t at) {
  return at < source_size && source[at] == target[at];
}

}  // namespace

std::vector<std::uint8_t> make_bps(const std::uint8_t* source, std::size_t source_size,
                                   const std::uint8_t* target, std::size_t target_size) {
  std::vector<std::uint8_t> out = {'B', 'P', 'S', '1'};
  put_number(out, source_size);
  put_number(out, target_size);
  put_number(out, 0);
  for (std::size_t at = 0; at < target_size;) {
    std::size_t end = at;
    if (same_at(source, source_size, target, at)) {
      while (end < target_size && same_at(source, source_size, target, end)) ++end;
      put_number(out, (end - at - 1) << 2 | source_read);
    } else {
      // Up to the next run of min_kept_run equal bytes.
      std::size_t run = 0;
      while (end < target_size && run < min_kept_run) {
        run = same_at(source, source_size, target, end) ? run + 1 : 0;
        ++end;
      }
      if (run == min_kept_run) end -= run;
      put_number(out, (end - at - 1) << 2 | target_read);
      out.insert(out.end(), target + at, target + end);
    }
    at = end;
  }
  put_crc(out, source, source_size);
  put_crc(out, target, target_size);
  put_crc(out, out.data(), out.size());
  return out;
}

}  // namespace web
