// The C API misused, a table of calls per family: NULL where the header
// says it is refused, capacities of 0 and one short, offsets at and past
// the end, sizes near SIZE_MAX.  Each gives the status the header
// documents and writes nothing into the caller's buffers but the sizes it
// documents.  Run under AddressSanitizer and UBSan by `make asan`, where a
// read or write out of bounds is a failure too.

#include "varkestrolium.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/block_builder.h"
#include "tests/data_gen.h"
#include "tests/rom_builder.h"

namespace {

using bytes = std::vector<std::uint8_t>;
// Neither zero nor an ASCII character, so clearing a buffer or writing text into it shows up
// against this value.
constexpr std::uint8_t guard = 0xA5;

// Caller memory a call may be handed: each starts as guard bytes.
struct caller_memory {
  // Parentheses are needed here: they ask for 4096 copies of the guard, where braces would list
  // two elements. The rows count on this size when they pass a capacity of 4096.
  bytes out = bytes(4096, guard);
  // The rows pass 512 as the capacity of this array, so the two numbers have to change together.
  char text[512];
  caller_memory() { std::memset(text, guard, sizeof text); }
  bool out_untouched() const {
    return std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == guard; });
  }
  bool text_untouched() const {
    // The cast matters where char is signed: the stored guard would then read as a negative number
    // and never equal 0xA5.
    return std::all_of(text, text + sizeof text, [](char c) { return static_cast<std::uint8_t>(c) == guard; });
  }
};

// One row of a table: a call made with fresh buffers and the status it must return. Rows that
// leave out the last field have both buffers checked for stray writes.
struct misuse {
  const char* what;
  // The lambdas capture the test's locals by reference, so a table has to run while those locals
  // live. Passing it straight to run_table ensures that.
  std::function<vark_status(caller_memory&)> call;
  vark_status expected;
  // Also set for rows ending in VARK_ERROR_REFUSED with enough room, because the words of the
  // refusal go into `text`.
  bool writes = false;  // a call that succeeds may write the buffers
};

// Runs the rows in order and goes on after a failed one, as it uses EXPECT and not ASSERT. Only
// the guard buffers are new for each row; sizes, handles and counters that the lambdas capture
// live in the test and carry over from row to row.
void run_table(const std::vector<misuse>& table) {
  for (const misuse& m : table) {
    // Names the row in any failure reported below, including one raised inside the call itself.
    SCOPED_TRACE(m.what);
    caller_memory memory;
    const vark_status status = m.call(memory);
    EXPECT_EQ(status, m.expected) << vark_status_name(status) << " instead of "
                                  << vark_status_name(m.expected);
    // Both buffers are checked even if the row passes just one of them or none.
    if (!m.writes) {
      EXPECT_TRUE(memory.out_untouched());
      EXPECT_TRUE(memory.text_untouched());
    }
  }
}

// The packed form takes 17 bytes: a 2-byte token count, two codebytes and the data of 9 tokens.
const bytes& example() { return vark_test::worked_example; }
// 9 + 25 + 2. The 25 come from one literal, a 4-byte reference and a 20-byte reference; the last
// byte lands at position 0x23, which is 35.
constexpr std::size_t example_decoded = 36;  // "ABCABCABC", 25 'D', "EF"

