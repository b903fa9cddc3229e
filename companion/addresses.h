// How the companion reads the ADDRESS of a command: a file offset, or a
// SNES address converted with the image's memory map (detected from its
// internal header, or given with --map) past any copier header.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/files.h"
#include "cli/options.h"
#include "cli/outcome.h"
#include "edit/edit.h"
#include "snes/header.h"
#include "snes/mapping.h"

namespace companion {

// The options that choose how addresses map, for every command that takes one.
extern const cli::option_spec map_option;
extern const cli::option_spec copier_option;

// An image as its addresses see it.
struct address_context {
  std::uint64_t file_size = 0;
  std::uint32_t copier_size = 0;             // 0 or 512
  std::optional<vark::snes::mapping> map;    // none when not known
  std::string map_source;                    // how the map was chosen, or why there is none
  vark::snes::detection detection;           // the header candidates, when detected
  // Set before load_address_context: keep the bytes it reads in `image`.
  bool keep_image = false;
  // The whole image, when kept and it was read whole (at most 16 MiB).
  std::shared_ptr<const cli::file_bytes> image;

  // The image layout, when the map is known.
  std::optional<vark::snes::image_layout> layout() const;
  // How the edit engine, and every report, names the image's bytes.
  vark::edit::image_places places() const;
};

// Learns how `image` maps, reading at most its first 16 MiB: the options
// --map and --copier-header of `parsed` win over detection.
cli::outcome load_address_context(const cli::argument& image, const cli::parsed_options& parsed,
                                  address_context& context);

// The file offset that `text` names in the image, refusing an address that
// is not one, maps to no ROM byte, or lies past the end of the image.
cli::outcome resolve_address(const cli::argument& text, const address_context& context,
                             std::uint32_t& file_offset);

// "0x2DBA3 ($C2:DBA3, HiROM)", or "0x2DBA3" when no SNES address shows it.
std::string describe(std::uint64_t file_offset, const address_context& context);

// The SNES address of a file offset, as text ("$C2:DBA3"), or "".
std::string snes_text(std::uint64_t file_offset, const address_context& context);

}  // namespace companion
