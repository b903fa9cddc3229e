// The page's way into the engines: one image held in WebAssembly memory,
// calls that answer in JSON, and byte results the page reads from memory.
// Blocks are walked, decoded, traced, packed and found, and addresses
// converted, through the library's C API (varkestrolium.h); the words of
// messages, the internal header's fields, tiles and PNG files come from the
// engines themselves.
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
#include <vector>

#include "decoder/banner.h"
#include "cli/json.h"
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

// A block packed to replace the one at `offset`, waiting for confirmation.
struct replacement {
  bool ready = false;
  std::uint32_t offset = 0;
  bytes input, block;
  bool fits = false;  // no override needed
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

std::optional<snes::image_layout> layout() {
  const session& s = the();
  if (!s.map) return std::nullopt;
  return snes::image_layout{*s.map, s.copier_size, s.image.size()};
}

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

// The same layout as the library takes it.
vark_layout api_layout(const snes::image_layout& l) {
  return vark_layout{static_cast<vark_mapping>(l.map), l.copier_size, l.file_size};
}

// "0x2DBA3 ($C2:DBA3, HiROM)", or the offset alone.
std::string describe(std::uint64_t offset) {
  const auto l = layout();
  return l ? snes::both_forms(offset, *l) : snes::format_offset(offset);
}

// "$C2:DBA3", or null when no SNES address shows the offset.
std::string snes_json(std::uint64_t offset) {
  const auto l = layout();
  if (!l) return "null";
  const vark_layout api = api_layout(*l);
  std::uint32_t address = 0;
  if (vark_file_to_snes(offset, &api, &address) != VARK_OK) return "null";
  return cli::json_string(snes::format_snes(address));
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

// Why the walk of the block at image[offset] failed with `status`, in the
// companion's words.
std::string problem_of(vark_status status, std::size_t image_size, std::uint64_t offset) {
  switch (status) {
    case VARK_ERROR_NO_HEADER: return "its two header bytes do not lie inside the file";
    case VARK_ERROR_TOO_LARGE: return "it would decode to 65,536 bytes or more";
    case VARK_ERROR_CUT_SHORT:
      return image_size - offset - VARK_HEADER_SIZE >= VARK_WINDOW_SIZE
                 ? "its stream runs past the 65,536-byte window"
                 : "its stream runs past the end of the file";
    default: return vark_status_message(status);
  }
}

// Why a valid block is not one that a compressor writes.
std::string doubt_of(const vark_block_info& info) {
  if (info.decoded_size == 0) return "it decodes to nothing";
  return "its token " + std::to_string(info.reach_before_start) + " copies from before the first byte";
}

// Walks the block at image[offset]: its facts, or the companion's refusal.
std::optional<vark_block_info> walk_at(const bytes& image, std::uint64_t offset, std::string& why) {
  vark_block_info info{};
  const vark_status status = vark_walk(image.data(), image.size(), offset, &info);
  if (status == VARK_OK) return info;
  why = "no valid block at " + describe(offset) + ": " + problem_of(status, image.size(), offset);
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

// Runs of 00 or FF in the ROM of at least `size` bytes, largest first, as
// varkestrolium_c free lists them: places a block might move to.
std::string room_json(std::size_t size) {
  const session& s = the();
  const auto runs = vark::room::find_free_runs(s.image.data(), s.image.size(), vark::room::fill_rule{},
                                               size, {s.copier_size, s.image.size()});
  std::string list = "[";
  for (std::size_t i = 0; i < runs.size() && i < 8; ++i)
    list += std::string(i ? ", " : "") + json_object()
                                                              .add("offset", runs[i].offset)
                                                              .add("size", runs[i].size)
                                                              .add("value", unsigned{runs[i].byte})
                                                              .add("where", describe(runs[i].offset))
                                                              .text();
  return list + "]";
}

// The places in the image that point at the block at `offset`, as
// varkestrolium_c pointers lists them: the likely ones first.
std::string pointers_json(std::uint64_t offset) {
  const session& s = the();
  vark::room::pointer_query query;
  query.target.rom_offset = static_cast<std::uint32_t>(offset >= s.copier_size ? offset - s.copier_size : offset);
  if (offset >= s.copier_size) query.target.map = s.map;
  query.copier_size = s.copier_size;
  const auto places = vark::room::list_pointers(s.image.data(), s.image.size(), query).places;
  std::string list = "[";
  for (std::size_t i = 0; i < places.size() && i < 16; ++i)
    list += std::string(i ? ", " : "") +
            json_object()
                                  .add("offset", places[i].hit.at)
                                  .add("where", describe(places[i].hit.at))
                                  .add("kind", std::string(vark::room::pointer_kind_words(places[i].hit.kind)))
                                  .add("likely", places[i].likely)
                                  .text();
  return list + "]";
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
EMSCRIPTEN_KEEPALIVE const char* web_open(std::uint8_t* data, std::size_t size, const char* name) {
  session& s = the();
  const std::unique_ptr<std::uint8_t, decltype(&std::free)> owned(data, &std::free);
  if (size == 0) return refuse(std::string(name) + " is empty");
  if (size > max_image_size)
    return refuse(std::string(name) + " is " + std::to_string(size) + " bytes; images up to " +
                  std::to_string(max_image_size) + " bytes are opened here");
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
                    .add("doubt", plausible ? std::string() : doubt_of(*info))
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
  if (input.size() > VARK_MAX_DECODED_SIZE)
    return refuse("the input is " + std::to_string(input.size()) + " bytes; a block decodes to " +
                  std::to_string(VARK_MAX_DECODED_SIZE) + " at most (" +
                  std::to_string(input.size() - VARK_MAX_DECODED_SIZE) + " too many)");
  bytes block(vark_compress_bound(input.size()));
  std::size_t block_size = 0;
  const vark_status packed = vark_compress(input.data(), input.size(), block.data(), block.size(), &block_size);
  if (packed != VARK_OK) return refuse(vark_status_message(packed));
  block.resize(block_size);

  const std::uint32_t offset = s.block_offset;
  vark_block_info old{};
  const vark_status walked = vark_walk(s.image.data(), s.image.size(), offset, &old);
  const bool old_valid = walked == VARK_OK;
  const std::size_t room_to_end = s.image.size() - offset;
  const std::size_t old_size = old_valid ? old.packed_size : 0;
  // The safety rules of varkestrolium_c insert, in its words.
  std::string verdict, problem;
  bool fits = false, possible = true;
  const std::string sizes = "the new block takes " + std::to_string(block.size()) + " bytes";
  if (block.size() > room_to_end) {
    possible = false;
    problem = sizes + " but only " + std::to_string(room_to_end) + " lie between " + describe(offset) +
              " and the end of the image";
  } else if (input.empty()) {
    problem = std::string(name) + " is empty: its block would decode to nothing";
  } else if (!old_valid) {
    problem = "no valid block at " + describe(offset) + " (" + problem_of(walked, s.image.size(), offset) + "); " + sizes;
  } else if (!old.compressor_could_write) {
    problem = "the bytes at " + describe(offset) + " are not a block that a compressor writes (" +
              doubt_of(old) + "): is the address right?";
  } else if (block.size() > old_size) {
    problem = sizes + ", the old one at " + describe(offset) + " " + std::to_string(old_size) + " (" +
              std::to_string(block.size() - old_size) + " too many)";
  } else {
    fits = true;
    verdict = "fits: " + sizes + ", the old one " + std::to_string(old_size) +
              (block.size() < old_size
                   ? " (" + std::to_string(old_size - block.size()) +
                         " to spare; the old block's last bytes stay as they are)"
                   : " (exactly)");
  }
  // Bytes of one value right after the old block often are free.
  std::size_t filler_after = 0;
  if (old_valid) {
    const std::size_t end = offset + old_size;
    while (end + filler_after < s.image.size() && (s.image[end + filler_after] == 0x00 || s.image[end + filler_after] == 0xff) &&
           s.image[end + filler_after] == s.image[end])
      ++filler_after;
  }
  const bool same = old_valid && input == s.decoded;
  s.pending.ready = possible;
  s.pending.offset = offset;
  s.pending.input = std::move(input);
  s.pending.block = std::move(block);
  s.pending.fits = fits;
  return answer(json_object()
                    .add("how", how)
                    .add("input_size", std::uint64_t{s.pending.input.size()})
                    .add("block_size", std::uint64_t{s.pending.block.size()})
                    .add("old_block_size", std::uint64_t{old_size})
                    .add("where", describe(offset))
                    .add("fits", fits)
                    .add("possible", possible)
                    .add("verdict", verdict)
                    .add("problem", problem)
                    .add("same_bytes", same)
                    .add("filler_after", std::uint64_t{filler_after})
                    .add_raw("room", room_json(s.pending.block.size()))
                    .add_raw("pointers", pointers_json(offset))
                    .text());
}

// Writes the pending block into the page's image (`force` when the rules
// refused it), then leaves the whole edited image in the output buffer.
EMSCRIPTEN_KEEPALIVE const char* web_replace_confirm(int force) {
  session& s = the();
  if (!s.pending.ready) return refuse("nothing is waiting to be written");
  if (!s.pending.fits && !force) return refuse("the new block does not fit; tick 'write anyway' to write it all the same");
  std::copy(s.pending.block.begin(), s.pending.block.end(), s.image.begin() + s.pending.offset);
  const std::uint32_t offset = s.pending.offset;
  const std::size_t size = s.pending.block.size();
  s.pending = replacement{};
  s.output = s.image;
  return answer(json_object()
                    .add("offset", std::uint64_t{offset})
                    .add("where", describe(offset))
                    .add("block_size", std::uint64_t{size})
                    .add("size", std::uint64_t{s.output.size()})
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
