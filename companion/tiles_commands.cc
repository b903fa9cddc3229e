// The tile commands: tiles (a block's bytes as an indexed PNG picture of
// SNES tiles) and pack-tiles (such a picture, edited, back into tile bytes).
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "cli/files.h"
#include "cli/json.h"
#include "cli/safe_write.h"
#include "companion/commands.h"
#include "companion/common.h"
#include "encoder/encoder.h"
#include "gfx/palette.h"
#include "gfx/tile_png.h"
#include "gfx/tiles.h"
#include "quote/quote.h"

namespace companion {

using cli::outcome;

namespace {

// The format --bpp names, or `fallback` when it is not given.  Refuses any
// other word.
outcome bpp_option(const cli::parsed_options& parsed, std::optional<vark::tile_format> fallback,
                   std::optional<vark::tile_format>& format) {
  // Set first, so that leaving --bpp out yields the fallback. An empty fallback lets pack-tiles
  // pass on "not given" instead of a format the user never chose.
  format = fallback;
  if (!parsed.has("bpp")) return outcome::ok();
  const std::string& text = parsed.values.at("bpp").text;
  // This overwrites the fallback even when the word is unknown, so after a refusal `format` is
  // empty and must not be dereferenced.
  format = vark::parse_tile_format(text);
  if (!format) return outcome::failure("--bpp takes 1, 2, 4, 8 or m7, not " + vark::quoted(text));
  return outcome::ok();
}

// The tiles a row --width gives (16 without it): a count from 1 to
// vark::max_width_tiles.
outcome width_option(const cli::parsed_options& parsed, std::uint32_t& width) {
  // The default is in place before parsing, and a value out of range leaves it there; the failed
  // outcome is what tells the caller.
  width = 16;
  if (!parsed.has("width")) return outcome::ok();
  std::uint64_t value = 0;
  outcome step = cli::parse_count(parsed.values.at("width"), "--width", "a number of tiles a row",
                                  1, vark::max_width_tiles, value);
  if (step) width = static_cast<std::uint32_t>(value);
  return step;
}

// The layout --layout names; nothing when it is not given.
outcome layout_option(const cli::parsed_options& parsed, std::optional<vark::tile_layout>& layout) {
  // `layout` is not touched when the option is missing, so the caller can tell a layout that was
  // asked for from the default one.
  if (!parsed.has("layout")) return outcome::ok();
  const std::string& text = parsed.values.at("layout").text;
  layout = vark::parse_tile_layout(text);
  if (!layout)
    return outcome::failure("--layout takes " + vark::tile_layout_names() + ", not " + vark::quoted(text));
  return outcome::ok();
}

// The row --palette-row gives: 0 to 255; nothing when it is not given.
outcome palette_row_option(const cli::parsed_options& parsed, std::optional<std::size_t>& row) {
  if (!parsed.has("palette-row")) return outcome::ok();
  const std::string& text = parsed.values.at("palette-row").text;
  std::uint64_t value = 0;
  // The number is checked before the need for --palette, so a row of 300 without a palette is
  // reported as out of range. `row` is set only when both checks pass.
  outcome step =
      cli::parse_count(parsed.values.at("palette-row"), "--palette-row", "a row number", 0, 255, value);
  if (!step) return step;
  if (!parsed.has("palette"))
    return outcome::failure("--palette-row " + text + " picks a row of the --palette given, "
                            "and none is");
  row = static_cast<std::size_t>(value);
  return outcome::ok();
}

// The enlargement --scale gives: 1 to 64 (1 without it).
outcome scale_option(const cli::parsed_options& parsed, std::uint32_t& scale) {
  scale = 1;
  if (!parsed.has("scale")) return outcome::ok();
  std::uint64_t value = 0;
  outcome step = cli::parse_count(parsed.values.at("scale"), "--scale", "a whole factor", 1, 64, value);
  // The parser has already limited the value to 64, so the narrowing loses nothing.
  if (step) scale = static_cast<std::uint32_t>(value);
  return step;
}

// The row of the report: "row 3 of ..." for --palette-row, else the source.
std::string palette_text(const std::string& source, const std::optional<std::size_t>& row) {
  return row ? "row " + std::to_string(*row) + " of " + source : source;
}

// A palette and where it came from, for the report.
struct chosen_palette {
  vark::palette colours;  // empty: the grey ramp
  std::string source = "the grey ramp";
};

// Reads a whole file of at most max_image_size bytes.
outcome read_whole(const cli::argument& arg, bytes& content) {
  cli::start_of_file read;
  outcome step = cli::read_start_of(arg.path, max_image_size, read);
  if (!step) return step;
  // A file cut at the limit is refused, because part of a picture is of no use to the importer.
  if (!read.complete)
    return outcome::failure(cli::name_of(arg.path) + " is over " + std::to_string(max_image_size) +
                            " bytes; nothing written");
  content = std::move(read.content);
  return outcome::ok();
}

// The palette of a file: a palette file gfx reads (BGR555, .pal, JASC,
// RIFF), or an indexed PNG (a picture that tiles wrote, say).
// A file larger than any palette file is refused before it is read.
outcome palette_from_file(const cli::argument& arg, chosen_palette& chosen) {
  cli::start_of_file start;
  outcome step = cli::read_start_of(arg.path, vark::max_palette_file_size, start);
  if (!step) return step;
  // The start did not hold the whole file, so it is too large. Its size is looked up only for the
  // message; if even that fails, the limit plus one stands in, the smallest size that is too
  // large.
  if (!start.complete) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(arg.path, error);
    return outcome::failure(vark::palette_file_size_problem(
        error ? vark::max_palette_file_size + 1 : size, cli::name_of(arg.path)));
  }
  vark::result<vark::palette_from_file> read =
      vark::read_palette_bytes(start.content.data(), start.content.size(), cli::name_of(arg.path));
  if (!read.ok()) return outcome::failure(read.error);
  chosen.colours = std::move(read.value.colours);
  chosen.source = std::move(read.value.description);
  return outcome::ok();
}

// The colours `format` uses, as BGR555 at the address `text` of the image;
// with a palette row, the rows up to it.
outcome palette_from_image(const cli::argument& image, const cli::argument& text,
                           const address_context& context, vark::tile_format format,
                           std::optional<std::size_t> row, chosen_palette& chosen) {
  std::uint32_t offset = 0;
  outcome step = resolve_address(text, context, offset);
  // palette_option comes here only after finding no file of that name, so the message covers both
  // readings of the argument: no such file, and why it is not an address either.
  if (!step)
    return outcome::failure("--palette takes a palette file or an address in the image: there is "
                            "no file " + vark::quoted(text.text, '\'', 512) + ", and " + step.message());
  // All rows from 0 up to the chosen one are read, so that the row number still fits the palette
  // as loaded. If a row has 16 colours, row 2 takes 16 * (2 + 1) = 48 colours, which is 96 bytes
  // at two bytes each. Without a row only the first is read, and the count is capped at the
  // largest palette.
  const std::size_t count = std::min(vark::row_colours(format) * (row.value_or(0) + 1),
                                     vark::max_palette_colours);
  bytes colours;
  step = cli::read_range(image.path, offset, 2 * count, colours);
  if (!step) return step;
  // A read near the end of the image can return fewer bytes than asked for, so the length is
  // checked before the colours are converted.
  if (colours.size() < 2 * count)
    return outcome::failure("the palette at " + describe(offset, context) + " takes " +
                            std::to_string(2 * count) + " bytes (" + std::to_string(count) +
                            " BGR555 colours), but the image ends " +
                            plural(colours.size(), "byte") + " after it");
  vark::result<vark::palette> read = vark::read_bgr555(colours.data(), colours.size());
  if (!read.ok()) return outcome::failure(read.error);
  chosen.colours = std::move(read.value);
  chosen.source = std::to_string(count) + " BGR555 colours at " + describe(offset, context);
  return outcome::ok();
}

// The palette --palette names for a picture of `format`: an existing file,
// else (when the image is given) an address in it.
outcome palette_option(const cli::parsed_options& parsed, const cli::argument* image,
                       const address_context* context, vark::tile_format format,
                       std::optional<std::size_t> row, chosen_palette& chosen) {
  // Without the option `chosen` keeps its grey ramp and the call succeeds.
  if (!parsed.has("palette")) return outcome::ok();
  const cli::argument& arg = parsed.values.at("palette");
  std::error_code error;
  // An existing file wins over an address spelled the same way. Without an image the file reader
  // is the only choice, and it reports a missing file itself. The error_code overload keeps a
  // failed lookup from throwing; it then counts as "no such file".
  if (std::filesystem::exists(arg.path, error) || !image) return palette_from_file(arg, chosen);
  // `context` is dereferenced here on the strength of `image` alone, so a caller has to pass both
  // or neither.
  return palette_from_image(*image, arg, *context, format, row, chosen);
}

// How the tile commands write OUTPUT: "-" is standard output.
cli::write_rules output_rules(const cli::parsed_options& parsed) {
  return new_output_rules(parsed);
}

// Writes OUTPUT; when it is standard output, the report goes to standard
// error after it.
outcome write_output(const cli::argument& output, const cli::parsed_options& parsed,
                     const bytes& content) {
  const cli::write_rules rules = output_rules(parsed);
  outcome step = cli::write_file_safely(output.path, rules, [&](const bytes*, bytes& next) {
    next = content;
    return outcome::ok();
  });
  // The report is moved only after a successful write; on a failure the outcome is returned with
  // the streams as they were.
  if (step && cli::is_standard_output(output.path, rules)) report_to_standard_error();
  return step;
}

// "written to out.png", "would be written to standard output".
std::string written_to(const cli::argument& output, const cli::parsed_options& parsed) {
  // The wording follows the dry run at both ends: the verb changes, and a closing remark is added.
  return done_or_would("written to ", "would be written to ") +
         cli::output_name(output.path, output_rules(parsed)) +
         done_or_would("", " (--dry-run: nothing written)");
}

// "32 4bpp tiles", with the bytes of a partial last tile.
std::string tile_count_text(std::uint64_t whole, std::uint32_t remainder, vark::tile_format format) {
  const std::string name = vark::tile_format_name(format);
  const std::string partial = "a partial " + name + " tile of " + plural(remainder, "byte");
  // A block smaller than one tile has no whole tiles to count, so only the partial one is named.
  if (whole == 0) return partial;
  // "whole" is added only when a partial tile follows: 32 tiles read "32 4bpp tiles", but 31 tiles
  // and 8 bytes read "31 whole 4bpp tiles and a partial one of 8 bytes".
  std::string text = std::to_string(whole) + (remainder ? " whole " : " ") + name + " tile" +
                     (whole == 1 ? "" : "s");
  if (remainder) text += " and a partial one of " + plural(remainder, "byte");
  return text;
}

}  // namespace

