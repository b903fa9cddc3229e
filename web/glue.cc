// The page's way into the engines: one image held in WebAssembly memory,
// calls that answer in JSON, and byte results the page reads from memory.
// Blocks are walked, decoded, traced, packed and found, and addresses
// converted, through the library's C API (varkestrolium.h); the words of
// messages, the internal header's fields, tiles, PNG files and script text
// through a table come from the engines themselves.
//
// Every call returns a JSON object as a C string that stays valid until
// the next call.  A refusal is {"error": "..."} with a message in the
// companion's words.  Bytes for the page (a trace, a PNG, a patched image)
// are left in an output buffer: web_output() and web_output_size().
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/banner.h"
#include "cli/json.h"
#include "format/locate.h"
#include "format/words.h"
#include "gfx/image_map.h"
#include "gfx/palette.h"
#include "gfx/png.h"
#include "gfx/tile_png.h"
#include "gfx/tiles.h"
#include "scan/content.h"
#include "snes/header.h"
#include "snes/limits.h"
#include "snes/mapping.h"
#include "snes/notation.h"
#include "patch/bps.h"
#include "room/free_space.h"
#include "room/pointers.h"
#include "edit/edit.h"
#include "text/codec.h"
#include "text/table.h"
#include "varkestrolium.h"

namespace {

namespace snes = vark::snes;
using bytes = std::vector<std::uint8_t>;
using cli::json_object;

using snes::detection_limit;
using snes::max_image_size;

const auto& banner = vark::decompressor_banner;

// A block the scan lists.
struct listed_block {
  std::uint64_t offset;
  std::uint32_t token_count, packed_size, decoded_size;
  vark_content content;
  std::uint64_t end() const { return offset + packed_size; }
};

// A scan done a piece at a time, so that the page can draw its progress.
struct scan_job {
  std::uint64_t from = 0, to = 0, at = 0;
  std::uint32_t min_size = VARK_DEFAULT_MIN_SIZE;
  std::uint32_t rules = VARK_DEFAULT_SCAN_RULES;
  std::vector<listed_block> blocks;
  bool running = false;
  bool cancelled = false;
};

// Bytes to replace the block at `offset` with, waiting for the choices of
// web_plan.
struct replacement {
  bool ready = false;
  std::uint32_t offset = 0;
  bytes input;
  std::string name;
  std::size_t block_size = 0;  // packed
};

struct session {
  bytes original;  // the file as opened
  bytes image;     // with every confirmed replacement
  std::string name;
  std::uint32_t copier_size = 0;
  std::optional<snes::mapping> map;
  std::string map_source;
  snes::detection detection;
  scan_job scan;
  std::uint32_t block_offset = 0;
  bool block_valid = false;
  bytes decoded;
  vark::palette colours;  // empty: the grey ramp
  std::string palette_name = "grey ramp";
  bytes pixels;           // the last tile sheet's indices
  std::optional<vark::image_map> image_map;  // the last picture of the whole image
  bytes output;
  replacement pending;
  std::string answer;
};

session& the() {
  static session s;
  return s;
}

// The table file loaded in the page: it stays when another image opens.
std::optional<vark::text::table_file>& the_table() {
  static std::optional<vark::text::table_file> table;
  return table;
}

std::string strings_json(const std::vector<std::string>& texts) {
  std::vector<std::string> quoted;
  for (const std::string& t : texts) quoted.push_back(cli::json_string(t));
  return cli::json_array(quoted);
}

const char* answer(std::string text) {
  session& s = the();
  s.answer = std::move(text);
  return s.answer.c_str();
}

const char* refuse(const std::string& message) {
  return answer(json_object().add("error", message).text());
}

std::string hex(std::uint64_t value) { return snes::format_offset(value); }

using vark::plural;

// How the edit engine, and every report, names the image's bytes.
vark::edit::image_places places() {
  const session& s = the();
  return vark::edit::image_places{s.copier_size, s.map, s.image.size()};
}

std::optional<snes::image_layout> layout() { return places().layout(); }

static_assert(static_cast<int>(snes::mapping::lorom) == VARK_LOROM &&
                  static_cast<int>(snes::mapping::hirom) == VARK_HIROM &&
                  static_cast<int>(snes::mapping::exlorom) == VARK_EXLOROM &&
                  static_cast<int>(snes::mapping::exhirom) == VARK_EXHIROM,
              "one numbering of memory maps");
static_assert(static_cast<int>(vark::content_guess::zeros) == VARK_CONTENT_ZEROS &&
                  static_cast<int>(vark::content_guess::fill) == VARK_CONTENT_FILL &&
                  static_cast<int>(vark::content_guess::text) == VARK_CONTENT_TEXT &&
                  static_cast<int>(vark::content_guess::tiles) == VARK_CONTENT_TILES &&
                  static_cast<int>(vark::content_guess::tile_map) == VARK_CONTENT_TILE_MAP,
              "one numbering of content guesses");

// "0x2DBA3 ($C2:DBA3, HiROM)", or the offset alone.
std::string describe(std::uint64_t offset) { return places().describe(offset); }

// "$C2:DBA3", or null when no SNES address shows the offset.
std::string snes_json(std::uint64_t offset) {
  const std::string text = places().snes_text(offset);
  return text.empty() ? "null" : cli::json_string(text);
}

// The file offset that `text` names, or the companion's refusal.
std::optional<std::uint32_t> resolve(const std::string& text, std::string& why) {
  const session& s = the();
  const snes::resolved_address resolved =
      snes::resolve_address(text, s.image.size(), s.copier_size, s.map, s.map_source);
  if (resolved) return resolved.offset;
  why = resolved.refusal;
  return std::nullopt;
}

// Walks the block at image[offset]: its facts, or the companion's refusal.
std::optional<vark_block_info> walk_at(const bytes& image, std::uint64_t offset, std::string& why) {
  vark_block_info info{};
  const vark_status status = vark_walk(image.data(), image.size(), offset, &info);
  if (status == VARK_OK) return info;
  why = "no valid block at " + describe(offset) + ": " +
        vark::block_problem(vark::locate_block(image.data(), image.size(), offset));
  return std::nullopt;
}

void append(void* to, const char* text, std::size_t size) {
  static_cast<bytes*>(to)->insert(static_cast<bytes*>(to)->end(), text, text + size);
}

std::string header_json(const snes::detection& d) {
  if (d.best < 0) return "null";
  const snes::header_candidate& c = d.candidates[static_cast<std::size_t>(d.best)];
  return json_object()
      .add("title", c.fields.title)
      .add("map_byte", unsigned{c.fields.map_byte})
      .add("rom_type", unsigned{c.fields.rom_type})
      .add("size_byte", unsigned{c.fields.size_byte})
      .add("region", unsigned{c.fields.region})
      .add("checksum", unsigned{c.fields.checksum})
      .add("complement", unsigned{c.fields.complement})
      .add("checksum_ok", c.checksum_ok)
      .add("score", static_cast<std::uint64_t>(c.score))
      .text();
}

std::string block_json(const listed_block& b) {
  return json_object()
      .add("offset", b.offset)
      .add_raw("snes_address", snes_json(b.offset))
      .add("token_count", unsigned{b.token_count})
      .add("packed_size", unsigned{b.packed_size})
      .add("unpacked_size", unsigned{b.decoded_size})
      .add("next_free_byte", b.end())
      .add("content", vark_content_name(b.content))
      .text();
}

// Keeps only blocks that do not start inside an earlier kept one, as a
// whole-image scan does after trying every offset.
void drop_inside(std::vector<listed_block>& blocks) {
  std::uint64_t kept_end = 0;
  std::size_t n = 0;
  for (const listed_block& b : blocks) {
    if (b.offset < kept_end) continue;
    kept_end = b.end();
    blocks[n++] = b;
  }
  blocks.resize(n);
}

vark::palette palette_for(vark::tile_format format) {
  const session& s = the();
  vark::palette colours = vark::grey_ramp(format);
  for (std::size_t i = 0; i < colours.size() && i < s.colours.size(); ++i) colours[i] = s.colours[i];
  return colours;
}

std::optional<vark::tile_format> format_of(int code) {
  static const vark::tile_format formats[] = {vark::tile_format::bpp1, vark::tile_format::bpp2,
                                              vark::tile_format::bpp4, vark::tile_format::bpp8,
                                              vark::tile_format::mode7};
  if (code < 0 || code > 4) return std::nullopt;
  return formats[code];
}

// Every run of 00 or FF in the ROM of at least `size` bytes, largest first,
// as varkestrolium_c free lists them: places a block might move to.
std::string room_json(std::size_t size) {
  const session& s = the();
  const auto runs = vark::room::find_free_runs(s.image.data(), s.image.size(), vark::room::fill_rule{},
                                               size, {s.copier_size, s.image.size()});
  const auto l = layout();
  std::vector<std::string> list;
  for (const vark::room::free_run& run : runs)
    list.push_back(json_object()
                       .add("offset", run.offset)
                       .add("size", run.size)
                       .add("value", unsigned{run.byte})
                       .add("where", describe(run.offset))
                       .add("crosses_bank", l && vark::room::crosses_bank(run.offset, run.size, *l))
                       .text());
  return cli::json_array(list);
}

// Every place in the image that points at the block at `offset`, as
// varkestrolium_c pointers lists them: the likely ones first, with the
// counts and the words that sum them up.
std::string pointers_json(std::uint64_t offset) {
  const session& s = the();
  vark::room::pointer_query query;
  query.target = places().target_of(offset);
  query.copier_size = s.copier_size;
  const vark::room::pointer_list found = vark::room::list_pointers(s.image.data(), s.image.size(), query);
  std::vector<std::string> list;
  for (const vark::room::ranked_pointer& place : found.places)
    list.push_back(json_object()
                       .add("offset", place.hit.at)
                       .add("where", describe(place.hit.at))
                       .add("kind", std::string(vark::room::pointer_kind_name(place.hit.kind)))
                       .add("words", std::string(vark::room::pointer_kind_words(place.hit.kind)))
                       .add("value", vark::edit::pointer_value_text(place.hit.kind, place.hit.value))
                       .add("likely", place.likely)
                       .text());
  return json_object()
      .add("counts", vark::room::pointer_counts_text(found))
      .add("likely", vark::room::pointer_likely_text(found))
      .add_raw("places", cli::json_array(list))
      .text();
}

const char* palette_answer() {
  const session& s = the();
  return answer(json_object().add("colours", std::uint64_t{s.colours.size()}).add("name", s.palette_name).text());
}

}  // namespace

