// Choosing the tokens of a block: the smallest possible parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoder/match_finder.h"

namespace vark {

// One token: a literal when `length` is 1, else a reference of `length`
// (3 to 273) bytes from `displacement` + 1 bytes back.  The same shape as a
// match, so that a parse can take the place of the matches it was made of.
using token_choice = match;

// Bytes a token of `length` takes in the stream: 1 for a literal, 2 for a
// short reference (3 to 17), 3 for a long one (18 to 273).
unsigned token_size(unsigned length);

// Size of the block that `tokens` make: the 2-byte header, one codebyte per
// full group of 8 plus the final group's, and every token's bytes.
std::size_t block_size(const std::vector<token_choice>& tokens);

struct parse_result {
  std::vector<token_choice> tokens;
  std::size_t block_size;  // as block_size(tokens) gives it
};

// A parse of minimum block_size for data whose longest matches are
// `matches` (one per byte, as find_longest_matches gives them).
parse_result optimal_parse(std::vector<match> matches);

struct packed_parse {
  std::size_t token_count;
  std::size_t block_size;
};

// The same parse on packed matches: reads words[0, size) (each a packed
// match in its low 21 bits) and uses words[size] and the words' upper bits
// meanwhile; writes the tokens, packed as matches (a literal has length 1
// and displacement 0), over words[0, token_count).  O(size).  Stretches
// whose weights repeat are filled in one loop unless `fill_repeats` is
// false (the same words and tokens, one position at a time).
packed_parse optimal_parse(std::uint32_t* words, std::size_t size, bool fill_repeats = true);

}  // namespace vark
