// The character tables of the C API: the text engine's results, word for
// word, through caller-owned buffers; its refusals with their lines and
// columns; nothing written where a buffer is too small; one table shared
// by several threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "text/codec.h"
#include "text/table.h"
#include "varkestrolium.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using table_pointer = std::unique_ptr<vark_table, decltype(&vark_table_free)>;

// Letters, a DTE pair, an end token, a line break, a control code and a
// multi-byte entry; greedy writes "abcd" as ab c d, shortest as a bcd.
const std::string table_source =
    "# a test table\n01=a\n02=b\n03=c\n04=d\n10=ab\n11=bcd\n/00\n*FE\n$F0=[wait],1\nE001=é\n";

// Makes a table that must parse and hands its ownership to the returned pointer. The deleter is a
// plain function pointer, so it has to be passed in; unique_ptr does not call it for a null table.
table_pointer parsed(const std::string& source) {
  vark_table* table = nullptr;
  char message[512];
  size_t message_size = 0;
  EXPECT_EQ(vark_table_parse(source.data(), source.size(), &table, message, sizeof message,
                             &message_size),
            VARK_OK)
      << message;
  return table_pointer(table, vark_table_free);
}

// Decodes in two calls, the first to learn the size and the second to fetch the text. Even empty
// text makes the first call answer "too small", because the closing NUL needs a byte.
std::string decoded(const vark_table* table, const bytes& data) {
  size_t size = 0;
  EXPECT_EQ(vark_table_decode(table, data.data(), data.size(), nullptr, 0, &size),
            VARK_ERROR_OUTPUT_TOO_SMALL);
  // One byte more than the text, for the NUL. The filler is not zero, so a NUL found at text[size]
  // was written by the call.
  std::string text(size + 1, '\xA5');
  EXPECT_EQ(vark_table_decode(table, data.data(), data.size(), &text[0], text.size(), &size), VARK_OK);
  EXPECT_EQ(text[size], '\0');
  text.resize(size);
  return text;
}

struct encode_outcome {
  vark_status status;
  bytes data;
  vark_encoding result;
  std::string message;
};

// Encodes with ample room for data and message, so that a test sees the verdict on the text and
// not one on the buffers. Shortest is the default mode.
encode_outcome encoded(const vark_table* table, const std::string& text,
                       vark_encode_mode mode = VARK_ENCODE_SHORTEST) {
  encode_outcome outcome{VARK_OK, bytes(text.size() * 4 + 8), {}, std::string(256, '\0')};
  size_t message_size = 0;
  outcome.status = vark_table_encode(table, text.data(), text.size(), mode, outcome.data.data(),
                                     outcome.data.size(), &outcome.result, &outcome.message[0],
                                     outcome.message.size(), &message_size);
  // The vectors start at full capacity and are cut to what was reported. Unless the call
  // succeeded, the data ends up empty.
  outcome.data.resize(outcome.status == VARK_OK ? outcome.result.size : 0);
  outcome.message.resize(message_size);
  return outcome;
}

TEST(CApiTable, DecodesAndEncodesAsTheEngineDoes) {
  const table_pointer table = parsed(table_source);
  // Read entry by entry: 10 ab, 03 c, FE line break, F0 with its argument 1E, E0 01 é, 99 in no
  // entry, 00 end, 01 a, 11 bcd. Each stretch is already in its shortest form, so encoding the
  // text must give these same bytes.
  const bytes data = {0x10, 0x03, 0xFE, 0xF0, 0x1E, 0xE0, 0x01, 0x99, 0x00, 0x01, 0x11};
  const std::string text = decoded(table.get(), data);
  EXPECT_EQ(text, "abc\n[wait $1E]é<$99><end>abcd");
  const vark::text::table_file engine = vark::text::parse_table(table_source).file;
  EXPECT_EQ(text, vark::text::joined_text(vark::text::decode(engine, data.data(), data.size())));
  const encode_outcome back = encoded(table.get(), text);
  ASSERT_EQ(back.status, VARK_OK) << back.message;
  EXPECT_EQ(back.data, data);
  EXPECT_EQ(decoded(table.get(), {}), "");

  // Shortest against greedy, and what is saved.
  const encode_outcome shortest = encoded(table.get(), "abcd");
  // a + bcd takes 2 bytes, while greedy starts with ab and needs c and d after it, 3 bytes. The
  // difference is the 1 byte saved.
  EXPECT_EQ(shortest.data, (bytes{0x01, 0x11}));
  EXPECT_EQ(shortest.result.saved, 1u);
  const encode_outcome greedy = encoded(table.get(), "abcd", VARK_ENCODE_GREEDY);
  EXPECT_EQ(greedy.data, (bytes{0x10, 0x03, 0x04}));
  EXPECT_EQ(greedy.result.saved, 0u);
  // Greedy cannot write "abc" through ab, bc and a alone: nothing saved against it.
  const table_pointer pairs = parsed("10=ab\n11=bc\n01=a\n");
  // Greedy takes ab and is then stuck at c, which no entry begins with. The shortest search finds
  // a + bc, 01 11. With no greedy result to compare against, saved stays 0.
  const encode_outcome cornered = encoded(pairs.get(), "abc");
  EXPECT_EQ(cornered.data, (bytes{0x01, 0x11}));
  EXPECT_EQ(cornered.result.saved, 0u);
  EXPECT_EQ(encoded(pairs.get(), "abc", VARK_ENCODE_GREEDY).status, VARK_ERROR_REFUSED);

  // Empty text: no bytes, and out may be NULL.
  vark_encoding result{9, 9, 9, 9};
  size_t message_size = 9;
  EXPECT_EQ(vark_table_encode(table.get(), nullptr, 0, VARK_ENCODE_SHORTEST, nullptr, 0, &result,
                              nullptr, 0, &message_size),
            VARK_OK);
  EXPECT_EQ(result.size + result.saved + result.line + result.column + message_size, 0u);
}

