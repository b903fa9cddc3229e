// The map command: a picture of the whole image, a row a bank, its blocks,
// free runs and headers coloured (gfx/image_map), as an indexed PNG.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/files.h"
#include "cli/json.h"
#include "cli/safe_write.h"
#include "companion/commands.h"
#include "companion/common.h"
#include "gfx/image_map.h"
#include "gfx/png.h"
#include "scan/scan.h"
#include "snes/mapping.h"

namespace companion {

using cli::outcome;

namespace {

// Makes one JSON object for each legend entry, in the order the legend has them. entry.colour is
// an index into `palette` and is used without a range check, so both arguments must come from the
// same drawing, as they do in run_map.
std::string legend_json(const std::vector<vark::map_legend_entry>& legend,
                        const std::vector<vark::png::rgba8>& palette) {
  std::vector<std::string> list;
  for (const vark::map_legend_entry& entry : legend) {
    // Eight chars hold "#", six hex digits and the closing null: r 255, g 128, b 0 gives
    // "#ff8000".
    char colour[8];
    const vark::png::rgba8 c = palette[entry.colour];
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", c.r, c.g, c.b);
    list.push_back(cli::json_object()
                       .add("item", vark::map_item_name(entry.item))
                       .add("colour", colour)
                       .add("count", entry.count)
                       .add("bytes", entry.bytes)
                       .text());
  }
  return cli::json_array(list);
}

// Where the rows lie in the picture.
std::string geometry_json(const vark::image_map& m) {
  // The numbers are widened to 64 bits for the JSON writer; the copier header goes in as a yes or
  // no, true when its size is not 0, and not as a byte count.
  return cli::json_object()
      .add("left", std::uint64_t{m.left})
      .add("top", std::uint64_t{m.first_row})
      .add("row_pitch", std::uint64_t{m.row_pitch})
      .add("row_height", std::uint64_t{m.row_height})
      .add("copier_row", m.copier_size != 0)
      .text();
}

}  // namespace

// Checks, drawing and PNG encoding all happen in memory first, and the output file is touched at a
// single place, write_file_safely. That is why the refusals before it can end with "nothing
// written".
outcome run_map(const cli::parsed_options& parsed) {
  const cli::argument& image_arg = parsed.positionals[0];
  const cli::argument& output_arg = parsed.positionals[1];
  address_context context;
  outcome step = load_address_context(image_arg, parsed, context);
  if (!step) return step;
  // The layout is empty when no memory map is known for the image. draw_image_map is given
  // *layout, so this test has to stay ahead of it.
  const auto layout = context.layout();
  if (!layout)
    return outcome::failure(vark::map_needs_mapping(context.map_source) +
                            " (--map lorom|hirom|exlorom|exhirom chooses one); nothing written");
  // Refused before the image is read or drawn, so that -f can't be a way to replace the image with
  // its own picture.
  if (cli::same_file(image_arg.path, output_arg.path))
    return outcome::failure("the output file is the image; nothing written");
  cli::file_bytes read;
  step = cli::read_bytes_of(image_arg.path, max_image_size, read);
  if (!step) return step;
  // read_bytes_of stops at the limit and leaves `complete` false when the file goes on. A map of
  // the first part alone would pass for the whole image, so that is refused.
  if (!read.complete)
    return outcome::failure(cli::name_of(image_arg.path) + " is larger than " +
                            std::to_string(max_image_size) + " bytes, the most that is drawn");
  // Borrowed from `read`, which owns the bytes and must live until the scan and the drawing are
  // done.
  const std::uint8_t* image = read.data.get();

  // The scan's finds are cut down to what the drawing takes: where a block starts, how many bytes
  // it fills packed, and its content. The packed size is the one that counts here, as the map
  // shows room taken in the image.
  std::vector<vark::map_block> blocks;
  for (const vark::found_block& b : vark::scan_image(image, read.size).blocks)
    blocks.push_back({b.offset, b.packed_size, b.content});
  vark::result<vark::image_map> drawn = vark::draw_image_map(image, read.size, *layout, blocks);
  if (!drawn.ok()) return outcome::failure(drawn.error + "; nothing written");
  // A reference into `drawn`; the reports below still read it after the picture is written, so
  // `drawn` must not be moved from.
  const vark::image_map& m = drawn.value;
  vark::result<bytes> png = vark::png::write_indexed(m.picture);
  if (!png.ok()) return outcome::failure(png.error + "; nothing written");

  cli::write_rules rules = new_output_rules(parsed);
  rules.dash_is_standard_output = false;  // the report goes to standard output
  // The PNG is complete by now, so the callback ignores the current content and succeeds each
  // time; a failed step comes from the write itself.
  step = cli::write_file_safely(output_arg.path, rules, [&](const bytes*, bytes& next) {
    next = png.value;
    return outcome::ok();
  });
  if (!step) return step;
  // A picture written to standard output by name (/dev/stdout) keeps it.
  if (cli::is_standard_output(output_arg.path, rules)) report_to_standard_error();

  const std::string output = cli::name_of(output_arg.path);
  const std::string map_name(vark::snes::mapping_name(layout->map));
  if (parsed.has("json")) {
    print(cli::json_object()
              .add("command", "map")
              .add("image", cli::raw_name_of(image_arg.path))
              .add("mapping", map_name)
              .add("banks", std::uint64_t{m.rows})
              .add("bank_size", std::uint64_t{m.bank_size})
              .add("bytes_per_pixel", std::uint64_t{m.bytes_per_pixel})
              .add("width", std::uint64_t{m.picture.width})
              .add("height", std::uint64_t{m.picture.height})
              .add_raw("geometry", geometry_json(m))
              .add_raw("legend", legend_json(m.legend, m.picture.palette))
              .add("output", output)
              .add("dry_run", cli::rehearsing_writes())
              .text() + "\n");
  } else {
    // bank_size is in bytes, and the whole division shows 32768 as 32 KiB and 65536 as 64 KiB.
    print("map of " + cli::name_of(image_arg.path) + ": " + plural(m.rows, "bank") + " of " +
          std::to_string(m.bank_size / 1024) + " KiB (" + map_name + "), a row each, 1 pixel = " +
          std::to_string(m.bytes_per_pixel) + " bytes; " + std::to_string(m.picture.width) + " x " +
          std::to_string(m.picture.height) + " pixels\n");
    for (const vark::map_legend_entry& entry : m.legend) {
      std::string name = vark::map_item_name(entry.item);
      // Pads the name to 16 characters so the figures line up; a longer name would be cut.
      name.resize(16, ' ');
      // An empty unit marks an item whose count means nothing to the reader, and its row shows
      // bytes alone.
      const char* unit = vark::map_item_unit(entry.item);
      print("  " + name + (*unit ? plural(entry.count, unit) + ", " : std::string()) +
            plural(entry.bytes, "byte") + "\n");
    }
    print("  " + done_or_would("written to ", "would be written to ") + output +
          done_or_would("", " (--dry-run: nothing written)") + "\n");
  }
  return report_delivered(output + " was written");
}

}  // namespace companion
