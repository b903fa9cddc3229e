/*
 * Turns a patch and an image into a patched image or a worded refusal. apply_patch picks the
 * format by its leading magic; both formats work on a source_view of the image and end in finish,
 * which puts a skipped copier header back and fills in sizes and CRC32s. A BPS patch is walked
 * twice by bps_walk, first only counting against the source size its header records, then writing
 * from the chosen source. An IPS patch is applied in one pass to a copy of the source bytes. Every
 * refusal goes through refuse, which empties the image.
 */
#include "patch/apply.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "format/words.h"
#include "patch/bps.h"
#include "patch/ips.h"
#include "snes/mapping.h"

namespace vark::patch {

namespace {

constexpr std::size_t bps_footer = 12;  // source, target and patch CRC32s

// Built byte by byte, so the result doesn't depend on the host's byte order.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

std::uint32_t crc_of(const std::uint8_t* data, std::size_t size) { return crc32_of(data, size); }

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

bool starts_with(const bytes& content, const char* magic) {
  const std::string m = magic;
  return content.size() >= m.size() && std::equal(m.begin(), m.end(), content.begin());
}

// The bytes of `image` a patch applies to: past a copier header when one
// is there and `strip`.
struct source_view {
  // Points into the image, which must outlive the view.
  const std::uint8_t* data;
  std::size_t size;
  std::size_t header;  // 0 or 512
};

source_view whole(const bytes& image) { return {image.data(), image.size(), 0}; }

// The header is detected from the image's size alone; its contents are not looked at.
std::optional<source_view> without_header(const bytes& image) {
  if (snes::copier_size_of(image.size(), snes::copier_choice::detect) == 0) return std::nullopt;
  const std::size_t h = snes::copier_header_size;
  return source_view{image.data() + h, image.size() - h, h};
}

// What went wrong on a walk through a patch.
struct problem {
  // ran_out is kept apart from invalid because apply_bps reports it as a truncated patch, and
  // checks it before the patch's CRC32.
  enum class kind { none, ran_out, invalid } what = kind::none;
  std::string words;  // for invalid: "the action at byte 20 reads past ..."

  // True means failure, so `if (problem p = ...) return p;` passes an error up and carries on
  // otherwise.
  explicit operator bool() const { return what != kind::none; }
};

problem ran_out() { return {problem::kind::ran_out, ""}; }
problem invalid(std::string words) { return {problem::kind::invalid, std::move(words)}; }

// Reads one of the format's numbers at patch[at], before `end`.
problem read_number(const bytes& patch, std::size_t& at, std::size_t end, std::uint64_t& value) {
  const std::size_t start = at;
  // Seven bits a byte, lowest first, and a set high bit ends the number. `shift` is the place
  // value itself (1, 128, 16384), not a count of bits. Each byte that doesn't end the number also
  // adds the next place value, so longer forms start where shorter ones stop: 80 is 0, 00 80 is
  // 128, and 00 81 is 128 + 128 = 256.
  std::uint64_t v = 0, shift = 1;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (;;) {
    if (at >= end) return ran_out();
    const std::uint64_t x = patch[at++];
    // The division shows that the product fits before the second test computes it; that test then
    // shows that the sum fits. Swapping them would let the product wrap.
    if ((x & 0x7F) > max / shift || v > max - (x & 0x7F) * shift) break;
    v += (x & 0x7F) * shift;
    if (x & 0x80) {
      value = v;
      return {};
    }
    // Checked before the shift, which would otherwise push the place value out of 64 bits.
    if (shift > (max >> 7)) break;
    shift <<= 7;
    if (v > max - shift) break;
    v += shift;
  }
  return invalid("the number at byte " + std::to_string(start) + " is too large for 64 bits");
}

// The numbers at the start of a BPS patch.
struct bps_header {
  std::uint64_t source_size = 0, target_size = 0, metadata_size = 0;
  std::size_t actions = 0;  // where the actions start
  std::size_t end = 0;      // where they end: the CRC32s follow
};

problem read_bps_header(const bytes& patch, bps_header& header) {
  // Needs a patch of at least bps_footer bytes, or the subtraction wraps; apply_bps checks the
  // size first.
  header.end = patch.size() - bps_footer;
  std::size_t at = 4;
  // The order is the order in the patch. The first failure leaves the later sizes at 0.
  for (std::uint64_t* n : {&header.source_size, &header.target_size, &header.metadata_size})
    if (problem p = read_number(patch, at, header.end, *n)) return p;
  // A successful read leaves `at` no further than the end, so the subtraction can't wrap, while
  // adding an unchecked size to `at` could.
  if (header.metadata_size > header.end - at) return ran_out();
  header.actions = at + static_cast<std::size_t>(header.metadata_size);
  return {};
}

// Runs the actions of a BPS patch: against `source` into `out`, or, when
// `out` is null, only counting, against a source of `source_size` bytes.
class bps_walk {
 public:
  // The patch and the header are held by reference and must outlive the walk. `source` is read
  // only when `out` is set, so the counting walk passes null for both. `out` must start empty,
  // because target copies use target positions as indexes into it.
  bps_walk(const bytes& patch, const bps_header& header, const std::uint8_t* source,
           std::uint64_t source_size, bytes* out)
      : patch_(patch), header_(header), source_(source), source_size_(source_size), out_(out) {}