extern "C" {

// Memory for the page to fill.
EMSCRIPTEN_KEEPALIVE std::uint8_t* web_alloc(std::size_t size) {
  return static_cast<std::uint8_t*>(std::malloc(size ? size : 1));
}
EMSCRIPTEN_KEEPALIVE void web_free(std::uint8_t* p) { std::free(p); }

EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_output() { return the().output.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t web_output_size() { return the().output.size(); }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_image() { return the().image.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t web_image_size() { return the().image.size(); }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_decoded() { return the().decoded.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t web_decoded_size() { return the().decoded.size(); }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_pixels() { return the().pixels.data(); }

// Takes the image data[0, size) (then freed) as the image in the page.
// Whether a file of `size` bytes may be read for `kind` ("image",
// "palette", "picture" for the tiles of a block, "file" for anything
// else): refused from its size, before the page reads it.  The answer
// gives the most pixels a PNG read for `kind` may have.
EMSCRIPTEN_KEEPALIVE const char* web_check_size(const char* kind, double size, const char* name) {
  const std::string_view what = kind;
  const auto bytes = static_cast<std::uint64_t>(size);
  std::string problem = what == "palette" ? vark::palette_file_size_problem(bytes, name)
                                          : snes::image_size_problem(bytes, name);
  if (!problem.empty()) return refuse(problem);
  const std::uint64_t pixels = what == "picture" ? vark::max_tile_picture_pixels : vark::png::max_pixels;
  return answer(json_object().add("pixels", pixels).text());
}

EMSCRIPTEN_KEEPALIVE const char* web_open(std::uint8_t* data, std::size_t size, const char* name) {
  session& s = the();
  const std::unique_ptr<std::uint8_t, decltype(&std::free)> owned(data, &std::free);
  if (std::string problem = snes::image_size_problem(size, name); !problem.empty())
    return refuse(problem);
  s = session{};
  s.original.assign(data, data + size);
  s.image = s.original;
  s.name = name;
  return answer(json_object().add("size", std::uint64_t{size}).text());
}

// How addresses map: `map` -1 detects, 0-3 LoROM, HiROM, ExLoROM, ExHiROM;
// `copier` 0 detects, 1 present, 2 absent (as --map and --copier-header).
EMSCRIPTEN_KEEPALIVE const char* web_layout(int map, int copier) {
  session& s = the();
  const snes::copier_choice choice = copier == 1   ? snes::copier_choice::present
                                     : copier == 2 ? snes::copier_choice::absent
                                                   : snes::copier_choice::detect;
  s.copier_size = snes::copier_size_of(s.image.size(), choice);
  s.detection = {};
  if (map >= 0 && map <= 3) {
    s.map = static_cast<snes::mapping>(map);
    s.map_source = "the choice above";
  } else if (s.image.size() > detection_limit) {
    s.map.reset();
    s.map_source = "the image is larger than any SNES image; choose a memory map";
  } else {
    const std::size_t skip = std::min<std::size_t>(s.copier_size, s.image.size());
    s.detection = snes::detect_mapping(s.image.data() + skip, s.image.size() - skip);
    s.map = s.detection.map();
    if (s.map) {
      const auto& best = s.detection.candidates[static_cast<std::size_t>(s.detection.best)];
      s.map_source = "the internal header at " + hex(best.offset + s.copier_size) + " (score " +
                     std::to_string(best.score) + " of " + std::to_string(snes::max_header_score) + ")";
    } else {
      s.map_source = "no internal header found; choose a memory map";
    }
  }
  return answer(json_object()
                    .add("name", s.name)
                    .add("file_size", std::uint64_t{s.image.size()})
                    .add("copier_header", s.copier_size != 0)
                    .add("mapping", s.map ? std::string(snes::mapping_name(*s.map)) : std::string())
                    .add("mapping_source", s.map_source)
                    .add_raw("header", header_json(s.detection))
                    .add("edited", s.image != s.original)
                    .text());
}

// The file offset an address names: {"offset", "where"} or a refusal.
EMSCRIPTEN_KEEPALIVE const char* web_resolve(const char* text) {
  std::string why;
  const auto offset = resolve(text, why);
  if (!offset) return refuse(why);
  return answer(json_object()
                    .add("offset", std::uint64_t{*offset})
                    .add_raw("snes_address", snes_json(*offset))
                    .add("where", describe(*offset))
                    .text());
}

// Starts a scan over the range `from` to `to` (addresses; empty: the whole
// image; `to` may be "end"), listing blocks of `min_size` bytes or more,
// with the evidence rules unless `all`.
EMSCRIPTEN_KEEPALIVE const char* web_scan_start(const char* from, const char* to,
                                                std::uint32_t min_size, int all) {
  session& s = the();
  scan_job job;
  job.min_size = min_size;
  job.rules = all ? 0 : VARK_DEFAULT_SCAN_RULES;
  job.to = s.image.size();
  std::string why;
  if (*from) {
    const auto f = resolve(from, why);
    if (!f) return refuse(why);
    job.from = *f;
  }
  if (*to && std::string(to) != "end") {
    const auto t = resolve(to, why);
    if (!t) return refuse(why);
    job.to = *t;
  }
  if (job.to < job.from)
    return refuse("the range " + std::string(from) + " to " + to + " ends before it starts");
  job.at = job.from;
  job.running = true;
  s.scan = std::move(job);
  return answer(json_object().add("from", s.scan.from).add("to", s.scan.to).text());
}

// Tries up to `offsets` more offsets of the scan; returns the fraction done,
// 1 once the scan is complete.
EMSCRIPTEN_KEEPALIVE double web_scan_step(std::uint32_t offsets) {
  scan_job& job = the().scan;
  if (!job.running) return 1.0;
  const bytes& image = the().image;
  vark_scan_options options;
  vark_scan_defaults(&options);
  options.from = job.at;
  options.to = std::min<std::uint64_t>(job.to, job.at + std::max<std::uint32_t>(offsets, 1));
  options.min_size = job.min_size;
  // Whether a block lies inside an earlier one is judged at the end, over
  // the whole list, as a scan in one piece does.
  options.rules = job.rules & ~VARK_EVIDENCE_NOT_INSIDE;
  const auto keep = [](void* to, const vark_found_block* b) {
    static_cast<std::vector<listed_block>*>(to)->push_back(
        {b->offset, b->token_count, b->packed_size, b->decoded_size, b->content});
    return 0;
  };
  const vark_status status = vark_scan(image.data(), image.size(), &options, keep, &job.blocks);
  if (status != VARK_OK) {
    job.running = false;
    job.cancelled = true;
    return 1.0;
  }
  job.at = options.to;
  if (job.at < job.to) return static_cast<double>(job.at - job.from) / static_cast<double>(job.to - job.from);
  if (job.rules & VARK_EVIDENCE_NOT_INSIDE) drop_inside(job.blocks);
  job.running = false;
  return 1.0;
}

// Ends the scan where it is: the blocks found so far, judged as a whole
// scan judges them, stay listed.
EMSCRIPTEN_KEEPALIVE void web_scan_stop() {
  scan_job& job = the().scan;
  if (!job.running) return;
  if (job.rules & VARK_EVIDENCE_NOT_INSIDE) drop_inside(job.blocks);
  job.running = false;
  job.cancelled = true;
}

// The blocks found, as varkestrolium_c scan --json lists them.
EMSCRIPTEN_KEEPALIVE const char* web_scan_blocks() {
  const scan_job& job = the().scan;
  std::string list = "[";
  for (const listed_block& b : job.blocks)
    list += (list.size() > 1 ? ", " : "") + block_json(b);
  return answer(json_object()
                    .add("min_size", unsigned{job.min_size})
                    .add("complete", !job.running && !job.cancelled)
                    .add_raw("blocks", list + "]")
                    .text());
}

// What block lies at `offset` (as varkestrolium_c info says), decoding it.
EMSCRIPTEN_KEEPALIVE const char* web_block(std::uint32_t offset) {
  session& s = the();
  s.block_offset = offset;
  s.block_valid = false;
  s.decoded.clear();
  if (offset >= s.image.size())
    return refuse("address " + hex(offset) + " lies past the end of the image (" +
                  std::to_string(s.image.size()) + " bytes)");
  std::string why;
  const auto info = walk_at(s.image, offset, why);
  if (!info) return refuse(why);
  s.decoded.resize(info->decoded_size);
  const vark_status decoded = vark_decode(s.image.data(), s.image.size(), offset, s.decoded.data(),
                                          s.decoded.size(), nullptr, nullptr);
  if (decoded != VARK_OK) return refuse("cannot decode the block at " + describe(offset) + ": " + vark_status_message(decoded));
  s.block_valid = true;
  const std::uint64_t end = std::uint64_t{offset} + info->packed_size;
  const bool plausible = info->compressor_could_write != 0;
  return answer(json_object()
                    .add("offset", std::uint64_t{offset})
                    .add_raw("snes_address", snes_json(offset))
                    .add("where", describe(offset))
                    .add("token_count", unsigned{info->token_count})
                    .add("packed_size", unsigned{info->packed_size})
                    .add("unpacked_size", unsigned{info->decoded_size})
                    .add("last_byte", end - 1)
                    .add("last_where", describe(end - 1))
                    .add("next_free_byte", end)
                    .add("next_free_where", describe(end))
                    .add("compressor_could_write", plausible)
                    .add("doubt", plausible ? std::string()
                                            : vark::block_doubt(vark::locate_block(
                                                  s.image.data(), s.image.size(), offset).walk))
                    .add("content", vark::content_guess_name(
                                        vark::guess_content(s.decoded.data(), s.decoded.size())))
                    .text());
}

// The selected block's trace as varkestrolium_d prints it on standard
// output, banner included, into the output buffer.
EMSCRIPTEN_KEEPALIVE const char* web_trace() {
  session& s = the();
  if (!s.block_valid) return refuse("no block is selected");
  bytes& out = s.output;
  out.clear();
  for (const char* line : banner) {
    out.insert(out.end(), line, line + std::char_traits<char>::length(line));
    out.push_back('\n');
  }
  std::string why;
  const auto info = walk_at(s.image, s.block_offset, why);
  if (!info) return refuse(why);
  char line[64];
  const int n = std::snprintf(line, sizeof line, "\nSize of codebytes to be decompressed: %x",
                              unsigned{info->token_count} >> 3);
  out.insert(out.end(), line, line + n);
  const std::string start = "\nStarting decompression...";
  out.insert(out.end(), start.begin(), start.end());
  bytes decoded(info->decoded_size);
  const vark_status traced = vark_decode_traced(s.image.data(), s.image.size(), s.block_offset, decoded.data(),
                                                decoded.size(), nullptr, nullptr, append, &out);
  if (traced != VARK_OK) return refuse(std::string("cannot trace the block: ") + vark_status_message(traced));
  return answer(json_object().add("size", std::uint64_t{out.size()}).text());
}

// --- tiles -------------------------------------------------------------------

// Colours for tile views: the grey ramp again.
EMSCRIPTEN_KEEPALIVE const char* web_palette_grey() {
  session& s = the();
  s.colours.clear();
  s.palette_name = "grey ramp";
  return palette_answer();
}

// Colours from a palette file data[0, size) (then freed) named `name`: a
// palette file gfx reads (BGR555, .pal, JASC, RIFF) or an indexed PNG, as
// varkestrolium_c tiles --palette FILE takes them.
EMSCRIPTEN_KEEPALIVE const char* web_palette_file(std::uint8_t* data, std::size_t size, const char* name) {
  const std::unique_ptr<std::uint8_t, decltype(&std::free)> owned(data, &std::free);
  session& s = the();
  const vark::result<vark::palette_from_file> read = vark::read_palette_bytes(data, size, name);
  if (!read.ok()) return refuse(read.error);
  s.colours = read.value.colours;
  s.palette_name = read.value.description;
  return palette_answer();
}

// The colours tiles of `format_code` use, as BGR555 at `address` of the image.
EMSCRIPTEN_KEEPALIVE const char* web_palette_at(const char* address, int format_code) {
  session& s = the();
  const auto format = format_of(format_code);
  if (!format) return refuse("unknown tile format");
  std::string why;
  const auto at = resolve(address, why);
  if (!at) return refuse(why);
  const std::size_t count = vark::max_index(*format) + 1;
  const std::size_t left = s.image.size() - *at;
  if (left < 2 * count)
    return refuse("the palette at " + describe(*at) + " takes " + std::to_string(2 * count) + " bytes (" +
                  std::to_string(count) + " BGR555 colours), but the image ends " + plural(left, "byte") +
                  " after it");
  const vark::result<vark::palette> read = vark::read_bgr555(s.image.data() + *at, 2 * count);
  if (!read.ok()) return refuse(read.error);
  s.colours = read.value;
  s.palette_name = std::to_string(count) + " BGR555 colours at " + describe(*at);
  return palette_answer();
}

// Lays the selected block out as tiles (`format` 0-4: 1, 2, 4, 8 bpp, mode
// 7), `width` tiles a row, padded with index `pad`; the indices go to
// web_pixels().
EMSCRIPTEN_KEEPALIVE const char* web_tiles(int format_code, std::uint32_t width, std::uint32_t pad) {
  session& s = the();
  const auto format = format_of(format_code);
  if (!format) return refuse("unknown tile format");
  if (!s.block_valid) return refuse("no block is selected");
  if (pad > vark::max_index(*format))
    return refuse("pad index " + std::to_string(pad) + " is over " + std::to_string(vark::max_index(*format)) +
                  ", the largest of " + vark::tile_format_name(*format));
  vark::result<vark::tile_sheet> sheet = vark::tiles_to_sheet(
      s.decoded.data(), s.decoded.size(), *format, width, static_cast<std::uint8_t>(pad));
  if (!sheet.ok()) return refuse(sheet.error);
  s.pixels = std::move(sheet.value.sheet.pixels);
  std::string colours = "[";
  for (const vark::rgb8& c : palette_for(*format))
    colours += (colours.size() > 1 ? "," : "") + std::to_string(c.r << 16 | c.g << 8 | c.b);
  return answer(json_object()
                    .add("width", unsigned{sheet.value.sheet.width})
                    .add("height", unsigned{sheet.value.sheet.height})
                    .add("whole_tiles", sheet.value.whole_tiles)
                    .add("remainder", unsigned{sheet.value.remainder})
                    .add("padding_tiles", sheet.value.padding_tiles)
                    .add("bytes_per_tile", std::uint64_t{vark::bytes_per_tile(*format)})
                    .add("format", vark::tile_format_name(*format))
                    .add("palette", s.palette_name)
                    .add_raw("colours", colours + "]")
                    .text());
}

// The selected block as an indexed PNG with its tile record, into the
// output buffer (its image data in stored deflate blocks).
EMSCRIPTEN_KEEPALIVE const char* web_export_png(int format_code, std::uint32_t width, std::uint32_t pad,
                                                int transparent) {
  session& s = the();
  const auto format = format_of(format_code);
  if (!format) return refuse("unknown tile format");
  if (!s.block_valid) return refuse("no block is selected");
  if (pad > vark::max_index(*format))
    return refuse("pad index " + std::to_string(pad) + " is over " + std::to_string(vark::max_index(*format)));
  vark::export_options options;
  options.format = *format;
  options.width_tiles = width;
  options.pad_index = static_cast<std::uint8_t>(pad);
  options.transparent_pad = transparent != 0;
  options.colours = palette_for(*format);
  vark::result<vark::exported_tiles> png = vark::export_tiles_png(s.decoded.data(), s.decoded.size(), options);
  if (!png.ok()) return refuse(png.error);
  s.output = std::move(png.value.png);
  return answer(json_object().add("size", std::uint64_t{s.output.size()}).text());
}

// --- text through a table ------------------------------------------------------

// Reads a table file data[0, size) (then freed): {"errors", "warnings" (the
// engine's, each naming its line), "tables", "entries"}.  Without errors
// it becomes the page's table; with any, the page has none.
EMSCRIPTEN_KEEPALIVE const char* web_table(std::uint8_t* data, std::size_t size) {
  const std::unique_ptr<std::uint8_t, decltype(&std::free)> owned(data, &std::free);
  vark::text::parsed_table parsed =
      vark::text::parse_table(std::string_view(reinterpret_cast<const char*>(data), size));
  std::size_t entries = 0;
  for (const vark::text::table& t : parsed.file.tables) entries += t.entries.size();
  auto& table = the_table();
  table.reset();
  if (parsed) table = parsed.file;
  return answer(json_object()
                    .add_raw("errors", strings_json(parsed.errors))
                    .add_raw("warnings", strings_json(parsed.warnings))
                    .add("tables", std::uint64_t{parsed.file.tables.size()})
                    .add("entries", std::uint64_t{entries})
                    .text());
}

// The selected block's bytes through the table as the codec writes them:
// {"text" (its strings joined), "strings", "marked" (strings that needed
// marks to encode back)}.
EMSCRIPTEN_KEEPALIVE const char* web_text_decode() {
  const session& s = the();
  const auto& table = the_table();
  if (!s.block_valid) return refuse("no block is selected");
  if (!table) return refuse("no table is loaded");
  const auto strings = vark::text::decode(*table, s.decoded.data(), s.decoded.size());
  std::uint64_t marked = 0;
  for (const vark::text::decoded_string& string : strings) marked += string.marked;
  return answer(json_object()
                    .add("text", vark::text::joined_text(strings))
                    .add("strings", std::uint64_t{strings.size()})
                    .add("marked", marked)
                    .text());
}

// Encodes UTF-8 text data[0, size) (then freed) through the table, the
// shortest way: {"size", "greedy_size" (null when greedy cannot), "saved",
// "same_bytes" (it is what the selected block decodes to)}, the bytes in
// the output buffer; or the codec's refusal {"error", "line", "column"}.
EMSCRIPTEN_KEEPALIVE const char* web_text_encode(std::uint8_t* data, std::size_t size) {
  const std::unique_ptr<std::uint8_t, decltype(&std::free)> owned(data, &std::free);
  session& s = the();
  const auto& table = the_table();
  if (!table) return refuse("no table is loaded");
  const vark::text::encode_report report =
      vark::text::encode_with_report(*table, std::string_view(reinterpret_cast<const char*>(data), size));
  const vark::text::encoded& shortest = report.shortest;
  if (!shortest)
    return answer(json_object()
                      .add("error", shortest.refusal)
                      .add("line", std::uint64_t{shortest.line})
                      .add("column", std::uint64_t{shortest.column})
                      .text());
  s.output = shortest.bytes;
  return answer(json_object()
                    .add("size", std::uint64_t{shortest.bytes.size()})
                    .add_raw("greedy_size", report.greedy_size ? std::to_string(*report.greedy_size) : "null")
                    .add("saved", std::uint64_t{report.saved()})
                    .add("same_bytes", s.block_valid && shortest.bytes == s.decoded)
                    .text());
}

// --- replacing ------------------------------------------------------------------

// Takes new bytes for the selected block: data[0, size) (then freed), a
// .bin as it is or, when `png`, a PNG read back into tiles of `format_code`
// (used only when the picture has no tile record), with `whole_tiles` as
// the option of that name.
EMSCRIPTEN_KEEPALIVE const char* web_replacement(std::uint8_t* data, std::size_t size, const char* name,
                                                 int png, int format_code, int whole_tiles) {
  const std::unique_ptr<std::uint8_t, decltype(&std::free)> owned(data, &std::free);
  session& s = the();
  s.pending = replacement{};
  if (!s.block_valid) return refuse("select a block first");
  bytes input;
  std::string how = "as it is";
  if (png) {
    const auto format = format_of(format_code);
    if (!format) return refuse("unknown tile format");
    vark::import_options options;
    options.fallback_format = *format;
    options.colours = s.colours;  // empty: the palette the picture's tile record keeps
    options.palette_name = s.palette_name;
    options.whole_tiles = whole_tiles != 0;
    vark::result<vark::imported_tiles> tiles = vark::import_tiles_png(data, size, options);
    if (!tiles.ok()) return refuse(std::string(name) + ": " + tiles.error);
    input = std::move(tiles.value.bytes);
    how = std::string("read back as ") + vark::tile_format_name(tiles.value.format) + " tiles" +
          (tiles.value.used_record ? " by its tile record" : "") +
          (tiles.value.reordered ? ", its reordered palette matched by colour to " + tiles.value.palette_name
           : tiles.value.indexed ? ""
                                 : ", its colours mapped onto " + tiles.value.palette_name);
    for (const std::string& warning : tiles.value.warnings) how += "; " + warning;
  } else {
    input.assign(data, data + size);
  }
  bytes block;
  const std::string why = vark::edit::pack_block(input, block);
  if (!why.empty()) return refuse(why);
  s.pending.ready = true;
  s.pending.offset = s.block_offset;
  s.pending.input = std::move(input);
  s.pending.name = name;
  s.pending.block_size = block.size();
  return answer(json_object()
                    .add("how", how)
                    .add("input_size", std::uint64_t{s.pending.input.size()})
                    .add("block_size", std::uint64_t{block.size()})
                    .add("where", describe(s.block_offset))
                    .add("same_bytes", s.pending.input == s.decoded)
                    .add_raw("room", room_json(block.size()))
                    .add_raw("pointers", pointers_json(s.block_offset))
                    .text());
}

}  // extern "C"

namespace {

// Reads the page's choices as insert reads its options: `to` (--to; empty
// for none), `pad` (--pad; -1 for none), `repoint` (--repoint, a comma list),
// `force` (-f), `checksum` (0: --no-checksum), `overwrite` (--overwrite, a
// comma list).  Returns the refusal, or "".
std::string read_choices(const char* to, int pad, const char* repoint, int force, int checksum,
                         const char* overwrite, vark::edit::operation& op,
                         vark::edit::plan_options& options) {
  const session& s = the();
  op.offset = s.pending.offset;
  op.input = s.pending.input;
  options.image_name = s.name;
  options.input_name = s.pending.name;
  options.force = force != 0;
  options.fix_checksum = checksum != 0;
  if (pad >= 0 && pad <= 255) op.pad = static_cast<std::uint8_t>(pad);
  vark::edit::place_choices given;
  if (*to) given.to = to;
  given.repoint = vark::edit::split_list(repoint);
  given.overwrite = vark::edit::split_list(overwrite);
  const auto resolver = [](const std::string& text, std::uint32_t& offset) {
    std::string refused;
    const auto found = resolve(text, refused);
    if (found) offset = *found;
    return refused;
  };
  return vark::edit::read_place_choices(given, resolver, op, options.overwrite);
}

}  // namespace

extern "C" {

// Decides writing the pending bytes with the choices of read_choices above,
// as varkestrolium_c insert would: {"report" (its words), "edit" (its JSON
// report)}, or {"error"}.  When `apply`, the page's image takes the edit
// and the output buffer the whole edited image.
EMSCRIPTEN_KEEPALIVE const char* web_plan(const char* to, int pad, const char* repoint, int force,
                                          int checksum, const char* overwrite, int apply) {
  session& s = the();
  if (!s.pending.ready) return refuse("nothing is waiting to be written");
  vark::edit::operation op;
  vark::edit::plan_options options;
  options.rehearsal = !apply;
  const std::string why = read_choices(to, pad, repoint, force, checksum, overwrite, op, options);
  if (!why.empty()) return refuse(why);
  const vark::edit::image_places where = places();
  vark::edit::plan_result result = vark::edit::plan_edit(s.image, where, {op}, options);
  if (!result.ok()) return refuse(result.refusal);
  const std::string report = vark::edit::report_text(result, where, options);
  const std::string edit_json = vark::edit::report_json(result, where).text();
  const std::uint32_t written = result.operations.front().written;
  if (apply) {
    s.image = std::move(result.image);
    s.output = s.image;
    s.pending = replacement{};
  }
  return answer(json_object()
                    .add("report", report)
                    .add_raw("edit", edit_json)
                    .add("written", std::uint64_t{written})
                    .add("where", describe(written))
                    .add("size", std::uint64_t{s.image.size()})
                    .text());
}

// A BPS patch from the image as opened to the image as edited, into the
// output buffer.
EMSCRIPTEN_KEEPALIVE const char* web_bps() {
  session& s = the();
  s.output = vark::patch::make_bps(s.original, s.image);
  return answer(json_object().add("size", std::uint64_t{s.output.size()}).text());
}

// Draws the whole image with the blocks the scan has listed, as
// varkestrolium_c map draws it: {"width", "height", "colours" (0xRRGGBB by
// index), "legend", "scale"}; the indices are at web_map_pixels().
EMSCRIPTEN_KEEPALIVE const char* web_map() {
  session& s = the();
  s.image_map.reset();
  const auto l = layout();
  if (!l) return refuse(vark::map_needs_mapping(s.map_source));
  std::vector<vark::map_block> blocks;
  for (const listed_block& b : s.scan.blocks)
    blocks.push_back({b.offset, b.packed_size, static_cast<vark::content_guess>(b.content)});
  vark::result<vark::image_map> drawn = vark::draw_image_map(s.image.data(), s.image.size(), *l, blocks);
  if (!drawn.ok()) return refuse(drawn.error);
  s.image_map = std::move(drawn.value);
  const vark::png::indexed_picture& p = s.image_map->picture;
  std::string colours = "[", legend = "[";
  for (const vark::png::rgba8& c : p.palette)
    colours += (colours.size() > 1 ? ", " : "") + std::to_string(c.r << 16 | c.g << 8 | c.b);
  for (const vark::map_legend_entry& e : s.image_map->legend)
    legend += (legend.size() > 1 ? ", " : "") + json_object()
                                                                    .add("item", vark::map_item_name(e.item))
                                                                    .add("count", e.count)
                                                                    .add("bytes", e.bytes)
                                                                    .text();
  return answer(json_object()
                    .add("width", std::uint64_t{p.width})
                    .add("height", std::uint64_t{p.height})
                    .add("banks", std::uint64_t{s.image_map->rows})
                    .add("scale", s.image_map->scale)
                    .add_raw("colours", colours + "]")
                    .add_raw("legend", legend + "]")
                    .text());
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_map_pixels() {
  const session& s = the();
  return s.image_map ? s.image_map->picture.indices.data() : nullptr;
}

// The listed block that pixel (x, y) of the last map shows: {"offset"}, or
// {"offset": null} for a pixel of no block.
EMSCRIPTEN_KEEPALIVE const char* web_map_block_at(std::uint32_t x, std::uint32_t y) {
  const session& s = the();
  std::optional<std::uint64_t> first;
  if (s.image_map) first = s.image_map->offset_at(x, y);
  if (first) {
    const std::uint64_t last = *first + s.image_map->bytes_per_pixel;
    for (const listed_block& b : s.scan.blocks)
      if (b.offset < last && *first < b.end())
        return answer(json_object().add("offset", b.offset).add("where", describe(b.offset)).text());
  }
  return answer(json_object().add_raw("offset", "null").text());
}

}  // extern "C"
