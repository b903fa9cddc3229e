/*
 * Splits a ROM image into a manifest and one editable file per packed block, then builds a new
 * image from the edited files. Extraction decodes each block, guesses its kind, looks for pointers
 * to it and renders its content. Building runs in order: read_clean_blocks proves that the image
 * is the one extracted, read_block_file turns files back into decoded bytes, pack_all packs them,
 * and build_image places the changed ones. In those steps index i means manifest block i in the
 * parallel vectors. Failures travel as refusal strings, where empty means success, and files and
 * images go back to the caller as bytes.
 */
#include "project/project.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <system_error>
#include <thread>

#include "decoder/decode_loop.h"
#include "format/locate.h"
#include "format/words.h"
#include "gfx/tile_png.h"
#include "patch/bps.h"
#include "patch/ips.h"
#include "project/sha1.h"
#include "scan/scan.h"
#include "snes/notation.h"
#include "text/codec.h"
#include "text/script.h"

namespace vark::project {

namespace {

std::string hex(std::uint64_t value) { return snes::format_offset(value); }

// Patches are made from these bytes, so their offsets count from the start of the ROM, not of the
// file. An image no longer than the header gives an empty ROM.
bytes rom_of(const bytes& image, std::uint32_t copier) {
  return image.size() > copier ? bytes(image.begin() + copier, image.end()) : bytes{};
}

// The block at image[offset], decoded; false when no valid block lies there.
bool decode_at(const bytes& image, std::uint64_t offset, bytes& packed, bytes& decoded) {
  // Locating comes first because it yields the packed size. On failure both outputs are left
  // untouched.
  const located_block found = locate_block(image.data(), image.size(), offset);
  if (!found.valid()) return false;
  packed.assign(image.begin() + static_cast<std::ptrdiff_t>(offset),
                image.begin() + static_cast<std::ptrdiff_t>(offset + found.size()));
  decode_located(image.data() + offset, found, decoded);
  return true;
}

// Whether the table reads `decoded` as text: a few bytes at most it lacks.
bool reads_as_text(const text::table_file& table, const bytes& decoded) {
  // Under 16 bytes the share of unreadable bytes says too little, so short blocks are refused as
  // text.
  if (decoded.size() < 16) return false;
  std::size_t raw = 0;
  const std::string joined = text::joined_text(text::decode(table, decoded.data(), decoded.size()));
  for (std::size_t at = joined.find("<$"); at != std::string::npos; at = joined.find("<$", at + 2)) ++raw;
  // At most one mark per ten bytes, kept in integers: 100 decoded bytes pass with 10 marks (100 <=
  // 100) and fail with 11 (110 > 100).
  return raw * 10 <= decoded.size();
}

text::script_origin origin_of(const manifest& m, const edit::image_places& places, std::uint64_t offset,
                              const bytes& packed, const bytes& decoded) {
  const std::string where = places.describe(offset);  // "0x3000 ($00:B000, LoROM)"
  // Keeps what follows the first space, here "($00:B000, LoROM)", since the offset is stored in a
  // field of its own. A description without a space leaves the address empty.
  const std::size_t space = where.find(' ');
  return text::script_origin{m.image_name, offset, space == std::string::npos ? "" : where.substr(space + 1),
                             m.table, packed.size(), decoded.size()};
}

}  // namespace

image_hashes hash_image(const bytes& image, std::uint32_t copier_size) {
  // Clamped, so that an image shorter than its copier header hashes as zero bytes instead of
  // reading past the end.
  const std::size_t skip = std::min<std::size_t>(copier_size, image.size());
  const std::uint8_t* rom = image.data() + skip;
  const std::size_t size = image.size() - skip;
  // The two hashes at once: the CRC32 on a thread of its own, when one starts.
  std::uint32_t crc = 0;
  // Declared outside the try block so that it can be joined below. It stays unjoinable when the
  // thread fails to start.
  std::thread crc_thread;
  try {
    // The lambda writes crc by reference, so this function must not read crc before the join.
    crc_thread = std::thread([&] { crc = patch::crc32_of(rom, size); });
  } catch (const std::system_error&) {
    // No thread could be started: the same CRC is computed here, before the SHA-1, only more
    // slowly.
    crc = patch::crc32_of(rom, size);
  }
  std::string sha1 = sha1_hex(rom, size);
  // The join must come before crc is returned; it is what makes the thread's write visible here.
  if (crc_thread.joinable()) crc_thread.join();
  return {crc, std::move(sha1)};
}

// The offset is padded to at least six digits, so a bin block at 0x3000 becomes block_003000.bin.
// Even a 16-digit offset needs only 27 characters with the terminator, which fits the buffer.
// Distinct offsets give distinct names.
std::string file_name_for(std::uint64_t offset, block_kind kind) {
  char name[32];
  std::snprintf(name, sizeof name, "block_%06llX.%s", static_cast<unsigned long long>(offset),
                kind == block_kind::tiles ? "png" : kind == block_kind::text ? "txt" : "bin");
  return name;
}

// --- extract ------------------------------------------------------------------------

namespace {

// Appends to b.pointers and b.candidates, so the caller clears both first. A snes24 hit counts as
// confirmed at once; the other kinds are only offered, and only when marked likely. Once
// max_candidates is reached, later hits are dropped.
void find_block_pointers(const bytes& image, const edit::image_places& places, manifest_block& b) {
  room::pointer_query query;
  query.target = places.target_of(b.offset);
  query.copier_size = places.copier_size;
  const room::pointer_list list = room::list_pointers(image.data(), image.size(), query);
  for (const room::ranked_pointer& p : list.places) {
    const pointer_entry entry{p.hit.kind, p.hit.at};
    if (p.hit.kind == room::pointer_kind::snes24) b.pointers.push_back(entry);
    else if (p.likely && b.candidates.size() < max_candidates) b.candidates.push_back(entry);
  }
}

// A snes24 pointer found inside a block's packed bytes is a chance match
// more often than not: it is offered, commented out, instead of confirmed.
void offer_pointers_inside_blocks(manifest& m) {
  // Tests whether the pointer's three bytes overlap a block's packed range. For a block at 0x100,
  // a pointer at 0xFE touches it (0x101 > 0x100) and one at 0xFD does not. The pointer's own
  // target is among the blocks tested, and all packed sizes must be known by now.
  auto inside_a_block = [&](const pointer_entry& p) {
    return std::any_of(m.blocks.begin(), m.blocks.end(), [&](const manifest_block& other) {
      return p.at + 3 > other.offset && p.at < other.offset + other.packed_size;
    });
  };
  for (manifest_block& b : m.blocks) {
    std::vector<pointer_entry> kept;
    for (const pointer_entry& p : b.pointers) {
      // A demoted pointer goes to the front of the candidates, ahead of the weaker kinds. When
      // that list is already full it is dropped.
      if (!inside_a_block(p)) kept.push_back(p);
      else if (b.candidates.size() < max_candidates) b.candidates.insert(b.candidates.begin(), p);
    }
    b.pointers = kept;
  }
}

// The file of one block, or why it can't be made.
std::string block_file(const bytes& decoded, const manifest& m, const edit::image_places& places,
                       manifest_block& b, const bytes& packed, const extract_choices& choices,
                       bytes& content) {
  // Fills content and returns an empty string on success. For text it also rewrites
  // b.text_pointers, so it must run before the block is stored in the manifest.
  switch (b.kind) {
    case block_kind::bin: content = decoded; return "";
    case block_kind::tiles: {
      const result<exported_tiles> png = export_tiles_png(decoded.data(), decoded.size(), export_options{});
      if (!png.ok()) return png.error;
      content = png.value.png;
      return "";
    }
    case block_kind::text: {
      if (!choices.table) return "a block of kind text needs the table: --table T.tbl";
      // The block's own table, else --pointers where it reads.
      std::optional<text::pointer_layout> layout = choices.layout;
      // A layout named in the manifest belongs to this block and replaces the one given for the
      // whole run.
      if (!b.text_pointers.empty()) {
        layout.emplace();
        text::parse_pointer_layout(b.text_pointers, *layout);
      }
      if (layout) {
        const text::resolved_layout resolved = text::resolve_layout(*layout, decoded.data(), decoded.size());
        // The two sources fail differently: a block's own layout that does not resolve is an
        // error, while the general one is dropped for this block and the script is dumped without
        // it.
        if (!resolved && !b.text_pointers.empty()) return "text_pointers " + b.text_pointers + ": " + resolved.refusal;
        layout.reset();
        if (resolved) layout = resolved.layout;
      }
      // Records the layout that was really used, in resolved form, so a later extraction from this
      // manifest reads the block the same way. Without one the field is cleared.
      b.text_pointers = layout ? layout->text() : "";
      const text::dumped_script script = text::dump_script(
          *choices.table, decoded.data(), decoded.size(), origin_of(m, places, b.offset, packed, decoded), layout);
      if (!script) return script.refusal;
      content.assign(script.text.begin(), script.text.end());
      return "";
    }
  }
  return "";
}

}  // namespace

// With an existing manifest, its blocks, kinds, file names, confirmed pointers and free space are
// kept, while the hashes, packed sizes and candidates are computed anew. Without one, the blocks
// and free runs come from scanning the image. The first block that fails ends the run with a
// refusal, leaving the result partly filled.
extract_result extract_project(const bytes& image, const edit::image_places& places,
                               const extract_choices& choices, const manifest* existing) {
  extract_result result;
  manifest& m = result.value;
  const image_hashes hashes = hash_image(image, places.copier_size);
  m.image_name = choices.image_name;
  m.crc32 = hashes.crc32;
  m.sha1 = hashes.sha1;
  m.copier_size = places.copier_size;
  m.map = places.map;
  m.table = choices.table ? choices.table_name : "";
  std::vector<manifest_block> wanted;
  if (existing) {
    wanted = existing->blocks;
    m.free_space = existing->free_space;
  } else {
    scan_options options;
    if (choices.all) options.rules = 0;
    for (const found_block& found : scan_image(image.data(), image.size(), options).blocks) {
      // A hit that starts inside the copier header is not ROM data.
      if (found.offset < places.copier_size) continue;
      manifest_block b;
      b.offset = found.offset;
      wanted.push_back(b);
    }
    // Starting after the copier header keeps its bytes from being listed as free space.
    const room::file_range rom{places.copier_size, image.size()};
    for (const room::free_run& run :
         room::find_free_runs(image.data(), image.size(), room::fill_rule{}, min_free_run, rom))
      m.free_space.push_back({run.offset, run.offset + run.size});
    std::sort(m.free_space.begin(), m.free_space.end(),
              [](const room::file_range& a, const room::file_range& b) { return a.begin < b.begin; });
  }
  for (manifest_block& b : wanted) {
    bytes packed, decoded;
    if (!decode_at(image, b.offset, packed, decoded)) {
      // decode_at only says that it failed, so the block is located again to word the reason.
      result.refusal = "no valid block at " + places.describe(b.offset) + " (" +
                       block_problem(locate_block(image.data(), image.size(), b.offset)) + ")";
      return result;
    }
    if (!existing) {
      const content_guess guess = guess_content(decoded.data(), decoded.size());
      // The order decides: tiles win over text, and text is considered only when a table was
      // given. Whatever is left becomes bin, which stores the decoded bytes as they are.
      b.kind = guess == content_guess::tiles                               ? block_kind::tiles
               : choices.table && reads_as_text(*choices.table, decoded) ? block_kind::text
                                                                         : block_kind::bin;
      b.file = file_name_for(b.offset, b.kind);
    } else if (b.kind == block_kind::text && !choices.table) {
      result.refusal = "the block at " + places.describe(b.offset) + " is of kind text in the manifest: "
                       "give its table with --table";
      return result;
    }
    // These two values identify the block later: read_clean_blocks compares them with the bytes at
    // the same address before a build.
    b.packed_size = static_cast<std::uint32_t>(packed.size());
    b.packed_sha1 = sha1_hex(packed.data(), packed.size());
    // Saved first, because the search below refills both lists from nothing.
    std::vector<pointer_entry> confirmed = b.pointers;
    b.pointers.clear();
    b.candidates.clear();
    find_block_pointers(image, places, b);
    if (existing) {  // the person's choice stands; what was found and not chosen is offered
      // Confirmed-grade hits are queued before the weaker candidates, so they are the last to be
      // lost to the limit.
      std::vector<pointer_entry> offered;
      for (const pointer_entry& p : b.pointers) offered.push_back(p);
      for (const pointer_entry& p : b.candidates) offered.push_back(p);
      b.pointers = confirmed;
      b.candidates.clear();
      for (const pointer_entry& p : offered) {
        // A hit counts as chosen only when both place and kind agree. The same place found under
        // another kind is still offered.
        const bool chosen = std::any_of(confirmed.begin(), confirmed.end(), [&](const pointer_entry& c) {
          return c.at == p.at && c.kind == p.kind;
        });
        if (!chosen && b.candidates.size() < max_candidates) b.candidates.push_back(p);
      }
    }
    // The name is copied here because b is moved into the manifest below.
    project_file file{b.file, {}};
    const std::string why = block_file(decoded, m, places, b, packed, choices, file.content);
    if (!why.empty()) {
      result.refusal = "the block at " + places.describe(b.offset) + ": " + why;
      return result;
    }
    result.files.push_back(std::move(file));
    m.blocks.push_back(std::move(b));
  }
  // Runs after the loop because it needs the packed size of every block. With an existing manifest
  // it is skipped, so pointers a person confirmed are not demoted.
  if (!existing) offer_pointers_inside_blocks(m);
  return result;
}

// --- build: reading ---------------------------------------------------------------------

edit::image_places places_of(const manifest& m, std::uint64_t file_size) {
  return edit::image_places{m.copier_size, m.map, file_size};
}

namespace {

// Whether the manifest's packed size and SHA-1 name the bytes at the
// block's address: then they are the bytes extracted, and walk as then.
bool same_bytes_as_extracted(const bytes& image, const manifest_block& b) {
  // The offset is checked first so that the subtraction cannot wrap below zero. A packed size of 0
  // means it is not known, and the block has to be located instead.
  return b.packed_size > 0 && b.offset <= image.size() && b.packed_size <= image.size() - b.offset &&
         sha1_hex(image.data() + b.offset, b.packed_size) == b.packed_sha1;
}

}  // namespace

// Gate before a build: it refuses unless the whole ROM and then each block match the manifest. For
// each block accepted, packed, decoded, decoded_here and facts grow by one entry together, which
// keeps them aligned with m.blocks. Facts passed in known spare the decoding of blocks already
// seen.
clean_blocks read_clean_blocks(const bytes& image, const manifest& m, const std::string& image_name,
                               const decode_facts* known) {
  clean_blocks clean;
  const image_hashes hashes = hash_image(image, m.copier_size);
  if (hashes.crc32 != m.crc32 || hashes.sha1 != m.sha1) {
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(hashes.crc32));
    clean.refusal = image_name + " is not the clean image " + m.image_name + " that the project was "
                    "extracted from: its CRC32 is " + crc + " and SHA-1 " + hashes.sha1 +
                    " (without a copier header), the manifest's " + m.sha1.substr(0, 8) + "...";
    return clean;
  }
  const edit::image_places places = places_of(m, image.size());
  for (const manifest_block& b : m.blocks) {
    // A block added by hand has no hash yet, so nothing could prove that its address is right.
    if (b.packed_sha1.empty()) {
      clean.refusal = std::string(manifest_name) + " line " + std::to_string(b.line) + ": the block at " +
                      places.describe(b.offset) + " has no packed_sha1 yet (extract -f fills it in)";
      return clean;
    }
    std::optional<located_block> found;
    std::uint64_t size = b.packed_size;
    // When size and hash match, the costlier walk through the block is skipped. Otherwise the
    // block is located and hashed at its found size, so a wrong packed_size alone does not cause a
    // refusal as long as the hash agrees.
    if (!same_bytes_as_extracted(image, b)) {
      found = locate_block(image.data(), image.size(), b.offset);
      if (!found->valid() || sha1_hex(image.data() + b.offset, found->size()) != b.packed_sha1) {
        clean.refusal = std::string(manifest_name) + " line " + std::to_string(b.line) + ": the block at " +
                        places.describe(b.offset) + " is not the one extracted (its packed bytes differ " +
                        "from packed_sha1); is 'address' right?";
        return clean;
      }
      size = found->size();
    }
    const auto begin = image.begin() + static_cast<std::ptrdiff_t>(b.offset);
    clean.packed.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(size));
    // The default iterator only fills the other branch; the test of known below keeps it from
    // being compared.
    const auto fact = known ? known->find(b.packed_sha1) : decode_facts::const_iterator{};
    if (known && fact != known->end()) {
      // The empty entry holds the block's place in the vector, and decoded_here set to false warns
      // that it is not the real content.
      clean.decoded.emplace_back();
      clean.decoded_here.push_back(false);
      clean.facts.push_back(fact->second);
      continue;
    }
    // The match by hash skipped the walk, but decoding needs its result.
    if (!found) found = locate_block(image.data(), image.size(), b.offset);
    bytes decoded;
    decode_located(image.data() + b.offset, *found, decoded);
    // Size and hash are taken before the next line moves the bytes away.
    clean.facts.push_back({decoded.size(), sha1_hex(decoded.data(), decoded.size())});
    clean.decoded.push_back(std::move(decoded));
    clean.decoded_here.push_back(true);
  }
  return clean;
}