  problem run() {
    std::size_t at = header_.actions;
    // The target size alone ends the walk, since the actions have no end marker; a patch with too
    // few actions makes read_number run out. A target of 0 bytes goes straight to the check for
    // leftover bytes.
    while (made_ < header_.target_size) {
      const std::size_t start = at;
      std::uint64_t action = 0;
      if (problem p = read_number(patch_, at, header_.end, action)) return p;
      // The low two bits are the kind and the rest is the length less one: 13 is 3 << 2 | 1, a
      // target read of 4 bytes. A length is thus at least 1, and adding 1 can't overflow after the
      // shift.
      const std::uint64_t length = (action >> 2) + 1;
      const std::string where = " at byte " + std::to_string(start);
      // Keeps made_ from passing the target size, so this subtraction never wraps and the later
      // sums of made_ and length stay within range.
      if (length > header_.target_size - made_)
        return invalid("the action" + where + " runs past the end of the target (" +
                       plural(header_.target_size, "byte") + ")");
      problem p;
      switch (action & 3) {
        case 0: p = source_read(length, where); break;
        case 1: p = target_read(at, length); break;
        case 2: p = source_copy(at, length, where); break;
        default: p = target_copy(at, length, where); break;
      }
      if (p) return p;
      // Advanced only after the action is done, since source reads and target copies need the
      // position where it began. Counting here instead of using the size of `out` gives the
      // counting walk the same checks.
      made_ += length;
    }
    // The actions must fill the space up to the CRC32s exactly.
    if (at != header_.end)
      return invalid(plural(header_.end - at, "byte") + (header_.end - at == 1 ? " follows" : " follow") +
                     " the action that completes the target, at byte " + std::to_string(at));
    return {};
  }

 private:
  problem source_read(std::uint64_t length, const std::string& where) {
    // A source read takes the bytes at the same position as the target's, so made_ serves as the
    // source offset too. The sum is at most the target size and can't overflow.
    if (made_ + length > source_size_)
      return invalid("the source read" + where + " reads past the end of the source (" +
                     plural(source_size_, "byte") + ")");
    if (out_) out_->insert(out_->end(), source_ + made_, source_ + made_ + length);
    return {};
  }