// --- tiles -----------------------------------------------------------------------

outcome run_tiles(const cli::parsed_options& parsed) {
  // The positionals are image, address and output. The options are parsed first, then the block is
  // read and decoded, the palette chosen, and the whole picture built in memory before the output
  // is opened for writing, so that every refusal up to that point leaves the output alone.
  const cli::argument& image_arg = parsed.positionals[0];
  const cli::argument& output_arg = parsed.positionals[2];
  std::optional<vark::tile_format> format;
  std::optional<vark::tile_layout> layout;
  std::optional<std::size_t> row;
  std::uint32_t width = 0;
  // The fallback means `format` always holds a value once `step` has succeeded, which is what the
  // dereferences below rely on.
  outcome step = bpp_option(parsed, vark::tile_format::bpp4, format);
  if (step) step = width_option(parsed, width);
  if (step) step = layout_option(parsed, layout);
  if (step) step = palette_row_option(parsed, row);
  if (!step) return step;

  std::uint32_t offset = 0;
  address_context context;
  step = locate_address(image_arg, parsed.positionals[1], parsed, context, offset);
  if (!step) return step;
  // Standard output is tested first, because only a real output file can be the image itself.
  if (!cli::is_standard_output(output_arg.path, output_rules(parsed)) &&
      cli::same_file(image_arg.path, output_arg.path))
    return outcome::failure("the output file is the image; nothing written");
  const std::string at = describe(offset, context);
  bytes block_bytes;
  vark::located_block found{};
  step = read_block_at(image_arg, offset, block_bytes, found);
  if (!step) return step;
  if (!found.valid())
    return outcome::failure("no valid block at " + at + ": " + problem_of(found) +
                            "; nothing written");
  bytes decoded;
  decode_located(block_bytes.data(), found, decoded);
  // A valid block may still decode to no bytes. It is refused here because a picture needs at
  // least one tile, and the tile counts below assume there is something to count.
  if (decoded.empty())
    return outcome::failure("the block at " + at + " decodes to nothing: there are no tiles to "
                            "draw; nothing written");

  chosen_palette chosen;
  // Passing the image and its context is what lets --palette be an address here; pack-tiles passes
  // neither.
  step = palette_option(parsed, &image_arg, &context, *format, row, chosen);
  if (!step) return step;
  vark::export_options options;
  options.format = *format;
  options.width_tiles = width;
  options.colours = chosen.colours;
  options.palette_row = row;
  // The default is applied only in the options. `layout` itself stays empty, so the text report
  // mentions objects only when --layout was given, while the JSON names the layout actually used.
  options.layout = layout.value_or(vark::tile_layout::tiles8x8);
  vark::result<vark::exported_tiles> picture =
      vark::export_tiles_png(decoded.data(), decoded.size(), options);
  if (!picture.ok()) return outcome::failure(picture.error + "; nothing written");
  const vark::exported_tiles& tiles = picture.value;
  // From here on the picture is written, so the warnings below describe a finished file and no
  // longer stop the command.
  step = write_output(output_arg, parsed, tiles.png);
  if (!step) return step;

  for (const std::string& warning : tiles.warnings) warn(warning);
  const std::size_t tile_bytes = vark::bytes_per_tile(*format);
  // A block need not end on a tile boundary. With 4bpp tiles of 32 bytes, 100 bytes make three
  // whole tiles and 4 bytes over, so the last tile is drawn with 32 - 4 = 28 zero bytes. The
  // warning explains that this padding belongs to the picture and not to the block.
  if (tiles.remainder)
    warn("the block's " + plural(decoded.size(), "byte") + " are not a whole number of " +
         vark::tile_format_name(*format) + " tiles (" + std::to_string(tile_bytes) +
         " bytes each): the last tile holds its final " + plural(tiles.remainder, "byte") +
         ", drawn with " + std::to_string(tile_bytes - tiles.remainder) +
         " zero bytes after them; the picture records the size, so pack-tiles gives back "
         "exactly " + std::to_string(decoded.size()));
  const std::string output = cli::output_name(output_arg.path, output_rules(parsed));
  if (parsed.has("json")) {
    // palette_row is added raw so that it can be a bare number or null; as a string it would be
    // quoted.
    print(cli::json_object()
              .add("command", "tiles")
              .add_offset("offset", offset)
              .add_raw("snes_address", snes_json(offset, context))
              .add("packed_size", std::uint64_t{found.size()})
              .add("unpacked_size", std::uint64_t{decoded.size()})
              .add("format", vark::tile_format_name(*format))
              .add("width_tiles", width)
              .add("width", tiles.width)
              .add("height", tiles.height)
              .add("whole_tiles", tiles.whole_tiles)
              .add("remainder", tiles.remainder)
              .add("padding_tiles", tiles.padding_tiles)
              .add("palette", palette_text(chosen.source, row))
              .add("layout", vark::tile_layout_name(options.layout))
              .add_raw("palette_row", row ? std::to_string(*row) : "null")
              .add("output", cli::raw_name_of(output_arg.path))
              .add("dry_run", cli::rehearsing_writes())
              .text() + "\n");
  } else {
    // Padding tiles only fill up the picture and are counted apart from the block's own tiles, so
    // the reader does not take them for data.
    print("block at " + at + ": " + std::to_string(found.size()) + " bytes packed, " +
          std::to_string(decoded.size()) + " unpacked\n  " +
          tile_count_text(tiles.whole_tiles, tiles.remainder, *format) + ", " +
          std::to_string(width) + " a row" +
          (layout ? std::string(" in ") + vark::tile_layout_name(*layout) + " objects" : "") +
          ": " + std::to_string(tiles.width) + " x " + std::to_string(tiles.height) + " pixels, " +
          (tiles.padding_tiles ? plural(tiles.padding_tiles, "padding tile") + " of index 0"
                               : std::string("no padding")) +
          "\n  palette: " + palette_text(chosen.source, row) + "\n  " + written_to(output_arg, parsed) + "\n");
  }
  return report_delivered(output + " was written");
}

