// The greedy parse, a yardstick for the compressor's optimal one in the
// tests, the round-trip fuzz target and the benchmark: the longest match
// wherever it is 3 bytes or more, else a literal.  The compressor itself
// never uses it, so it lives here rather than in the engine.
#pragma once

#include <vector>

#include "encoder/parser.h"
#include "format/format.h"

namespace vark_test {

// The greedy parse of data whose longest matches are `matches` (one per byte).
inline vark::parse_result greedy_parse(const std::vector<vark::match>& matches) {
  vark::parse_result result;
  for (std::size_t i = 0; i < matches.size();) {
    const vark::match& m = matches[i];
    if (m.length >= vark::min_short_length) {
      result.tokens.push_back({m.length, m.displacement});
      i += m.length;
    } else {
      result.tokens.push_back({1, 0});
      ++i;
    }
  }
  result.block_size = vark::block_size(result.tokens);
  return result;
}

}  // namespace vark_test
