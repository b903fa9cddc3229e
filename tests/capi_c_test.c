/* The library's header compiled as C (C99, pedantic): its types, macros and
 * calls used the way a C program uses them.  capi_test.cc runs the check. */

#ifdef __cplusplus
#error "this file checks the header as C: compile it as C"
#endif

#include "varkestrolium.h"

#include <stdio.h>
#include <string.h>

/* Returns 0 when all checks pass. Otherwise it returns 1 at the first that fails, with its place
   and condition in `failure`. capi_test.cc repeats this declaration by hand, so the two must
   change together. */
int vark_c_api_check(char* failure, size_t size);
static int check_table(char* failure, size_t size);

/* sizeof counts the closing NUL, so the NUL is compressed and compared along with the text. */
static const char text[] = "ABCABCABC DDDDDDDDDDDDDDDDDDDDDDDDD EF, ABCABCABC";

/* VARK_COMPRESS_BOUND is a constant expression: it sizes an array. */
static uint8_t block[VARK_COMPRESS_BOUND(sizeof text)];

struct trace_count {
  size_t bytes;
  int calls;
};

/* The context is the pointer handed to vark_decode_traced, given back unchanged; the cast relies
   on that call passing a trace_count. */
static void count_trace(void* context, const char* bytes, size_t size) {
  struct trace_count* count = (struct trace_count*)context;
  (void)bytes;
  count->bytes += size;
  ++count->calls;
}

/* vark_scan gets NULL as its context, so the count lives here. The check expects exactly 1 and
   therefore relies on a start from zero. */
static int found_count;

static int count_found(void* context, const vark_found_block* found) {
  (void)context;
  (void)found;
  ++found_count;
  /* Zero lets the scan go on; a nonzero answer would end it as cancelled. */
  return 0;
}

/* Uses `failure` and `size` of the function around it and returns from that function. The do-while
   makes it one statement, so it needs its semicolon and fits under an if. */
#define CHECK(condition)                                                  \
  do {                                                                    \
    if (!(condition)) {                                                   \
      snprintf(failure, size, "%s:%d: %s", __FILE__, __LINE__, #condition); \
      return 1;                                                           \
    }                                                                     \
  } while (0)

int vark_c_api_check(char* failure, size_t size) {
  uint8_t back[sizeof text];
  size_t block_size = 0, decoded_size = 0, packed_size = 0;
  vark_block_info info;
  vark_scan_options options;
  vark_layout layout;
  struct trace_count count = {0, 0};
  uint64_t file_offset = 0;
  uint32_t address = 0;
  vark_status status;

  CHECK(vark_version_number() == VARK_VERSION_NUMBER);
  status = vark_compress((const uint8_t*)text, sizeof text, block, sizeof block, &block_size);
  CHECK(status == VARK_OK);
  CHECK(block_size < sizeof text);

  CHECK(vark_walk(block, block_size, 0, &info) == VARK_OK);
  CHECK(info.packed_size == block_size && info.decoded_size == sizeof text);
  CHECK(info.compressor_could_write == 1 && info.reach_before_start == VARK_NO_TOKEN);

  status = vark_decode_traced(block, block_size, 0, back, sizeof back, &decoded_size,
                              &packed_size, count_trace, &count);
  CHECK(status == VARK_OK);
  CHECK(decoded_size == sizeof text && packed_size == block_size);
  CHECK(memcmp(back, text, sizeof text) == 0);
  /* A trace this short arrives in a single piece. */
  CHECK(count.calls == 1 && count.bytes > 0);

  /* One byte less than the block cuts its stream short. Both size pointers may be NULL when the
     sizes are not wanted. */
  status = vark_decode(block, block_size - 1, 0, back, sizeof back, NULL, NULL);
  CHECK(status == VARK_ERROR_CUT_SHORT);
  CHECK(strcmp(vark_status_name(status), "VARK_ERROR_CUT_SHORT") == 0);
  CHECK(strlen(vark_status_message(status)) > 0);

  /* The defaults come first, as they would overwrite fields set before them. */
  vark_scan_defaults(&options);
  options.min_size = 8;
  options.rules = 0;
  CHECK(vark_scan(block, block_size, &options, count_found, NULL) == VARK_OK);
  CHECK(found_count == 1);

  layout.mapping = VARK_HIROM;
  layout.copier_size = 0;
  layout.file_size = 0x400000;
  /* In HiROM, bank C2 lies 2 * 0x10000 into the ROM: 0xC2DBA3 - 0xC00000 = 0x2DBA3, with no copier
     header to add. */
  CHECK(vark_snes_to_file(0xC2DBA3, &layout, &file_offset) == VARK_OK && file_offset == 0x2DBA3);
  CHECK(vark_file_to_snes(file_offset, &layout, &address) == VARK_OK && address == 0xC2DBA3);
  CHECK(vark_snes_to_file(0x7E0000, &layout, &file_offset) == VARK_ERROR_IN_WRAM);
  CHECK(strcmp(vark_mapping_name(VARK_HIROM), "HiROM") == 0);
  CHECK(strcmp(vark_content_name(VARK_CONTENT_TILE_MAP), "tilemap") == 0);
  return check_table(failure, size);
}

/* A character table: parsed, decoding and encoding back, refusing, freed. */
static int check_table(char* failure, size_t size) {
  static const char source[] = "41=A\n42=B\n80=AB\n/00\n";
  static const uint8_t script[] = {0x80, 0x41, 0x00};
  vark_table* table = NULL;
  vark_encoding result;
  char text[64], message[128];
  uint8_t bytes[8];
  size_t text_size = 0, message_size = 0;

  CHECK(vark_table_parse(source, strlen(source), &table, message, sizeof message,
                         &message_size) == VARK_OK);
  CHECK(vark_table_decode(table, script, sizeof script, text, sizeof text, &text_size) == VARK_OK);
  /* 80 gives "AB", 41 gives "A" and the end token "<end>": 2 + 1 + 5 = 8 characters, the closing
     NUL not counted. */
  CHECK(strcmp(text, "ABA<end>") == 0 && text_size == 8);
  /* Greedy takes the longest entry first, so "AB" becomes 80 again and not 41 42, and the script
     comes back unchanged. */
  CHECK(vark_table_encode(table, text, text_size, VARK_ENCODE_GREEDY, bytes, sizeof bytes, &result,
                          message, sizeof message, &message_size) == VARK_OK);
  CHECK(result.size == sizeof script && memcmp(bytes, script, sizeof script) == 0);
  CHECK(vark_table_encode(table, "AC", 2, VARK_ENCODE_SHORTEST, bytes, sizeof bytes, &result,
                          message, sizeof message, &message_size) == VARK_ERROR_REFUSED);
  CHECK(result.line == 1 && result.column == 2 && message_size == strlen(message));
  /* Freed before the next parse takes the same pointer as its output. That parse is refused and
     sets it to NULL, so nothing is left to free at the end. */
  vark_table_free(table);
  CHECK(vark_table_parse("41", 2, &table, message, sizeof message, &message_size) ==
        VARK_ERROR_REFUSED);
  CHECK(table == NULL && strcmp(message, "line 1: '41' has no '=' and no value") == 0);
  return 0;
}
