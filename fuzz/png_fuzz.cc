// Fuzz target: pack-tiles' path from a picture file to tile bytes.
//
// Input: one byte of options (as fuzz/png_checks.h reads it), then the
// file.  The PNG reader, the tile record's parser and the import run on
// the file; the properties abort on a wrong result, and the sanitizers
// catch reads out of bounds.  The chunks' CRCs keep mutations mostly in
// the file's structure: png_chunks_fuzz reaches the chunks' content.
#include "fuzz/png_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  fuzz_png::check_tile_picture(data[0], data + 1, size - 1);
  return 0;
}