TEST(CApiMisuse, WalkAndDecode) {
  const bytes& block = example();
  const std::size_t size = block.size();
  vark_block_info info;
  std::size_t decoded = 0, packed = 0;
  // NULL is an error only together with a size above 0; NULL with size 0 is an empty input and
  // gets as far as the search for a header. The header takes 2 bytes, so an offset at the last
  // byte finds no header either. At SIZE_MAX - 1, offset + 2 wraps to 0 and would pass a plain
  // comparison with the size. Cut to 16 bytes, the block still announces 9 tokens but lacks the
  // literal of the ninth, hence CUT_SHORT and not NO_HEADER.
  run_table({
      {"walk: info NULL", [&](caller_memory&) { return vark_walk(block.data(), size, 0, nullptr); },
       VARK_ERROR_NULL_POINTER},
      {"walk: data NULL with a size", [&](caller_memory&) { return vark_walk(nullptr, 5, 0, &info); },
       VARK_ERROR_NULL_POINTER},
      {"walk: data NULL, size 0 (empty)", [&](caller_memory&) { return vark_walk(nullptr, 0, 0, &info); },
       VARK_ERROR_NO_HEADER},
      {"walk: offset at the end", [&](caller_memory&) { return vark_walk(block.data(), size, size, &info); },
       VARK_ERROR_NO_HEADER},
      {"walk: offset at the last byte", [&](caller_memory&) { return vark_walk(block.data(), size, size - 1, &info); },
       VARK_ERROR_NO_HEADER},
      {"walk: offset SIZE_MAX", [&](caller_memory&) { return vark_walk(block.data(), size, SIZE_MAX, &info); },
       VARK_ERROR_NO_HEADER},
      {"walk: offset SIZE_MAX - 1 (offset + 2 wraps)",
       [&](caller_memory&) { return vark_walk(block.data(), size, SIZE_MAX - 1, &info); }, VARK_ERROR_NO_HEADER},
      {"walk: data NULL, size SIZE_MAX", [&](caller_memory&) { return vark_walk(nullptr, SIZE_MAX, 0, &info); },
       VARK_ERROR_NULL_POINTER},
      {"walk: cut one byte short", [&](caller_memory&) { return vark_walk(block.data(), size - 1, 0, &info); },
       VARK_ERROR_CUT_SHORT},
      {"decode: out NULL with a capacity",
       [&](caller_memory&) { return vark_decode(block.data(), size, 0, nullptr, 64, &decoded, &packed); },
       VARK_ERROR_NULL_POINTER},
      {"decode: data NULL with a size",
       [&](caller_memory& m) { return vark_decode(nullptr, size, 0, m.out.data(), m.out.size(), &decoded, &packed); },
       VARK_ERROR_NULL_POINTER},
      {"decode: out NULL, capacity 0 (learns the sizes)",
       [&](caller_memory&) { return vark_decode(block.data(), size, 0, nullptr, 0, &decoded, &packed); },
       VARK_ERROR_OUTPUT_TOO_SMALL},
      {"decode: capacity 0 with a buffer",
       [&](caller_memory& m) { return vark_decode(block.data(), size, 0, m.out.data(), 0, &decoded, &packed); },
       VARK_ERROR_OUTPUT_TOO_SMALL},
      {"decode: capacity one short",
       [&](caller_memory& m) {
         // 35 bytes would hold nearly the whole output, yet run_table wants the buffer untouched.
         // The decoder therefore has to know the full size before it stores the first byte.
         return vark_decode(block.data(), size, 0, m.out.data(), example_decoded - 1, &decoded, &packed);
       },
       VARK_ERROR_OUTPUT_TOO_SMALL},
      {"decode: offset at the end",
       [&](caller_memory& m) { return vark_decode(block.data(), size, size, m.out.data(), 64, &decoded, &packed); },
       VARK_ERROR_NO_HEADER},
      {"decode: offset SIZE_MAX - 1",
       [&](caller_memory& m) { return vark_decode(block.data(), size, SIZE_MAX - 1, m.out.data(), 64, nullptr, nullptr); },
       VARK_ERROR_NO_HEADER},
      {"decode: cut short, sizes NULL",
       [&](caller_memory& m) { return vark_decode(block.data(), size - 1, 0, m.out.data(), 64, nullptr, nullptr); },
       VARK_ERROR_CUT_SHORT},
      {"decode_traced: out NULL with a capacity",
       [&](caller_memory&) {
         // A capacity of 1 is enough to make the NULL buffer an error; with 0 it would be a
         // question about the size.
         return vark_decode_traced(block.data(), size, 0, nullptr, 1, nullptr, nullptr, nullptr, nullptr);
       },
       VARK_ERROR_NULL_POINTER},
      {"decode_traced: capacity one short",
       [&](caller_memory& m) {
         // The callback fails the test if it is called at all: the check of the capacity has to
         // come before the first line of the trace, not only before the first byte of output.
         return vark_decode_traced(block.data(), size, 0, m.out.data(), example_decoded - 1, nullptr, nullptr,
                                   [](void*, const char*, size_t) { ADD_FAILURE() << "traced a refusal"; }, nullptr);
       },
       VARK_ERROR_OUTPUT_TOO_SMALL},
  });
  // The sizes are the documented ones, learnt without a buffer.
  decoded = packed = 0;
  // Both sizes were set back to 0 first, because rows of the table share these variables and may
  // have left the right answers in them.
  EXPECT_EQ(vark_decode(block.data(), size, 0, nullptr, 0, &decoded, &packed), VARK_ERROR_OUTPUT_TOO_SMALL);
  EXPECT_EQ(decoded, example_decoded);
  // The packed size counts the 2-byte header, so it equals the whole 17-byte fixture.
  EXPECT_EQ(packed, size);
  // The largest capacity writes the decoded bytes and nothing past them.
  caller_memory memory;
  // A capacity of SIZE_MAX added to the buffer's address would wrap, so an end pointer computed
  // that way would refuse or overrun. The real buffer holds 4096 bytes, and just 36 may be
  // written.
  EXPECT_EQ(vark_decode(block.data(), size, 0, memory.out.data(), SIZE_MAX, &decoded, nullptr), VARK_OK);
  EXPECT_TRUE(std::all_of(memory.out.begin() + example_decoded, memory.out.end(),
                          [](std::uint8_t b) { return b == guard; }));
  // Filled with guard bytes so that the 0 expected below can come only from the call.
  std::memset(&info, guard, sizeof info);
  EXPECT_EQ(vark_walk(block.data(), size, SIZE_MAX - 1, &info), VARK_ERROR_NO_HEADER);
  EXPECT_EQ(info.packed_size, 0u);  // all zeros on that error
}

TEST(CApiMisuse, Compress) {
  const bytes text = vark_test::text_bytes(500, 7);
  std::size_t needed = 0;
  // The size is asked of the library and not written as a number, so the rows below still hold if
  // the compressor packs better or worse. ASSERT, since those rows compute needed - 1.
  ASSERT_EQ(vark_compress(text.data(), text.size(), nullptr, 0, &needed), VARK_ERROR_OUTPUT_TOO_SMALL);
  // 3 is what an empty block takes. Above that, needed - 1 is also sure to differ from the row
  // with capacity 0.
  ASSERT_GT(needed, 3u);
  std::size_t block_size = 0;
  // One byte over the limit, and real memory, so that this row tests the limit alone and not an
  // invented length.
  const bytes large(VARK_MAX_DECODED_SIZE + 1, 'x');
  // For SIZE_MAX the pointer leads to a short text only, so the row can pass only if the length is
  // judged before any byte is read. The empty block takes 3 bytes, as block_builder shows: a token
  // count of 0 in two bytes, then one codebyte of 0. Its row passes NULL data with size 0, which
  // is a valid empty input, so the complaint is about the capacity of 2.
  run_table({
      {"block_size NULL", [&](caller_memory& m) { return vark_compress(text.data(), text.size(), m.out.data(), 4096, nullptr); },
       VARK_ERROR_NULL_POINTER},
      {"data NULL with a size", [&](caller_memory& m) { return vark_compress(nullptr, 3, m.out.data(), 4096, &block_size); },
       VARK_ERROR_NULL_POINTER},
      {"out NULL with a capacity", [&](caller_memory&) { return vark_compress(text.data(), text.size(), nullptr, 10, &block_size); },
       VARK_ERROR_NULL_POINTER},
      {"capacity 0", [&](caller_memory& m) { return vark_compress(text.data(), text.size(), m.out.data(), 0, &block_size); },
       VARK_ERROR_OUTPUT_TOO_SMALL},
      {"capacity one short",
       [&](caller_memory& m) { return vark_compress(text.data(), text.size(), m.out.data(), needed - 1, &block_size); },
       VARK_ERROR_OUTPUT_TOO_SMALL},
      {"empty input, capacity 2 (the empty block takes 3)",
       [&](caller_memory& m) { return vark_compress(nullptr, 0, m.out.data(), 2, &block_size); },
       VARK_ERROR_OUTPUT_TOO_SMALL},
      {"65,536 bytes", [&](caller_memory& m) { return vark_compress(large.data(), large.size(), m.out.data(), 4096, &block_size); },
       VARK_ERROR_INPUT_TOO_LARGE},
      {"size SIZE_MAX (refused before a byte is read)",
       [&](caller_memory& m) { return vark_compress(text.data(), SIZE_MAX, m.out.data(), 4096, &block_size); },
       VARK_ERROR_INPUT_TOO_LARGE},
      {"size SIZE_MAX, capacity SIZE_MAX",
       [&](caller_memory& m) { return vark_compress(text.data(), SIZE_MAX, m.out.data(), SIZE_MAX, &block_size); },
       VARK_ERROR_INPUT_TOO_LARGE},
  });
  // The size needed is told on a small buffer, and 0 on other refusals.
  EXPECT_EQ(vark_compress(text.data(), text.size(), nullptr, 0, &block_size), VARK_ERROR_OUTPUT_TOO_SMALL);
  // Asking twice must give the same number, or a caller who allocates after the first call could
  // still be short in the second.
  EXPECT_EQ(block_size, needed);
  EXPECT_EQ(vark_compress(text.data(), SIZE_MAX, nullptr, 0, &block_size), VARK_ERROR_INPUT_TOO_LARGE);
  // The call before left `needed` in block_size, so the 0 shows that this refusal clears it.
  EXPECT_EQ(block_size, 0u);
  // The bound never wraps round to a small number.
  EXPECT_EQ(vark_compress_bound(0), 3u);
  // The function and the macro have to agree at the largest input the compressor takes, as callers
  // may size static arrays with one and heap buffers with the other.
  EXPECT_EQ(vark_compress_bound(65535), std::size_t{VARK_COMPRESS_BOUND(65535)});
  // Where the true bound does not fit in size_t, the answer sticks at SIZE_MAX, a size no
  // allocation can satisfy.
  EXPECT_EQ(vark_compress_bound(SIZE_MAX), SIZE_MAX);
  // A block of literals spends one codebyte for each 8 bytes, so n bytes need n + n / 8 and 3
  // more. For this n the first two add up to exactly SIZE_MAX, and the 3 would wrap the sum round
  // to 2.
  EXPECT_EQ(vark_compress_bound(SIZE_MAX - SIZE_MAX / 9), SIZE_MAX);
}