// Keyed by the hash of the packed bytes, so the map can be passed to read_clean_blocks as known
// next time. Blocks with identical packed bytes share one entry. The second bound covers a reading
// that stopped early.
decode_facts facts_of(const manifest& m, const clean_blocks& clean) {
  decode_facts facts;
  for (std::size_t i = 0; i < m.blocks.size() && i < clean.facts.size(); ++i)
    facts[m.blocks[i].packed_sha1] = clean.facts[i];
  return facts;
}

// Compares bytes when the old content is at hand, and input_sha1 is then ignored and may be empty.
// Otherwise the size is compared first and then the hash, so the caller must supply a real one.
bool block_changed(const clean_blocks& clean, std::size_t i, const bytes& input, const std::string& input_sha1) {
  if (clean.decoded_here[i]) return input != clean.decoded[i];
  return input.size() != clean.facts[i].size || input_sha1 != clean.facts[i].sha1;
}

std::vector<found_block> listed_blocks(const bytes& image) {
  return scan_image(image.data(), image.size(), scan_options{}).blocks;
}

// The reverse of block_file: gives the decoded bytes that a file stands for. On a refusal the
// value stays empty and the message starts with the file name.
file_bytes read_block_file(const manifest_block& b, const bytes& content, const text::table_file* table) {
  file_bytes out;
  switch (b.kind) {
    case block_kind::bin: out.value = content; break;
    case block_kind::tiles: {
      const result<imported_tiles> tiles = import_tiles_png(content.data(), content.size(), import_options{});
      if (!tiles.ok()) out.refusal = b.file + ": " + tiles.error;
      else out.value = tiles.value.bytes;
      break;
    }
    case block_kind::text: {
      if (!table) {
        out.refusal = b.file + ": a script needs the table file";
        break;
      }
      const text::read_script_result read =
          text::read_script(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
      if (!read) {
        out.refusal = b.file + ", " + read.refusal;
        break;
      }
      const text::built_script built = text::build_script(*table, read.value, text::encode_mode::shortest);
      if (!built) out.refusal = b.file + ", " + built.refusal;
      else out.value = built.bytes;
      break;
    }
  }
  return out;
}

packed_set pack_all(const std::vector<const bytes*>& inputs, unsigned jobs) {
  packed_set set;
  // Both vectors get their full size before any thread starts. Each slot is then written by one
  // thread only, so no lock is needed.
  set.blocks.resize(inputs.size());
  set.refusals.resize(inputs.size());
  // At least 1, since this is also the loop's stride and 0 would never advance; at most one thread
  // per input.
  const std::size_t threads = std::max<std::size_t>(1, std::min<std::size_t>(jobs, inputs.size()));
  auto work = [&](std::size_t first) {
    // Inputs are dealt out in strides: with 3 threads and 8 inputs, the first takes 0, 3, 6, the
    // second 1, 4, 7 and the third 2, 5.
    for (std::size_t i = first; i < inputs.size(); i += threads)
      set.refusals[i] = edit::pack_block(*inputs[i], set.blocks[i]);
  };
  std::vector<std::thread> pool;
  // The pool starts at share 1 because the calling thread does share 0 itself.
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work, t);
  work(0);
  for (std::thread& t : pool) t.join();
  return set;
}

