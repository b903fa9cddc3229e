// Turning a parse into block bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoder/parser.h"

namespace vark {

// The block that `tokens` make of `data`: the token count (little-endian),
// then groups of a codebyte and up to 8 tokens, the final group's codebyte
// always present.  The tokens must cover data[0, size) exactly, number
// fewer than 65,536, and each be a literal or a reference of 3 to 273 bytes
// reaching no further back than the first byte (asserted).
std::vector<std::uint8_t> emit_block(const std::uint8_t* data, std::size_t size,
                                     const std::vector<token_choice>& tokens);

// The same for tokens[0, count) packed as matches (optimal_parse's).
std::vector<std::uint8_t> emit_block(const std::uint8_t* data, std::size_t size,
                                     const std::uint32_t* tokens, std::size_t count);

}  // namespace vark
