// Turning a parse into block bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "encoder/parser.h"

namespace vark {

// The block that `tokens` make of `data`: the token count (little-endian),
// then groups of a codebyte and up to 8 tokens, the final group's codebyte
// always present.  The tokens must cover `data` exactly and number fewer
// than 65,536.
std::vector<std::uint8_t> emit_block(const std::uint8_t* data,
                                     const std::vector<token_choice>& tokens);

}  // namespace vark
