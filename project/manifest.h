// A project: a hack kept as a folder of the files a person edits, one a
// block, and project.toml, the manifest that names the clean image and
// says where each file's block lies.  This is the manifest's model, its
// text and its reading; nothing here opens a file.
//
//   [image]
//   name = "game.smc"
//   path = "../game.smc"        # from the project folder
//   crc32 = "1a2b3c4d"          # of the image without a copier header
//   sha1 = "..."                # likewise
//   copier_header = 512
//   map = "LoROM"
//
//   [[block]]
//   address = "0x8400"          # the file offset of the block's header
//   snes = "$01:8200"           # the same place as a SNES address
//   file = "block_008400.bin"
//   kind = "bin"                # bin, tiles (a PNG) or text (a script)
//   text_pointers = "0x0000,9,le16"  # text: the pointer table in its bytes
//   packed_size = 230
//   packed_sha1 = "..."         # of the original packed bytes
//   pointers = [
//     "snes24@0x1234",          # rewritten when the block moves
//     # "bank16@0x2000",        # found, not confirmed: uncomment to rewrite it too
//   ]
//
//   [free_space]
//   runs = ["0x78000-0x7FFFF"]  # where build may move a block that grew
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "room/free_space.h"
#include "room/pointers.h"
#include "snes/mapping.h"

namespace vark::project {

// The file name of a project's manifest.
constexpr std::string_view manifest_name = "project.toml";

enum class block_kind { bin, tiles, text };

// "bin", "tiles", "text".
std::string_view block_kind_name(block_kind kind);

// A pointer to a block, as the manifest names it: "snes24@0x1234".
struct pointer_entry {
  room::pointer_kind kind = room::pointer_kind::snes24;
  std::uint64_t at = 0;  // file offset of its first byte
};

struct manifest_block {
  std::uint64_t offset = 0;  // file offset of the block's header
  std::string file;          // in the project folder
  block_kind kind = block_kind::bin;
  std::uint32_t packed_size = 0;
  std::string packed_sha1;                 // of the original packed bytes
  std::vector<pointer_entry> pointers;     // confirmed: rewritten when it moves
  std::vector<pointer_entry> candidates;   // found, written commented out
  std::string text_pointers;  // a script's pointer table in its bytes ("0x0000,9,le16"); "" none
  std::size_t line = 0;                    // of its [[block]] header, when read
};

struct manifest {
  std::string image_name;
  std::string image_path;  // from the project folder
  std::uint32_t crc32 = 0;
  std::string sha1;
  std::uint32_t copier_size = 0;
  std::optional<snes::mapping> map;
  std::string table;  // the table file of text blocks, in the project folder; "" none
  std::vector<manifest_block> blocks;
  std::vector<room::file_range> free_space;
};

// The manifest as text, with the notes that help a person edit it.
std::string write_manifest(const manifest& value);

// Reads a manifest.  Refuses, naming the line, what is not TOML, a missing
// or mistyped key, an address, kind, pointer or run that does not read,
// two blocks at one place or one file, a file name that leaves the folder.
struct read_manifest_result {
  manifest value;
  std::string refusal;  // "project.toml line 12: ..."

  explicit operator bool() const { return refusal.empty(); }
};
read_manifest_result read_manifest(std::string_view text);

// `fresh`, a manifest as write_manifest wrote it, with the notes a person
// added to `old` (an earlier manifest) carried over: a comment line goes
// before the same key of the same section (blocks known by their address),
// or at the end when that key is gone; a comment after a value stays when
// the value is unchanged.  Comments write_manifest writes are not doubled.
std::string keep_comments(std::string_view old, std::string_view fresh);

}  // namespace vark::project
