/*
 * Packs a short text in memory, unpacks the block and compares the result with the source, so
 * success depends on the bytes as well as the statuses.
 */
#include <stdio.h>
#include <string.h>
#include <varkestrolium.h>

int main(void) {
  const char text[] = "ABCABCABC DDDDDDDDDDDDDDDDDDDDDDDDD EF";
  uint8_t block[VARK_COMPRESS_BOUND(sizeof text)];
  uint8_t back[sizeof text];
  size_t block_size = 0, decoded_size = 0;

  vark_status status =
      vark_compress((const uint8_t*)text, sizeof text, block, sizeof block, &block_size);
  /* A failed compression keeps its status, so the check below covers both calls. */
  if (status == VARK_OK)
    status = vark_decode(block, block_size, 0, back, sizeof back, &decoded_size, NULL);
  if (status != VARK_OK) {
    fprintf(stderr, "varkestrolium: %s\n", vark_status_message(status));
    return 1;
  }
  printf("%zu bytes packed into %zu, unpacked %s\n", sizeof text, block_size,
         decoded_size == sizeof text && memcmp(back, text, sizeof text) == 0 ? "intact" : "WRONG");
  return 0;
}