// Serves the row that is refused before a block could be reported. It leaves `found` alone, so it
// has no part in the count.
int take_all(void*, const vark_found_block*) { return 0; }

TEST(CApiMisuse, Scan) {
  bytes image = vark_test::random_bytes(300, 8);
  const bytes text = vark_test::text_bytes(400, 9);
  // Sized by the bound, so the compression below cannot fail for lack of room.
  bytes block(vark_compress_bound(text.size()));
  std::size_t block_size = 0;
  ASSERT_EQ(vark_compress(text.data(), text.size(), block.data(), block.size(), &block_size), VARK_OK);
  // Cut to the true length before the insertion; otherwise the unused zeros of the buffer would
  // end up in the image behind the block.
  block.resize(block_size);
  // Bytes that are not part of the block stand on both sides of it, so the scan has to find its
  // start and not just try offset 0.
  image.insert(image.begin() + 100, block.begin(), block.end());
  // Starts from the library's defaults, so the fields that are not set here stay valid and a row
  // tests its range or its rules and nothing else.
  auto options_with = [](std::uint64_t from, std::uint64_t to, std::uint32_t rules) {
    vark_scan_options options;
    vark_scan_defaults(&options);
    options.from = from;
    options.to = to;
    options.rules = rules;
    return options;
  };
  // An end beyond the image is accepted; with the start at the image's size there is simply
  // nothing to scan. The next two, a start far past the end and an end before the start, are empty
  // ranges as well, not errors.
  const vark_scan_options past_end = options_with(image.size(), UINT64_MAX, 0);
  const vark_scan_options largest = options_with(UINT64_MAX, UINT64_MAX, 0);
  const vark_scan_options backwards = options_with(200, 100, 0);
  // 0x20 is a bit outside the known rules, and the whole range is given, so the status can only be
  // about the rules.
  const vark_scan_options unknown_rule = options_with(0, UINT64_MAX, 0x20);
  // A total over all rows below. A row with an empty range, or the refused rule, that still
  // reported a block would push it above 1.
  int found = 0;
  // The comma adds one through the context pointer, then returns 0. The lambda captures nothing
  // because only then does it convert to the plain function pointer the C API takes.
  auto count = [](void* context, const vark_found_block*) { return ++*static_cast<int*>(context), 0; };
  run_table({
      {"data NULL with a size", [&](caller_memory&) { return vark_scan(nullptr, 10, nullptr, take_all, nullptr); },
       VARK_ERROR_NULL_POINTER},
      {"found NULL", [&](caller_memory&) { return vark_scan(image.data(), image.size(), nullptr, nullptr, nullptr); },
       VARK_ERROR_NULL_POINTER},
      {"data NULL, size 0", [&](caller_memory&) { return vark_scan(nullptr, 0, nullptr, count, &found); }, VARK_OK},
      {"options NULL: the defaults", [&](caller_memory&) { return vark_scan(image.data(), image.size(), nullptr, count, &found); },
       VARK_OK},
      {"from at the end", [&](caller_memory&) { return vark_scan(image.data(), image.size(), &past_end, count, &found); },
       VARK_OK},
      {"from and to UINT64_MAX", [&](caller_memory&) { return vark_scan(image.data(), image.size(), &largest, count, &found); },
       VARK_OK},
      {"to before from", [&](caller_memory&) { return vark_scan(image.data(), image.size(), &backwards, count, &found); },
       VARK_OK},
      {"a rule that is no evidence bit",
       [&](caller_memory&) { return vark_scan(image.data(), image.size(), &unknown_rule, count, &found); },
       VARK_ERROR_BAD_ARGUMENT},
  });
  EXPECT_EQ(found, 1);  // only the defaults' scan of the whole image found it
  vark_scan_defaults(nullptr);  // does nothing
}

