// The C API over the engines: argument checks, the engines' results turned
// into status codes, and no exception past the boundary.

#include "varkestrolium.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/decode_loop.h"
#include "decoder/decode_within.h"
#include "decoder/trace.h"
#include "edit/edit.h"
#include "encoder/encoder.h"
#include "format/format.h"
#include "format/locate.h"
#include "scan/content.h"
#include "scan/scan.h"
#include "snes/header.h"
#include "snes/mapping.h"
#include "snes/notation.h"
#include "text/codec.h"
#include "text/table.h"

// A parsed table file, as vark_table_parse makes it: never changed after.
struct vark_table {
  // The encode and decode calls read this through a const pointer, so a table once parsed can
  // serve call after call.
  vark::text::table_file file;
  // Kept as separate lines and joined afresh on each vark_table_warnings call, into the caller's
  // own buffer.
  std::vector<std::string> warnings;
};

namespace {

namespace snes = vark::snes;

// The C header repeats the engines' constants as macros. These checks stop the build when the two
// drift apart, since a caller sizing buffers by the macros would otherwise disagree with the
// engines.
static_assert(VARK_HEADER_SIZE == vark::header_size, "header size");
static_assert(VARK_WINDOW_SIZE == vark::window_size, "window size");
static_assert(VARK_MAX_DECODED_SIZE == vark::max_input_size, "decoded size limit");
static_assert(VARK_DEFAULT_MIN_SIZE == vark::default_min_size, "scan size");
static_assert(VARK_DEFAULT_SCAN_RULES == vark::default_scan_rules, "scan rules");
// Evidence bits cross the boundary unconverted, out through hand_over and in through the scan
// rules, so each must have the same value on both sides.
static_assert(VARK_EVIDENCE_SPARE_FLAGS_CLEAR == vark::evidence_spare_flags_clear &&
                  VARK_EVIDENCE_NO_WASTED_TOKENS == vark::evidence_no_wasted_tokens &&
                  VARK_EVIDENCE_ENOUGH_TOKENS == vark::evidence_enough_tokens &&
                  VARK_EVIDENCE_NOT_INSIDE == vark::evidence_not_inside &&
                  VARK_EVIDENCE_COMPRESSES == vark::evidence_compresses,
              "evidence bits");
// The five low bits, the ones vark_scan accepts in its rules. A new evidence bit has to be added
// here as well, or a rule that asks for it is refused.
constexpr std::uint32_t all_evidence = 0x1Fu;

// Both members point to string literals, which last as long as the program, so the API can return
// them and the caller has nothing to free.
struct status_text {
  const char* name;
  const char* message;
};

// Indexed by vark_status.
constexpr status_text status_texts[] = {
    {"VARK_OK", "no error"},
    {"VARK_ERROR_NULL_POINTER", "a pointer the call needs is NULL"},
    {"VARK_ERROR_BAD_ARGUMENT", "an argument is outside its range"},
    {"VARK_ERROR_NO_HEADER", "fewer than 2 bytes lie at the offset: there is no block header"},
    {"VARK_ERROR_CUT_SHORT",
     "the block's stream runs past the end of the data or past 65,536 bytes"},
    {"VARK_ERROR_TOO_LARGE", "the block decodes to 65,536 bytes or more"},
    {"VARK_ERROR_OUTPUT_TOO_SMALL", "the output buffer is too small for the result"},
    {"VARK_ERROR_INPUT_TOO_LARGE", "the input is over 65,535 bytes, the most a block decodes to"},
    {"VARK_ERROR_STREAM_TOO_LONG",
     "the smallest block's stream takes more than the 65,536 bytes a block holds"},
    {"VARK_ERROR_NOT_AN_ADDRESS",
     "not a hexadecimal file offset or a SNES address like $C2:DBA3"},
    {"VARK_ERROR_NOT_ROM", "not a ROM address ($0000-$7FFF of banks $00-$3F and $80-$BF)"},
    {"VARK_ERROR_IN_WRAM", "in WRAM ($7E:0000-$7F:FFFF)"},
    {"VARK_ERROR_IN_SRAM", "in SRAM ($0000-$7FFF of banks $70-$7F and $F0-$FF)"},
    {"VARK_ERROR_BEYOND_MAP", "beyond the ROM that the memory map reaches"},
    {"VARK_ERROR_NO_SNES_ADDRESS", "shown at no SNES address by the memory map"},
    {"VARK_ERROR_PAST_END", "past the end of the image"},
    {"VARK_ERROR_IN_COPIER_HEADER", "inside the 512-byte copier header"},
    {"VARK_ERROR_NO_MAPPING", "no internal header found: the memory map is not known"},
    {"VARK_ERROR_CANCELLED", "stopped at the caller's request"},
    {"VARK_ERROR_OUT_OF_MEMORY", "out of memory"},
    {"VARK_ERROR_INTERNAL", "an internal check failed (a bug in the library)"},
    {"VARK_ERROR_REFUSED", "refused: the report or message says why"},
};
constexpr std::size_t status_count = sizeof status_texts / sizeof status_texts[0];
// This compares the count alone, not the order. A new status needs its row at the index equal to
// its value, and the constant here has to name the last status.
static_assert(status_count == VARK_ERROR_REFUSED + 1, "a text for every status");

// The cast to unsigned lets one comparison reject both ends: a status of -1 becomes a huge index
// and gives null. Callers put their own fallback text in place of the null.
const status_text* text_of(vark_status status) {
  const auto index = static_cast<unsigned>(status);
  return index < status_count ? &status_texts[index] : nullptr;
}

// Stands in for the data pointer of an empty input, which may be NULL.
constexpr std::uint8_t no_bytes[1] = {0};

const std::uint8_t* bytes_or_empty(const std::uint8_t* data) { return data ? data : no_bytes; }

// Runs `work`, turning what the engines throw (allocation failures) into a
// status: nothing may unwind into a C caller.
template <typename work_function>
vark_status guarded(work_function&& work) noexcept {
  // Buffers and vectors that `work` owns are released while the exception unwinds, before the
  // status is returned. Anything already written through the caller's pointers stays written.
  try {
    return work();
  } catch (const std::bad_alloc&) {
    // This handler has to come before the catch-all, which would otherwise take allocation
    // failures too and report them as internal errors.
    return VARK_ERROR_OUT_OF_MEMORY;
  } catch (...) {
    return VARK_ERROR_INTERNAL;
  }
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// newly added one. A value outside the enum falls through to VARK_ERROR_INTERNAL.
vark_status status_of(vark::walk_status status) {
  switch (status) {
    case vark::walk_status::ok: return VARK_OK;
    case vark::walk_status::cut_short: return VARK_ERROR_CUT_SHORT;
    case vark::walk_status::too_large: return VARK_ERROR_TOO_LARGE;
  }
  return VARK_ERROR_INTERNAL;
}

vark_status status_of(snes::refusal why) {
  switch (why) {
    case snes::refusal::none: return VARK_OK;
    case snes::refusal::in_wram: return VARK_ERROR_IN_WRAM;
    case snes::refusal::in_sram: return VARK_ERROR_IN_SRAM;
    case snes::refusal::not_rom: return VARK_ERROR_NOT_ROM;
    case snes::refusal::beyond_map: return VARK_ERROR_BEYOND_MAP;
    case snes::refusal::no_snes_address: return VARK_ERROR_NO_SNES_ADDRESS;
    case snes::refusal::past_end: return VARK_ERROR_PAST_END;
    case snes::refusal::in_copier_header: return VARK_ERROR_IN_COPIER_HEADER;
  }
  return VARK_ERROR_INTERNAL;
}

// Locates the block at data[offset], or says why there is none.
vark_status locate(const std::uint8_t* data, std::size_t size, std::size_t offset,
                   vark::located_block& block) {
  if (!data && size != 0) return VARK_ERROR_NULL_POINTER;
  // The block is filled in before either check below, so a caller that gets VARK_ERROR_CUT_SHORT
  // or VARK_ERROR_TOO_LARGE still has what the walk found. vark_walk relies on this.
  block = vark::locate_block(bytes_or_empty(data), size, offset);
  // Tested ahead of the walk's status, so a missing header is reported as that and not as whatever
  // the walk's status holds.
  if (!block.header_inside) return VARK_ERROR_NO_HEADER;
  return status_of(block.walk.status);
}

// Decodes a located, valid block into out[0, decoded_size) and nothing
// beyond.  A block that reaches before its first byte reads the zeros (and
// wraps around) of a full, zeroed buffer, as the program's decoder does.
// The bytes are read again, and may have changed since the walk (another
// thread, the trace callback): the decoder stays inside data and out all the
// same, and a block that no longer decodes as walked is cut short.
vark_status decode_located(const std::uint8_t* block_start, const vark::located_block& block,
                           std::uint8_t* out, vark::trace_writer* trace) {
  // The token stream starts right after the header. The token count is the one taken when the
  // block was located; the header is not read again here.
  const std::uint8_t* window = block_start + vark::header_size;
  const std::size_t size = block.walk.decoded_size;
  vark::decode_result decoded;
  // With no token reaching back past the start, the decoder needs nothing but bytes it has written
  // itself. It can then work straight in out, with exactly decoded_size as its limit.
  if (block.walk.reach_before_start == vark::no_token) {
    decoded = vark::decode_within(block.token_count, window, block.available, out, size, trace);
  } else {
    // The empty parentheses zero the array. Without them, a reach before the first byte would read
    // indeterminate values. The full buffer size is needed because such a reach wraps round to the
    // buffer's far end.
    std::unique_ptr<std::uint8_t[]> full(new std::uint8_t[vark::out_buffer_size]());
    decoded = vark::decode_within(block.token_count, window, block.available, full.get(),
                                  vark::out_buffer_size, trace);
    // Just the block's own bytes are copied, not the whole working buffer. The test on size
    // matters because out may be null for an empty block.
    if (size != 0) std::memcpy(out, full.get(), size);
  }
  // The status, the decoded size and the stream size must all match the walk. If the walk found
  // 100 bytes and the decode now gives 90, the answer is VARK_ERROR_CUT_SHORT, though out may
  // already have been written to.
  const bool as_walked = decoded.status == vark::decode_status::ok &&
                         decoded.decoded_size == size &&
                         decoded.stream_size == block.walk.stream_size;
  return as_walked ? VARK_OK : VARK_ERROR_CUT_SHORT;
}

// Pairs the caller's function with its context, because the trace writer carries a single untyped
// pointer to its target.
struct trace_target {
  vark_trace_fn function;
  void* context;
};

void deliver_trace(void* target, const char* bytes, std::size_t size) {
  // The cast holds because decode passes the address of a trace_target along with this function;
  // the two must change together.
  const auto* to = static_cast<const trace_target*>(target);
  // The caller's function is not called for an empty piece.
  if (size != 0) to->function(to->context, bytes, size);
}

// Decodes the block at data[offset] in one pass, without a walk first: into
// a buffer of its own, finding on the way what the walk would (the sizes,
// or why there is no block), then hands the bytes to out.  False, with
// nothing given, for a block that reaches before its first byte: that one
// needs the walk and a zeroed buffer.
bool decode_in_one_pass(const std::uint8_t* data, std::size_t size, std::size_t offset,
                        std::uint8_t* out, std::size_t capacity, std::size_t* decoded_size,
                        std::size_t* packed_size, vark_status& status) {
  // The order of the tests matters, as the subtraction is unsigned: with size 10 and offset 12 it
  // would wrap to a huge number and pass. With size 10 and offset 9 a single byte is left, which
  // is too few for a header.
  if (offset > size || size - offset < vark::header_size) {
    status = VARK_ERROR_NO_HEADER;
    return true;
  }
  const std::uint8_t* header = data + offset;
  // Cannot wrap after the check above. With a 2-byte header, size 100 and offset 10 leave 88 bytes
  // for the stream. The call below caps this at the window size, so a block cannot draw on bytes
  // beyond its window.
  const std::size_t after = size - offset - vark::header_size;
  // 65,535 bytes: a block that decodes to more is one the walk calls too large.
  std::unique_ptr<std::uint8_t[]> own(new std::uint8_t[vark::max_input_size]);
  const vark::decode_result decoded =
      vark::decode_within(vark::token_count_of(header), header + vark::header_size,
                          after < vark::window_size ? after : vark::window_size, own.get(),
                          vark::max_input_size);
  // Must come before the status is looked at: the buffer was not zeroed, so a block that reaches
  // back has decoded from indeterminate bytes and its result means nothing. No output has been set
  // yet, so decode can start over with the walk.
  if (decoded.reached_before_start) return false;
  switch (decoded.status) {
    case vark::decode_status::cut_short: status = VARK_ERROR_CUT_SHORT; return true;
    // The buffer holds 65,535 bytes, so an overflow means the block decodes to at least 65,536,
    // the same limit the walk applies.
    case vark::decode_status::overflow: status = VARK_ERROR_TOO_LARGE; return true;
    case vark::decode_status::ok: break;
  }
  // Both sizes are given before the capacity is tested, so a call with capacity 0 learns how much
  // room to provide. Either pointer may be null when the caller does not want that size.
  if (decoded_size) *decoded_size = decoded.decoded_size;
  if (packed_size) *packed_size = vark::header_size + decoded.stream_size;
  // Decoding went into a separate buffer, so out is untouched when the block does not fit.
  if (decoded.decoded_size > capacity) {
    status = VARK_ERROR_OUTPUT_TOO_SMALL;
    return true;
  }
  if (decoded.decoded_size != 0) std::memcpy(out, own.get(), decoded.decoded_size);
  status = VARK_OK;
  return true;
}

// Without a trace the single pass is tried first, and the walk is used just for blocks that reach
// back. With a trace the walk comes first, so a bad block or a short buffer is reported before any
// trace text is delivered.
vark_status decode(const std::uint8_t* data, std::size_t size, std::size_t offset,
                   std::uint8_t* out, std::size_t capacity, std::size_t* decoded_size,
                   std::size_t* packed_size, vark_trace_fn trace, void* context) {
  // A null out is accepted with capacity 0, the way to ask for the sizes alone. A block that is
  // not empty then ends in VARK_ERROR_OUTPUT_TOO_SMALL with both sizes set.
  if (!out && capacity != 0) return VARK_ERROR_NULL_POINTER;
  if (!data && size != 0) return VARK_ERROR_NULL_POINTER;
  vark_status status;
  // The status is left unset when the single pass returns false, so it may be read only in the
  // branch that returns it.
  if (!trace && decode_in_one_pass(bytes_or_empty(data), size, offset, out, capacity,
                                   decoded_size, packed_size, status))
    return status;
  vark::located_block block;
  const vark_status located = locate(data, size, offset, block);
  if (located != VARK_OK) return located;
  if (decoded_size) *decoded_size = block.walk.decoded_size;
  if (packed_size) *packed_size = block.size();
  if (block.walk.decoded_size > capacity) return VARK_ERROR_OUTPUT_TOO_SMALL;

  // The writer holds a pointer to this local. It is declared first so that it outlives the writer,
  // which is destroyed before it.
  trace_target target{trace, context};
  std::unique_ptr<vark::trace_writer> writer;
  if (trace) writer.reset(new vark::trace_writer{deliver_trace, &target});
  // The offset can be added here because locate has succeeded: a header lies inside the data, so
  // data is not null.
  const vark_status decoded = decode_located(data + offset, block, out, writer.get());
  // The flush runs whatever status the decode gave, so a block that changed since the walk still
  // gets its trace flushed. It has to happen before target goes out of scope.
  if (writer) vark::trace_flush(*writer);
  return decoded;
}

bool known_mapping(vark_mapping mapping) {
  // Relies on the mappings being numbered from 0 without gaps and on VARK_EXHIROM being the
  // highest. The unsigned cast makes a negative value too large to pass.
  return static_cast<unsigned>(mapping) <= static_cast<unsigned>(VARK_EXHIROM);
}

snes::mapping engine_mapping(vark_mapping mapping) {
  switch (mapping) {
    case VARK_LOROM: return snes::mapping::lorom;
    case VARK_HIROM: return snes::mapping::hirom;
    case VARK_EXLOROM: return snes::mapping::exlorom;
    case VARK_EXHIROM: return snes::mapping::exhirom;
    // Callers check known_mapping first, so this is not reached by way of the API. A new mapping
    // needs its own case, or it would silently be treated as LoROM.
    default: return snes::mapping::lorom;
  }
}

vark_mapping api_mapping(snes::mapping mapping) {
  switch (mapping) {
    case snes::mapping::lorom: return VARK_LOROM;
    case snes::mapping::hirom: return VARK_HIROM;
    case snes::mapping::exlorom: return VARK_EXLOROM;
    case snes::mapping::exhirom: return VARK_EXHIROM;
  }
  return VARK_LOROM;
}

// The engine's view of *layout, or why there is none.
vark_status engine_layout(const vark_layout* layout, snes::image_layout& image) {
  // Everything is checked before image is assigned, so on an error the caller's image is left as
  // it was.
  if (!layout) return VARK_ERROR_NULL_POINTER;
  if (!known_mapping(layout->mapping)) return VARK_ERROR_BAD_ARGUMENT;
  // A copier header is either absent or of the one fixed size. Another value, such as 256, would
  // shift every file offset worked out from the layout.
  if (layout->copier_size != 0 && layout->copier_size != snes::copier_header_size)
    return VARK_ERROR_BAD_ARGUMENT;
  image = {engine_mapping(layout->mapping), layout->copier_size, layout->file_size};
  return VARK_OK;
}

vark_content api_content(vark::content_guess guess) {
  switch (guess) {
    case vark::content_guess::none: return VARK_CONTENT_NONE;
    case vark::content_guess::zeros: return VARK_CONTENT_ZEROS;
    case vark::content_guess::fill: return VARK_CONTENT_FILL;
    case vark::content_guess::text: return VARK_CONTENT_TEXT;
    case vark::content_guess::tiles: return VARK_CONTENT_TILES;
    case vark::content_guess::tile_map: return VARK_CONTENT_TILE_MAP;
  }
  return VARK_CONTENT_NONE;
}

// The progress callback is not carried over here. vark_scan connects it itself, because the
// callback needs a cancel flag that lives for the length of the scan.
vark::scan_options engine_scan_options(const vark_scan_options& options) {
  vark::scan_options engine;
  engine.from = options.from;
  engine.to = options.to;
  engine.min_size = options.min_size;
  engine.rules = options.rules;
  return engine;
}

vark_status hand_over(const vark::scan_result& result, vark_found_fn found, void* context) {
  for (const vark::found_block& block : result.blocks) {
    // The values are matched to the members by position, so a change to the order of
    // vark_found_block's members must be repeated here. The struct is a local: the callback has to
    // copy what it wants to keep.
    const vark_found_block listed{block.offset,       block.token_count, block.packed_size,
                                  block.unpacked_size, block.evidence,    api_content(block.content)};
    // A nonzero answer stops the list after the block just shown. If the callback returns 1 at the
    // second of five blocks, the last three are not delivered and the scan reports
    // VARK_ERROR_CANCELLED.
    if (found(context, &listed) != 0) return VARK_ERROR_CANCELLED;
  }
  return VARK_OK;
}

// The lines one after another, a line feed between each two.
std::string lines_of(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

// Gives `text` and its NUL to out[0, capacity) when they fit; *size is
// always its length.
vark_status give_text(const std::string& text, char* out, std::size_t capacity, std::size_t* size) {
  *size = text.size();
  // Equality fails too, because the NUL needs a byte: a text of 5 characters takes a capacity of
  // 6. A null out comes with capacity 0, so it is turned away here before the copy, even for an
  // empty text.
  if (capacity <= text.size()) return VARK_ERROR_OUTPUT_TOO_SMALL;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return VARK_OK;
}

// A refusal in the engine's words, given as give_text gives them.
vark_status refuse_with(const std::string& words, char* message, std::size_t capacity,
                        std::size_t* size) {
  // A buffer that is too small takes precedence over the refusal. The caller sees
  // VARK_ERROR_REFUSED once the whole message has been given, and can retry with a capacity of
  // *size + 1.
  const vark_status given = give_text(words, message, capacity, size);
  return given == VARK_OK ? VARK_ERROR_REFUSED : given;
}

// Callers have already rejected a null text with a nonzero length, so dropping the length here
// loses nothing.
std::string_view text_or_empty(const char* text, std::size_t length) {
  return text ? std::string_view(text, length) : std::string_view();
}

}  // namespace

extern "C" {

// Gives the value compiled into the library, which a program can compare with the macro in the
// header it was built against.
unsigned vark_version_number(void) { return VARK_VERSION_NUMBER; }

const char* vark_version_string(void) { return VARK_VERSION_STRING; }

const char* vark_status_name(vark_status status) {
  const status_text* text = text_of(status);
  return text ? text->name : "VARK_UNKNOWN";
}

const char* vark_status_message(vark_status status) {
  const status_text* text = text_of(status);
  return text ? text->message : "unknown status";
}

vark_status vark_walk(const uint8_t* data, size_t size, size_t offset, vark_block_info* info) {
  if (!info) return VARK_ERROR_NULL_POINTER;
  *info = vark_block_info{};
  vark::located_block block;
  const vark_status status = locate(data, size, offset, block);
  // On these two errors *info stays all zero. A block that is cut short or too large goes on, so
  // the caller gets the walk's figures together with the error status.
  if (status == VARK_ERROR_NULL_POINTER || status == VARK_ERROR_NO_HEADER) return status;
  const vark::block_walk& walk = block.walk;
  info->token_count = block.token_count;
  info->packed_size = static_cast<std::uint32_t>(block.size());
  info->stream_size = walk.stream_size;
  info->decoded_size = walk.decoded_size;
  info->reach_before_start = walk.reach_before_start;
  // Reported as set only for a block that is valid as a whole; after a failed walk it is 0
  // whatever the walk saw.
  info->spare_flags_clear = status == VARK_OK && walk.spare_flags_clear;
  info->compressor_could_write = vark::compressor_could_write(walk);
  return status;
}

vark_status vark_decode(const uint8_t* data, size_t size, size_t offset, uint8_t* out,
                        size_t capacity, size_t* decoded_size, size_t* packed_size) {
  return guarded([&] {
    // The null trace is what lets decode try its single pass.
    return decode(data, size, offset, out, capacity, decoded_size, packed_size, nullptr, nullptr);
  });
}

vark_status vark_decode_traced(const uint8_t* data, size_t size, size_t offset, uint8_t* out,
                               size_t capacity, size_t* decoded_size, size_t* packed_size,
                               vark_trace_fn trace, void* context) {
  return guarded([&] {
    // A null trace is allowed and makes this call the same as vark_decode.
    return decode(data, size, offset, out, capacity, decoded_size, packed_size, trace, context);
  });
}

size_t vark_compress_bound(size_t size) {
  // Dividing before multiplying keeps this line itself from overflowing. With a 32-bit size_t it
  // gives 4,294,967,292 / 9 * 8 = 3,817,748,704. Above that the function answers SIZE_MAX, not a
  // small wrapped number that would pass for a real bound.
  const size_t largest = (SIZE_MAX - 3) / 9 * 8;  // no sum below wraps round
  return size <= largest ? VARK_COMPRESS_BOUND(size) : SIZE_MAX;
}

vark_status vark_compress(const uint8_t* data, size_t size, uint8_t* out, size_t capacity,
                          size_t* block_size) {
  if (!block_size) return VARK_ERROR_NULL_POINTER;
  *block_size = 0;
  if ((!data && size != 0) || (!out && capacity != 0)) return VARK_ERROR_NULL_POINTER;
  // Checked before the engine runs, so an oversized input costs no compression work. The engine's
  // own verdict is still translated below.
  if (size > vark::max_input_size) return VARK_ERROR_INPUT_TOO_LARGE;
  return guarded([&] {
    const vark::compress_result result = vark::compress(bytes_or_empty(data), size);
    switch (result.status) {
      case vark::compress_status::ok: break;
      case vark::compress_status::input_too_large: return VARK_ERROR_INPUT_TOO_LARGE;
      case vark::compress_status::stream_too_long: return VARK_ERROR_STREAM_TOO_LONG;
      // The input is not at fault in this case, so it is reported as an internal error and no
      // block is handed out.
      case vark::compress_status::self_check_failed: return VARK_ERROR_INTERNAL;
    }
    *block_size = result.block.size();
    // *block_size already holds the exact size, so the caller can allocate that much and call
    // again. The block is compressed anew each time; passing vark_compress_bound's value as
    // capacity at the start avoids the second run.
    if (result.block.size() > capacity) return VARK_ERROR_OUTPUT_TOO_SMALL;
    std::memcpy(out, result.block.data(), result.block.size());
    return VARK_OK;
  });
}

const char* vark_content_name(vark_content content) {
  using vark::content_guess;
  // Searches for the guess that api_content turns into this value, so the pairing is written down
  // once. A new guess must be added to this list too, or its name comes back empty.
  for (content_guess guess : {content_guess::none, content_guess::zeros, content_guess::fill,
                              content_guess::text, content_guess::tiles, content_guess::tile_map})
    if (api_content(guess) == content) return vark::content_guess_name(guess);
  return "";
}

void vark_scan_defaults(vark_scan_options* options) {
  if (!options) return;
  *options = vark_scan_options{};
  // The largest value there is, so no image size lies beyond it. The members not set here stay
  // zero: the scan starts at 0 and has no progress callback.
  options->to = UINT64_MAX;
  options->min_size = VARK_DEFAULT_MIN_SIZE;
  options->rules = VARK_DEFAULT_SCAN_RULES;
}

vark_status vark_scan(const uint8_t* data, size_t size, const vark_scan_options* options,
                      vark_found_fn found, void* context) {
  if ((!data && size != 0) || !found) return VARK_ERROR_NULL_POINTER;
  vark_scan_options chosen;
  vark_scan_defaults(&chosen);
  // The caller's options replace the defaults as a whole and are not merged with them. A struct
  // filled by hand should start from vark_scan_defaults, or its `to` and min_size may be left at
  // 0.
  if (options) chosen = *options;
  // Unknown bits are refused, not ignored: rules of 0x21 leave 0x20 after the mask and give
  // VARK_ERROR_BAD_ARGUMENT.
  if ((chosen.rules & ~all_evidence) != 0) return VARK_ERROR_BAD_ARGUMENT;
  return guarded([&] {
    vark::scan_options engine = engine_scan_options(chosen);
    // Atomic because the progress callback sets it while the engine reads it through a pointer. It
    // and `chosen`, both captured by reference, outlive the scan_image call that uses them.
    std::atomic<bool> cancel{false};
    if (chosen.progress) {
      engine.progress = [&chosen, &cancel](double fraction) {
        if (chosen.progress(chosen.progress_context, fraction) != 0) cancel = true;
      };
      // Set only along with a progress callback, as nothing else here can raise the flag.
      engine.cancel = &cancel;
    }
    const vark::scan_result result = vark::scan_image(bytes_or_empty(data), size, engine);
    // The engine looks at `cancel` between chunks: a request during the
    // last one still counts.
    if (result.cancelled || cancel) return VARK_ERROR_CANCELLED;
    // Blocks are handed over after the whole scan has ended, from the calling thread. A scan
    // cancelled by the progress callback therefore delivers none.
    return hand_over(result, found, context);
  });
}

const char* vark_mapping_name(vark_mapping mapping) {
  // The engine's names are string literals: each ends in a zero byte.
  return known_mapping(mapping) ? snes::mapping_name(engine_mapping(mapping)).data() : "";
}

uint32_t vark_copier_size(uint64_t file_size) {
  // Judged from the file size alone; no byte of the image is read.
  return snes::copier_size_of(file_size, snes::copier_choice::detect);
}

vark_status vark_detect_mapping(const uint8_t* rom, size_t size, vark_mapping* mapping,
                                int* score) {
  if (!mapping || (!rom && size != 0)) return VARK_ERROR_NULL_POINTER;
  return guarded([&] {
    const snes::detection found = snes::detect_mapping(bytes_or_empty(rom), size);
    // Neither *mapping nor *score is written in this case. vark_detect_layout depends on that to
    // keep its starting value.
    if (!found.map()) return VARK_ERROR_NO_MAPPING;
    *mapping = api_mapping(*found.map());
    if (score) *score = found.score();
    return VARK_OK;
  });
}

vark_status vark_detect_layout(const uint8_t* image, size_t size, vark_layout* layout,
                               int* score) {
  if (!layout || (!image && size != 0)) return VARK_ERROR_NULL_POINTER;
  const std::uint32_t copier = vark_copier_size(size);
  // LoROM is a placeholder that stays in the layout when no mapping is found, so the status, not
  // this member, tells whether the mapping is known.
  vark_layout found{VARK_LOROM, copier, size};
  // Detection gets the image from just after the copier header, since positions inside the ROM
  // count from there.
  const vark_status status =
      vark_detect_mapping(bytes_or_empty(image) + copier, size - copier, &found.mapping, score);
  // The layout is written even when the mapping is not found, because its copier and file sizes
  // hold all the same. Other errors leave *layout untouched.
  if (status == VARK_OK || status == VARK_ERROR_NO_MAPPING) *layout = found;
  return status;
}

vark_status vark_snes_to_rom(uint32_t address, vark_mapping mapping, uint32_t* rom_offset) {
  if (!rom_offset) return VARK_ERROR_NULL_POINTER;
  if (!known_mapping(mapping)) return VARK_ERROR_BAD_ARGUMENT;
  const snes::converted converted = snes::rom_offset_of(address, engine_mapping(mapping));
  // On a refusal *rom_offset keeps its old value, and the status says why. The three conversions
  // that follow treat their outputs the same way.
  if (converted) *rom_offset = converted.value;
  return status_of(converted.why);
}

vark_status vark_rom_to_snes(uint64_t rom_offset, vark_mapping mapping, uint32_t* address) {
  if (!address) return VARK_ERROR_NULL_POINTER;
  if (!known_mapping(mapping)) return VARK_ERROR_BAD_ARGUMENT;
  const snes::converted converted = snes::snes_address_of(rom_offset, engine_mapping(mapping));
  if (converted) *address = converted.value;
  return status_of(converted.why);
}

vark_status vark_snes_to_file(uint32_t address, const vark_layout* layout,
                              uint64_t* file_offset) {
  if (!file_offset) return VARK_ERROR_NULL_POINTER;
  snes::image_layout image;
  const vark_status status = engine_layout(layout, image);
  if (status != VARK_OK) return status;
  // Works with the copier header and the file size as well as the mapping, which vark_snes_to_rom
  // is not given. The result is a position in the file, not in the ROM.
  const snes::converted converted = snes::file_offset_of(address, image);
  if (converted) *file_offset = converted.value;
  return status_of(converted.why);
}

vark_status vark_file_to_snes(uint64_t file_offset, const vark_layout* layout,
                              uint32_t* address) {
  if (!address) return VARK_ERROR_NULL_POINTER;
  snes::image_layout image;
  const vark_status status = engine_layout(layout, image);
  if (status != VARK_OK) return status;
  const snes::converted converted = snes::snes_address_at(file_offset, image);
  if (converted) *address = converted.value;
  return status_of(converted.why);
}

vark_status vark_parse_address(const char* text, size_t length, vark_address_kind* kind,
                               uint32_t* value) {
  if (!kind || !value || (!text && length != 0)) return VARK_ERROR_NULL_POINTER;
  const snes::parsed_address parsed =
      snes::parse_address(std::string_view(text ? text : "", text ? length : 0));
  // Both outputs stay as they were when the text is not an address.
  if (!parsed) return VARK_ERROR_NOT_AN_ADDRESS;
  *kind = parsed.kind == snes::address_kind::snes ? VARK_SNES_ADDRESS : VARK_FILE_OFFSET;
  *value = parsed.value;
  return VARK_OK;
}

void vark_insert_defaults(vark_insert_options* options, const uint8_t* image, size_t size) {
  if (!options) return;
  *options = vark_insert_options{};
  // -1 stands for not given, since 0 is a valid offset and a valid pad byte. vark_insert leaves
  // the matching setting empty for a negative value.
  options->to = -1;
  options->pad = -1;
  options->fix_checksum = 1;
  // The detected layout, copier size included, is stored even when has_mapping becomes 0. A null
  // image is passed on with size 0, so that it counts as empty and not as a bad pointer.
  options->has_mapping =
      vark_detect_layout(image, image ? size : 0, &options->layout, nullptr) == VARK_OK;
}

const char* vark_pointer_kind_name(int kind) {
  // The bounds must match those vark_insert sets for repoint kinds. Unlike the mapping and content
  // names, an unknown kind gives NULL and not an empty string.
  if (kind < 0 || kind > 3) return nullptr;
  return vark::room::pointer_kind_name(static_cast<vark::room::pointer_kind>(kind)).data();
}

vark_status vark_insert(const uint8_t* image, size_t size, size_t offset, const uint8_t* data,
                        size_t data_size, const vark_insert_options* options, uint8_t* out,
                        char* report, size_t report_capacity, size_t* report_size) {
  // Each pointer may be null just when its count is 0. out is the exception: it is always
  // required, and as it has no capacity argument, the caller must make it large enough for the
  // whole edited image.
  if (!options || !out || !report_size || (!report && report_capacity) || (!image && size) ||
      (!data && data_size) || (!options->repoint && options->repoint_count) ||
      (!options->overwrite && options->overwrite_count) || (!options->expect && options->expect_size))
    return VARK_ERROR_NULL_POINTER;
  // Offsets are narrowed to 32 bits further down. Without these limits 0x100000010 would be cut to
  // 0x10 and the edit would land in the wrong place. Negative `to` and pad values pass, as they
  // mean not given.
  if (options->pad > 255 || offset > UINT32_MAX || options->to > INT64_C(0xFFFFFFFF) ||
      (options->has_mapping && !known_mapping(options->layout.mapping)) ||
      (options->layout.copier_size != 0 && options->layout.copier_size != 512))
    return VARK_ERROR_BAD_ARGUMENT;
  return guarded([&] {
    namespace edit = vark::edit;
    edit::operation op;
    op.offset = static_cast<std::uint32_t>(offset);
    op.input.assign(bytes_or_empty(data), bytes_or_empty(data) + data_size);
    if (options->to >= 0) op.to = static_cast<std::uint32_t>(options->to);
    if (options->pad >= 0) op.pad = static_cast<std::uint8_t>(options->pad);
    for (size_t i = 0; i < options->repoint_count; ++i) {
      edit::pointer_choice choice;
      choice.at = options->repoint[i];
      choice.text = snes::format_offset(choice.at);
      // The array of kinds is optional. Without it, or with -1 in an entry, the kind is left open
      // in the pointer's choice.
      const int kind = options->repoint_kinds ? options->repoint_kinds[i] : -1;
      if (kind < -1 || kind > 3) return VARK_ERROR_BAD_ARGUMENT;
      if (kind >= 0) {
        choice.kind = static_cast<vark::room::pointer_kind>(kind);
        // Puts the kind's name and an @ before the formatted offset, so the text tells a pointer
        // with a stated kind from one without.
        choice.text = std::string(vark::room::pointer_kind_name(*choice.kind)) + "@" + choice.text;
      }
      op.repoint.push_back(choice);
    }
    // The pointer decides, not the size: a non-null expect with size 0 sets an empty expectation,
    // while null sets none.
    if (options->expect) {
      op.expect.emplace(options->expect, options->expect + options->expect_size);
      op.expect_name = "the expected bytes";
    }
    edit::plan_options plan;
    plan.force = options->force != 0;
    plan.fix_checksum = options->fix_checksum != 0;
    // A null array with count 0 gives an empty range, as C++ allows 0 to be added to a null
    // pointer.
    plan.overwrite.assign(options->overwrite, options->overwrite + options->overwrite_count);
    edit::image_places places;
    places.copier_size = options->layout.copier_size;
    // Without has_mapping the map stays empty and layout.mapping is ignored, but the copier size
    // above is used either way.
    if (options->has_mapping) places.map = engine_mapping(options->layout.mapping);
    // Taken from the image actually passed in; the file_size inside options->layout is not used.
    places.file_size = size;
    // The edit is planned on a copy and out is written last, from the result's own bytes, so out
    // may be the same memory as image.
    const edit::bytes before(bytes_or_empty(image), bytes_or_empty(image) + size);
    const edit::plan_result result = edit::plan_edit(before, places, {op}, plan);
    // The report has two forms: JSON for a planned edit, plain words for a refusal. The returned
    // status tells the caller which one it holds.
    const std::string text = result.ok() ? edit::report_json(result, places).text() : result.refusal;
    *report_size = text.size();
    // Checked before anything is copied, so out is untouched when the report does not fit, even if
    // the edit itself succeeded. A refusal with too small a buffer also ends here and not as
    // VARK_ERROR_REFUSED.
    if (report_capacity <= text.size()) return VARK_ERROR_OUTPUT_TOO_SMALL;
    std::memcpy(report, text.c_str(), text.size() + 1);
    if (!result.ok()) return VARK_ERROR_REFUSED;
    std::memcpy(out, result.image.data(), result.image.size());
    return VARK_OK;
  });
}

vark_status vark_table_parse(const char* text, size_t length, vark_table** table, char* message,
                             size_t message_capacity, size_t* message_size) {
  // Outputs are cleared ahead of the checks, so after any failure *table is null and passing it to
  // vark_table_free does nothing.
  if (table) *table = nullptr;
  if (message_size) *message_size = 0;
  if (!table || !message_size || (!text && length) || (!message && message_capacity))
    return VARK_ERROR_NULL_POINTER;
  return guarded([&] {
    vark::text::parsed_table parsed = vark::text::parse_table(text_or_empty(text, length));
    // The errors are joined into one message and no table is made. On success the message buffer
    // is not written and *message_size stays 0; warnings are fetched with vark_table_warnings.
    if (!parsed) return refuse_with(lines_of(parsed.errors), message, message_capacity, message_size);
    *table = new vark_table{std::move(parsed.file), std::move(parsed.warnings)};
    return VARK_OK;
  });
}

// The caller owns the table from a successful vark_table_parse until this call. Deleting null has
// no effect.
void vark_table_free(vark_table* table) { delete table; }

vark_status vark_table_warnings(const vark_table* table, char* text, size_t capacity,
                                size_t* text_size) {
  if (!table || !text_size || (!text && capacity)) return VARK_ERROR_NULL_POINTER;
  return guarded([&] { return give_text(lines_of(table->warnings), text, capacity, text_size); });
}

vark_status vark_table_decode(const vark_table* table, const uint8_t* data, size_t size, char* text,
                              size_t capacity, size_t* text_size) {
  if (!table || !text_size || (!data && size) || (!text && capacity)) return VARK_ERROR_NULL_POINTER;
  return guarded([&] {
    const auto strings = vark::text::decode(table->file, bytes_or_empty(data), size);
    // The whole text is built before its size is known, so asking first with capacity 0 and then
    // again decodes twice.
    return give_text(vark::text::joined_text(strings), text, capacity, text_size);
  });
}

vark_status vark_table_encode(const vark_table* table, const char* text, size_t length,
                              vark_encode_mode mode, uint8_t* out, size_t capacity,
                              vark_encoding* result, char* message, size_t message_capacity,
                              size_t* message_size) {
  if (result) *result = vark_encoding{};
  if (message_size) *message_size = 0;
  if (!table || !result || !message_size || (!text && length) || (!out && capacity) ||
      (!message && message_capacity))
    return VARK_ERROR_NULL_POINTER;
  // Needed because the branch below treats whatever is not the shortest mode as greedy.
  if (mode != VARK_ENCODE_SHORTEST && mode != VARK_ENCODE_GREEDY) return VARK_ERROR_BAD_ARGUMENT;
  return guarded([&] {
    namespace text_engine = vark::text;
    const std::string_view script = text_or_empty(text, length);
    text_engine::encoded encoded;
    if (mode == VARK_ENCODE_SHORTEST) {
      text_engine::encode_report report = text_engine::encode_with_report(table->file, script);
      // Read before the next line moves the shortest encoding out of the report. The greedy mode
      // has nothing to compare with and leaves saved at 0.
      result->saved = report.saved();
      encoded = std::move(report.shortest);
    } else {
      encoded = text_engine::encode(table->file, script, text_engine::encode_mode::greedy);
    }
    // A refusal resets the whole result, saved included, and keeps just the line and column where
    // the script was refused.
    if (!encoded) {
      *result = vark_encoding{0, 0, encoded.line, encoded.column};
      return refuse_with(encoded.refusal, message, message_capacity, message_size);
    }
    // Set before the capacity is tested, so a call with capacity 0 learns the size to allocate.
    result->size = encoded.bytes.size();
    if (capacity < encoded.bytes.size()) return VARK_ERROR_OUTPUT_TOO_SMALL;
    // An empty script may come with a null out, and memcpy must not be given a null pointer even
    // for 0 bytes.
    if (!encoded.bytes.empty()) std::memcpy(out, encoded.bytes.data(), encoded.bytes.size());
    return VARK_OK;
  });
}

}  // extern "C"
