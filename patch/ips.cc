#include "patch/ips.h"

#include <algorithm>

namespace vark::patch {

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::size_t max_record = 0xFFFF;
// Fewer unchanged bytes than a record's 5-byte head between two stretches
// cost less inside one record.
constexpr std::size_t join_gap = 5;
// A run record takes 8 bytes; a run this long saves bytes over plain ones.
constexpr std::size_t min_run = 9;

void put_be(bytes& out, std::uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

class record_writer {
 public:
  record_writer(bytes& out, const bytes& target) : out_(out), target_(target) {}

  // Writes target[begin, end) in records.
  void stretch(std::size_t begin, std::size_t end) {
    while (begin < end) {
      if (begin == ips_eof_offset) {
        // Start a byte earlier: the record's offset can't spell "EOF".
        plain(begin - 1, begin + 1);
        ++begin;
        continue;
      }
      const std::size_t run = run_at(begin, end);
      if (run >= min_run) {
        const std::size_t count = std::min(run, max_record);
        put_be(out_, static_cast<std::uint32_t>(begin), 3);
        put_be(out_, 0, 2);
        put_be(out_, static_cast<std::uint32_t>(count), 2);
        out_.push_back(target_[begin]);
        begin += count;
        continue;
      }
      // Plain bytes up to the next long run, the size limit or "EOF".
      std::size_t stop = begin + 1;
      while (stop < end && stop - begin < max_record && stop != ips_eof_offset &&
             run_at(stop, end) < min_run)
        ++stop;
      plain(begin, stop);
      begin = stop;
    }
  }

 private:
  std::size_t run_at(std::size_t at, std::size_t end) const {
    std::size_t n = 1;
    while (at + n < end && target_[at + n] == target_[at]) ++n;
    return n;
  }

  void plain(std::size_t begin, std::size_t end) {
    put_be(out_, static_cast<std::uint32_t>(begin), 3);
    put_be(out_, static_cast<std::uint32_t>(end - begin), 2);
    out_.insert(out_.end(), target_.begin() + static_cast<std::ptrdiff_t>(begin),
                target_.begin() + static_cast<std::ptrdiff_t>(end));
  }

  bytes& out_;
  const bytes& target_;
};

bool changed(const bytes& source, const bytes& target, std::size_t at) {
  return at >= source.size() || source[at] != target[at];
}

}  // namespace

ips_result make_ips(const bytes& source, const bytes& target) {
  ips_result result;
  const bool cut = target.size() < source.size();
  if (cut && target.size() >= ips_limit) {
    result.status = ips_status::out_of_reach;
    result.unreachable = target.size();
    return result;
  }
  bytes out = {'P', 'A', 'T', 'C', 'H'};
  record_writer records(out, target);
  std::size_t at = 0;
  while (at < target.size()) {
    if (!changed(source, target, at)) {
      ++at;
      continue;
    }
    // A stretch of changes, joined across short gaps of unchanged bytes.
    std::size_t end = at + 1, last = at;
    while (end < target.size() && end - last <= join_gap) {
      if (changed(source, target, end)) last = end;
      ++end;
    }
    end = last + 1;
    if (end > ips_limit) {
      result.status = ips_status::out_of_reach;
      std::size_t first = std::max<std::size_t>(at, ips_limit);
      while (!changed(source, target, first)) ++first;
      result.unreachable = first;
      return result;
    }
    records.stretch(at, end);
    at = end;
  }
  out.insert(out.end(), {'E', 'O', 'F'});
  if (cut) put_be(out, static_cast<std::uint32_t>(target.size()), 3);
  result.patch = std::move(out);
  return result;
}

}  // namespace vark::patch