// --- build: placing -----------------------------------------------------------------------

namespace {

// Free file ranges, kept sorted, apart and merged.
class free_pool {
 public:
  void add(room::file_range range) {
    if (range.empty()) return;
    auto at = std::lower_bound(ranges_.begin(), ranges_.end(), range,
                               [](const room::file_range& a, const room::file_range& b) { return a.begin < b.begin; });
    // The range before may reach or just touch the new one, and is then extended instead of
    // inserting a neighbour. With 0x10-0x20 and 0x30-0x40 in the pool, adding 0x20-0x30 leaves the
    // single range 0x10-0x40.
    if (at != ranges_.begin() && std::prev(at)->end >= range.begin) --at;
    else at = ranges_.insert(at, range);
    at->begin = std::min(at->begin, range.begin);
    at->end = std::max(at->end, range.end);
    // Ranges that follow and now overlap or touch are swallowed, then erased in one go.
    auto last = std::next(at);
    while (last != ranges_.end() && last->begin <= at->end) at->end = std::max(at->end, (last++)->end);
    ranges_.erase(std::next(at), last);
  }

  // Removes the range wherever it overlaps. A cut in the middle splits a run: taking 0x140-0x160
  // from 0x100-0x200 leaves 0x100-0x140 and 0x160-0x200.
  void take(room::file_range range) {
    std::vector<room::file_range> left;
    for (const room::file_range& r : ranges_) {
      if (range.end <= r.begin || r.end <= range.begin) {
        left.push_back(r);
        continue;
      }
      if (r.begin < range.begin) left.push_back({r.begin, range.begin});
      if (range.end < r.end) left.push_back({range.end, r.end});
    }
    ranges_ = std::move(left);
  }