TEST(CApiMisuse, AddressesAndMaps) {
  std::uint32_t value = 0;
  std::uint64_t offset = 0;
  vark_mapping mapping = VARK_LOROM;
  // 0x8200 is a 0x200-byte copier header and 0x8000 bytes of ROM. The last valid file offset is
  // therefore 0x81FF, and 0x8200 is the first one past the end.
  vark_layout layout{VARK_LOROM, 512, 0x8200};
  // One below the valid 512, with all else as in `layout`, so the copier size is the only cause
  // for a refusal.
  const vark_layout bad_copier{VARK_LOROM, 511, 0x8200};
  // The mapping is the only bad field: a copier size of 0 is valid. The cast is needed to put a
  // number that is not listed into the enum.
  const vark_layout bad_map{static_cast<vark_mapping>(4), 0, 0x8000};
  // With no bytes at all, even the first ROM byte, which HiROM shows at $C0:0000, lies past the
  // end.
  const vark_layout empty_image{VARK_HIROM, 0, 0};
  vark_address_kind kind = VARK_FILE_OFFSET;
  // Eight characters, the length that the rows with a NULL output pass.
  const char* text = "$C0:8000";
  // Some numbers traced: 0xFF7E0000 loses its top byte and is $7E:0000, in WRAM. LoROM shows 128
  // banks of 0x8000 bytes, so ROM offset 0x400000 is the first out of reach. $81:8000 is ROM
  // offset 0x8000, file offset 0x8200 with the copier header, which is just the file's size.
  // Offset 511 is the header's last byte. Keep the parse of "1Fzz" as the last row: the check
  // after the table reads the value it leaves.
  run_table({
      {"snes_to_rom: out NULL", [&](caller_memory&) { return vark_snes_to_rom(0x808000, VARK_LOROM, nullptr); },
       VARK_ERROR_NULL_POINTER},
      {"snes_to_rom: mapping 4", [&](caller_memory&) { return vark_snes_to_rom(0x808000, static_cast<vark_mapping>(4), &value); },
       VARK_ERROR_BAD_ARGUMENT},
      {"snes_to_rom: mapping MAX_ENUM", [&](caller_memory&) { return vark_snes_to_rom(0x808000, VARK_MAPPING_MAX_ENUM, &value); },
       VARK_ERROR_BAD_ARGUMENT},
      {"snes_to_rom: bits over 24 ignored, WRAM",
       [&](caller_memory&) { return vark_snes_to_rom(0xFF7E0000u, VARK_LOROM, &value); }, VARK_ERROR_IN_WRAM},
      {"rom_to_snes: out NULL", [&](caller_memory&) { return vark_rom_to_snes(0, VARK_HIROM, nullptr); },
       VARK_ERROR_NULL_POINTER},
      {"rom_to_snes: offset UINT64_MAX", [&](caller_memory&) { return vark_rom_to_snes(UINT64_MAX, VARK_EXHIROM, &value); },
       VARK_ERROR_BEYOND_MAP},
      {"rom_to_snes: offset at the map's reach", [&](caller_memory&) { return vark_rom_to_snes(0x400000, VARK_LOROM, &value); },
       VARK_ERROR_BEYOND_MAP},
      {"rom_to_snes: mapping MAX_ENUM", [&](caller_memory&) { return vark_rom_to_snes(0, VARK_MAPPING_MAX_ENUM, &value); },
       VARK_ERROR_BAD_ARGUMENT},
      {"snes_to_file: layout NULL", [&](caller_memory&) { return vark_snes_to_file(0x808000, nullptr, &offset); },
       VARK_ERROR_NULL_POINTER},
      {"snes_to_file: out NULL", [&](caller_memory&) { return vark_snes_to_file(0x808000, &layout, nullptr); },
       VARK_ERROR_NULL_POINTER},
      {"snes_to_file: copier size 511", [&](caller_memory&) { return vark_snes_to_file(0x808000, &bad_copier, &offset); },
       VARK_ERROR_BAD_ARGUMENT},
      {"snes_to_file: unknown mapping", [&](caller_memory&) { return vark_snes_to_file(0x808000, &bad_map, &offset); },
       VARK_ERROR_BAD_ARGUMENT},
      {"snes_to_file: the byte at file_size", [&](caller_memory&) { return vark_snes_to_file(0x818000, &layout, &offset); },
       VARK_ERROR_PAST_END},
      {"snes_to_file: an empty image", [&](caller_memory&) { return vark_snes_to_file(0xC00000, &empty_image, &offset); },
       VARK_ERROR_PAST_END},
      {"file_to_snes: layout NULL", [&](caller_memory&) { return vark_file_to_snes(0x200, nullptr, &value); },
       VARK_ERROR_NULL_POINTER},
      {"file_to_snes: out NULL", [&](caller_memory&) { return vark_file_to_snes(0x200, &layout, nullptr); },
       VARK_ERROR_NULL_POINTER},
      {"file_to_snes: offset 0 in the copier header", [&](caller_memory&) { return vark_file_to_snes(0, &layout, &value); },
       VARK_ERROR_IN_COPIER_HEADER},
      {"file_to_snes: the copier header's last byte", [&](caller_memory&) { return vark_file_to_snes(511, &layout, &value); },
       VARK_ERROR_IN_COPIER_HEADER},
      {"file_to_snes: offset at file_size", [&](caller_memory&) { return vark_file_to_snes(0x8200, &layout, &value); },
       VARK_ERROR_PAST_END},
      {"file_to_snes: offset UINT64_MAX", [&](caller_memory&) { return vark_file_to_snes(UINT64_MAX, &layout, &value); },
       VARK_ERROR_PAST_END},
      {"file_to_snes: copier size 511", [&](caller_memory&) { return vark_file_to_snes(0x200, &bad_copier, &value); },
       VARK_ERROR_BAD_ARGUMENT},
      {"detect_mapping: mapping NULL", [&](caller_memory& m) { return vark_detect_mapping(m.out.data(), 64, nullptr, nullptr); },
       VARK_ERROR_NULL_POINTER},
      {"detect_mapping: rom NULL with a size", [&](caller_memory&) { return vark_detect_mapping(nullptr, 100, &mapping, nullptr); },
       VARK_ERROR_NULL_POINTER},
      {"detect_mapping: rom NULL, size SIZE_MAX",
       [&](caller_memory&) { return vark_detect_mapping(nullptr, SIZE_MAX, &mapping, nullptr); }, VARK_ERROR_NULL_POINTER},
      {"detect_mapping: empty", [&](caller_memory&) { return vark_detect_mapping(nullptr, 0, &mapping, nullptr); },
       VARK_ERROR_NO_MAPPING},
      {"detect_layout: layout NULL", [&](caller_memory& m) { return vark_detect_layout(m.out.data(), 64, nullptr, nullptr); },
       VARK_ERROR_NULL_POINTER},
      {"detect_layout: image NULL with a size", [&](caller_memory&) { return vark_detect_layout(nullptr, 1536, &layout, nullptr); },
       VARK_ERROR_NULL_POINTER},
      {"parse_address: text NULL with a length", [&](caller_memory&) { return vark_parse_address(nullptr, 3, &kind, &value); },
       VARK_ERROR_NULL_POINTER},
      {"parse_address: text NULL, length SIZE_MAX",
       [&](caller_memory&) { return vark_parse_address(nullptr, SIZE_MAX, &kind, &value); }, VARK_ERROR_NULL_POINTER},
      {"parse_address: kind NULL", [&](caller_memory&) { return vark_parse_address(text, 8, nullptr, &value); },
       VARK_ERROR_NULL_POINTER},
      {"parse_address: value NULL", [&](caller_memory&) { return vark_parse_address(text, 8, &kind, nullptr); },
       VARK_ERROR_NULL_POINTER},
      {"parse_address: text NULL, length 0", [&](caller_memory&) { return vark_parse_address(nullptr, 0, &kind, &value); },
       VARK_ERROR_NOT_AN_ADDRESS},
      {"parse_address: only the length is read", [&](caller_memory&) { return vark_parse_address("1Fzz", 2, &kind, &value); },
       VARK_OK, true},
  });
  // Two characters were allowed, so "1F" was read as hexadecimal and the "zz" behind it neither
  // changed the value nor caused a refusal.
  EXPECT_EQ(value, 0x1Fu);
  // Outputs untouched on a refusal; the layout's sizes on NO_MAPPING.
  value = 0x1234;
  // The same call as in the table, repeated because run_table watches only the guard buffers and
  // not `value`.
  EXPECT_EQ(vark_file_to_snes(0x8200, &layout, &value), VARK_ERROR_PAST_END);
  EXPECT_EQ(value, 0x1234u);
  // 1536 is 1024 + 512, and the odd 512 bytes count as a copier header. All zeros give no sign of
  // a mapping, so the call fails after the sizes are worked out.
  const bytes zeros(1536, 0);
  // A recognisable value set beforehand, to show that a failed detection leaves the score alone.
  int score = -7;
  EXPECT_EQ(vark_detect_layout(zeros.data(), zeros.size(), &layout, &score), VARK_ERROR_NO_MAPPING);
  EXPECT_EQ(layout.copier_size, 512u);
  // `layout` held 0x8200 until now, so 1536 shows that the size is filled in although the status
  // is an error.
  EXPECT_EQ(layout.file_size, 1536u);
  EXPECT_EQ(layout.mapping, VARK_LOROM);
  EXPECT_EQ(score, -7);
}

