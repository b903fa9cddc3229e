#include "scan/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <tuple>
#include <vector>

#include "encoder/encoder.h"
#include "format/locate.h"
#include "scan/strict_walk.h"
#include "tests/block_builder.h"
#include "tests/data_gen.h"
#include "tests/scan_image.h"

namespace {

using vark_test::bytes;

// Uses EXPECT because the ASSERT macros return without a value and so compile only in functions
// returning void. After a failed compression the test goes on with whatever block came back.
bytes packed(const bytes& data) {
  vark::compress_result r = vark::compress(data.data(), data.size());
  EXPECT_EQ(r.status, vark::compress_status::ok);
  return r.block;
}

// Takes the characters without a terminating zero, so the byte count equals the string length.
bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// The block a greedy compressor writes: the longest match of 3 bytes or
// more at each position (the nearest of equal length), else a literal.
bytes greedy_block(const bytes& data) {
  vark_test::block_builder b;
  for (std::size_t at = 0; at < data.size();) {
    std::size_t best = 0, best_from = 0;
    // A reference reaches back at most 4096 bytes, so the search starts there, or at 0 near the
    // beginning of the data.
    for (std::size_t from = at > 4096 ? at - 4096 : 0; from < at; ++from) {
      // The match may run past the current position into bytes it would itself produce. In "aaaa"
      // at position 1, starting from 0, it finds 3 bytes although only one has been written. 273
      // is the longest reference.
      std::size_t n = 0;
      while (n < 273 && at + n < data.size() && data[from + n] == data[at + n]) ++n;
      // Sources are tried from far to near, so >= lets a nearer one replace a farther one of equal
      // length. Matches of length 0 also update best_from, which does no harm as it is read only
      // when best is 3 or more.
      if (n >= best) best = n, best_from = from;
    }
    if (best >= 3) {
      // The distance is passed less one: 0 means the byte just before. At position 5 with a source
      // at 1, the argument is 3.
      b.reference(static_cast<unsigned>(at - best_from - 1), static_cast<unsigned>(best));
      at += best;
    } else {
      b.literal(data[at++]);
    }
  }
  return b.block();
}

// An image put together piece by piece.
struct image_builder {
  bytes image;
  // Returns the offset where the piece landed, so tests name blocks by that value instead of
  // working out sizes by hand.
  std::uint64_t put(const bytes& piece) {
    const std::uint64_t at = image.size();
    image.insert(image.end(), piece.begin(), piece.end());
    return at;
  }
};

vark::scan_result scan(const bytes& image, vark::scan_options options = {}) {
  return vark::scan_image(image.data(), image.size(), options);
}

std::vector<std::uint64_t> offsets_of(const vark::scan_result& r) {
  std::vector<std::uint64_t> offsets;
  for (const vark::found_block& b : r.blocks) offsets.push_back(b.offset);
  return offsets;
}

// --- The strict walk ----------------------------------------------------

// At every offset of `image`: the strict walk passes exactly where the block
// walk is valid and a compressor could have written the block, with the
// same sizes.
void expect_walks_agree(const bytes& image, const char* what) {
  // Runs one past the last byte, so starting at the very end, with nothing to read, is covered
  // too.
  for (std::size_t at = 0; at <= image.size(); ++at) {
    const vark::strict_walk fast = vark::walk_strictly(image.data(), image.size(), at);
    const vark::located_block full = vark::locate_block(image.data(), image.size(), at);
    const bool could = full.valid() && vark::compressor_could_write(full.walk);
    // A failed ASSERT leaves just this helper; the calling test carries on with its next image.
    ASSERT_EQ(fast.passed, could) << what << " at " << at;
    // Sizes are compared only for a block that both accept.
    if (!could) continue;
    ASSERT_EQ(fast.stream_size, full.walk.stream_size) << what << " at " << at;
    ASSERT_EQ(fast.decoded_size, full.walk.decoded_size) << what << " at " << at;
    ASSERT_EQ(fast.spare_flags_clear, full.walk.spare_flags_clear) << what << " at " << at;
  }
  // The same with the literal runs of parts of the image.
  for (std::size_t part : {std::size_t{9}, std::size_t{100}, image.size()}) {
    vark::literal_runs runs;
    for (std::size_t at = 0; at <= image.size(); ++at) {
      // Covers twice the step, so at any offset the runs known reach at least `part` bytes ahead
      // or to the image's end. With 100, offset 199 still has the runs up to 300. Longer walks go
      // beyond what was covered, so the quick walk must also be right there. `part` is the image
      // size in the last round, so the image must not be empty.
      if (at % part == 0) runs.cover(image.data(), at, std::min(image.size(), at + 2 * part));
      const vark::strict_walk plain = vark::walk_strictly(image.data(), image.size(), at);
      const vark::strict_walk quick = vark::walk_strictly(image.data(), image.size(), at, &runs);
      // Here failed walks are compared too, sizes included: the runs may change the speed of a
      // walk but no part of its result.
      ASSERT_EQ(std::tie(plain.passed, plain.stream_size, plain.decoded_size, plain.spare_flags_clear),
                std::tie(quick.passed, quick.stream_size, quick.decoded_size, quick.spare_flags_clear))
          << what << " at " << at << ", runs of parts of " << part;
    }
  }
}

TEST(StrictWalk, AgreesWithTheBlockWalkOnEveryKindOfFiller) {
  for (unsigned k = 0; k < vark_test::filler_kind_count; ++k) {
    const auto kind = static_cast<vark_test::filler_kind>(k);
    // Each kind gets its own seed, and its name goes into the failure message.
    expect_walks_agree(vark_test::filler_bytes(kind, 6000, 40 + k), vark_test::filler_name(kind));
  }
  // Filler around compressor blocks, so that walks run into them and past
  // the end of the image.
  image_builder b;
  b.put(vark_test::tile_bytes(300, 1));
  b.put(packed(vark_test::text_bytes(2000, 2)));
  b.put(vark_test::code_bytes(300, 3));
  b.put(packed(bytes(700, 0)));
  b.put(packed(vark_test::tile_map_bytes(1500, 4)));
  b.put(packed(vark_test::random_bytes(3000, 5)));  // long runs of literal groups
  b.put(bytes(40, 0xff));
  // Literals alone, 800 of them, make 100 full groups, so the walk passes through a long stream
  // without a reference.
  b.put(vark_test::block_builder().literals(vark_test::random_bytes(800, 6)).block());
  expect_walks_agree(b.image, "blocks");
}

// The quick tests turn away no offset that the walk passes, over every kind
// of filler with blocks planted, and near the end of the image.
TEST(StrictWalk, QuickTestsKeepEveryOffsetThatPasses) {
  const vark_test::scan_image img = vark_test::make_scan_image(256 * 1024, 5);
  const bytes& image = img.image;
  std::size_t passed = 0, kept_quick = 0;
  for (std::size_t at = 0; at < image.size(); ++at) {
    const bool quick = at + vark::quick_test_size > image.size() ||
                       vark::may_pass_strict_walk(image.data() + at, std::min<std::size_t>(image.size() - at - 2, 65536));
    const bool batch = at - at % vark::quick_batch + vark::quick_batch_bytes > image.size() ||
                       (vark::quick_candidates(image.data() + at - at % vark::quick_batch) >> (at % vark::quick_batch) & 1);
    kept_quick += quick;
    if (!vark::walk_strictly(image.data(), image.size(), at).passed) continue;
    ++passed;
    ASSERT_TRUE(quick) << at;
    ASSERT_TRUE(batch) << at;
  }
  EXPECT_GT(passed, 100u);
  EXPECT_LT(kept_quick, image.size() / 10);  // and it turns away most offsets
}

TEST(StrictWalk, EdgesOfTheFormat) {
  struct edge {
    const char* name;
    bytes image;
    bool passes;
  };
  // Eight literals use up the flags of one group, so the block ends with the codebyte of an empty
  // next group. That byte is part of the format, and dropping it must make the walk fail.
  vark_test::block_builder eight;
  for (int i = 0; i < 8; ++i) eight.literal(static_cast<std::uint8_t>('a' + i));
  bytes eight_cut = eight.block();
  eight_cut.pop_back();  // the empty final group's codebyte
  // The final group: a reference, then a literal that is cut off.  The
  // stream is as long as one byte for each token and the codebyte.
  bytes literal_cut = vark_test::block_builder().literal('a').literal('b').reference(1, 3).literal('c').block();
  literal_cut.pop_back();
  // With a distance argument of 1 a reference starts two bytes back. After one literal that is
  // before the start of the output, so the walk must refuse; after two it lands on the first byte,
  // which is allowed. A reference as first token has nothing to copy at any distance.
  const std::vector<edge> edges = {
      {"worked example", vark_test::worked_example, true},
      {"no token", {0x00, 0x00, 0x00}, false},
      {"first token a reference", vark_test::block_builder().reference(0, 3).literal('a').block(), false},
      {"reference reaching one byte too far",
       vark_test::block_builder().literal('a').reference(1, 3).block(), false},
      {"reference reaching the first byte",
       vark_test::block_builder().literal('a').literal('b').reference(1, 3).block(), true},
      {"eight literals with the empty final group", eight.block(), true},
      {"the empty final group's codebyte missing", eight_cut, false},
      {"a literal after a reference cut off", literal_cut, false},
      {"header only", {0x01, 0x00}, false},
      {"one byte", {0x01}, false},
  };
  for (const edge& e : edges)
    EXPECT_EQ(vark::walk_strictly(e.image.data(), e.image.size(), 0).passed, e.passes) << e.name;
}

// A block cut short anywhere is no block, whatever token the cut falls in.
TEST(StrictWalk, EveryCutOfABlockFails) {
  const std::vector<bytes> blocks = {
      vark_test::worked_example,
      vark_test::block_builder().literal('a').literal('b').reference(1, 3).literal('c').block(),
      vark_test::block_builder().literal('a').reference(0, 100).block(),
      packed(vark_test::text_bytes(300, 1)),
      packed(vark_test::tile_bytes(300, 2)),
  };
  for (const bytes& block : blocks) {
    // The whole block must pass first, or the failures below would say nothing about the cuts.
    ASSERT_TRUE(vark::walk_strictly(block.data(), block.size(), 0).passed);
    for (std::size_t size = 0; size < block.size(); ++size) {
      // Each cut gets a vector of its own, from no bytes up to all but the last, so the missing
      // bytes do not follow it in the buffer.
      const bytes cut(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(size));
      EXPECT_FALSE(vark::walk_strictly(cut.data(), cut.size(), 0).passed)
          << "block of " << block.size() << " bytes cut to " << size;
    }
  }
}

// Blocks decoding to 65,535 bytes pass; to 65,536 they do not.
TEST(StrictWalk, DecodedSizeStaysBelow65536) {
  for (unsigned size : {65535u, 65536u}) {
    vark_test::block_builder b;
    b.literal('a');
    // One literal is already written. Steps of 273 go on while at least 18 bytes would remain,
    // then a rest above 273 is split. For 65,535: 65,534 less 239 * 273 leaves 287, written as 269
    // and 18, and 1 + 65,247 + 269 + 18 = 65,535. Every reference is thus 18 to 273 bytes long.
    unsigned left = size - 1;
    while (left >= 273 + 18) b.reference(0, 273), left -= 273;
    if (left > 273) b.reference(0, left - 18), left = 18;
    b.reference(0, left);
    const bytes block = b.block();
    const vark::strict_walk w = vark::walk_strictly(block.data(), block.size(), 0);
    // One decoded byte separates the two cases, so the limit is tested exactly and not just near
    // it.
    EXPECT_EQ(w.passed, size < 65536) << size;
    if (w.passed) {
      EXPECT_EQ(w.decoded_size, size);
    }
  }
}

// --- Evidence -------------------------------------------------------------

vark::found_block examined(const bytes& image, std::uint64_t offset = 0) {
  vark::block_examiner examiner;
  // Zeroed first, so if the examination fails the caller gets empty evidence, not indeterminate
  // values.
  vark::found_block found{};
  EXPECT_TRUE(examiner.examine(image.data(), image.size(), offset, found));
  return found;
}

// What the rules rely on: the blocks compressors write show every piece of
// evidence (but compressing, which small blocks and packed code lack).
TEST(Evidence, CompressorBlocksShowAllOfIt) {
  const unsigned all = vark::evidence_spare_flags_clear | vark::evidence_no_wasted_tokens |
                       vark::evidence_enough_tokens;
  for (unsigned kind = 0; kind < 5; ++kind)
    for (std::size_t size : {1u, 2u, 5u, 31u, 32u, 100u, 777u, 3000u}) {
      const bytes data = vark_test::content_bytes(static_cast<vark_test::content_kind>(kind), size,
                                                  kind * 1000 + static_cast<unsigned>(size));
      // Small blocks and runs or a few bytes repeated (zeros, and the
      // generated tiles and tile maps up to a few hundred bytes) pack thin.
      const bool thin = [&] {
        vark::block_examiner examiner;
        vark::found_block found{};
        const bytes block = packed(data);
        return examiner.examine(block.data(), block.size(), 0, found) &&
               vark::is_thin_block(found.token_count, examiner.facts(), found.packed_size);
      }();
      if (size >= 32 && (kind == 0 || kind == 4)) {
        EXPECT_FALSE(thin) << "kind " << kind << ", " << size;
      }
      if (!thin) {
        EXPECT_EQ(examined(packed(data)).evidence & all, all) << "kind " << kind << ", " << size;
        EXPECT_EQ(examined(greedy_block(data)).evidence & all, all) << "greedy, kind " << kind;
      } else {
        const unsigned some = all & ~vark::evidence_enough_tokens;
        EXPECT_EQ(examined(packed(data)).evidence & some, some) << "kind " << kind << ", " << size;
        EXPECT_EQ(examined(greedy_block(data)).evidence & some, some) << "greedy, kind " << kind;
      }
    }
}

// Blocks that a compressor would not write, each lacking one piece of
// evidence: dropped by the default rules, listed when that rule is off.
TEST(Evidence, EachRuleDropsWhatNoCompressorWrites) {
  const bytes unique = text("QRSTUVWXYZ0123456789!?klmnopqrst");  // 32 bytes, all different
  struct odd_block {
    const char* name;
    bytes block;
    unsigned lacks;
  };
  // 32 literals: the last byte is the codebyte of the empty final group.
  bytes spare_set = vark_test::block_builder().literals(unique).block();
  spare_set.back() = 0x01;
  const std::vector<odd_block> blocks = {
      {"spare flag set", spare_set, vark::evidence_spare_flags_clear},
      {"copy split in two",
       vark_test::block_builder().literals(unique).reference(3, 6).reference(3, 6).block(),
       vark::evidence_no_wasted_tokens},
      {"copy split in two, the second from elsewhere with the same bytes",
       vark_test::block_builder().literals(unique).literal('a').reference(0, 20).reference(7, 10).block(),
       vark::evidence_no_wasted_tokens},
      {"literal the next copy could have started with",
       vark_test::block_builder().literals(text("abcda")).reference(3, 10).literals(unique).block(),
       vark::evidence_no_wasted_tokens},
      {"three literals repeating bytes within reach",
       vark_test::block_builder().literals(unique).literals(text("XYZ")).block(),
       vark::evidence_no_wasted_tokens},
      {"a few literals, then a long run of the last one",
       vark_test::block_builder().literals(text("abcd")).reference(0, 100).block(),
       vark::evidence_enough_tokens},
      {"three tokens, not one byte value",
       vark_test::block_builder().literal('a').literal('b').reference(0, 40).block(),
       vark::evidence_enough_tokens},
  };
  for (const odd_block& b : blocks) {
    const vark::found_block found = examined(b.block);
    EXPECT_EQ(found.evidence & b.lacks, 0u) << b.name;
    EXPECT_EQ(found.evidence | b.lacks | vark::evidence_compresses | vark::evidence_not_inside,
              vark::default_scan_rules | vark::evidence_compresses)
        << b.name << " lacks more than one piece of evidence";
    EXPECT_TRUE(scan(b.block).blocks.empty()) << b.name;
    vark::scan_options options;
    options.rules = vark::default_scan_rules & ~b.lacks;
    EXPECT_EQ(offsets_of(scan(b.block, options)), std::vector<std::uint64_t>{0}) << b.name;
  }
}

// A run of one value packs to a literal and references of 273 bytes: from
// 32 packed bytes on (11 references) it is listed, below only by --all.
TEST(Evidence, RunsOfOneValueAreListedUnlessThin) {
  for (std::uint8_t value : {0x00, 0xff, 0x20}) {
    vark_test::block_builder long_run, short_run;
    long_run.literal(value);
    for (int i = 0; i < 11; ++i) long_run.reference(0, 273);
    const vark::scan_result r = scan(long_run.block());
    ASSERT_EQ(r.blocks.size(), 1u) << int{value};
    EXPECT_EQ(r.blocks[0].content,
              value == 0 ? vark::content_guess::zeros : vark::content_guess::fill);

    const bytes thin = short_run.literal(value).reference(0, 273).block();
    EXPECT_TRUE(scan(thin).blocks.empty());
    vark::scan_options all;
    all.rules = 0;
    EXPECT_EQ(offsets_of(scan(thin, all)), std::vector<std::uint64_t>{0});
    const vark::block_verdict v = vark::judge_block(thin.data(), thin.size(), 0);
    ASSERT_EQ(v.failed, std::vector<vark::scan_rule>{vark::scan_rule::enough_tokens});
    EXPECT_EQ(vark::scan_rule_words(v, v.failed.front(), vark::default_min_size),
              "it is thin: 1 literal and its copies, 7 bytes packed (fewer than 16 literals in "
              "fewer than 32 bytes), which real files form by chance");
  }
}

// A block of literals whose stream holds a whole block of literals: six
// literals and the inner header fill the outer block's first group, so
// that both share their codebytes from there on.
TEST(Evidence, ABlockInsideAnEarlierBlocksStreamIsDropped) {
  const bytes letters = text("abcdefghijklmnopqrstuvwxyz0123456789!?*+");  // 40, all different
  const bytes inner = vark_test::block_builder().literals(letters).block();
  bytes outer_data = text("ABCDEF");
  // Six letters and the two header bytes of the inner block make eight literals, a full group. The
  // outer block's next codebyte therefore falls just where the inner one's first codebyte belongs.
  // From there both hold the same 40 letters in five groups and end in the same empty group.
  outer_data.insert(outer_data.end(), inner.begin(), inner.begin() + 2);  // the inner header
  outer_data.insert(outer_data.end(), letters.begin(), letters.end());
  const bytes outer = vark_test::block_builder().literals(outer_data).block();
  const std::uint64_t inner_at = 2 + 1 + 6;  // header, codebyte, 6 literals
  // Confirms the construction: from offset 9 on, the outer stream is byte for byte the inner
  // block, so both end at the same place.
  ASSERT_EQ(bytes(outer.begin() + inner_at, outer.end()), inner);

  const unsigned all_but_inside = vark::default_scan_rules & ~vark::evidence_not_inside;
  // Seen alone, each of the two blocks has everything but the evidence of not being inside
  // another, so neither can be told from a real block without its surroundings. Only the scan,
  // which knows the earlier block, can drop the second.
  ASSERT_EQ(examined(outer).evidence & vark::default_scan_rules, all_but_inside);
  ASSERT_EQ(examined(outer, inner_at).evidence & vark::default_scan_rules, all_but_inside);
  const vark::scan_result r = scan(outer);
  EXPECT_EQ(offsets_of(r), std::vector<std::uint64_t>{0});
  EXPECT_EQ(r.counts.dropped_inside, 1u);
  vark::scan_options options;
  options.rules = all_but_inside;
  // With that one rule off, both blocks appear, so nothing else had kept the inner one out.
  EXPECT_EQ(offsets_of(scan(outer, options)), (std::vector<std::uint64_t>{0, inner_at}));
}

// Two bytes before a packed run of zeros read as a header: the block they
// start reads the real one's header and stream, falls in step with its
// references and ends 2 bytes before it.  Of the two the real one is
// listed when the thin rule is off; both are thin, so the default rules
// list neither.
TEST(Evidence, ABlockStartingJustBeforeARealOneGivesWay) {
  bytes image = {0x08, 0x00};
  const bytes real = packed(bytes(1627, 0));
  image.insert(image.end(), real.begin(), real.end());
  vark::scan_options options;
  options.rules = vark::default_scan_rules & ~vark::evidence_enough_tokens;
  const unsigned all_but_inside = options.rules & ~vark::evidence_not_inside;
  ASSERT_EQ(examined(image).evidence & options.rules, all_but_inside);
  ASSERT_EQ(examined(image).end, image.size() - 2);
  const vark::scan_result r = scan(image, options);
  EXPECT_EQ(offsets_of(r), std::vector<std::uint64_t>{2});
  EXPECT_EQ(r.counts.dropped_inside, 1u);
  EXPECT_TRUE(scan(image).blocks.empty());
  for (std::uint64_t at : {0u, 2u})
    EXPECT_EQ(vark::judge_block(image.data(), image.size(), at).failed,
              std::vector<vark::scan_rule>{vark::scan_rule::enough_tokens}) << at;
}

// The examiner reads a block's bytes once, into a copy, and decodes the
// copy only when it walks: bytes that changed after the walk (another
// thread writing the image) lead to no read outside the image, which here
// ends with the block (the sanitizer builds would catch one).
TEST(Evidence, AWalkOfBytesThatHaveChangedSinceReadsNothingOutside) {
  const bytes block = packed(vark_test::text_bytes(3000, 9));
  const vark::strict_walk walk = vark::walk_strictly(block.data(), block.size(), 0);
  ASSERT_TRUE(walk.passed);
  vark::block_examiner examiner;
  vark::found_block found;
  struct change {
    const char* name;
    std::size_t at;
    std::uint8_t value;
  };
  for (const change& c : {change{"more tokens", 1, 0x7f}, change{"codebyte of references", 2, 0x00},
                          change{"a long copy", 5, 0x00}}) {
    std::vector<std::uint8_t> changed(block);  // exactly the block's bytes on the heap
    changed[c.at] = c.value;
    const bool kept = examiner.examine_walked(changed.data(), 0, walk, found);
    if (kept) {
      EXPECT_LE(found.end, changed.size()) << c.name;
    }
  }
  // The facts likewise stop at the end of the stream and of the bytes.
  const std::vector<std::uint8_t> stream = {0x00, 0x01, 0x10};  // a codebyte of references, cut short
  const std::vector<std::uint8_t> out = {0x41};
  vark::fact_finder facts;
  EXPECT_EQ(facts.facts_of(stream.data(), stream.size(), 100, out.data(), out.size()).references, 0u);
}

// judge_block names the rule each odd block fails, and its first wasted
// token.
TEST(Evidence, JudgeBlockNamesTheRuleAndTheWastedToken) {
  const bytes unique = text("QRSTUVWXYZ0123456789!?klmnopqrst");  // 32 bytes, all different
  struct odd_block {
    const char* name;
    bytes block;
    std::vector<vark::scan_rule> failed;
    const char* words;
  };
  bytes spare_set = vark_test::block_builder().literals(unique).block();
  spare_set.back() = 0x01;
  const std::vector<odd_block> blocks = {
      {"spare flag set", spare_set, {vark::scan_rule::spare_flags_clear},
       "its final codebyte has unused flags set, which a compressor leaves 0"},
      {"copy split in two",
       vark_test::block_builder().literals(unique).reference(3, 6).reference(3, 6).block(),
       {vark::scan_rule::no_wasted_tokens},
       "it has a token a compressor would have saved: token 33 (output byte 38) is a reference "
       "continuing the copy of the reference before it (one reference would have made both)"},
      {"literal the next copy could have started with",
       vark_test::block_builder().literals(text("abcda")).reference(3, 10).literals(unique).block(),
       {vark::scan_rule::no_wasted_tokens},
       "it has a token a compressor would have saved: token 4 (output byte 4) is a literal that "
       "the reference after it could have copied"},
      {"three literals repeating bytes within reach",
       vark_test::block_builder().literals(unique).literals(text("XYZ")).literals(text("XYZ")).block(),
       {vark::scan_rule::no_wasted_tokens},
       "it has a token a compressor would have saved: token 0 (output byte 0) is the first of a "
       "run of literals repeating three bytes within reach (a reference would have copied them)"},
      {"three tokens, not one byte value",
       vark_test::block_builder().literal('a').literal('b').reference(0, 40).block(),
       {vark::scan_rule::enough_tokens},
       "it is thin: 2 literals and their copies, 8 bytes packed (fewer than 16 literals in fewer "
       "than 32 bytes), which real files form by chance"},
      {"a few bytes and a run",
       vark_test::block_builder().literals(text("QRSTUVWXYZ0123456789")).reference(0, 100).block(),
       {vark::scan_rule::enough_tokens},
       "it is a few bytes and a run: 1 reference makes 100 of its 120 bytes, all one value, and the "
       "rest are not"},
      {"small", vark_test::block_builder().literals(text("abcdef")).block(),
       {vark::scan_rule::min_size, vark::scan_rule::enough_tokens},
       "it decodes to 6 bytes, fewer than 32 (--min-size)"},
  };
  for (const odd_block& b : blocks) {
    SCOPED_TRACE(b.name);
    const vark::block_verdict v = vark::judge_block(b.block.data(), b.block.size(), 0);
    ASSERT_EQ(v.failed, b.failed);
    EXPECT_EQ(vark::scan_rule_words(v, v.failed.front(), vark::default_min_size), b.words);
    EXPECT_FALSE(v.listed_by_scan);
    EXPECT_EQ(v.listed_by_scan_all, b.failed.front() != vark::scan_rule::min_size);
  }
  const bytes garbage = {0x00, 0x01, 0x00, 0x00};  // a reference first
  EXPECT_EQ(vark::judge_block(garbage.data(), garbage.size(), 0).failed,
            std::vector<vark::scan_rule>{vark::scan_rule::strict_walk});
}

// At every offset that passes the strict walk of a generated image, the
// verdict says what the scans list, and names the evidence a block lacks.
TEST(Evidence, JudgeBlockAgreesWithScanEverywhere) {
  const vark_test::scan_image img = vark_test::make_scan_image(256 * 1024, 11);
  const vark::scan_result listed = scan(img.image);
  vark::scan_options all;
  all.rules = 0;
  const vark::scan_result listed_all = scan(img.image, all);
  auto lists = [](const vark::scan_result& r, std::uint64_t at) {
    for (const vark::found_block& b : r.blocks)
      if (b.offset == at) return true;
    return false;
  };
  std::size_t judged = 0, inside = 0;
  vark::block_examiner examiner;
  for (std::uint64_t at = 0; at < img.image.size(); ++at) {
    vark::found_block found;
    if (!examiner.examine(img.image.data(), img.image.size(), at, found) ||
        found.unpacked_size < vark::default_min_size)
      continue;
    ++judged;
    const vark::block_verdict v = vark::judge_block(img.image.data(), img.image.size(), at);
    ASSERT_EQ(v.listed_by_scan, lists(listed, at)) << at;
    ASSERT_EQ(v.listed_by_scan_all, lists(listed_all, at)) << at;
    for (vark::scan_rule rule : v.failed) {
      if (rule == vark::scan_rule::not_inside) {
        ++inside;
        EXPECT_TRUE(lists(listed, v.inside_of));
        EXPECT_NE(v.inside_of, at);
      }
      EXPECT_FALSE(vark::scan_rule_words(v, rule, vark::default_min_size).empty());
    }
  }
  EXPECT_GT(judged, listed.blocks.size());
  EXPECT_GT(inside, 0u);
}

// --- Scanning images ------------------------------------------------------

TEST(Scan, FindsExactlyThePlantedBlocksOfAGeneratedImage) {
  const vark_test::scan_image img = vark_test::make_scan_image(256 * 1024, 7);
  const vark::scan_result r = scan(img.image);
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>> expected, listed;
  // The generator also plants blocks of 1 to 31 bytes, which a default scan leaves out, so they
  // are not expected here.
  for (const vark_test::planted_block& p : img.blocks)
    if (p.unpacked_size >= vark::default_min_size) expected.emplace_back(p.offset, p.end, p.unpacked_size);
  for (const vark::found_block& b : r.blocks) {
    listed.emplace_back(b.offset, b.end, b.unpacked_size);
    EXPECT_EQ(b.end, b.offset + b.packed_size);
    EXPECT_EQ(b.token_count, vark::token_count_of(img.image.data() + b.offset));
  }
  // Both lists are in offset order, so one comparison catches a missing block, a false one and a
  // wrong size.
  EXPECT_EQ(listed, expected);
  EXPECT_GE(expected.size(), 10u);  // the image is worth the name
  EXPECT_EQ(img.blocks.front().offset, 0u);
  EXPECT_EQ(img.blocks.back().end, img.image.size());
  // Counts the offsets tried, one for each byte, including those within blocks already found.
  EXPECT_EQ(r.counts.offsets, img.image.size());
  EXPECT_FALSE(r.cancelled);
}

// The guess for each kind of content the generator plants.
TEST(Scan, GuessesTheContentOfPlantedBlocks) {
  const vark_test::scan_image img = vark_test::make_scan_image(256 * 1024, 8);
  const vark::scan_result r = scan(img.image);
  std::size_t checked = 0;
  for (const vark::found_block& b : r.blocks)
    for (const vark_test::planted_block& p : img.blocks) {
      // Planted blocks do not overlap, so at most one shares the offset.
      if (p.offset != b.offset) continue;
      using vark::content_guess;
      using vark_test::content_kind;
      // Code has no guess of its own, so a planted code block must come back as none and not as a
      // near miss such as tiles.
      const content_guess want = p.content == content_kind::text       ? content_guess::text
                                 : p.content == content_kind::tiles    ? content_guess::tiles
                                 : p.content == content_kind::tile_map ? content_guess::tile_map
                                 : p.content == content_kind::zeros    ? content_guess::zeros
                                                                       : content_guess::none;
      EXPECT_EQ(b.content, want) << "block at " << b.offset;
      ++checked;
    }
  // A listed block that matched no planted one would skip the comparison above without a failure;
  // the equal counts rule that out.
  EXPECT_EQ(checked, r.blocks.size());
}

TEST(Scan, BlocksAtTheEdgesAndBackToBack) {
  const bytes a = packed(vark_test::text_bytes(300, 1));
  const bytes b = packed(vark_test::tile_bytes(256, 2));
  const bytes c = packed(bytes(3000, 0));  // 500 would be thin
  image_builder img;
  const std::uint64_t at_a = img.put(a), at_b = img.put(b);
  img.put(vark_test::random_bytes(1000, 3));
  const std::uint64_t at_c = img.put(c);  // ends the image
  const vark::scan_result r = scan(img.image);
  ASSERT_EQ(offsets_of(r), (std::vector<std::uint64_t>{at_a, at_b, at_c}));
  EXPECT_EQ(r.blocks[0].end, at_b);
  EXPECT_EQ(r.blocks[2].end, img.image.size());
  EXPECT_EQ(r.blocks[0].unpacked_size, 300u);
  EXPECT_EQ(r.blocks[2].content, vark::content_guess::zeros);
  EXPECT_GE(r.blocks[2].packed_size, 32u);

  // The last block with its final byte cut off is no block.
  bytes cut = img.image;
  cut.pop_back();
  EXPECT_EQ(offsets_of(scan(cut)), (std::vector<std::uint64_t>{at_a, at_b}));
}

TEST(Scan, RangeLimitsTheOffsetsTried) {
  image_builder img;
  img.put(vark_test::random_bytes(100, 1));
  const std::uint64_t a = img.put(packed(vark_test::text_bytes(400, 2)));
  img.put(vark_test::random_bytes(100, 3));
  const std::uint64_t b = img.put(packed(vark_test::tile_map_bytes(400, 4)));
  const std::uint64_t b_end = img.image.size();
  img.put(vark_test::random_bytes(100, 5));
  const std::uint64_t size = img.image.size();
  using offsets = std::vector<std::uint64_t>;
  struct range_case {
    std::uint64_t from, to;
    offsets expected;
  };
  // The range decides where a block may start, not where it must end. A range of the single offset
  // b therefore finds the whole block there, while a + 1 misses the first block by one byte.
  // Reversed ranges and ranges beyond the image give no blocks and no error.
  const std::vector<range_case> cases = {
      {0, size, {a, b}},
      {a, b, {a}},              // from inclusive, to exclusive
      {a + 1, b + 1, {b}},      // a block starting before `from` is not listed
      {b, b + 1, {b}},          // and one starting in the range runs past `to`
      {b + 1, size, {}},
      {0, 0, {}},
      {b, a, {}},               // to before from
      {size, size + 10, {}},
      {size + 10, ~0ull, {}},
  };
  for (const range_case& c : cases) {
    vark::scan_options options;
    options.from = c.from;
    options.to = c.to;
    const vark::scan_result r = scan(img.image, options);
    EXPECT_EQ(offsets_of(r), c.expected) << c.from << ".." << c.to;
    // Both ends are clamped to the image, so size + 10 up to the largest 64-bit value becomes an
    // empty range. The values are unsigned, so a reversed range has to be caught before
    // subtracting or the count would wrap to a huge number.
    const std::uint64_t from = std::min(c.from, size), to = std::min(c.to, size);
    EXPECT_EQ(r.counts.offsets, to > from ? to - from : 0) << c.from << ".." << c.to;
    for (const vark::found_block& f : r.blocks) {
      if (f.offset == b) {
        // When the range stops at b + 1, the block's end must still be its true end, well beyond
        // the range.
        EXPECT_EQ(f.end, b_end);
      }
    }
  }
}

TEST(Scan, MinSizeIsTheLeastDecodedSizeListed) {
  image_builder img;
  const std::uint64_t at31 = img.put(packed(vark_test::text_bytes(31, 1)));
  const std::uint64_t at32 = img.put(packed(vark_test::text_bytes(32, 2)));
  const std::uint64_t at200 = img.put(packed(vark_test::tile_bytes(200, 3)));
  using offsets = std::vector<std::uint64_t>;
  // The limit is inclusive and applies to decoded sizes: 31 keeps the 31-byte block and 32 drops
  // it. The final check, without options, gives the same as 32, which is the default.
  const std::vector<std::pair<std::uint32_t, offsets>> cases = {
      {1, {at31, at32, at200}}, {31, {at31, at32, at200}}, {32, {at32, at200}},
      {33, {at200}},            {200, {at200}},            {201, {}},
  };
  for (const auto& [min_size, expected] : cases) {
    vark::scan_options options;
    options.min_size = min_size;
    EXPECT_EQ(offsets_of(scan(img.image, options)), expected) << "min size " << min_size;
  }
  EXPECT_EQ(offsets_of(scan(img.image)), (offsets{at32, at200}));
}

TEST(Scan, ImagesTooSmallForABlock) {
  for (std::size_t size : {0u, 1u, 2u, 3u}) {
    const bytes image(size, 0x01);
    // An empty image is passed as a null pointer with size 0, which the scan must accept without
    // reading. The offsets are still counted for sizes too small to hold a block.
    const vark::scan_result r = vark::scan_image(size ? image.data() : nullptr, size);
    EXPECT_TRUE(r.blocks.empty()) << size;
    EXPECT_EQ(r.counts.offsets, size);
  }
}

TEST(Scan, ReportsProgressAndStopsWhenCancelled) {
  const bytes image = vark_test::random_bytes(5u << 19, 9);  // 2.5 MiB
  std::vector<double> reported;
  vark::scan_options options;
  options.progress = [&](double f) { reported.push_back(f); };
  EXPECT_FALSE(scan(image, options).cancelled);
  // Asks for at least three reports, so there is one between the 0 at the start and the 1 at the
  // end. The loop below allows equal neighbours but no step back.
  ASSERT_GE(reported.size(), 3u);
  EXPECT_EQ(reported.front(), 0.0);
  EXPECT_EQ(reported.back(), 1.0);
  for (std::size_t i = 1; i < reported.size(); ++i) EXPECT_LE(reported[i - 1], reported[i]);

  // Cancelled from the first report on: stops at the next one.
  std::atomic<bool> cancel{false};
  options.cancel = &cancel;
  // The callback sets the flag itself, so the moment of cancelling does not depend on timing or on
  // a second thread. `cancel` must outlive the scan, as the options hold its address.
  options.progress = [&](double) { cancel = true; };
  const vark::scan_result r = scan(image, options);
  EXPECT_TRUE(r.cancelled);
  // The count covers work done before the stop, so it lies strictly between none and the whole
  // image.
  EXPECT_GT(r.counts.offsets, 0u);
  EXPECT_LT(r.counts.offsets, image.size());
}

// --- Content guesses --------------------------------------------------------

TEST(Content, GuessesOnlyWhatIsObvious) {
  using vark::content_guess;
  struct guess_case {
    const char* name;
    bytes data;
    content_guess expected;
  };
  // The last case is 15 zeros, which would be an obvious guess if length did not matter; 64 zeros
  // do get one. Code and random bytes must give none, as a wrong guess would mislead more than a
  // missing one.
  const std::vector<guess_case> cases = {
      {"zeros", bytes(64, 0), content_guess::zeros},
      {"one value", bytes(64, 0x7f), content_guess::fill},
      {"text", vark_test::text_bytes(500, 1), content_guess::text},
      {"tiles", vark_test::tile_bytes(512, 2), content_guess::tiles},
      {"tile map", vark_test::tile_map_bytes(512, 3), content_guess::tile_map},
      {"code", vark_test::code_bytes(512, 4), content_guess::none},
      {"random", vark_test::random_bytes(512, 5), content_guess::none},
      {"too short", bytes(15, 0), content_guess::none},
  };
  for (const guess_case& c : cases)
    EXPECT_EQ(vark::guess_content(c.data.data(), c.data.size()), c.expected) << c.name;
  // The printed name is one word, unlike the enumerator tile_map.
  EXPECT_STREQ(vark::content_guess_name(content_guess::tile_map), "tilemap");
  EXPECT_STREQ(vark::content_guess_name(content_guess::none), "");
}

}  // namespace
