#include "patch/bps.h"

#include <zlib.h>

#include <algorithm>

namespace vark::patch {

namespace {

using bytes = std::vector<std::uint8_t>;

enum action : std::uint64_t { source_read = 0, target_read = 1, target_copy = 3 };

// Shorter runs of unchanged bytes go into a target read: a source read
// would cost an action of its own and split the target read around it.
constexpr std::size_t min_source_read = 4;
// A run of one byte this long becomes one target read and a target copy.
constexpr std::size_t min_target_run = 8;

// Writes BPS actions, keeping the bytes of the target read in progress.
class action_writer {
 public:
  explicit action_writer(bytes& out) : out_(out) {}

  void literal(std::uint8_t value) { pending_.push_back(value); }

  void read_source(std::size_t length) {
    flush();
    put_action(source_read, length);
  }

  // Copies `length` bytes of the target from `from` on.
  void copy_target(std::size_t from, std::size_t length) {
    flush();
    put_action(target_copy, length);
    const std::int64_t step = static_cast<std::int64_t>(from) - static_cast<std::int64_t>(relative_);
    put_bps_number(out_, static_cast<std::uint64_t>(step < 0 ? -step : step) << 1 | (step < 0));
    relative_ = from + length;
  }

  void flush() {
    if (pending_.empty()) return;
    put_action(target_read, pending_.size());
    out_.insert(out_.end(), pending_.begin(), pending_.end());
    pending_.clear();
  }

 private:
  void put_action(std::uint64_t kind, std::size_t length) {
    put_bps_number(out_, (std::uint64_t{length} - 1) << 2 | kind);
  }

  bytes& out_;
  bytes pending_;
  std::size_t relative_ = 0;  // where the next target copy counts its step from
};

void put_crc(bytes& out, std::uint32_t crc) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
}

std::size_t same_bytes_at(const bytes& source, const bytes& target, std::size_t at) {
  std::size_t n = 0;
  while (at + n < target.size() && at + n < source.size() && source[at + n] == target[at + n]) ++n;
  return n;
}

std::size_t run_at(const bytes& target, std::size_t at) {
  std::size_t n = 1;
  while (at + n < target.size() && target[at + n] == target[at]) ++n;
  return n;
}

}  // namespace

void put_bps_number(bytes& out, std::uint64_t value) {
  for (;;) {
    const std::uint8_t low = value & 0x7F;
    value >>= 7;
    if (value == 0) {
      out.push_back(0x80 | low);
      return;
    }
    out.push_back(low);
    --value;
  }
}

std::uint32_t crc32_of(const std::uint8_t* data, std::size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (size > 0) {
    const uInt piece = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    crc = crc32(crc, data, piece);
    data += piece;
    size -= piece;
  }
  return static_cast<std::uint32_t>(crc);
}

bytes make_bps(const bytes& source, const bytes& target) {
  bytes out = {'B', 'P', 'S', '1'};
  put_bps_number(out, source.size());
  put_bps_number(out, target.size());
  put_bps_number(out, 0);  // no metadata
  action_writer actions(out);
  std::size_t at = 0;
  while (at < target.size()) {
    const std::size_t same = same_bytes_at(source, target, at);
    if (same >= min_source_read || (same > 0 && at + same == target.size())) {
      actions.read_source(same);
      at += same;
      continue;
    }
    const std::size_t run = run_at(target, at);
    actions.literal(target[at]);
    if (run >= min_target_run) {
      actions.copy_target(at, run - 1);
      at += run;
    } else {
      ++at;
    }
  }
  actions.flush();
  put_crc(out, crc32_of(source.data(), source.size()));
  put_crc(out, crc32_of(target.data(), target.size()));
  put_crc(out, crc32_of(out.data(), out.size()));
  return out;
}

}  // namespace vark::patch
