// Every run of varkestrolium_d on generated files ends in a correct decode or
// a clear refusal: status 0 or 1, one of the tool's messages, an output file
// holding exactly the decoded bytes or nothing, and an untouched input.  The
// files come from a seeded generator, so every run sees the same ones.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/block_builder.h"
#include "tests/tool_runner.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using vark_test::read_file;
using vark_test::write_file;

struct expected_run {
  int status;
  std::string message;
  std::string output;
};

// A plain decoder written from the format's description, checking every
// read: the oracle for the program.
expected_run reference_run(const bytes& file, std::uint64_t offset) {
  if (offset + 2 > file.size()) return {1, "Offset error", ""};
  const unsigned count = file[offset] | file[offset + 1] << 8;
  const std::size_t end = std::min<std::uint64_t>(file.size(), offset + 2 + 65536);
  std::size_t pos = offset + 2;
  std::string out;
  const expected_run refused{1, "Block error", ""};

  for (unsigned group = 0; group <= count / 8; ++group) {
    const unsigned tokens = group < count / 8 ? 8 : count % 8;
    if (pos >= end) return refused;
    const unsigned flags = file[pos++];
    for (unsigned t = 0; t < tokens; ++t) {
      if (flags >> t & 1) {
        if (pos >= end) return refused;
        out += static_cast<char>(file[pos++]);
      } else {
        if (pos + 2 > end) return refused;
        const unsigned b1 = file[pos], b2 = file[pos + 1];
        pos += 2;
        unsigned length = (b2 >> 4) + 2;
        if (b2 >> 4 == 0) {
          if (pos >= end) return refused;
          length = file[pos++] + 18u;
        }
        const long reach = ((b2 & 0x0f) << 8 | b1) + 1;
        if (out.size() + length >= 65536) return refused;
        for (unsigned i = 0; i < length; ++i) {
          const long from = static_cast<long>(out.size()) - reach;
          out += from >= 0 ? out[static_cast<std::size_t>(from)] : '\0';
        }
      }
      if (out.size() >= 65536) return refused;
    }
  }
  return {0, "", out};
}

// A file holding a block of random tokens, often damaged.
bytes generated_file(std::mt19937& rng, std::uint64_t& offset) {
  auto below = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  if (below(3) == 0) {  // plain noise
    bytes file(below(400));
    for (auto& b : file) b = static_cast<std::uint8_t>(rng());
    offset = below(static_cast<unsigned>(file.size()) + 3);
    return file;
  }
  vark_test::block_builder b;
  unsigned written = 0;
  for (unsigned i = below(40); i > 0; --i) {
    if (below(2) == 0) {
      b.literal(static_cast<std::uint8_t>(rng()));
      ++written;
    } else {
      const unsigned length = below(4) == 0 ? 3 + below(271) : 3 + below(15);
      b.reference(below(6) == 0 ? below(4096) : below(std::min(written, 4095u) + 1), length);
      written += length;
    }
  }
  bytes block = b.block();
  if (below(4) == 0) block.resize(block.size() - below(static_cast<unsigned>(block.size()) + 1));
  if (below(7) == 0 && block.size() > 1) block[1] = static_cast<std::uint8_t>(rng());
  if (below(7) == 0 && !block.empty()) block[below(static_cast<unsigned>(block.size()))] ^= 0x10;

  bytes file(below(64), 0xee);
  offset = file.size();
  file.insert(file.end(), block.begin(), block.end());
  file.resize(file.size() + below(3) * below(16), 0xdd);
  return file;
}

class Property : public vark_test::tool_test {};

TEST_F(Property, EveryRunDecodesExactlyOrRefusesCleanly) {
  std::mt19937 rng(20141103);
  int decoded = 0;
  for (int i = 0; i < 300; ++i) {
    std::uint64_t offset;
    const bytes file = generated_file(rng, offset);
    write_file(dir / "image.smc", file);
    char offset_text[32];
    std::snprintf(offset_text, sizeof offset_text, "%llx",
                  static_cast<unsigned long long>(offset));

    // A failed run leaves an earlier output alone and a new one empty.
    std::filesystem::remove(dir / "out.bin");
    const vark_test::run_result r = run_tool("VARKESTROLIUM_D", {"image.smc", "out.bin", offset_text});
    const expected_run expected = reference_run(file, offset);
    SCOPED_TRACE("file " + std::to_string(i) + ", offset " + offset_text);
    ASSERT_EQ(r.status, expected.status) << r.err;
    ASSERT_EQ(r.err, expected.message);
    ASSERT_EQ(read_file(dir / "out.bin"), expected.output);
    ASSERT_EQ(read_file(dir / "image.smc"), std::string(file.begin(), file.end()));
    decoded += r.status == 0;
  }
  // The generator must reach both outcomes often enough to mean something.
  EXPECT_GT(decoded, 60);
  EXPECT_LT(decoded, 240);
}

}  // namespace
