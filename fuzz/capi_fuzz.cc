// Fuzz target: the C API's entry points with arbitrary sizes, offsets and
// buffer capacities.
//
// Input: a byte choosing the call family, 16 bytes of numbers (offsets,
// capacities, options), then the data.  Every buffer the library writes
// has guard bytes past its capacity and starts filled with them: a call
// never writes past the capacity, a call that fails writes nothing but the
// sizes it documents, and one that succeeds writes nothing past its result.
// Each status is the one the header gives for the arguments, and results
// hold together: decoded sizes and walks agree, a block compressed decodes
// back, scan hits lie in range with the evidence asked for, addresses
// convert back, an edited image holds a block of the data where its
// report says, a table's decoded text encodes back to its bytes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/require.h"
#include "varkestrolium.h"

namespace {

using bytes = std::vector<std::uint8_t>;
// A struct or buffer filled with this value beforehand shows whether a call wrote to it. In
// check_decode the fields of info must turn to 0, which proves that the call cleared them.
constexpr std::uint8_t guard = 0xA5;
// Since this is not 0, a buffer's memory is never empty, and data() has a real pointer to give
// even at capacity 0.
constexpr std::size_t guard_size = 64;

// Numbers read from the input's parameter bytes, little-endian.
struct numbers {
  // Nothing here checks a bound: the entry point guarantees 16 bytes, and a check that reads more
  // must raise that count. Each check gets its own copy, so its reads start at the first parameter
  // byte.
  const std::uint8_t* at;
  std::uint32_t u8() { return *at++; }
  // The low byte is read in a statement of its own because C++ leaves the order of evaluation of
  // the operands of | open. Bytes 34 12 give 0x1234.
  std::uint32_t u16() {
    const std::uint32_t low = u8();
    return low | u8() << 8;
  }
  std::uint32_t u32() {
    const std::uint32_t low = u16();
    return low | u16() << 16;
  }
};

// A caller's buffer of `capacity` bytes and guard bytes after them.
struct buffer {
  bytes memory;
  std::size_t capacity;
  // Whether capacity 0 is passed as a null pointer or as a real pointer with no room behind it; a
  // call has to cope with both.
  bool null_when_empty;