TEST(CApiMisuse, Insert) {
  vark_test::rom_builder rom(0x8000);
  // Puts a real block at 0x1000 for the insertions to replace, a run of 0x800 bytes of 0xFF at
  // 0x4000, and an internal header from which the mapping can be detected.
  rom.put(0x1000, example()).put(0x4000, bytes(0x800, 0xFF)).header(vark_test::rom_header{});
  const bytes image = rom.rom();
  const std::string hello = "HELLO";
  // Points into `hello`, which has to live as long as the rows that use it.
  const auto* data = reinterpret_cast<const std::uint8_t*>(hello.data());
  vark_insert_options defaults;
  vark_insert_defaults(&defaults, image.data(), image.size());
  // Each later row changes one thing in these defaults. If the mapping were not found here, rows
  // could fail for that reason and not for their own.
  ASSERT_EQ(defaults.has_mapping, 1);
  std::size_t report_size = 0;
  // Makes one insertion with its own output buffer, as large as the image, since vark_insert is
  // told no capacity for it. A capacity of 0 is turned into a NULL report, the form that only asks
  // for the length.
  auto insert = [&](const vark_insert_options& options, std::size_t offset, caller_memory& m,
                    std::size_t capacity) {
    bytes out(image.size(), guard);
    const vark_status status = vark_insert(image.data(), image.size(), offset, data, hello.size(), &options,
                                           out.data(), capacity ? m.text : nullptr, capacity, &report_size);
    // run_table looks at m.out, which is not the buffer used here, so the rule that nothing is
    // written without success has to be checked on the spot.
    EXPECT_TRUE(status == VARK_OK || std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == guard; }));
    return status;
  };
  // Gives a changed copy and leaves `defaults` as they are, so rows do not depend on each other
  // and each can have a single fault.
  auto with = [&](const std::function<void(vark_insert_options&)>& change) {
    vark_insert_options options = defaults;
    change(options);
    return options;
  };
  // The options hold addresses, not values, for the pointers and their kinds, so these have to be
  // variables that outlive the calls.
  const std::uint32_t pointer = 0x10;
  const int bad_kind = 4, too_low_kind = -2;
  std::size_t needed = 0;
  {
    caller_memory m;
    // The insertion itself would work, but a report that does not fit is an error of its own: the
    // new image is held back and only the length is told.
    ASSERT_EQ(insert(defaults, 0x1000, m, 0), VARK_ERROR_OUTPUT_TOO_SMALL);
    needed = report_size;
    // Has to be above 0 because a row below passes `needed` as a capacity, and `insert` would turn
    // 0 into a NULL report.
    ASSERT_GT(needed, 0u);
  }
  // NULL with a count or size above 0 is an error for each optional list. An offset of SIZE_MAX
  // depends on the platform: with a 64-bit size_t it is over 32 bits and a bad argument, with a
  // 32-bit one it fits and is refused in words like other offsets outside the image. The length
  // told leaves out the NUL, so a capacity of `needed` is one short and needed + 1 is exactly
  // enough.
  run_table({
      {"options NULL",
       [&](caller_memory& m) {
         // This row and the next five call the API directly, because `insert` fixes the argument
         // they spoil. The 5 is the length of "HELLO". m.out is smaller than the image, so these
         // rows rely on the refusal coming before any output.
         return vark_insert(image.data(), image.size(), 0x1000, data, 5, nullptr, m.out.data(), m.text, 512, &report_size);
       },
       VARK_ERROR_NULL_POINTER},
      {"out NULL",
       [&](caller_memory& m) {
         return vark_insert(image.data(), image.size(), 0x1000, data, 5, &defaults, nullptr, m.text, 512, &report_size);
       },
       VARK_ERROR_NULL_POINTER},
      {"report_size NULL",
       [&](caller_memory& m) {
         // There is nowhere to put the length of the report, so the call is refused even though
         // the report buffer itself is large enough.
         return vark_insert(image.data(), image.size(), 0x1000, data, 5, &defaults, m.out.data(), m.text, 512, nullptr);
       },
       VARK_ERROR_NULL_POINTER},
      {"report NULL with a capacity",
       [&](caller_memory& m) {
         // The NULL report is an error because of the 512; with a capacity of 0 the same NULL is
         // allowed.
         return vark_insert(image.data(), image.size(), 0x1000, data, 5, &defaults, m.out.data(), nullptr, 512, &report_size);
       },
       VARK_ERROR_NULL_POINTER},
      {"image NULL with a size",
       [&](caller_memory& m) {
         return vark_insert(nullptr, image.size(), 0x1000, data, 5, &defaults, m.out.data(), m.text, 512, &report_size);
       },
       VARK_ERROR_NULL_POINTER},
      {"data NULL with a size",
       [&](caller_memory& m) {
         return vark_insert(image.data(), image.size(), 0x1000, nullptr, 5, &defaults, m.out.data(), m.text, 512, &report_size);
       },
       VARK_ERROR_NULL_POINTER},
      {"repoint NULL with a count",
       [&](caller_memory& m) { return insert(with([](auto& o) { o.repoint_count = 1; }), 0x1000, m, 512); },
       VARK_ERROR_NULL_POINTER},
      {"overwrite NULL with a count",
       [&](caller_memory& m) { return insert(with([](auto& o) { o.overwrite_count = 2; }), 0x1000, m, 512); },
       VARK_ERROR_NULL_POINTER},
      {"expect NULL with a size",
       [&](caller_memory& m) { return insert(with([](auto& o) { o.expect_size = 3; }), 0x1000, m, 512); },
       VARK_ERROR_NULL_POINTER},
      {"pad 256", [&](caller_memory& m) { return insert(with([](auto& o) { o.pad = 256; }), 0x1000, m, 512); },
       VARK_ERROR_BAD_ARGUMENT},
      {"pad INT_MAX", [&](caller_memory& m) { return insert(with([](auto& o) { o.pad = INT_MAX; }), 0x1000, m, 512); },
       VARK_ERROR_BAD_ARGUMENT},
      {"to past 32 bits",
       [&](caller_memory& m) { return insert(with([](auto& o) { o.to = INT64_C(0x100000000); }), 0x1000, m, 512); },
       VARK_ERROR_BAD_ARGUMENT},
      {"copier size 1", [&](caller_memory& m) { return insert(with([](auto& o) { o.layout.copier_size = 1; }), 0x1000, m, 512); },
       VARK_ERROR_BAD_ARGUMENT},
      {"an unknown mapping",
       [&](caller_memory& m) { return insert(with([](auto& o) { o.layout.mapping = VARK_MAPPING_MAX_ENUM; }), 0x1000, m, 512); },
       VARK_ERROR_BAD_ARGUMENT},
      {"a pointer kind of 4",
       [&](caller_memory& m) {
         // Pointer, kind and count are set together, so the list is complete and only the number
         // of the kind is wrong.
         return insert(with([&](auto& o) { o.repoint = &pointer, o.repoint_kinds = &bad_kind, o.repoint_count = 1; }),
                       0x1000, m, 512);
       },
       VARK_ERROR_BAD_ARGUMENT},
      {"a pointer kind of -2",
       [&](caller_memory& m) {
         // Tests the lower side; a check for too large a kind alone would let a negative one
         // through.
         return insert(with([&](auto& o) { o.repoint = &pointer, o.repoint_kinds = &too_low_kind, o.repoint_count = 1; }),
                       0x1000, m, 512);
       },
       VARK_ERROR_BAD_ARGUMENT},
      {"offset SIZE_MAX", [&](caller_memory& m) { return insert(defaults, SIZE_MAX, m, 512); },
       sizeof(std::size_t) > 4 ? VARK_ERROR_BAD_ARGUMENT : VARK_ERROR_REFUSED, true},
      {"offset at the end: refused in words", [&](caller_memory& m) { return insert(defaults, image.size(), m, 512); },
       VARK_ERROR_REFUSED, true},
      {"offset at the last byte: refused in words", [&](caller_memory& m) { return insert(defaults, image.size() - 1, m, 512); },
       VARK_ERROR_REFUSED, true},
      {"report capacity 0", [&](caller_memory& m) { return insert(defaults, 0x1000, m, 0); }, VARK_ERROR_OUTPUT_TOO_SMALL},
      {"report capacity without room for the NUL", [&](caller_memory& m) { return insert(defaults, 0x1000, m, needed); },
       VARK_ERROR_OUTPUT_TOO_SMALL},
      {"report capacity exactly enough", [&](caller_memory& m) { return insert(defaults, 0x1000, m, needed + 1); }, VARK_OK,
       true},
  });
  caller_memory m;
  // An offset at the end is a well-formed argument, so the answer is an explanation in the report
  // and not VARK_ERROR_BAD_ARGUMENT.
  ASSERT_EQ(insert(defaults, image.size(), m, sizeof m.text), VARK_ERROR_REFUSED);
  // Shows two things at once: the text ends in a NUL, and report_size counts the characters before
  // it.
  EXPECT_EQ(std::strlen(m.text), report_size);
}