TEST(CApiTable, RefusesATableWithTheEnginesWordsAndWarnsAsItDoes) {
  const std::string source = "41=A\n41=B\n42=\n";
  const vark::text::parsed_table engine = vark::text::parse_table(source);
  ASSERT_EQ(engine.errors.size(), 2u);
  const std::string expected = engine.errors[0] + "\n" + engine.errors[1];
  EXPECT_EQ(expected.rfind("line 2: duplicate key 41 (first on line 1)\nline 3: ", 0), 0u);
  // Starts as a pointer that is not null, its own address, so the NULL seen after the refusal was
  // set by the call.
  vark_table* table = reinterpret_cast<vark_table*>(&table);
  char message[256];
  size_t message_size = 0;
  ASSERT_EQ(vark_table_parse(source.data(), source.size(), &table, message, sizeof message,
                             &message_size),
            VARK_ERROR_REFUSED);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(message, expected);
  EXPECT_EQ(message_size, expected.size());
  // A message buffer too small: its size learnt, nothing written.
  std::fill(std::begin(message), std::end(message), '\xA5');
  // The capacity equals the text's length and so lacks the byte for the NUL. "Too small" then
  // takes the place of the refusal as the status.
  EXPECT_EQ(vark_table_parse(source.data(), source.size(), &table, message, expected.size(),
                             &message_size),
            VARK_ERROR_OUTPUT_TOO_SMALL);
  EXPECT_EQ(message_size, expected.size());
  EXPECT_EQ(message[0], '\xA5');
  EXPECT_EQ(vark_table_parse(source.data(), source.size(), &table, nullptr, 0, &message_size),
            VARK_ERROR_OUTPUT_TOO_SMALL);
  EXPECT_EQ(table, nullptr);
  // The literal is split because a hex escape takes every hex digit after it, and \0 would take
  // the 1 as an octal digit. The length is given because the text holds zero bytes.
  const std::string utf16("\xFF\xFE" "4\0" "1\0", 6);
  EXPECT_EQ(vark_table_parse(utf16.data(), utf16.size(), &table, message, sizeof message,
                             &message_size),
            VARK_ERROR_REFUSED);
  EXPECT_EQ(std::string(message).rfind("the table file is UTF-16", 0), 0u) << message;
  EXPECT_EQ(vark_table_parse(nullptr, 1, &table, message, sizeof message, &message_size),
            VARK_ERROR_NULL_POINTER);
  EXPECT_EQ(vark_table_parse("41=A", 4, nullptr, message, sizeof message, &message_size),
            VARK_ERROR_NULL_POINTER);

  // Warnings, in the engine's words; "" when there are none.
  const std::string shared = "41=A\n42=A\n";
  // Two keys with one text still decode without doubt, so the table is accepted with a warning;
  // just the way back from 'A' has two answers.
  const table_pointer warned = parsed(shared);
  size_t size = 0;
  EXPECT_EQ(vark_table_warnings(warned.get(), nullptr, 0, &size), VARK_ERROR_OUTPUT_TOO_SMALL);
  std::string warnings(size + 1, '\0');
  ASSERT_EQ(vark_table_warnings(warned.get(), &warnings[0], warnings.size(), &size), VARK_OK);
  // Compared through c_str(), since the string also holds the NUL the call wrote and would be one
  // character too long.
  EXPECT_EQ(warnings.c_str(), vark::text::parse_table(shared).warnings.at(0));
  EXPECT_EQ(warnings.rfind("line 2: the text 'A' is also written by line 1", 0), 0u) << warnings;
  const table_pointer quiet = parsed(table_source);
  // One byte is enough when there are no warnings: it takes the NUL, which replaces the 'x'.
  char none[1] = {'x'};
  EXPECT_EQ(vark_table_warnings(quiet.get(), none, 1, &size), VARK_OK);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(none[0], '\0');
  vark_table_free(nullptr);
}

