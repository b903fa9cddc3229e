// The free command: runs of one fill byte where a block that no longer
// fits may move.
#include "cli/files.h"
#include "cli/json.h"
#include "companion/commands.h"
#include "companion/common.h"
#include "companion/room_options.h"
#include "room/free_space.h"
#include "quote/quote.h"

namespace companion {

namespace room = vark::room;
using cli::outcome;

namespace {

// Sets both the rule that the search uses and the words that the report prints for it; the two
// must change together.
outcome parse_fill(const cli::parsed_options& parsed, room::fill_rule& fill, std::string& words) {
  // Without --fill the rule keeps its own defaults, and these words describe them.
  words = "$00 or $FF";
  if (!parsed.has("fill")) return outcome::ok();
  const std::string& text = parsed.values.at("fill").text;
  // Tested before the hexadecimal reading, which would otherwise refuse the word.
  if (text == "any") {
    fill.kind = room::fill_kind::any_byte;
    words = "one byte";
    return outcome::ok();
  }
  if (!parse_hex_byte(text, fill.byte))
    return outcome::failure("--fill takes 00, FF, another byte in hexadecimal, or any; not " +
                            vark::quoted(text));
  fill.kind = room::fill_kind::one_byte;
  words = hex_byte(fill.byte);
  return outcome::ok();
}

}  // namespace

outcome run_free(const cli::parsed_options& parsed) {
  const cli::argument& image_arg = parsed.positionals[0];
  std::uint64_t min_size = 0;
  // SIZE must be at least 1. From here on a step runs only if those before it succeeded, and the
  // first failure is returned once the chain ends.
  outcome step = cli::parse_count(parsed.positionals[1], "SIZE", "a number of bytes", 1,
                                  0xFFFFFFFF, min_size);
  room::fill_rule fill;
  std::string fill_words, bank_words, bank_json;
  if (step) step = parse_fill(parsed, fill, fill_words);
  address_context context;
  // Must come before parse_bank, which works out the bank's range from this context.
  if (step) step = load_address_context(image_arg, parsed, context);
  room::file_range within;
  if (step) step = parse_bank(parsed, context, within, bank_words, bank_json);
  bytes image;
  // keep_image was left off, so the context holds no bytes and the image is read here for the
  // search.
  if (step) step = read_image(image_arg, image);
  if (!step) return step;
  // A bank can reach past the end of a short image. A range ending at 0x18000 in a file of 0x14000
  // bytes is cut to end at 0x14000.
  within.end = std::min<std::uint64_t>(within.end, image.size());
  const std::vector<room::free_run> runs =
      room::find_free_runs(image.data(), image.size(), fill, min_size, within);
  const auto layout = context.layout();
  // Without a known map there are no banks to cross, so the answer is false; JSON readers can't
  // tell that from a run that stays inside its bank.
  auto crosses = [&](const room::free_run& run) {
    return layout && room::crosses_bank(run.offset, run.size, *layout);
  };

  if (parsed.has("json")) {
    std::vector<std::string> objects;
    for (const room::free_run& run : runs)
      objects.push_back(cli::json_object()
                            .add_offset("offset", run.offset)
                            .add("size", run.size)
                            .add("byte", unsigned{run.byte})
                            .add_raw("snes_address", snes_json(run.offset, context))
                            .add("crosses_bank", crosses(run))
                            .text());
    print(cli::json_object()
              .add("command", "free")
              .add("image", cli::raw_name_of(image_arg.path))
              .add("min_size", min_size)
              .add("fill", parsed.has("fill") ? parsed.values.at("fill").text : std::string("00 or FF"))
              .add_raw("bank", bank_json)
              .add_raw("runs", cli::json_array(objects))
              .text() + "\n");
  } else {
    // The heading promises an order that the loop doesn't make: runs print just as find_free_runs
    // returned them.
    print("runs of " + fill_words + ", " + plural(min_size, "byte") + " or more" + bank_words +
          ", largest first:\n");
    for (const room::free_run& run : runs)
      print("  " + describe_range(run.offset, run.size, context) + "  " + plural(run.size, "byte") +
            " of " + hex_byte(run.byte) + (crosses(run) ? ", across a bank boundary" : "") + "\n");
    print(runs.empty() ? "none found\n" : plural(runs.size(), "run") + "\n");
  }
  return report_delivered("the free space was listed");
}

}  // namespace companion
