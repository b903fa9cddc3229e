// The decompression engine, as the command-line tools use it: the block
// format, the block walk that sizes and checks a block, the token decoder
// and its trace.
#pragma once

#include "format/block_walk.h"
#include "decoder/decode_loop.h"
#include "format/format.h"
#include "decoder/trace.h"
