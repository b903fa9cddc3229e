/*
 * Parses a small character table from text, then uses it both ways: script bytes to text, and
 * edited text to bytes.
 */
#include <stdio.h>
#include <string.h>
#include <varkestrolium.h>

int main(void) {
  const char source[] = "41=A\n42=B\n43=C\n44=D\n80=AB\n81=BCD\n/00\n*01\n";
  const uint8_t script[] = {0x41, 0x81, 0x01, 0x80, 0x00};
  /* Taking the longest entry first spells ABCD as 80 43 44, while the fewest bytes are 41 81; with
     ABCD here twice, that saves 2 bytes. */
  const char edited[] = "ABCD\nABCD<end>";
  vark_table* table = NULL;
  vark_encoding result;
  char text[256], message[256];
  uint8_t bytes[64];
  size_t text_size = 0, message_size = 0;

  if (vark_table_parse(source, strlen(source), &table, message, sizeof message,
                       &message_size) != VARK_OK) {
    fprintf(stderr, "game.tbl: %s\n", message);
    return 1;
  }
  if (vark_table_decode(table, script, sizeof script, text, sizeof text, &text_size) == VARK_OK)
    printf("%s\n", text);
  if (vark_table_encode(table, edited, strlen(edited), VARK_ENCODE_SHORTEST, bytes, sizeof bytes,
                        &result, message, sizeof message, &message_size) == VARK_OK)
    printf("%u bytes, %u fewer than greedy\n", (unsigned)result.size, (unsigned)result.saved);
  /* No entry supplies an E, so the refusal is the expected outcome and its message gets printed. */
  if (vark_table_encode(table, "ABE", 3, VARK_ENCODE_SHORTEST, bytes, sizeof bytes, &result,
                        message, sizeof message, &message_size) == VARK_ERROR_REFUSED)
    printf("%s\n", message);
  vark_table_free(table);
  return 0;
}
