// Extracting an image into a project and building the image back from it:
// which blocks become which files, what changed, where a grown block goes,
// and the one edit plan that writes it all.  No I/O: the companion reads
// and writes the files these functions name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "edit/edit.h"
#include "project/cache.h"
#include "project/manifest.h"
#include "symbols/symbols.h"
#include "text/script.h"
#include "text/table.h"

namespace vark::project {

using bytes = std::vector<std::uint8_t>;

// Free runs shorter than this are not offered to a project.
constexpr std::uint64_t min_free_run = 256;
// The largest number of unconfirmed pointers a block lists.
constexpr std::size_t max_candidates = 8;

// The image without its copier header, as its hashes name it.
struct image_hashes {
  std::uint32_t crc32 = 0;
  std::string sha1;
};
image_hashes hash_image(const bytes& image, std::uint32_t copier_size);

// --- extract ------------------------------------------------------------------------

struct extract_choices {
  bool all = false;                        // every block the strict walk passes (scan --all)
  const text::table_file* table = nullptr;  // text blocks through this table
  std::string table_name;                   // its file name in the project
  // The pointer table inside a text block's bytes, for each block where it reads.
  std::optional<text::pointer_layout> layout;
  std::string image_name;                   // the image's file name
};

// A file of the project, named in the project folder.
struct project_file {
  std::string name;
  bytes content;
};

struct extract_result {
  manifest value;            // image_path left for the caller
  std::vector<project_file> files;  // one a block
  std::string refusal;

  explicit operator bool() const { return refusal.empty(); }
};

// The project of `image`: the blocks scan lists (or `existing`'s, when
// given: its addresses, kinds, files, confirmed pointers and free runs stay),
// each as a file (decoded bytes; tiles as a PNG when the content guess says
// tiles; a script when a table is given and reads the bytes as text), their
// pointers (snes24 confirmed, other likely ones listed unconfirmed) and the
// runs of $00/$FF of at least min_free_run bytes.
extract_result extract_project(const bytes& image, const edit::image_places& places,
                               const extract_choices& choices, const manifest* existing);

// The file a block of `kind` is written to: "block_00B000.txt".
std::string file_name_for(std::uint64_t offset, block_kind kind);

// --- build ----------------------------------------------------------------------------

// How the manifest's image names its bytes.
edit::image_places places_of(const manifest& m, std::uint64_t file_size);

// The clean image checked against the manifest, and each block's original
// bytes read from it.
struct clean_blocks {
  std::vector<bytes> packed;          // by manifest block
  std::vector<bytes> decoded;         // the bytes each decodes to, where decoded_here
  std::vector<bool> decoded_here;     // false where `known` told what the block decodes to
  std::vector<decoded_fact> facts;    // each block's decoded size and SHA-1
  std::string refusal;

  explicit operator bool() const { return refusal.empty(); }
};
// Refuses an image whose hashes are not the manifest's (naming `image_name`
// and the image the manifest names), and a block whose packed bytes are not
// the ones extracted.  A block whose packed SHA-1 `known` holds is not
// decoded: its facts are taken from there.
clean_blocks read_clean_blocks(const bytes& image, const manifest& m, const std::string& image_name,
                               const decode_facts* known = nullptr);

// What the clean blocks decode to, by packed SHA-1, to keep for the next build.
decode_facts facts_of(const manifest& m, const clean_blocks& clean);

// Whether `input` (whose SHA-1 is `input_sha1`) differs from what clean
// block `i` decodes to: by the bytes where they were decoded, else by size
// and SHA-1.
bool block_changed(const clean_blocks& clean, std::size_t i, const bytes& input, const std::string& input_sha1);

// The blocks scan lists in the whole image, as an edit plan's guards see them.
std::vector<found_block> listed_blocks(const bytes& image);

// A file back to the bytes its block decodes to: bin as it is, a PNG
// through the tile engine, a script through the table.  Refusals start
// with the file's name.
struct file_bytes {
  bytes value;
  std::string refusal;

  explicit operator bool() const { return refusal.empty(); }
};
file_bytes read_block_file(const manifest_block& block, const bytes& content, const text::table_file* table);

// Packs each input into the smallest block on up to `jobs` threads; the
// same blocks whatever `jobs` is.  `refusals[i]` says why input i can't be
// packed ("" when packed).
struct packed_set {
  std::vector<bytes> blocks;
  std::vector<std::string> refusals;
};
packed_set pack_all(const std::vector<const bytes*>& inputs, unsigned jobs);

// What became of one block.
struct block_outcome {
  std::size_t index = 0;  // in the manifest
  bool changed = false;
  std::uint64_t old_size = 0, new_size = 0;
  std::uint64_t written = 0;  // where the block lies after the build
  bool moved = false;
};

struct build_result {
  std::string refusal;
  bytes image;  // the built image
  std::vector<block_outcome> blocks;
  std::vector<room::file_range> free_left;  // the pool after placing
  edit::plan_result plan;  // its image moved to `image`
  std::string report;  // the plan in words
  std::optional<bytes> bps, ips;

  explicit operator bool() const { return refusal.empty(); }
};

// The blocks of a built image, to label for a debugger: each where the
// build left it, named by its kind (a bin block by what it holds).
std::vector<symbols::block_place> built_block_places(const manifest& m, const build_result& built,
                                                     const std::vector<bytes>& inputs);

struct build_choices {
  bool bps = false, ips = false;
  bool rehearsal = false;  // the report says "would"
  std::size_t packed_now = 0;  // changed blocks packed by this run; the others came from a cache
  std::string program = "varkestrolium_c";
  std::string image_name = "IMAGE";
  // Each input's SHA-1, when the caller has them (else they are hashed
  // where block_changed needs them).
  const std::vector<std::string>* input_sha1 = nullptr;
  // listed_blocks(image), when the caller has it (see edit::plan_options).
  const std::vector<found_block>* listed = nullptr;
};

// Builds the image: blocks whose input equals their decoded bytes
// (block_changed) keep their packed bytes; the others take `packed[i]`
// (packed from inputs[i]), in place when they fit, else moved best fit
// into the manifest's free runs and the bytes earlier moves freed (within
// one bank, and in the old bank when a confirmed pointer is a bank16),
// their confirmed pointers rewritten; all through one edit plan that fixes
// the checksum.  Patches, when asked for, go from the clean image to the
// built one, both without a copier header.
build_result build_image(const bytes& image, const edit::image_places& places, const manifest& m,
                         const clean_blocks& clean, const std::vector<bytes>& inputs,
                         const std::vector<std::optional<bytes>>& packed, const build_choices& choices);

}  // namespace vark::project