TEST(CApiMisuse, Tables) {
  const std::string good = "/00\n41=A\n42=B\n61=A\n";  // 61 repeats a value: a warning
  // The same byte given two meanings cannot be decoded, so this table is refused, unlike `good`,
  // where two bytes share one meaning.
  const std::string bad = "41=A\n41=B\n";
  vark_table* table = nullptr;
  std::size_t size = 0;
  // Succeeds without room for a message although the table has a warning: warnings do not stop a
  // parse and are fetched by a call of their own.
  ASSERT_EQ(vark_table_parse(good.data(), good.size(), &table, nullptr, 0, &size), VARK_OK);
  std::size_t refusal = 0;
  vark_table* refused = nullptr;
  // The table is refused, but the words do not fit in a capacity of 0, so the status speaks of the
  // room. The length learnt here sets the capacities of two rows below.
  ASSERT_EQ(vark_table_parse(bad.data(), bad.size(), &refused, nullptr, 0, &refusal), VARK_ERROR_OUTPUT_TOO_SMALL);
  ASSERT_GT(refusal, 0u);
  std::size_t warnings = 0;
  // Asks for the length of the warnings; the table row then offers exactly that many bytes, one
  // too few because of the NUL.
  ASSERT_EQ(vark_table_warnings(table, nullptr, 0, &warnings), VARK_ERROR_OUTPUT_TOO_SMALL);
  ASSERT_GT(warnings, 0u);
  // The three bytes that "AB<end>" stands for under `good`: 41 is A, 42 is B and 00 ends the text.
  const bytes script = {0x41, 0x42, 0x00};
  std::size_t decoded = 0;
  // Same way of asking for a length: `decoded` leaves out the NUL, so it serves as a capacity one
  // short below.
  ASSERT_EQ(vark_table_decode(table, script.data(), script.size(), nullptr, 0, &decoded), VARK_ERROR_OUTPUT_TOO_SMALL);
  const std::string text = "AB<end>";
  vark_encoding result;
  std::size_t message = 0;
  // All parse rows are refused, so no row creates a second table that would have to be freed. The
  // same bad table shows the step at the NUL: with `refusal` bytes the status is OUTPUT_TOO_SMALL,
  // with one more it is REFUSED and the message is written, which is why that row sets the last
  // field.
  run_table({
      {"parse: table NULL", [&](caller_memory& m) { return vark_table_parse(good.data(), good.size(), nullptr, m.text, 512, &size); },
       VARK_ERROR_NULL_POINTER},
      {"parse: message_size NULL",
       [&](caller_memory& m) { return vark_table_parse(good.data(), good.size(), &refused, m.text, 512, nullptr); },
       VARK_ERROR_NULL_POINTER},
      {"parse: text NULL with a length", [&](caller_memory& m) { return vark_table_parse(nullptr, 5, &refused, m.text, 512, &size); },
       VARK_ERROR_NULL_POINTER},
      {"parse: text NULL, length SIZE_MAX",
       [&](caller_memory& m) { return vark_table_parse(nullptr, SIZE_MAX, &refused, m.text, 512, &size); },
       VARK_ERROR_NULL_POINTER},
      {"parse: message NULL with a capacity",
       [&](caller_memory&) { return vark_table_parse(bad.data(), bad.size(), &refused, nullptr, 512, &size); },
       VARK_ERROR_NULL_POINTER},
      {"parse: refused, capacity 0", [&](caller_memory&) { return vark_table_parse(bad.data(), bad.size(), &refused, nullptr, 0, &size); },
       VARK_ERROR_OUTPUT_TOO_SMALL},
      {"parse: refused, no room for the NUL",
       [&](caller_memory& m) { return vark_table_parse(bad.data(), bad.size(), &refused, m.text, refusal, &size); },
       VARK_ERROR_OUTPUT_TOO_SMALL},
      {"parse: refused, room for the NUL",
       [&](caller_memory& m) { return vark_table_parse(bad.data(), bad.size(), &refused, m.text, refusal + 1, &size); },
       VARK_ERROR_REFUSED, true},
      {"warnings: table NULL", [&](caller_memory& m) { return vark_table_warnings(nullptr, m.text, 512, &size); },
       VARK_ERROR_NULL_POINTER},
      {"warnings: text_size NULL", [&](caller_memory& m) { return vark_table_warnings(table, m.text, 512, nullptr); },
       VARK_ERROR_NULL_POINTER},
      {"warnings: text NULL with a capacity", [&](caller_memory&) { return vark_table_warnings(table, nullptr, 5, &size); },
       VARK_ERROR_NULL_POINTER},
      {"warnings: no room for the NUL", [&](caller_memory& m) { return vark_table_warnings(table, m.text, warnings, &size); },
       VARK_ERROR_OUTPUT_TOO_SMALL},
      {"decode: table NULL",
       [&](caller_memory& m) { return vark_table_decode(nullptr, script.data(), script.size(), m.text, 512, &size); },
       VARK_ERROR_NULL_POINTER},
      {"decode: data NULL with a size", [&](caller_memory& m) { return vark_table_decode(table, nullptr, 3, m.text, 512, &size); },
       VARK_ERROR_NULL_POINTER},
      {"decode: data NULL, size SIZE_MAX",
       [&](caller_memory& m) { return vark_table_decode(table, nullptr, SIZE_MAX, m.text, 512, &size); },
       VARK_ERROR_NULL_POINTER},
      {"decode: text NULL with a capacity",
       [&](caller_memory&) { return vark_table_decode(table, script.data(), script.size(), nullptr, 3, &size); },
       VARK_ERROR_NULL_POINTER},
      {"decode: text_size NULL",
       [&](caller_memory& m) { return vark_table_decode(table, script.data(), script.size(), m.text, 512, nullptr); },
       VARK_ERROR_NULL_POINTER},
      {"decode: no room for the NUL",
       [&](caller_memory& m) { return vark_table_decode(table, script.data(), script.size(), m.text, decoded, &size); },
       VARK_ERROR_OUTPUT_TOO_SMALL},
      {"encode: table NULL",
       [&](caller_memory& m) {
         // From here on each encode row passes two buffers, 64 bytes for the encoded data and 512
         // for the message, and spoils one argument. Both must be left untouched.
         return vark_table_encode(nullptr, text.data(), text.size(), VARK_ENCODE_SHORTEST, m.out.data(), 64, &result,
                                  m.text, 512, &message);
       },
       VARK_ERROR_NULL_POINTER},
      {"encode: result NULL",
       [&](caller_memory& m) {
         // Without a result there would be no place for the encoded size or for the position of an
         // error.
         return vark_table_encode(table, text.data(), text.size(), VARK_ENCODE_SHORTEST, m.out.data(), 64, nullptr,
                                  m.text, 512, &message);
       },
       VARK_ERROR_NULL_POINTER},
      {"encode: message_size NULL",
       [&](caller_memory& m) {
         return vark_table_encode(table, text.data(), text.size(), VARK_ENCODE_SHORTEST, m.out.data(), 64, &result,
                                  m.text, 512, nullptr);
       },
       VARK_ERROR_NULL_POINTER},
      {"encode: text NULL with a length",
       [&](caller_memory& m) {
         return vark_table_encode(table, nullptr, 2, VARK_ENCODE_SHORTEST, m.out.data(), 64, &result, m.text, 512,
                                  &message);
       },
       VARK_ERROR_NULL_POINTER},
      {"encode: out NULL with a capacity",
       [&](caller_memory& m) {
         // NULL with a capacity of 64 is an error; the later row with NULL and 0 asks for the size
         // and gets a different status.
         return vark_table_encode(table, text.data(), text.size(), VARK_ENCODE_SHORTEST, nullptr, 64, &result, m.text,
                                  512, &message);
       },
       VARK_ERROR_NULL_POINTER},
      {"encode: message NULL with a capacity",
       [&](caller_memory& m) {
         return vark_table_encode(table, text.data(), text.size(), VARK_ENCODE_SHORTEST, m.out.data(), 64, &result,
                                  nullptr, 512, &message);
       },
       VARK_ERROR_NULL_POINTER},
      {"encode: mode 2",
       [&](caller_memory& m) {
         // The cast makes a mode that is not listed; it has to be refused and not treated as one
         // of the known modes.
         return vark_table_encode(table, text.data(), text.size(), static_cast<vark_encode_mode>(2), m.out.data(), 64,
                                  &result, m.text, 512, &message);
       },
       VARK_ERROR_BAD_ARGUMENT},
      {"encode: mode MAX_ENUM",
       [&](caller_memory& m) {
         return vark_table_encode(table, text.data(), text.size(), VARK_ENCODE_MODE_MAX_ENUM, m.out.data(), 64,
                                  &result, m.text, 512, &message);
       },
       VARK_ERROR_BAD_ARGUMENT},
      {"encode: capacity 0, out NULL",
       [&](caller_memory& m) {
         // Room for the message does not help here: the text can be encoded, and it is the output
         // that has no space.
         return vark_table_encode(table, text.data(), text.size(), VARK_ENCODE_SHORTEST, nullptr, 0, &result, m.text,
                                  512, &message);
       },
       VARK_ERROR_OUTPUT_TOO_SMALL},
      {"encode: capacity one short",
       [&](caller_memory& m) {
         // Two bytes for an output of three. This row uses the greedy mode, so the check of the
         // capacity is tried in both modes.
         return vark_table_encode(table, text.data(), text.size(), VARK_ENCODE_GREEDY, m.out.data(), script.size() - 1,
                                  &result, m.text, 512, &message);
       },
       VARK_ERROR_OUTPUT_TOO_SMALL},
      {"encode: refused, message capacity 0",
       [&](caller_memory& m) {
         // Z is not in the table, so the text cannot be encoded, and the message about it has no
         // room. The status is the same as for a small output; the message's length tells the two
         // apart, as the checks below show.
         return vark_table_encode(table, "AZ", 2, VARK_ENCODE_SHORTEST, m.out.data(), 64, &result, nullptr, 0, &message);
       },
       VARK_ERROR_OUTPUT_TOO_SMALL},
  });
  // A refused parse leaves *table NULL; a refused encode says where.
  refused = table;
  // `refused` was made to point to the live table first, so the NULL below must come from the
  // call. The parse only overwrites the handle and does not free what it pointed to, and `table`
  // is still used afterwards.
  EXPECT_EQ(vark_table_parse(bad.data(), bad.size(), &refused, nullptr, 0, &size), VARK_ERROR_OUTPUT_TOO_SMALL);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(vark_table_encode(table, "AZ", 2, VARK_ENCODE_SHORTEST, nullptr, 0, &result, nullptr, 0, &message),
            VARK_ERROR_OUTPUT_TOO_SMALL);
  // Lines and columns count from 1: Z is the second character of the first line. The position is
  // given even though the message did not fit.
  EXPECT_EQ(result.line, 1u);
  EXPECT_EQ(result.column, 2u);
  // Above 0, so the status was about the message. After the next call it is 0, which means that
  // the text was fine and only the output was too small.
  EXPECT_GT(message, 0u);
  EXPECT_EQ(vark_table_encode(table, text.data(), text.size(), VARK_ENCODE_SHORTEST, nullptr, 0, &result, nullptr, 0,
                              &message),
            VARK_ERROR_OUTPUT_TOO_SMALL);
  // Even with no output buffer the full size of 3 bytes is told, so a caller can allocate and call
  // again.
  EXPECT_EQ(result.size, script.size());
  EXPECT_EQ(message, 0u);
  // The one table that was created, freed once; `refused` no longer refers to it.
  vark_table_free(table);
  // Has to do nothing, so that callers can free a handle that a refused parse left NULL.
  vark_table_free(nullptr);
}