TEST(CApiTable, RefusesTextWithItsLineColumnAndCharacter) {
  const table_pointer table = parsed(table_source);
  struct refusal_case {
    std::string text, message;
    std::uint64_t line, column;
  } cases[] = {
      {"ab\nax", "line 2, column 2: 'x' (U+0078) is in no entry of the table", 2, 2},
      {"éa\xC3", "line 1, column 3: the text is not UTF-8", 1, 3},
  };
  // Both modes must name the same place. Columns count characters and not bytes: é is two bytes
  // but one column, so the stray \xC3 after "éa" is in column 3.
  for (const refusal_case& c : cases) {
    for (vark_encode_mode mode : {VARK_ENCODE_SHORTEST, VARK_ENCODE_GREEDY}) {
      const encode_outcome out = encoded(table.get(), c.text, mode);
      EXPECT_EQ(out.status, VARK_ERROR_REFUSED) << c.text;
      EXPECT_EQ(out.message, c.message);
      EXPECT_EQ(out.result.line, c.line);
      EXPECT_EQ(out.result.column, c.column);
      EXPECT_EQ(out.result.size, 0u);
    }
  }
  // Buffers too small: the sizes and the refusal's place learnt, nothing written.
  bytes out(8, 0xA5);
  char message[8] = "unset";
  vark_encoding result;
  size_t message_size = 0;
  EXPECT_EQ(vark_table_encode(table.get(), "ab\nax", 5, VARK_ENCODE_SHORTEST, out.data(), out.size(),
                              &result, message, sizeof message, &message_size),
            VARK_ERROR_OUTPUT_TOO_SMALL);
  EXPECT_EQ(result.line, 2u);
  EXPECT_EQ(message_size, cases[0].message.size());
  EXPECT_STREQ(message, "unset");
  EXPECT_EQ(vark_table_encode(table.get(), "abcd", 4, VARK_ENCODE_SHORTEST, out.data(), 1, &result,
                              message, sizeof message, &message_size),
            VARK_ERROR_OUTPUT_TOO_SMALL);
  EXPECT_EQ(result.size, 2u);
  EXPECT_EQ(result.saved, 1u);
  EXPECT_EQ(result.line, 0u);
  EXPECT_EQ(out, bytes(8, 0xA5));
  // 2 is neither of the two modes; the cast is needed to pass it at all.
  EXPECT_EQ(vark_table_encode(table.get(), "a", 1, static_cast<vark_encode_mode>(2), out.data(),
                              out.size(), &result, message, sizeof message, &message_size),
            VARK_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(vark_table_encode(nullptr, "a", 1, VARK_ENCODE_SHORTEST, out.data(), out.size(), &result,
                              message, sizeof message, &message_size),
            VARK_ERROR_NULL_POINTER);
  EXPECT_EQ(vark_table_encode(table.get(), "a", 1, VARK_ENCODE_SHORTEST, out.data(), out.size(),
                              nullptr, message, sizeof message, &message_size),
            VARK_ERROR_NULL_POINTER);
  size_t text_size = 0;
  EXPECT_EQ(vark_table_decode(table.get(), nullptr, 1, nullptr, 0, &text_size), VARK_ERROR_NULL_POINTER);
}

// A table never changes once made: threads decode and encode with one
// table at the same time, each getting what a lone thread gets.
TEST(CApiTable, OneTableServesSeveralThreadsAtOnce) {
  const table_pointer table = parsed(table_source);
  constexpr unsigned thread_count = 4;
  std::vector<bytes> scripts;
  for (unsigned t = 0; t < thread_count; ++t) {
    bytes data;
    // Every (5 + t)th byte is ab or bcd, the rest single letters running backwards: d c b a for
    // thread 0, then 11. Backward letters never spell ab or bcd themselves, so the shortest
    // encoding is the script again and a round trip can be compared byte for byte.
    for (unsigned i = 0; i < 400; ++i)
      data.push_back(static_cast<std::uint8_t>(i % (5 + t) == 0 ? 0x10 + (i + t) % 2 : 1 + (i * 7 + t) % 4));
    scripts.push_back(data);
  }
  // One counter for each thread. No two threads write the same element, so no lock is needed.
  std::vector<unsigned> failures(thread_count, 0);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < thread_count; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        const encode_outcome back = encoded(table.get(), decoded(table.get(), scripts[t]));
        if (back.status != VARK_OK || back.data != scripts[t]) ++failures[t];
      }
    });
  }
  // All threads must end before the counters are read and before the table they share is freed.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<unsigned>(thread_count, 0));
}

}  // namespace
