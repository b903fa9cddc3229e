// The pointers command: the places that hold a block's address, so that
// a block moved elsewhere can be found again.
#include <algorithm>

#include "cli/files.h"
#include "cli/json.h"
#include "companion/commands.h"
#include "companion/common.h"
#include "companion/room_options.h"
#include "edit/edit.h"
#include "format/locate.h"
#include "room/pointers.h"

namespace companion {

namespace room = vark::room;
using cli::outcome;
using vark::edit::pointer_value_text;


namespace {

// "; varkestrolium_c insert INPUT my.smc 0x400 --to ADDRESS2 --repoint
// 0x103 moves the block ...": the command that rewrites the pointers found
// outside the block (the first 8), for the user to judge.
template <typename inside_block>
std::string mover_hint(const std::vector<room::pointer_hit>& hits, const inside_block& inside,
                       const cli::argument& image, std::uint32_t offset) {
  // Builds the hint in one pass over the hits, then picks the wording by how many lie outside the
  // block. `hits` must hold at least one: an empty list would be reported as lying all inside the
  // block. run_pointers returns before this call when nothing was found.
  constexpr std::size_t most = 8;
  std::string places;
  std::size_t outside = 0;
  // `outside` counts every hit outside the block, but only the first 8 are added to `places`. With
  // 10 outside, 8 addresses are listed, `outside` ends at 10, and the text says they are the first
  // 8.
  for (const room::pointer_hit& hit : hits)
    if (!inside(hit) && outside++ < most) places += (places.empty() ? "" : ",") + hex(hit.at);
  if (outside == 0)
    return hits.size() == 1 ? "it lies inside the block itself: none to rewrite"
                            : "all lie inside the block itself: none to rewrite";
  // INPUT and ADDRESS2 stay as words for the user to fill in; the image, the block's offset and
  // the pointer list are real values.
  const std::string command = std::string(program) + " insert INPUT " + cli::name_of(image.path) +
                              " " + hex(offset) + " --to ADDRESS2 --repoint " + places;
  if (outside == 1) return command + " moves the block to ADDRESS2 and rewrites this pointer";
  return command + " moves the block to ADDRESS2 and rewrites these pointers" +
         (outside > most ? " (the first " + std::to_string(most) + " outside the block)" : "") +
         ": keep the ones that point to the block";
}

}  // namespace

// One search feeds both reports: list_pointers finds and ranks the places, and `inside` marks
// those within the block itself. The JSON form returns early; the text form goes on to the table
// and the hint.
outcome run_pointers(const cli::parsed_options& parsed) {
  const cli::argument& image_arg = parsed.positionals[0];
  std::uint32_t offset = 0;
  address_context context;
  room::pointer_query query;
  // Read before the image is opened, so a misspelt kind is refused at once. Without --kind the
  // query keeps its default kinds.
  if (parsed.has("kind")) {
    std::string why;
    query.kinds = room::parse_pointer_kinds(parsed.values.at("kind").text, why);
    if (!query.kinds) return outcome::failure("--kind: " + why);
  }
  // Fills both `context` and `offset`. parse_bank needs that context, so it has to follow.
  outcome step = locate_address(image_arg, parsed.positionals[1], parsed, context, offset);
  std::string bank_words, bank_json;
  if (step) step = parse_bank(parsed, context, query.within, bank_words, bank_json);
  bytes image;
  if (step) step = read_image(image_arg, image);
  if (!step) return step;
  query.target = context.places().target_of(offset);
  query.copier_size = context.copier_size;
  const room::pointer_list list = room::list_pointers(image.data(), image.size(), query);
  // The search wants just the offset; the block is located to learn its length. If no valid block
  // starts there, the range is left empty and no hit counts as inside.
  const vark::located_block block = vark::locate_block(image.data(), image.size(), offset);
  const room::file_range block_range =
      block.valid() ? room::file_range{offset, offset + block.size()} : room::file_range{};
  // The end is exclusive: for a block at 0x400 of 0x100 bytes, a hit at 0x4ff is inside and one at
  // 0x500 is not. Only hit.at is tested, so a pointer that starts just before the block and runs
  // into it counts as outside.
  auto inside = [&](const room::pointer_hit& hit) { 
    return hit.at >= block_range.begin && hit.at < block_range.end;
  };

  if (parsed.has("json")) {
    std::vector<std::string> objects;
    for (const room::ranked_pointer& place : list.places)
      objects.push_back(cli::json_object()
                            .add_offset("offset", place.hit.at)
                            .add_raw("snes_address", snes_json(place.hit.at, context))
                            .add("kind", std::string(room::pointer_kind_name(place.hit.kind)))
                            .add_with_text("value", place.hit.value,
                                           pointer_value_text(place.hit.kind, place.hit.value))
                            .add("inside_block", inside(place.hit))
                            .add("likely", place.likely)
                            .add("table_entries", std::uint64_t{place.table_entries})
                            .text());
    // All four kinds get a key, also those with a count of 0, so a reader of the JSON finds the
    // same keys each time. list.counts is indexed by the number of the kind. data() passes a name
    // without its length, so the names must end in a null character.
    cli::json_object counts;
    for (room::pointer_kind kind : {room::pointer_kind::snes24, room::pointer_kind::bank16,
                                    room::pointer_kind::offset24, room::pointer_kind::offset32})
      counts.add(room::pointer_kind_name(kind).data(),
                 std::uint64_t{list.counts[static_cast<std::size_t>(kind)]});
    const std::string counts_json = counts.text();
    print(cli::json_object()
              .add("command", "pointers")
              .add_offset("offset", offset)
              .add_raw("snes_address", snes_json(offset, context))
              .add("image", cli::raw_name_of(image_arg.path))
              .add_raw("bank", bank_json)
              .add_raw("counts", counts_json)
              .add("likely", std::uint64_t{list.likely})
              .add_raw("pointers", cli::json_array(objects))
              .text() + "\n");
    return report_delivered("the pointers were listed");
  }
  print("pointers to " + describe(offset, context) + " in " + cli::name_of(image_arg.path) +
        bank_words + ":\n");
  // A first pass finds the longest place description, so the second can pad the rest: with lengths
  // 12 and 19, both take 19 columns.
  std::size_t width = 0;
  for (const room::ranked_pointer& place : list.places)
    width = std::max(width, describe(place.hit.at, context).size());
  for (const room::ranked_pointer& place : list.places) {
    const room::pointer_hit& hit = place.hit;
    std::string where = describe(hit.at, context);
    where.resize(width, ' ');
    std::string kind(room::pointer_kind_name(hit.kind));
    // resize pads a short text but also cuts a long one: a kind name of more than 9 characters, or
    // a value of more than 10, would lose its end.
    kind.resize(9, ' ');
    std::string value = pointer_value_text(hit.kind, hit.value);
    value.resize(10, ' ');
    print("  " + where + "  " + kind + value + std::string(room::pointer_kind_words(hit.kind)) +
          (place.table_entries ? ", in a table of " + std::to_string(place.table_entries) : "") +
          (inside(hit) ? ", inside the block itself" : "") + "\n");
  }
  // Without a memory map the offset has no SNES address to look for. Saying so ahead of "none
  // found" keeps an empty list from being read as a full search.
  if (!query.target.map)
    print("  (SNES addresses not looked for: " + context.map_source + ")\n");
  if (list.places.empty()) {
    print("none found\n");
    return report_delivered("the pointers were listed");
  }
  // mover_hint takes bare hits. The copy keeps the list's order, so the 8 places it may name are
  // the first ones printed above.
  std::vector<room::pointer_hit> hits;
  for (const room::ranked_pointer& place : list.places) hits.push_back(place.hit);
  print(room::pointer_counts_text(list) + "; " + room::pointer_likely_text(list) + "\n" +
        mover_hint(hits, inside, image_arg, offset) + "\n");
  return report_delivered("the pointers were listed");
}

}  // namespace companion