  buffer(std::size_t size, bool null_if_empty)
      : memory(size + guard_size, guard), capacity(size), null_when_empty(null_if_empty) {}
  std::uint8_t* data() { return capacity == 0 && null_when_empty ? nullptr : memory.data(); }
  char* text() { return reinterpret_cast<char*>(data()); }
  // Nothing from memory[from] on was written.
  bool untouched_from(std::size_t from) const {
    // `from` may be at most memory.size(), that is capacity + 64. Called with the size of a
    // result, it covers both the unused capacity and the guard bytes.
    return std::all_of(memory.begin() + static_cast<std::ptrdiff_t>(from), memory.end(),
                       [](std::uint8_t b) { return b == guard; });
  }
  // A text of `size` bytes and its NUL, and nothing after.
  bool holds_text(std::size_t size) const {
    // The comparison comes first: it leaves room for the NUL and keeps size + 1 within the
    // capacity.
    return size < capacity && memory[size] == 0 && untouched_from(size + 1);
  }
};

// A capacity chosen from the size a call needs: that, one short, one over,
// none, or any up to 64 KiB.
std::size_t capacity_near(std::uint32_t choice, std::size_t needed) {
  // The low three bits choose, and 4 to 7 all take the default, so half of the choices give an
  // arbitrary capacity. Callers also use bit 3 to ask for a null pointer at capacity 0; in the
  // default case it is the capacity's lowest bit as well.
  switch (choice & 7) {
    case 0: return needed;
    // Without the test for 0 the subtraction would wrap to the largest size_t, and the buffer
    // could not be allocated.
    case 1: return needed == 0 ? 0 : needed - 1;
    case 2: return needed + 1;
    case 3: return 0;
    // The shift binds before the mask: 0x804 has 4 in its low bits and gives 0x804 >> 3 = 256.
    default: return choice >> 3 & 0xFFFF;
  }
}

struct trace_count {
  std::size_t calls = 0, bytes = 0;
};

// The callback of a traced decode; `context` is the trace_count that check_decode passes along. A
// piece must hold 1 to 65,536 characters.
void count_trace(void* context, const char* piece, size_t size) {
  auto* count = static_cast<trace_count*>(context);
  REQUIRE(size >= 1 && size <= 65536 && piece);
  ++count->calls;
  count->bytes += size;
}

// The walk is taken as the reference: its verdict and sizes predict what the plain decode must
// return, and the plain decode in turn predicts the traced one.
void check_decode(numbers n, const std::uint8_t* data, std::size_t size) {
  const std::uint32_t near = n.u8() & 1, near_offset = n.u16(), far_offset = n.u32(), choice = n.u32();
  // A near offset runs from 0 to size + 2, so it often falls on the last bytes and just past them.
  // With 10 bytes of data it is 0 to 12, and from 9 on no whole header is left. The added 3 also
  // keeps the divisor above 0 for empty data.
  const std::size_t offset = near ? near_offset % (size + 3) : far_offset;

  vark_block_info info;
  std::memset(&info, guard, sizeof info);
  const vark_status walked = vark_walk(data, size, offset, &info);
  if (walked == VARK_ERROR_NO_HEADER) {
    // offset > size is tested first so that size - offset cannot wrap.
    REQUIRE(offset > size || size - offset < 2);
    REQUIRE(info.token_count == 0 && info.packed_size == 0 && info.decoded_size == 0);
  } else {
    REQUIRE(walked == VARK_OK || walked == VARK_ERROR_CUT_SHORT || walked == VARK_ERROR_TOO_LARGE);
    // The 2 is the header. A header was found, so offset + 2 <= size and the subtraction cannot
    // wrap, even for a block that is cut short or too large.
    REQUIRE(info.packed_size == info.stream_size + 2 && info.packed_size <= size - offset);
    REQUIRE(info.token_count == static_cast<std::uint32_t>(data[offset] | data[offset + 1] << 8));
  }
  REQUIRE(vark_walk(data, size, offset, nullptr) == VARK_ERROR_NULL_POINTER);

  // A block that fails the walk is decoded all the same, to see that vark_decode refuses it with
  // the same status.
  const std::size_t needed = walked == VARK_OK ? info.decoded_size : 0;
  buffer out(capacity_near(choice, needed), choice & 8);
  // Marker values: a decode that refuses the block must leave both as they are.
  size_t decoded_size = 0xDEAD, packed_size = 0xBEEF;
  const vark_status status =
      vark_decode(data, size, offset, out.data(), out.capacity, &decoded_size, &packed_size);
  if (walked != VARK_OK) {
    REQUIRE(status == walked && out.untouched_from(0));
    REQUIRE(decoded_size == 0xDEAD && packed_size == 0xBEEF);
    return;
  }
  // This stands before the capacity test because both sizes must be reported even when the output
  // does not fit.
  REQUIRE(decoded_size == info.decoded_size && packed_size == info.packed_size);
  if (info.decoded_size > out.capacity) {
    REQUIRE(status == VARK_ERROR_OUTPUT_TOO_SMALL && out.untouched_from(0));
    return;
  }
  REQUIRE(status == VARK_OK && out.untouched_from(decoded_size));

  // Traced: the same bytes, and a trace only now that every check passed.
  buffer again(out.capacity, false);
  // The second buffer has the same capacity and the same guard fill, so the comparison below can
  // take in the whole memory, guard bytes included.
  trace_count count;
  REQUIRE(vark_decode_traced(data, size, offset, again.data(), again.capacity, nullptr, nullptr,
                             count_trace, &count) == VARK_OK);
  REQUIRE(std::equal(out.memory.begin(), out.memory.end(), again.memory.begin()));
  // A block with at least one token must produce some trace text; one with none may produce
  // nothing.
  REQUIRE(count.bytes > 0 || info.token_count == 0);
}

void check_compress(numbers n, const std::uint8_t* data, std::size_t size) {
  const std::uint32_t choice = n.u32();
  if (size > VARK_MAX_DECODED_SIZE) {
    // Starts at a value other than 0, so that the check below shows the call set it.
    size_t block_size = 7;
    REQUIRE(vark_compress(data, size, nullptr, 0, &block_size) == VARK_ERROR_INPUT_TOO_LARGE);
    REQUIRE(block_size == 0);
    return;
  }
  // The bound, or near what the block needs (learnt with no buffer first).
  size_t needed = 0;
  const vark_status learnt = vark_compress(data, size, nullptr, 0, &needed);
  // Incompressible input can need a longer stream than a block may have. No block exists then, and
  // nothing is left to compare.
  if (learnt == VARK_ERROR_STREAM_TOO_LONG) return;
  // Even an empty input takes 3 bytes: the 2-byte token count and the codebyte of the final group,
  // which is present without tokens.
  REQUIRE(learnt == VARK_ERROR_OUTPUT_TOO_SMALL && needed >= 3 && needed <= vark_compress_bound(size));
  REQUIRE(vark_compress_bound(size) == VARK_COMPRESS_BOUND(size));
  buffer out(choice & 0x80 ? vark_compress_bound(size) : capacity_near(choice, needed), choice & 8);
  size_t block_size = 0;
  const vark_status status = vark_compress(data, size, out.data(), out.capacity, &block_size);
  // The size must be the one learnt without a buffer, whether or not the block fits this time.
  REQUIRE(block_size == needed);
  if (needed > out.capacity) {
    REQUIRE(status == VARK_ERROR_OUTPUT_TOO_SMALL && out.untouched_from(0));
    return;
  }
  REQUIRE(status == VARK_OK && out.untouched_from(block_size));
  // One byte more than needed, so that an empty input still decodes into a real pointer.
  bytes back(size + 1);
  size_t decoded_size = 0, packed_size = 0;
  // The decoder is given exactly block_size bytes, and packed_size must equal them: the block
  // neither reads past its reported end nor leaves bytes over.
  REQUIRE(vark_decode(out.data(), block_size, 0, back.data(), back.size(), &decoded_size,
                      &packed_size) == VARK_OK);
  REQUIRE(decoded_size == size && packed_size == block_size && std::equal(data, data + size, back.begin()));
}

// What on_found needs to judge a hit, and its tally. `end` is already clipped to the data's size,
// so a hit's offset must lie in from <= offset < end.
struct scan_state {
  std::uint64_t from, end;
  std::uint32_t min_size, rules;
  const std::uint8_t* data;
  std::size_t size;
  std::uint64_t last = 0;
  // stop_after is the number of hits after which on_found ends the scan; 0 lets it run on.
  std::size_t found = 0, stop_after = 0;
};

// Runs once per hit and returns nonzero to cancel the scan. Each hit is walked again through the
// API, so its sizes and token count are checked against a second source.
int on_found(void* context, const vark_found_block* block) {
  auto* s = static_cast<scan_state*>(context);
  REQUIRE(block->offset >= s->from && block->offset < s->end);
  // Offsets must rise strictly, so no block is reported twice. The first hit is exempt: at offset
  // 0 it would fail against the initial `last` of 0.
  REQUIRE(s->found == 0 || block->offset > s->last);
  // Every bit asked for must be there; evidence beyond it is allowed.
  REQUIRE((block->evidence & s->rules) == s->rules && block->decoded_size >= s->min_size);
  vark_block_info info;
  REQUIRE(vark_walk(s->data, s->size, block->offset, &info) == VARK_OK);
  REQUIRE(info.packed_size == block->packed_size && info.decoded_size == block->decoded_size &&
          info.token_count == block->token_count);
  s->last = block->offset;
  // The count is raised before the comparison, so it is at least 1 and a stop_after of 0 never
  // matches.
  return ++s->found == s->stop_after;
}

// Asks for cancellation at its first call, whatever the progress.
int stop_now(void*, double fraction) {
  REQUIRE(fraction >= 0 && fraction <= 1);
  return 1;
}

void check_scan(numbers n, const std::uint8_t* data, std::size_t size) {
  vark_scan_options options;
  vark_scan_defaults(&options);
  options.from = n.u16();
  const std::uint32_t bounded = n.u8() & 1, span = n.u16();
  options.to = bounded ? options.from + span : UINT64_MAX;
  options.min_size = n.u8();
  // Six bits are let through although the scan accepts five, so that rules with bit 0x20 set
  // exercise the refusal.
  options.rules = n.u8() & 0x3F;
  const std::uint32_t stop = n.u8();
  scan_state s{options.from, std::min<std::uint64_t>(options.to, size), options.min_size,
               options.rules, data, size};
  // 0x83 stops after 3 hits; 0x80 gives 0, which means no stop. Bit 0x40 both turns on the
  // progress callback and counts towards the number: 0xC3 gives 67 hits and a callback.
  s.stop_after = stop & 0x80 ? stop & 0x7F : 0;
  if (stop & 0x40) options.progress = stop_now;
  const vark_status status = vark_scan(data, size, &options, on_found, &s);
  // The branches follow the order in which the outcomes take precedence: bad rules are refused
  // before any callback matters, and a cancelling progress callback must end the scan before a hit
  // is delivered.
  if (options.rules & ~0x1Fu) {
    REQUIRE(status == VARK_ERROR_BAD_ARGUMENT && s.found == 0);
  } else if (options.progress) {  // called once at least, at the end
    REQUIRE(status == VARK_ERROR_CANCELLED && s.found == 0);
  } else if (s.stop_after != 0 && s.found == s.stop_after) {
    REQUIRE(status == VARK_ERROR_CANCELLED);
  } else {
    REQUIRE(status == VARK_OK);
  }
  // The options may hold bad rules here, so this also requires the missing callback to be reported
  // ahead of them.
  REQUIRE(vark_scan(data, size, &options, nullptr, nullptr) == VARK_ERROR_NULL_POINTER);
}

// The guard byte four times over; a 32-bit result that still holds it counts as not written.
constexpr std::uint32_t untouched32 = 0xA5A5A5A5u;

void check_addresses(numbers n, const std::uint8_t* data, std::size_t size) {
  const std::uint32_t address = n.u32(), offset = n.u32(), file_size = n.u32();
  const auto mapping = static_cast<vark_mapping>(n.u8() % 6);  // 4 and 5 are unknown
  const std::uint32_t copier_choice = n.u8();
  const bool known = static_cast<unsigned>(mapping) <= VARK_EXHIROM;
  // A third of the choices each give 0 and 512, the two sizes accepted. The rest pass the byte
  // itself, whose remainder of 2 rules out 0 and 512, as an invalid size.
  const std::uint32_t copier = copier_choice % 3 == 0 ? 0 : copier_choice % 3 == 1 ? 512 : copier_choice;

  std::uint32_t rom = untouched32, snes = untouched32;
  const vark_status to_rom = vark_snes_to_rom(address, mapping, &rom);
  if (!known) REQUIRE(to_rom == VARK_ERROR_BAD_ARGUMENT);
  // Results are compared as ROM offsets, not as addresses: several SNES addresses can reach the
  // same byte, so the way back may give another address than the one put in.
  if (to_rom != VARK_OK) {
    REQUIRE(rom == untouched32);
  } else {
    // The address the library prints for that byte reads it too.
    REQUIRE(vark_rom_to_snes(rom, mapping, &snes) == VARK_OK);
    std::uint32_t again = untouched32;
    REQUIRE(vark_snes_to_rom(snes, mapping, &again) == VARK_OK && again == rom);
  }
  snes = untouched32;
  const vark_status to_snes = vark_rom_to_snes(offset, mapping, &snes);
  if (to_snes == VARK_OK) {
    std::uint32_t again = untouched32;
    REQUIRE(vark_snes_to_rom(snes, mapping, &again) == VARK_OK && again == offset);
  } else {
    // An unknown mapping must give this very status; a known one may fail in other ways, as long
    // as the result stays unwritten.
    REQUIRE(snes == untouched32 && (known || to_snes == VARK_ERROR_BAD_ARGUMENT));
  }

  const vark_layout layout{mapping, copier, file_size};
  std::uint64_t file_offset = UINT64_MAX;
  const vark_status to_file = vark_snes_to_file(address, &layout, &file_offset);
  // The chain fixes which error wins: a bad layout first, then the address's own failure, then the
  // end of the file. ROM offset 0x7FFF behind a 512-byte copier header is file offset 0x81FF,
  // valid from a file size of 0x8200 on. The sum is made in 64 bits so that it cannot wrap.
  if (!known || (copier != 0 && copier != 512)) REQUIRE(to_file == VARK_ERROR_BAD_ARGUMENT);
  else if (to_rom != VARK_OK) REQUIRE(to_file == to_rom);
  else if (to_file == VARK_OK) REQUIRE(file_offset == std::uint64_t{rom} + copier && file_offset < file_size);
  else REQUIRE(to_file == VARK_ERROR_PAST_END && std::uint64_t{rom} + copier >= file_size);
  if (to_file != VARK_OK) REQUIRE(file_offset == UINT64_MAX);
  snes = untouched32;
  const vark_status at_file = vark_file_to_snes(offset, &layout, &snes);
  if (at_file == VARK_OK) {
    // Bytes of the copier header have no SNES address, so a success must lie behind it.
    REQUIRE(offset >= copier && offset < file_size);
    REQUIRE(vark_snes_to_file(snes, &layout, &file_offset) == VARK_OK && file_offset == offset);
  } else {
    REQUIRE(snes == untouched32);
  }
  REQUIRE(vark_snes_to_file(address, nullptr, &file_offset) == VARK_ERROR_NULL_POINTER);
  REQUIRE(vark_file_to_snes(offset, &layout, nullptr) == VARK_ERROR_NULL_POINTER);

  // The data as address text, and as an image whose map is detected.
  vark_address_kind kind = VARK_ADDRESS_KIND_MAX_ENUM;
  std::uint32_t value = untouched32;
  const auto* text = reinterpret_cast<const char*>(data);
  const std::size_t length = std::min<std::size_t>(size, 64);
  const vark_status parsed = vark_parse_address(text, length, &kind, &value);
  if (parsed == VARK_OK) REQUIRE(kind == VARK_FILE_OFFSET || kind == VARK_SNES_ADDRESS);
  else REQUIRE(parsed == VARK_ERROR_NOT_AN_ADDRESS && kind == VARK_ADDRESS_KIND_MAX_ENUM && value == untouched32);
  // The bound is the 24-bit address space of the SNES; a file offset is not held to it.
  if (parsed == VARK_OK && kind == VARK_SNES_ADDRESS) REQUIRE(value <= 0xFFFFFF);

  vark_layout found;
  std::memset(&found, guard, sizeof found);
  int score = -1;
  const vark_status detected = vark_detect_layout(data, size, &found, &score);
  REQUIRE(detected == VARK_OK || detected == VARK_ERROR_NO_MAPPING);
  // Both fields must be filled in even when no mapping is recognized. Only the score is left alone
  // then, and the mapping falls back to LoROM.
  REQUIRE(found.copier_size == vark_copier_size(size) && found.file_size == size);
  if (detected == VARK_OK) REQUIRE(score >= 1 && score <= 20 && found.mapping <= VARK_EXHIROM);
  else REQUIRE(score == -1 && found.mapping == VARK_LOROM);
}

void check_insert(numbers n, const std::uint8_t* image, std::size_t size) {
  const std::size_t offset = n.u16();
  // At most 4,095 bytes, and no more than the image has, since the data is taken from the image's
  // own end.
  const std::size_t input_size = std::min<std::size_t>(n.u16() % 4096, size);
  // pad goes up to 299, so that 256 to 299 test the refusal of a value that is no byte. It counts
  // only when flag 2 applies it.
  const std::uint32_t to = n.u16(), pad = n.u16() % 300, flags = n.u8(), choice = n.u32();
  vark_insert_options options;
  vark_insert_defaults(&options, image, size);
  if (flags & 1) options.to = to;
  if (flags & 2) options.pad = static_cast<int>(pad);
  options.force = flags & 4;
  // The three bytes just before the block's offset serve as the pointer to rewrite, or offset 0
  // when there is no room before it. The options keep the address of this variable, so it must
  // outlive both inserts.
  const std::uint32_t pointer = offset >= 3 ? static_cast<std::uint32_t>(offset - 3) : 0;
  if (flags & 8) options.repoint = &pointer, options.repoint_count = 1;
  const std::uint8_t* data = image + size - input_size;

  // The report's length, learnt with no buffer; then a capacity near it.
  buffer out(size, false);
  size_t needed = 0;
  const vark_status learnt =
      vark_insert(image, size, offset, data, input_size, &options, out.data(), nullptr, 0, &needed);
  if (pad > 255 && flags & 2) {
    REQUIRE(learnt == VARK_ERROR_BAD_ARGUMENT && out.untouched_from(0));
    return;
  }
  // Without a report buffer, a refusal and a success look the same: the status is about the
  // missing room, and the new image must not be written yet.
  REQUIRE(learnt == VARK_ERROR_OUTPUT_TOO_SMALL && needed > 0 && out.untouched_from(0));
  buffer report(capacity_near(choice, needed + 1), choice & 8);
  size_t report_size = 0;
  const vark_status status = vark_insert(image, size, offset, data, input_size, &options, out.data(),
                                         report.text(), report.capacity, &report_size);
  REQUIRE(report_size == needed);
  // `needed` leaves out the NUL, so a capacity equal to it is one byte short. The image must then
  // stay unwritten too, even where the insertion itself would have worked.
  if (report.capacity <= needed) {
    REQUIRE(status == VARK_ERROR_OUTPUT_TOO_SMALL && report.untouched_from(0) && out.untouched_from(0));
    return;
  }
  REQUIRE(report.holds_text(needed));
  // A refusal still delivers its full report, checked above, but no image.
  if (status == VARK_ERROR_REFUSED) {
    REQUIRE(out.untouched_from(0));
    return;
  }
  REQUIRE(status == VARK_OK && out.untouched_from(size) && report.memory[0] == '{');

  // The new image holds a block that decodes to the data where the report says.
  const std::string text(report.text(), needed);
  const std::size_t key = text.find("\"written_offset\": ");
  REQUIRE(key != std::string::npos);
  // The key is 18 characters long, with its quotes, colon and space; strtoull stops at the first
  // character after the digits.
  const std::size_t written = std::strtoull(text.c_str() + key + 18, nullptr, 10);
  bytes decoded(input_size + 1);
  size_t decoded_size = 0;
  REQUIRE(vark_decode(out.data(), size, written, decoded.data(), decoded.size(), &decoded_size, nullptr) == VARK_OK);
  REQUIRE(decoded_size == input_size && std::equal(data, data + input_size, decoded.begin()));
}

// The text a call writes into a buffer of a capacity near what it needs
// (learnt with none): the whole text and its NUL, or nothing.
template <typename call>
std::optional<std::string> check_text_call(std::uint32_t choice, vark_status done, call&& write) {
  // `done` is the status expected once the whole text fits: VARK_OK, or VARK_ERROR_REFUSED where
  // the text is a refusal. `write` runs twice and must give the same size both times.
  size_t needed = 0xDEAD;
  // Even an empty text needs a byte for its NUL, so no buffer at all is too small for every text.
  REQUIRE(write(nullptr, 0, &needed) == VARK_ERROR_OUTPUT_TOO_SMALL);
  buffer text(capacity_near(choice, needed + 1), choice & 8);
  size_t size = 0;
  const vark_status status = write(text.text(), text.capacity, &size);
  REQUIRE(size == needed);
  if (text.capacity <= needed) {
    REQUIRE(status == VARK_ERROR_OUTPUT_TOO_SMALL && text.untouched_from(0));
    // No text to hand on; check_table then skips the encoding.
    return std::nullopt;
  }
  REQUIRE(status == done && text.holds_text(needed));
  return std::string(text.text(), needed);
}

// The decoded text encodes back to the script's bytes, into a buffer of a
// capacity near their size.
void check_encode(const vark_table* table, const std::string& text, const std::uint8_t* script,
                  std::size_t script_size, std::uint32_t out_choice) {
  buffer out(capacity_near(out_choice, script_size), out_choice & 8);
  vark_encoding result;
  // Not 0 beforehand, so that the 0 required below must come from the call.
  size_t refusal_size = 1;
  const vark_status encoded = vark_table_encode(table, text.data(), text.size(), VARK_ENCODE_SHORTEST,
                                                out.data(), out.capacity, &result, nullptr, 0, &refusal_size);
  // The encoded size must be reported even when the output is too small for it.
  REQUIRE(result.size == script_size && refusal_size == 0 && result.line == 0);
  if (out.capacity < script_size) {
    REQUIRE(encoded == VARK_ERROR_OUTPUT_TOO_SMALL && out.untouched_from(0));
  } else {
    REQUIRE(encoded == VARK_OK && out.untouched_from(script_size));
    REQUIRE(std::equal(script, script + script_size, out.memory.begin()));
  }
  // Mode 2 is not one the encoder accepts. The buffer may be too small as well, and the bad
  // argument must still win.
  REQUIRE(vark_table_encode(table, text.data(), text.size(), static_cast<vark_encode_mode>(2),
                            out.data(), out.capacity, &result, nullptr, 0, &refusal_size) ==
          VARK_ERROR_BAD_ARGUMENT);
}

void check_table(numbers n, const std::uint8_t* data, std::size_t size) {
  // The data is split in two: the first `length` bytes are the table's source, what follows is the
  // script to decode with it. Either part may be empty.
  const std::size_t length = std::min<std::size_t>(n.u16(), size);
  const std::uint32_t message_choice = n.u32(), text_choice = n.u32(), out_choice = n.u32();
  const auto* source = reinterpret_cast<const char*>(data);
  const std::uint8_t* script = data + length;
  const std::size_t script_size = std::min<std::size_t>(size - length, 4096);  // encoding weighs every way

  vark_table* table = nullptr;
  size_t message_size = 0;
  const vark_status parsed = vark_table_parse(source, length, &table, nullptr, 0, &message_size);
  if (parsed != VARK_OK) {
    // A refused table is reported as too small an output here, because its message had no buffer.
    // The call below supplies one and expects VARK_ERROR_REFUSED once the message fits.
    REQUIRE(parsed == VARK_ERROR_OUTPUT_TOO_SMALL && !table && message_size > 0);
    check_text_call(message_choice, VARK_ERROR_REFUSED, [&](char* text, size_t capacity, size_t* size) {
      static int not_a_table;
      // Any address that is not null will do; it is compared, never read through.
      vark_table* none = reinterpret_cast<vark_table*>(&not_a_table);  // must become NULL
      const vark_status status = vark_table_parse(source, length, &none, text, capacity, size);
      REQUIRE(!none);
      return status;
    });
    return;
  }
  REQUIRE(table && message_size == 0);
  check_text_call(message_choice, VARK_OK, [&](char* text, size_t capacity, size_t* size) {
    return vark_table_warnings(table, text, capacity, size);
  });
  const std::optional<std::string> decoded =
      check_text_call(text_choice, VARK_OK, [&](char* text, size_t capacity, size_t* size) {
        return vark_table_decode(table, script, script_size, text, capacity, size);
      });
  // Decoding and encoding must be inverse to each other for every script, also for bytes that the
  // table does not list.
  if (decoded) check_encode(table, *decoded, script, script_size, out_choice);
  // The caller owns a parsed table, and check_encode above is its last user. The path of a refused
  // table has none to free.
  vark_table_free(table);
}

// Names of any value an enum holds (0 to its *_MAX_ENUM) and any kind:
// never NULL, one line.
void check_names(numbers n) {
  // The mask clears the sign bit, so the value is 0 or more and fits an int.
  const auto value = static_cast<int>(n.u32() & 0x7FFFFFFF);
  const char* names[] = {vark_status_name(static_cast<vark_status>(value)),
                         vark_status_message(static_cast<vark_status>(value)),
                         vark_mapping_name(static_cast<vark_mapping>(value)),
                         vark_content_name(static_cast<vark_content>(value))};
  for (const char* name : names) REQUIRE(name && !std::strchr(name, '\n'));
  // Unmasked, so negative kinds come up too. Here NULL is the right answer for a value outside 0
  // to 3.
  const auto kind_value = static_cast<int>(n.u32());
  const char* kind = vark_pointer_kind_name(kind_value);
  REQUIRE((kind != nullptr) == (kind_value >= 0 && kind_value <= 3));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Must cover the check that reads the most: check_addresses and check_table take 14 bytes each.
  constexpr std::size_t parameters = 16;
  // Shorter inputs are skipped, since numbers would read past their end. Exactly 17 bytes leave
  // the check with empty data.
  if (size < 1 + parameters) return 0;
  const numbers n{data + 1};
  const std::uint8_t* rest = data + 1 + parameters;
  const std::size_t rest_size = size - 1 - parameters;
  // The remainder is 0 to 6 and each value has a case, so every first byte leads to a check.
  switch (data[0] % 7) {
    case 0: check_decode(n, rest, rest_size); break;
    case 1: check_compress(n, rest, rest_size); break;
    case 2: check_scan(n, rest, rest_size); break;
    case 3: check_addresses(n, rest, rest_size); break;
    case 4: check_insert(n, rest, rest_size); break;
    case 5: check_table(n, rest, rest_size); break;
    case 6: check_names(n); break;
  }
  return 0;
}
