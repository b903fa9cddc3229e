// The build's cache, a folder of the project kept by content: what each
// clean block decodes to (so an unchanged file is known by its hash, not by
// decoding), the packed block of each input, and the blocks scan lists in
// the clean image.  Every entry carries its own check and the key it was
// made for; one that fails either, or that another version of the program
// made, is left out and the work is done again, so the cache never changes
// what a build writes.  No I/O: the companion reads and writes the files
// these functions name and make.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/scan.h"

namespace vark::project {

using bytes = std::vector<std::uint8_t>;

// The cache's folder in the project, and its file of decoded facts.
constexpr char cache_folder[] = ".cache";
constexpr char decode_facts_name[] = "decoded.txt";

// What a packed block decodes to.
struct decoded_fact {
  std::uint64_t size = 0;
  std::string sha1;

  bool operator==(const decoded_fact& other) const { return size == other.size && sha1 == other.sha1; }
};

// By the packed block's SHA-1.
using decode_facts = std::map<std::string, decoded_fact>;

// The facts of decoded.txt; a line that fails its check is left out.
decode_facts read_decode_facts(std::string_view text);
// decoded.txt for `facts`: a line each, with its check.
std::string write_decode_facts(const decode_facts& facts);

// The file that keeps the packed block of the input whose SHA-1 is
// `input_sha1`: "<sha1>.blk".
std::string packed_entry_name(const std::string& input_sha1);
// That file's content: the block, then the SHA-1 of `tool`, the key and the block.
bytes packed_entry(const std::string& input_sha1, const std::string& tool, const bytes& block);
// The block kept in `content`, when it holds one that `tool` made for this key.
std::optional<bytes> read_packed_entry(const bytes& content, const std::string& input_sha1,
                                       const std::string& tool);

// What names the whole image, copier header and all, given the SHA-1 of
// the image without its header: that SHA-1, or with a header the SHA-1 of
// the header's bytes and it.
std::string image_key(const bytes& image, std::uint32_t copier_size, const std::string& rom_sha1);

// The file that keeps the blocks scan lists in the image `image_key`
// names: "<key>.scan".
std::string listed_entry_name(const std::string& image_key);
// That file's text: a line a block, and a check of them all.
std::string listed_entry(const std::string& image_key, const std::string& tool,
                         const std::vector<found_block>& blocks);
// The blocks kept in `text`, when `tool` made it for this image.
std::optional<std::vector<found_block>> read_listed_entry(std::string_view text, const std::string& image_key,
                                                          const std::string& tool);

}  // namespace vark::project