  const std::vector<room::file_range>& ranges() const { return ranges_; }

 private:
  std::vector<room::file_range> ranges_;
};

// The bank's file range holding `offset`, or the whole image without a map.
room::file_range bank_of(std::uint64_t offset, const edit::image_places& places) {
  const auto layout = places.layout();
  if (!layout) return {0, places.file_size};
  // An offset with no SNES address gives an empty range, which best_fit takes as the end of the
  // usable run.
  const snes::converted c = snes::snes_address_at(offset, *layout);
  if (!c) return {};
  return room::bank_range(static_cast<std::uint8_t>(c.value >> 16), *layout);
}

// The best fit for `size` bytes in the pool, within one bank (`bank` when
// given); none when nothing fits.
std::optional<std::uint64_t> best_fit(const free_pool& pool, std::uint64_t size, const edit::image_places& places,
                                      const std::optional<room::file_range>& bank) {
  std::optional<std::uint64_t> best;
  std::uint64_t best_room = 0;
  for (const room::file_range& r : pool.ranges()) {
    // Each run is cut at bank borders, since a block must not cross one. With 32 KiB LoROM banks
    // and no copier header, the run 0x7F00-0x8200 gives pieces of 0x100 and 0x200 bytes, so a
    // block of 0x280 does not fit although the run holds 0x300.
    for (std::uint64_t at = r.begin; at < r.end;) {
      const room::file_range b = bank_of(at, places);
      if (b.empty() || at < b.begin) break;
      const room::file_range piece{at, std::min(r.end, b.end)};
      const bool allowed = !bank || (piece.begin >= bank->begin && piece.end <= bank->end);
      // The smallest sufficient piece wins, which saves large ones for larger blocks. The strict
      // comparison keeps the lowest address among equals, as the pool is sorted.
      if (allowed && piece.size() >= size && (!best || piece.size() < best_room)) {
        best = piece.begin;
        best_room = piece.size();
      }
      at = piece.end;
    }
  }
  return best;
}

// One such pointer is enough to tie the block to its bank, because it cannot express a move to
// another.
bool has_bank16(const manifest_block& b) {
  return std::any_of(b.pointers.begin(), b.pointers.end(),
                     [](const pointer_entry& p) { return p.kind == room::pointer_kind::bank16; });
}

std::string pointer_name(const pointer_entry& p) {
  return std::string(room::pointer_kind_name(p.kind)) + "@" + hex(p.at);
}

// The manifest's confirmed pointers must name the block in the clean image.
std::string check_pointers(const bytes& image, const edit::image_places& places, const manifest_block& b) {
  // The first mismatch is reported. Checking against the clean image matters because a move
  // rewrites the bytes at these places, and a wrong entry would overwrite unrelated data.
  for (const pointer_entry& p : b.pointers)
    if (!room::pointer_of_kind_at(image.data(), image.size(), p.at, p.kind, places.target_of(b.offset)))
      return std::string(manifest_name) + " line " + std::to_string(b.line) + ": \"" + pointer_name(p) + "\" is no " +
             std::string(room::pointer_kind_words(p.kind)) + " of the block at " + places.describe(b.offset) +
             " in the clean image; remove it, or correct it (" + "varkestrolium_c pointers IMAGE " +
             hex(b.offset) + " lists them)";
  return "";
}

std::string free_text(const free_pool& pool) {
  std::uint64_t total = 0;
  for (const room::file_range& r : pool.ranges()) total += r.size();
  return plural(total, "byte") + " of free space left in " + plural(pool.ranges().size(), "run");
}

}  // namespace