// Looking up a number that is not listed has to give a fixed answer and not read outside a table
// of names.
TEST(CApiMisuse, NamesOfValuesNotListed) {
  EXPECT_STREQ(vark_status_name(VARK_STATUS_MAX_ENUM), "VARK_UNKNOWN");
  // The first number after the last tested status. A new status placed right behind
  // VARK_ERROR_REFUSED would get a name, and this line would have to move on with it.
  EXPECT_STREQ(vark_status_name(static_cast<vark_status>(VARK_ERROR_REFUSED + 1)), "VARK_UNKNOWN");
  EXPECT_STREQ(vark_status_message(VARK_STATUS_MAX_ENUM), "unknown status");
  // Mappings and contents answer with an empty string, which can be printed as it is, while
  // pointer kinds below answer with NULL, which has to be tested first.
  EXPECT_STREQ(vark_mapping_name(VARK_MAPPING_MAX_ENUM), "");
  EXPECT_STREQ(vark_content_name(VARK_CONTENT_MAX_ENUM), "");
  // -1 and 4 catch a limit that is off by one, and the two extremes catch arithmetic on the index
  // that overflows. The number is printed because the loop would not show which one failed.
  for (int kind : {-1, 4, INT_MAX, INT_MIN}) EXPECT_EQ(vark_pointer_kind_name(kind), nullptr) << kind;
}

}  // namespace