  problem target_read(std::size_t& at, std::uint64_t length) {
    // The literal bytes sit in the patch right after the action's number, so too few of them means
    // a cut patch rather than an invalid action.
    if (length > header_.end - at) return ran_out();
    if (out_) out_->insert(out_->end(), patch_.begin() + static_cast<std::ptrdiff_t>(at),
                           patch_.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += static_cast<std::size_t>(length);
    return {};
  }

  // The place a copy starts: `relative` moved by the signed step at patch[at].
  problem step(std::size_t& at, std::uint64_t& relative, std::uint64_t limit, const std::string& where,
               const char* what, const char* bytes_read) {
    std::uint64_t data = 0;
    if (problem p = read_number(patch_, at, header_.end, data)) return p;
    // The low bit is the sign and the rest the distance: 6 moves 3 forward, 7 moves 3 back.
    const std::uint64_t size = data >> 1;
    const bool back = data & 1;
    // Both tests compare distances instead of computing the new place, which could wrap. They rely
    // on `relative` being no more than `limit`, which both kinds of copy keep true from one action
    // to the next.
    if (back ? size > relative : size > limit - relative)
      return invalid("the " + std::string(what) + where + " starts outside the " + bytes_read);
    relative = back ? relative - size : relative + size;
    return {};
  }

  problem source_copy(std::size_t& at, std::uint64_t length, const std::string& where) {
    if (problem p = step(at, source_relative_, source_size_, where, "source copy", "source")) return p;
    // step allows a start exactly at the end of the source; as a length is at least 1, that case
    // is refused here.
    if (length > source_size_ - source_relative_)
      return invalid("the source copy" + where + " reads past the end of the source (" +
                     plural(source_size_, "byte") + ")");
    if (out_) out_->insert(out_->end(), source_ + source_relative_, source_ + source_relative_ + length);
    source_relative_ += length;
    return {};
  }

  problem target_copy(std::size_t& at, std::uint64_t length, const std::string& where) {
    if (problem p = step(at, target_relative_, made_, where, "target copy", "bytes made so far")) return p;
    // step also allows a start equal to made_, where there is no byte to copy yet. The end may lie
    // past made_, though, because the copy itself makes those bytes.
    if (target_relative_ >= made_) return invalid("the target copy" + where + " starts outside the bytes made so far");
    // With one byte made, a copy of 7 from position 0 repeats it to give 8. A block copy would
    // read positions not yet written.
    if (out_)  // byte by byte: a copy may read the bytes it writes
      for (std::uint64_t i = 0; i < length; ++i) out_->push_back((*out_)[target_relative_ + i]);
    target_relative_ += length;
    return {};
  }

  const bytes& patch_;
  const bps_header& header_;
  const std::uint8_t* source_;
  std::uint64_t source_size_;
  bytes* out_;
  std::uint64_t made_ = 0;
  // Each kind of copy steps from where the last one of its own kind ended, so the two positions
  // are kept apart and last for the whole walk.
  std::uint64_t source_relative_ = 0, target_relative_ = 0;
};

// Takes the result by value and keeps what was already filled in, such as the kind and the
// expected CRC32s.
apply_result refuse(apply_result r, apply_refusal why, std::string words) {
  r.refused = why;
  r.refusal = std::move(words);
  r.image.clear();
  return r;
}

std::string the_patch(const apply_options& o) { return "the patch " + o.patch_name; }

std::string truncated_words(const apply_options& o, std::size_t size, const char* where) {
  return the_patch(o) + " is truncated at byte " + std::to_string(size) + ": it ends " + where;
}

// "Or more" because an IPS record gives only the size reached so far; later records could need a
// larger image.
std::string too_large_words(const apply_options& o, std::uint64_t size) {
  return the_patch(o) + " makes an image of " + plural(size, "byte") + " or more, more than the " +
         std::to_string(o.max_target_size) + " that are held";
}

// The size is compared first, so no CRC32 is computed for a view that can't fit.
bool fits(const source_view& s, const bps_header& h, std::uint32_t expected) {
  return s.size == h.source_size && crc_of(s.data, s.size) == expected;
}

// The bytes of `image` the patch applies to: without the copier header
// when the patch was made for them, else the whole image; the first
// candidate of the right size when none has the right CRC32.
source_view choose_source(const bytes& image, const bps_header& h, std::uint32_t expected,
                          const apply_options& o) {
  // The two candidates differ in size by the header, so at most one has the recorded size. The
  // order therefore matters only in the last fallback: with no size matching, the view past a
  // detected header is preferred. The list is never empty, as the whole image is always added.
  std::vector<source_view> candidates;
  if (!o.exact)
    if (const auto stripped = without_header(image)) candidates.push_back(*stripped);
  candidates.push_back(whole(image));
  for (const source_view& s : candidates)
    if (fits(s, h, expected)) return s;
  for (const source_view& s : candidates)
    if (s.size == h.source_size) return s;
  return candidates.front();
}

std::string wrong_source_words(const bytes& image, const bps_header& h, std::uint32_t expected,
                               const apply_options& o) {
  const std::uint32_t crc = crc_of(image.data(), image.size());
  std::string words = the_patch(o) + " is for an image ";
  const bool sizes_differ = h.source_size != image.size();
  if (sizes_differ)
    words += "of " + plural(h.source_size, "byte") + " with CRC32 " + crc_text(expected) + "; " +
             o.image_name + " has " + plural(image.size(), "byte") + ", CRC32 " + crc_text(crc);
  else
    words += "with CRC32 " + crc_text(expected) + "; " + o.image_name + " has " + crc_text(crc);
  if (const auto stripped = without_header(image)) {
    words += ", and " + crc_text(crc_of(stripped->data, stripped->size)) + " (" +
             plural(stripped->size, "byte") + ") without its 512-byte copier header";
    // Without `exact`, choose_source would have found this fit and there would be no refusal, so
    // the hint is given only when `exact` stood in the way.
    if (o.exact && fits(*stripped, h, expected))
      return words + " (without --exact it applies to the bytes past the header)";
  }
  return words + " (" + o.program + " patch apply " + o.patch_name + " " + o.image_name + " -o " +
         o.output_name + (o.exact ? " --exact" : "") + " --ignore-crc applies it all the same)";
}

// The result of patching the bytes of `s`: `target` after the copier
// header when one was kept.
void finish(apply_result& r, const bytes& image, const source_view& s, bytes target) {
  // Sizes and CRC32s are taken before the header is put back, so they cover only the patched
  // bytes. With a header of 0 the first assign copies nothing and the image is just the target.
  r.source_size = s.size;
  r.source_crc = crc_of(s.data, s.size);
  r.target_size = target.size();
  r.target_crc = crc_of(target.data(), target.size());
  r.header_kept = s.header != 0;
  r.image.assign(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(s.header));
  r.image.insert(r.image.end(), target.begin(), target.end());
}

// Highest byte first, the reverse of le32. The caller must have checked that `count` bytes remain.
std::uint32_t be(const bytes& p, std::size_t at, int count) {
  std::uint32_t v = 0;
  for (int i = 0; i < count; ++i) v = v << 8 | p[at + static_cast<std::size_t>(i)];
  return v;
}

}  // namespace

const char* patch_kind_name(patch_kind kind) { return kind == patch_kind::bps ? "BPS" : "IPS"; }

std::optional<patch_kind> patch_kind_of(const bytes& content) {
  if (starts_with(content, "BPS1")) return patch_kind::bps;
  if (starts_with(content, "PATCH")) return patch_kind::ips;
  return std::nullopt;
}

std::string crc_text(std::uint32_t crc) {
  char text[16];
  std::snprintf(text, sizeof text, "$%08X", static_cast<unsigned>(crc));
  return text;
}

apply_result apply_bps(const bytes& patch, const bytes& image, const apply_options& o) {
  apply_result r;
  r.kind = patch_kind::bps;
  if (!starts_with(patch, "BPS1"))
    return refuse(r, apply_refusal::not_a_patch, o.patch_name + " is not a BPS patch: it does not start with BPS1");
  // The smallest patch is 19 bytes: the magic, three numbers of one byte each and the CRC32s. This
  // also keeps read_bps_header's subtraction from wrapping.
  if (patch.size() < 4 + 3 + bps_footer)
    return refuse(r, apply_refusal::truncated, truncated_words(o, patch.size(), "inside its header"));
  bps_header h;
  problem p = read_bps_header(patch, h);
  if (!p && h.target_size > o.max_target_size)  // from its header, before any work
    return refuse(r, apply_refusal::too_large, too_large_words(o, h.target_size));
  // The counting walk finds bad actions before the target is allocated. Its problem is held, not
  // returned, because the order of the refusals below matters: a cut patch is called truncated,
  // though its CRC32 would be wrong too; then a wrong CRC32 means damage; only a patch with the
  // right CRC32 is called corrupt for its actions.
  if (!p) p = bps_walk(patch, h, nullptr, h.source_size, nullptr).run();
  const std::uint8_t* crcs = patch.data() + h.end;
  // The patch's own CRC32 is the last of the three and covers everything before it, the other two
  // included.
  const std::uint32_t recorded = le32(crcs + 8), actual = crc_of(patch.data(), patch.size() - 4);
  if (p.what == problem::kind::ran_out)
    return refuse(r, apply_refusal::truncated,
                  truncated_words(o, patch.size(), "before its actions make the target"));
  if (recorded != actual)
    return refuse(r, apply_refusal::damaged,
                  the_patch(o) + " is damaged: the CRC32 of its bytes is " + crc_text(actual) +
                      ", not the " + crc_text(recorded) + " it records");
  if (p) return refuse(r, apply_refusal::corrupt, the_patch(o) + " is corrupt: " + p.words);

  r.expected_source_size = h.source_size;
  r.expected_source_crc = le32(crcs);
  r.expected_target_crc = le32(crcs + 4);
  r.metadata_size = h.metadata_size;
  const source_view s = choose_source(image, h, *r.expected_source_crc, o);
  r.source_differs = !fits(s, h, *r.expected_source_crc);
  if (r.source_differs && !o.ignore_crc)
    return refuse(r, apply_refusal::wrong_source, wrong_source_words(image, h, *r.expected_source_crc, o));

  bytes target;
  // The size has already passed the max_target_size check, and the walk makes exactly this many
  // bytes.
  target.reserve(static_cast<std::size_t>(h.target_size));
  // The first walk used the recorded source size. With ignore_crc the chosen source may be
  // smaller, so reads that passed then can fail now and are checked again against its real size.
  if (problem q = bps_walk(patch, h, s.data, s.size, &target).run())
    return refuse(r, apply_refusal::corrupt,
                  the_patch(o) + " does not fit " + o.image_name + ": " + q.words);
  finish(r, image, s, std::move(target));
  // With the right source, a wrong result is the patch's fault. With another source a different
  // CRC32 is expected, so the image is kept and the report states the difference.
  if (r.target_crc != *r.expected_target_crc && !r.source_differs)
    return refuse(r, apply_refusal::corrupt,
                  the_patch(o) + " is corrupt: the image it makes has CRC32 " + crc_text(r.target_crc) +
                      ", not the " + crc_text(*r.expected_target_crc) + " it records");
  return r;
}

apply_result apply_ips(const bytes& patch, const bytes& image, const apply_options& o) {
  apply_result r;
  r.kind = patch_kind::ips;
  if (!starts_with(patch, "PATCH"))
    return refuse(r, apply_refusal::not_a_patch, o.patch_name + " is not an IPS patch: it does not start with PATCH");
  // An IPS patch records no source size to compare, so a detected header is skipped unless `exact`
  // is set. Record offsets count from the first byte past it.
  const std::optional<source_view> stripped = o.exact ? std::nullopt : without_header(image);
  const source_view s = stripped ? *stripped : whole(image);
  bytes out(s.data, s.data + s.size);
  const std::size_t size = patch.size();
  std::size_t at = 5;
  for (;;) {
    const std::size_t start = at;
    // `at` never passes the size, as each advance follows a check of the bytes left, so this
    // subtraction can't wrap.
    if (size - at < 3)
      return refuse(r, apply_refusal::truncated, truncated_words(o, size, "without EOF"));
    const std::uint32_t offset = be(patch, at, 3);
    at += 3;
    // The end marker stands where an offset would, so it is tested before any length is read, and
    // no record can start at that offset.
    if (offset == ips_eof_offset) break;
    if (size - at < 2) return refuse(r, apply_refusal::truncated, truncated_words(o, size, "inside a record"));
    std::size_t length = be(patch, at, 2);
    at += 2;
    // A length of 0 marks a run: a 2-byte count and one byte to repeat follow. After the offset,
    // 00 00 00 10 FF writes FF 16 times.
    const bool run = length == 0;
    if (run) {
      if (size - at < 3) return refuse(r, apply_refusal::truncated, truncated_words(o, size, "inside a record"));
      length = be(patch, at, 2);
      if (length == 0)
        return refuse(r, apply_refusal::corrupt,
                      the_patch(o) + " is corrupt: the run record at byte " + std::to_string(start) +
                          " repeats its byte 0 times");
    } else if (size - at < length) {
      return refuse(r, apply_refusal::truncated, truncated_words(o, size, "inside a record"));
    }
    // One past the last byte written, hence the end - 1 in the message below.
    const std::size_t end = offset + length;
    if (end > ips_limit)
      return refuse(r, apply_refusal::corrupt,
                    the_patch(o) + " is corrupt: the record at byte " + std::to_string(start) +
                        " writes up to " + hex(end - 1) + ", past the first 16 MiB that IPS reaches");
    if (end > o.max_target_size) return refuse(r, apply_refusal::too_large, too_large_words(o, end));
    // Records may write past the end; any gap before the offset is filled with zeros. A record
    // inside the image leaves its size alone.
    if (out.size() < end) out.resize(end, 0);
    if (run) {
      // `at` still points to the run's count, so the byte to repeat is two further on.
      std::fill(out.begin() + offset, out.begin() + static_cast<std::ptrdiff_t>(end), patch[at + 2]);
      at += 3;
    } else {
      std::copy(patch.begin() + static_cast<std::ptrdiff_t>(at),
                patch.begin() + static_cast<std::ptrdiff_t>(at + length), out.begin() + offset);
      at += length;
    }
    ++r.records;
  }
  // Three bytes after the marker are the final size, without the copier header. The resize works
  // both ways: a size above the current one adds zeros.
  if (size - at == 3) {
    r.cut_to = be(patch, at, 3);
    if (*r.cut_to > o.max_target_size) return refuse(r, apply_refusal::too_large, too_large_words(o, *r.cut_to));
    out.resize(*r.cut_to, 0);
  } else if (at != size) {
    return refuse(r, apply_refusal::corrupt,
                  the_patch(o) + " is corrupt: " + plural(size - at, "byte") +
                      " follow EOF, where only a 3-byte size may");
  }
  finish(r, image, s, std::move(out));
  return r;
}

apply_result apply_patch(const bytes& patch, const bytes& image, const apply_options& options) {
  const std::optional<patch_kind> kind = patch_kind_of(patch);
  if (!kind) {
    apply_result r;
    return refuse(r, apply_refusal::not_a_patch,
                  options.patch_name + " is not a BPS or IPS patch: it starts with neither BPS1 nor PATCH");
  }
  return *kind == patch_kind::bps ? apply_bps(patch, image, options) : apply_ips(patch, image, options);
}

// Meant for a result that was applied: for BPS it reads the expected CRC32s, which a result
// refused early doesn't have.
std::string apply_report_text(const apply_result& r, const apply_options& o) {
  const std::string kind = patch_kind_name(r.kind);
  std::string text = kind + " patch " + o.patch_name + " applied to " + o.image_name;
  if (r.kind == patch_kind::ips) text += ": " + plural(r.records, "record");
  text += "\n  source: " + plural(r.source_size, "byte") + ", CRC32 " + crc_text(r.source_crc);
  if (r.kind == patch_kind::ips)
    text += " (an IPS patch records no CRC32: any image is patched)";
  else if (r.source_differs)
    text += "; the patch is for " + plural(r.expected_source_size, "byte") + ", CRC32 " +
            crc_text(*r.expected_source_crc) + " (--ignore-crc)";
  else
    text += ", as the patch records";
  text += "\n  target: " + plural(r.target_size, "byte") + ", CRC32 " + crc_text(r.target_crc);
  // The second wording can appear only when the source differed, since apply_bps refuses a
  // mismatch otherwise.
  if (r.kind == patch_kind::bps)
    text += r.target_crc == *r.expected_target_crc
                ? ", as the patch records"
                : "; the patch records " + crc_text(*r.expected_target_crc) +
                      ": this is not the image it was made to make";
  if (r.cut_to) text += " (cut to " + std::to_string(*r.cut_to) + " by the patch)";
  text += "\n";
  if (r.header_kept)
    text += "  the 512-byte copier header of " + o.image_name +
            " kept: the patch is for the image without it (--exact applies it to the bytes as they are)\n";
  return text;
}

cli::json_object apply_report_json(const apply_result& r) {
  // Gives ready JSON text, a quoted string or a bare null, so its result goes through add_raw; add
  // would take it as a plain string.
  auto crc_json = [](std::optional<std::uint32_t> crc) {
    return crc ? cli::json_string(crc_text(*crc)) : std::string("null");
  };
  return cli::json_object()
      .add("kind", patch_kind_name(r.kind))
      .add("source_size", r.source_size)
      .add("source_crc32", crc_text(r.source_crc))
      .add_raw("expected_source_crc32", crc_json(r.expected_source_crc))
      .add("target_size", r.target_size)
      .add("target_crc32", crc_text(r.target_crc))
      .add_raw("expected_target_crc32", crc_json(r.expected_target_crc))
      .add("source_differs", r.source_differs)
      .add("header_kept", r.header_kept)
      .add_raw("records", r.kind == patch_kind::ips ? std::to_string(r.records) : "null");
}

}  // namespace vark::patch