// --- pack-tiles -----------------------------------------------------------------

outcome run_pack_tiles(const cli::parsed_options& parsed) {
  // The reverse of run_tiles: the picture is read whole, import_tiles_png recovers the tile bytes
  // together with the format, layout and scale it settled on, and the bytes are written. Results
  // are reported from what the importer returned, since the options may have left those choices
  // open.
  const cli::argument& input_arg = parsed.positionals[0];
  const cli::argument& output_arg = parsed.positionals[1];
  std::optional<vark::tile_format> format;
  vark::import_options options;
  // No fallback here: an empty format leaves the choice to the importer, whereas a default could
  // contradict the picture.
  outcome step = bpp_option(parsed, std::nullopt, format);
  if (step) step = layout_option(parsed, options.layout);
  if (step) step = palette_row_option(parsed, options.palette_row);
  if (step) step = scale_option(parsed, options.scale);
  if (!step) return step;
  // Writing over the input would replace the edited picture with raw tile bytes, so it is refused
  // before anything is read.
  if (!cli::is_standard_output(output_arg.path, output_rules(parsed)) &&
      cli::same_file(input_arg.path, output_arg.path))
    return outcome::failure("the output file is the input file; nothing written");
  const std::string input = cli::name_of(input_arg.path);
  bytes file;
  step = read_whole(input_arg, file);
  if (!step) return step;

  // The palette the picture was drawn with: it maps a repainted picture's
  // colours, and a reordered indexed picture's.
  options.format = format;
  // With this set, a tile record in the picture does not limit the size, and padding tiles are
  // packed as well.
  options.whole_tiles = parsed.has("whole-tiles");
  chosen_palette chosen;
  // With no image, --palette can only be a file. The format and the empty row are there for the
  // signature: they matter only to a palette read from an image address.
  step = palette_option(parsed, nullptr, nullptr, vark::tile_format::bpp8, std::nullopt, chosen);
  if (!step) return step;
  options.colours = chosen.colours;
  // The name is set only for a palette the user gave. Otherwise the "grey ramp" default of
  // chosen_palette would be handed over as if it had been chosen.
  if (parsed.has("palette")) options.palette_name = palette_text(chosen.source, options.palette_row);
  vark::result<vark::imported_tiles> tiles =
      vark::import_tiles_png(file.data(), file.size(), options);
  if (!tiles.ok()) return outcome::failure(input + ": " + tiles.error + "; nothing written");
  const vark::imported_tiles& got = tiles.value;
  for (const std::string& warning : got.warnings) warn(input + ": " + warning);
  step = write_output(output_arg, parsed, got.bytes);
  if (!step) return step;

  // Only a warning, since the file is already written and the bytes may have a use other than
  // insert.
  if (got.bytes.size() > vark::max_input_size)
    warn(plural(got.bytes.size(), "byte") + " is more than a block holds (" +
         std::to_string(vark::max_input_size) + "): insert will refuse them");
  // Uses the importer's format and not `format`, which is empty when --bpp was not given.
  const std::size_t tile_bytes = vark::bytes_per_tile(got.format);
  const std::string output = cli::output_name(output_arg.path, output_rules(parsed));
  // Three cases: the record set the size; there was a record but it was not used, which is put
  // down to --whole-tiles; or the picture had no record, so every tile in it was packed.
  const std::string how = got.used_record ? "the size its tile record gives"
                          : got.had_record ? "every tile, padding included (--whole-tiles)"
                                           : "every tile (it has no tile record)";
  if (parsed.has("json")) {
    // The tile counts are derived from the size: 100 bytes of 32-byte tiles give 100 / 32 = 3
    // whole tiles and 100 % 32 = 4 bytes over.
    print(cli::json_object()
              .add("command", "pack-tiles")
              .add("input", input)
              .add("format", vark::tile_format_name(got.format))
              .add("size", std::uint64_t{got.bytes.size()})
              .add("whole_tiles", std::uint64_t{got.bytes.size() / tile_bytes})
              .add("remainder", std::uint64_t{got.bytes.size() % tile_bytes})
              .add("used_record", got.used_record)
              .add("indexed", got.indexed)
              .add("colours", std::uint64_t{got.colours})
              .add("layout", vark::tile_layout_name(got.layout))
              .add("scale", got.scale)
              .add_raw("palette_row",
                       options.palette_row ? std::to_string(*options.palette_row) : "null")
              .add("reordered", got.reordered)
              .add("output", cli::raw_name_of(output_arg.path))
              .add("dry_run", cli::rehearsing_writes())
              .text() + "\n");
  } else {
    // Tells how pixels became indices. Without an indexed picture the colours had to be mapped
    // onto a palette; an indexed one with its palette reordered was matched by colour; otherwise
    // its indices are reported without a palette name.
    const std::string kind =
        !got.indexed   ? plural(got.colours, "colour") + " mapped onto " + got.palette_name
        : got.reordered ? "indexed picture, its reordered palette matched by colour to " +
                              got.palette_name
                        : std::string("indexed picture");
    // Scale and layout appear only when they differ from the plain case, so an enlargement of 2
    // adds "read at 1/2" and 8x8 tiles add nothing.
    print(input + ": " + kind + (got.scale > 1 ? ", read at 1/" + std::to_string(got.scale) : "") +
          (got.layout != vark::tile_layout::tiles8x8
               ? std::string(", ") + vark::tile_layout_name(got.layout) + " objects"
               : "") +
          ", " + how + "\n  " +
          tile_count_text(got.bytes.size() / tile_bytes,
                          static_cast<std::uint32_t>(got.bytes.size() % tile_bytes), got.format) +
          ", " + plural(got.bytes.size(), "byte") + "\n  " + written_to(output_arg, parsed) + "\n");
  }
  return report_delivered(output + " was written");
}

}  // namespace companion