// Works in passes: blocks that still fit stay in place, larger ones move into free space, then one
// plan applies all edits and the patches and report follow. The vectors clean, inputs and packed
// must match m.blocks index by index, and each changed block needs its packed bytes. Callers must
// test the refusal before using the image, since an IPS failure comes after the image is set.
build_result build_image(const bytes& image, const edit::image_places& given, const manifest& m,
                         const clean_blocks& clean, const std::vector<bytes>& inputs,
                         const std::vector<std::optional<bytes>>& packed, const build_choices& choices) {
  build_result result;
  edit::image_places places = given;
  places.file_size = image.size();
  free_pool pool;
  // Runs are cut at the end of the image, and the pool merges those that overlap or come unsorted.
  for (const room::file_range& r : m.free_space) pool.add({r.begin, std::min<std::uint64_t>(r.end, image.size())});
  for (std::size_t i = 0; i < m.blocks.size(); ++i)  // a run the person drew over a block leaves it alone
    pool.take({m.blocks[i].offset, m.blocks[i].offset + clean.packed[i].size()});
  std::vector<edit::operation> operations;
  std::vector<std::size_t> moves;
  // In place first, so that what they free can take a block that moves.
  for (std::size_t i = 0; i < m.blocks.size(); ++i) {
    block_outcome o;
    o.index = i;
    o.old_size = clean.packed[i].size();
    o.written = m.blocks[i].offset;
    // The input is hashed here only when the caller supplied no hashes and the old content was not
    // decoded; a byte comparison needs none.
    const bool hashed = choices.input_sha1 || clean.decoded_here[i];
    o.changed = block_changed(clean, i, inputs[i],
                              choices.input_sha1 ? (*choices.input_sha1)[i]
                              : hashed           ? std::string()
                                                 : sha1_hex(inputs[i].data(), inputs[i].size()));
    result.blocks.push_back(o);
    if (!o.changed) continue;
    if (!packed[i])
      return result.refusal = m.blocks[i].file + " changed but was not packed", result;
    result.blocks.back().new_size = packed[i]->size();
    const std::string why = check_pointers(image, places, m.blocks[i]);
    if (!why.empty()) return result.refusal = why, result;
    // Only a larger block has to move; one of equal size stays where it is.
    if (packed[i]->size() > o.old_size) {
      moves.push_back(i);
      continue;
    }
    // The unused tail becomes free space: a block at 0x3000 shrinking from 0x200 to 0x180 bytes
    // frees 0x3180-0x3200. An equal size adds an empty range, which the pool ignores.
    pool.add({m.blocks[i].offset + packed[i]->size(), m.blocks[i].offset + o.old_size});
  }
  std::vector<std::uint32_t> overwrite;
  // Moves run in manifest order, so an earlier block gets first choice of the space.
  for (std::size_t i : moves) {
    block_outcome& o = result.blocks[i];
    const manifest_block& b = m.blocks[i];
    std::optional<room::file_range> bank;
    if (has_bank16(b)) bank = bank_of(b.offset, places);
    const auto to = best_fit(pool, o.new_size, places, bank);
    if (!to)
      return result.refusal = b.file + " packs into " + plural(o.new_size, "byte") + ", " +
                              std::to_string(o.new_size - o.old_size) + " more than the block at " +
                              places.describe(b.offset) + " takes, and no free run" +
                              (bank ? " of its bank (a bank16 pointer reads it)" : "") + " holds " +
                              plural(o.new_size, "byte") + ": add room to [free_space] (" + choices.program +
                              " free " + choices.image_name + " " + std::to_string(o.new_size) + " lists some)",
             result;
    // The new place is taken before the old one is freed. The block thus cannot land on its own
    // old bytes, but blocks that move after it can use them.
    pool.take({*to, *to + o.new_size});
    pool.add({b.offset, b.offset + o.old_size});
    o.written = *to;
    o.moved = true;
  }
  for (const block_outcome& o : result.blocks) {
    if (!o.changed) continue;
    const manifest_block& b = m.blocks[o.index];
    edit::operation op;
    op.offset = static_cast<std::uint32_t>(b.offset);
    op.input = inputs[o.index];
    op.packed = packed[o.index];  // the old block is the one extracted: read_clean_blocks checked it
    // Pointers are rewritten only for a move; a block written in place keeps its address, so they
    // stay valid.
    if (o.moved) {
      op.to = static_cast<std::uint32_t>(o.written);
      for (const pointer_entry& p : b.pointers)
        op.repoint.push_back({pointer_name(p), static_cast<std::uint32_t>(p.at), p.kind});
    }
    overwrite.push_back(op.offset);
    operations.push_back(std::move(op));
  }
  edit::plan_options options;
  options.force = true;  // the manifest names the room; the checks above placed every block
  options.overwrite = overwrite;
  options.program = choices.program;
  options.image_name = choices.image_name;
  options.rehearsal = choices.rehearsal;
  options.listed = choices.listed;
  result.plan = edit::plan_edit(image, places, operations, options);
  if (!result.plan.ok()) return result.refusal = result.plan.refusal, result;
  // The image is moved out of the plan, so from here on only the plan's operations and checksum
  // are read.
  result.image = std::move(result.plan.image);
  result.free_left = pool.ranges();
  bytes before, after;
  // Both sides lose the copier header, so the patches apply to the bare ROM.
  if (choices.bps || choices.ips) before = rom_of(image, m.copier_size), after = rom_of(result.image, m.copier_size);
  if (choices.bps) result.bps = patch::make_bps(before, after);
  if (choices.ips) {
    patch::ips_result ips = patch::make_ips(before, after);
    if (ips.status != patch::ips_status::ok)
      return result.refusal = "an IPS patch reaches the first 16 MiB only, and this build changes the byte at " +
                              hex(ips.unreachable) + "; nothing written (--bps has no such limit)",
             result;
    result.ips = std::move(ips.patch);
  }
  // The report.
  std::size_t changed = 0;
  std::string lines;
  const std::string would = choices.rehearsal ? "would be " : "";
  // A separate counter, because the plan reports on changed blocks only. It advances past each of
  // them in the order the operations were added.
  std::size_t op = 0;
  for (const block_outcome& o : result.blocks) {
    if (!o.changed) continue;
    ++changed;
    const manifest_block& b = m.blocks[o.index];
    const edit::operation_report& r = result.plan.operations[op++];
    lines += "  " + b.file + ": " + plural(o.new_size, "byte") + " packed, " + std::to_string(o.old_size) + " before: ";
    if (o.moved)
      lines += would + "moved from " + places.describe(b.offset) + " to " + places.describe(o.written) + ", " +
               plural(r.repoints.size(), "pointer") + " rewritten\n";
    else
      lines += would + "written in place at " + places.describe(b.offset) +
               (o.new_size < o.old_size ? ", " + plural(o.old_size - o.new_size, "byte") + " freed" : "") + "\n";
  }
  // The min keeps the subtraction from wrapping if more blocks were packed than changed. With 5
  // changed and 2 packed now, the text reads "(2 packed, 3 from the cache)".
  const std::string packing = " (" + std::to_string(choices.packed_now) + " packed, " +
                              std::to_string(changed - std::min(changed, choices.packed_now)) + " from the cache)";
  result.report = std::to_string(changed) + " of " + plural(m.blocks.size(), "block") + " changed" +
                  (changed ? packing + ":\n" + lines : "\n") + free_text(pool) + "\n";
  const edit::checksum_report& sum = result.plan.checksum;
  if (sum.what == edit::checksum_report::result::recomputed)
    result.report += "checksum: " + hex_word(sum.before) +
                     (sum.before == sum.after ? " (unchanged)" : " -> " + hex_word(sum.after)) + "\n";
  return result;
}

// Lists where each block lies in the built image, with its packed and decoded sizes. For a bin
// block the kind is guessed from the current content, which says more than the manifest's own
// word.
std::vector<symbols::block_place> built_block_places(const manifest& m, const build_result& built,
                                                     const std::vector<bytes>& inputs) {
  std::vector<symbols::block_place> places;
  for (const block_outcome& b : built.blocks) {
    const manifest_block& block = m.blocks[b.index];
    const bytes& input = inputs[b.index];
    std::string kind = std::string(block_kind_name(block.kind));
    if (block.kind == block_kind::bin) {
      const content_guess guess = guess_content(input.data(), input.size());
      kind = content_guess_name(guess);
    }
    // new_size is filled in only for changed blocks, so the others report their old size.
    const std::uint64_t size = b.changed ? b.new_size : b.old_size;
    places.push_back({b.written, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(input.size()), kind});
  }
  // Blocks that moved break the manifest's order, so the list is sorted by final address.
  std::sort(places.begin(), places.end(),
            [](const symbols::block_place& a, const symbols::block_place& b) { return a.file_offset < b.file_offset; });
  return places;
}

}  // namespace vark::project
