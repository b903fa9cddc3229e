/*
 * varkestrolium.h: the block format's engines as a C library.
 *
 * A block is a 16-bit little-endian token count, then groups of one
 * codebyte and up to 8 tokens (literals and back references).  Its stream
 * (what follows the 2 header bytes) takes at most 65,536 bytes and decodes
 * to at most 65,535.  This library decodes, sizes, traces, compresses and
 * finds such blocks, and converts between SNES bus addresses and offsets in
 * a cartridge image.
 *
 * Plain C (C99) and C++; every type has a fixed size and layout (each enum
 * has a *_MAX_ENUM member that makes it as wide as int, and a value from 0
 * to that one is safe to pass), so the calls suit foreign-function
 * interfaces as well.
 *
 * Ground rules that hold for every call:
 * - No global state: every call may run in any thread at the same time as
 *   any other, provided no two calls write the same caller memory.
 * - No I/O: nothing is printed, read from or written to a file.
 * - Results go to memory the caller passes.  Some calls need working memory
 *   of their own; each one says how much.  It is taken with the C++ runtime
 *   (operator new) during the call and given back before it returns, so
 *   nothing allocated outlives a call and there is nothing to free.  When it
 *   cannot be had, the call returns VARK_ERROR_OUT_OF_MEMORY.  No call but
 *   vark_compress takes more than a few KiB of stack.  The one object that
 *   outlives a call is a character table: vark_table_parse makes it and
 *   vark_table_free gives it back.  A table never changes once made, so
 *   any number of threads may use one at the same time.
 * - Input is never modified.  A call that fails writes nothing to the
 *   caller's buffers except the sizes and facts it documents.
 * - A NULL pointer where bytes are needed gives VARK_ERROR_NULL_POINTER
 *   (a NULL data pointer with a size of 0 is accepted as empty input).
 * - Bad input of any kind gives an error status, never a crash.
 */
#ifndef VARKESTROLIUM_H
#define VARKESTROLIUM_H

#include <stddef.h>
#include <stdint.h>

/* VARK_API marks the library's calls.  Consumers of the static library on
 * Windows define VARK_STATIC (the CMake target does it for them). */
#if defined(_WIN32) && !defined(VARK_STATIC)
#  if defined(VARK_BUILDING_LIBRARY)
#    define VARK_API __declspec(dllexport)
#  else
#    define VARK_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) && __GNUC__ >= 4
#  define VARK_API __attribute__((visibility("default")))
#else
#  define VARK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ---------------------------------------------------------- */

/* The version of this header, and of the whole toolset: the programs, the
 * library and the Python module all take theirs from these lines.  The
 * shared library's soname carries the major number (libvarkestrolium.so.1):
 * a new major version may change a call, a type or a value; a new minor
 * version only adds. */
#define VARK_VERSION_MAJOR 1
#define VARK_VERSION_MINOR 3
#define VARK_VERSION_PATCH 0
#define VARK_VERSION_NUMBER \
  (VARK_VERSION_MAJOR * 10000 + VARK_VERSION_MINOR * 100 + VARK_VERSION_PATCH)
#define VARK_VERSION_STRING "1.3.0"

/* The version of the library linked in, as VARK_VERSION_NUMBER and
 * VARK_VERSION_STRING would give it: compare with the header's at run time. */
VARK_API unsigned vark_version_number(void);
VARK_API const char* vark_version_string(void);

/* ---- The format's limits ---------------------------------------------- */

#define VARK_HEADER_SIZE 2              /* the token count */
#define VARK_WINDOW_SIZE 65536          /* most stream bytes after the header */
#define VARK_MAX_BLOCK_SIZE 65538       /* header and the largest stream */
#define VARK_MAX_DECODED_SIZE 65535     /* most bytes a block decodes to */

/* Room that always suffices for vark_compress's block of `size` input
 * bytes: the header, every byte a literal and every codebyte.  A constant
 * expression when `size` is one. */
#define VARK_COMPRESS_BOUND(size) ((size) + (size) / 8 + 3)

/* ---- Status ----------------------------------------------------------- */

typedef enum vark_status {
  VARK_OK = 0,
  VARK_ERROR_NULL_POINTER = 1,   /* a pointer the call needs is NULL */
  VARK_ERROR_BAD_ARGUMENT = 2,   /* a value outside its range (an unknown mapping, say) */
  VARK_ERROR_NO_HEADER = 3,      /* fewer than 2 bytes lie at the offset */
  VARK_ERROR_CUT_SHORT = 4,      /* the stream runs past the data or past 65,536 bytes */
  VARK_ERROR_TOO_LARGE = 5,      /* the block decodes to 65,536 bytes or more */
  VARK_ERROR_OUTPUT_TOO_SMALL = 6, /* the caller's buffer is smaller than the result */
  VARK_ERROR_INPUT_TOO_LARGE = 7,  /* compress: more than 65,535 bytes */
  VARK_ERROR_STREAM_TOO_LONG = 8,  /* compress: even the smallest stream is over 65,536 bytes */
  VARK_ERROR_NOT_AN_ADDRESS = 9,   /* text that is no file offset or SNES address */
  VARK_ERROR_NOT_ROM = 10,         /* $0000-$7FFF of banks $00-$3F and $80-$BF */
  VARK_ERROR_IN_WRAM = 11,         /* banks $7E-$7F */
  VARK_ERROR_IN_SRAM = 12,         /* $0000-$7FFF of banks $70-$7F, $F0-$FF (LoROM, ExLoROM) */
  VARK_ERROR_BEYOND_MAP = 13,      /* a ROM offset past the 4 or 8 MiB the mapping reaches */
  VARK_ERROR_NO_SNES_ADDRESS = 14, /* a ROM offset within reach that no bank shows */
  VARK_ERROR_PAST_END = 15,        /* past the end of the image */
  VARK_ERROR_IN_COPIER_HEADER = 16, /* a file offset inside the 512-byte copier header */
  VARK_ERROR_NO_MAPPING = 17,      /* no plausible internal header: the map is not known */
  VARK_ERROR_CANCELLED = 18,       /* a callback of the caller's asked to stop */
  VARK_ERROR_OUT_OF_MEMORY = 19,   /* working memory could not be had */
  VARK_ERROR_INTERNAL = 20,        /* a check of the library's own failed: a bug */
  VARK_ERROR_REFUSED = 21,         /* the edit, table or text was refused; the report or message says why */
  VARK_STATUS_MAX_ENUM = 0x7FFFFFFF /* no status: makes the type as wide as int */
} vark_status;

/* The enumerator's name, e.g. "VARK_ERROR_CUT_SHORT" or "VARK_OK";
 * "VARK_UNKNOWN" for a value not listed.  Never NULL; a static string. */
VARK_API const char* vark_status_name(vark_status status);

/* A message for a person, e.g. "the block's stream runs past the end of the
 * data or past 65,536 bytes"; "unknown status" for a value not listed.
 * Never NULL; a static string without a line feed. */
VARK_API const char* vark_status_message(vark_status status);

/* ---- Sizing and checking a block -------------------------------------- */

#define VARK_NO_TOKEN 0xFFFFFFFFu

typedef struct vark_block_info {
  uint32_t token_count;        /* from the header */
  uint32_t packed_size;        /* header and stream: bytes the block takes from its offset */
  uint32_t stream_size;        /* packed_size - 2 */
  uint32_t decoded_size;       /* bytes it decodes to */
  /* Index of the first reference that reaches before the first decoded
   * byte (it copies zeros), or VARK_NO_TOKEN.  Compressors write none. */
  uint32_t reach_before_start;
  int spare_flags_clear;       /* 1: the final codebyte's unused flags are 0 */
  /* 1 when a compressor could have written the block: a valid stream that
   * decodes to 1 byte or more with no reference before its first byte. */
  int compressor_could_write;
} vark_block_info;

/* Walks the block whose header is at data[offset] without decoding it.
 * Reads: data[offset, offset + 2 + 65,536) at most, never past data[size).
 * Writes: *info: on VARK_OK the block's facts; on VARK_ERROR_CUT_SHORT and
 *   VARK_ERROR_TOO_LARGE the token count and the sizes reached where the
 *   walk stopped (compressor_could_write 0); on other errors all zeros.
 * Refuses: VARK_ERROR_NO_HEADER when offset + 2 > size; VARK_ERROR_CUT_SHORT,
 *   VARK_ERROR_TOO_LARGE for a stream that is no block.
 * Working memory: none. */
VARK_API vark_status vark_walk(const uint8_t* data, size_t size, size_t offset,
                               vark_block_info* info);

/* ---- Decoding --------------------------------------------------------- */

/* Decodes the block whose header is at data[offset] into out[0, capacity).
 * Reads: what vark_walk reads.
 * Writes: out[0, *decoded_size) on VARK_OK, nothing else of out;
 *   *decoded_size (bytes the block decodes to) and *packed_size (bytes it
 *   takes, header included) on VARK_OK and on VARK_ERROR_OUTPUT_TOO_SMALL,
 *   where *decoded_size is the capacity needed.  Either pointer may be NULL.
 *   A capacity of VARK_MAX_DECODED_SIZE always suffices; out may be NULL
 *   when capacity is 0, to learn the sizes.
 * Refuses: as vark_walk; VARK_ERROR_OUTPUT_TOO_SMALL.
 * A block may hold a reference that reaches before its first byte (no
 * compressor writes one, but such a block decodes): the bytes before the
 * start read as zeros, exactly as varkestrolium_d decodes them.
 * Bytes of data that change during the call (another thread writing them)
 * decode to unspecified bytes, but the call still reads nothing outside
 * data[offset, offset + 2 + 65,536) and writes nothing outside
 * out[0, capacity); it then may return VARK_ERROR_CUT_SHORT.
 * Working memory: 64 KiB (the block is decoded there in one pass, then
 * copied to out), 128 KiB for such a block. */
VARK_API vark_status vark_decode(const uint8_t* data, size_t size, size_t offset,
                                 uint8_t* out, size_t capacity,
                                 size_t* decoded_size, size_t* packed_size);

/* Receives trace bytes, in order, in pieces of 1 to 65,536 bytes.
 * `context` is the one given to vark_decode_traced. */
typedef void (*vark_trace_fn)(void* context, const char* bytes, size_t size);

/* As vark_decode, and hands the decoding trace to `trace` while decoding:
 * the records varkestrolium_d prints after "Starting decompression...",
 * byte for byte.  Each record starts with a line feed and none ends with
 * one; the last record is followed by nothing:
 *   "\nInput position = [   0]\tBytecode = [  97]"     per codebyte
 *   "\nLITERAL = [41]\twrite_pos = [0]"                per literal
 *   "\nLZ LZ1 : 2 LZ2 : 40 lz_len = 6 lz_off = 0\twrite_pos = [3]"
 *   "\nLZ LZ1 : 0 LZ2 : 0 LZ3:2 lz_len = 14 lz_off = d\twrite_pos = [e]"
 * Not included: the program's banner, its "Size of codebytes to be
 * decompressed" and "Starting decompression..." lines and its messages.
 * `trace` is called only once every check has passed: the call either
 * returns VARK_OK with the whole trace delivered, or never calls it; but
 * data that changes during the call (from `trace` itself, say) may make it
 * stop with VARK_ERROR_CUT_SHORT after some of the trace, out holding
 * unspecified bytes, and never reading or writing outside the buffers.  A
 * NULL `trace` makes this vark_decode.  `trace` must not call back into
 * this decode; it may call anything else of the library.
 * Working memory: 64 KiB (the record buffer), 128 KiB for a block with a
 * reference before its start. */
VARK_API vark_status vark_decode_traced(const uint8_t* data, size_t size, size_t offset,
                                        uint8_t* out, size_t capacity,
                                        size_t* decoded_size, size_t* packed_size,
                                        vark_trace_fn trace, void* context);

/* ---- Compressing ------------------------------------------------------ */

/* VARK_COMPRESS_BOUND(size), as a call; SIZE_MAX where the macro's sum
 * would wrap round (a size vark_compress refuses anyway). */
VARK_API size_t vark_compress_bound(size_t size);

/* Compresses data[0, size) into the smallest block the format allows (the
 * fewest bytes, codebytes included), decodes it again in memory and checks
 * it against the input.  An empty input gives the 3-byte empty block.
 * Reads: data[0, size).
 * Writes: out[0, *block_size) on VARK_OK; *block_size on VARK_OK and on
 *   VARK_ERROR_OUTPUT_TOO_SMALL, where it is the capacity needed.  A
 *   capacity of vark_compress_bound(size) always suffices.
 * Refuses: VARK_ERROR_INPUT_TOO_LARGE over 65,535 bytes;
 *   VARK_ERROR_STREAM_TOO_LONG when even the smallest block's stream takes
 *   more than 65,536 bytes (incompressible input near the size limit);
 *   VARK_ERROR_OUTPUT_TOO_SMALL; VARK_ERROR_INTERNAL if the check fails.
 * Working memory: one region of 4 bytes per input byte and 120 to 895 KiB
 * (its tables grow with the input), of which a call touches about in
 * proportion to its input, and the block's own size: a call on 16 bytes
 * costs well under a microsecond. */
VARK_API vark_status vark_compress(const uint8_t* data, size_t size,
                                   uint8_t* out, size_t capacity, size_t* block_size);

/* ---- Finding blocks --------------------------------------------------- */

/* Evidence a block may show; a scan's rules are the bits it requires. */
#define VARK_EVIDENCE_SPARE_FLAGS_CLEAR 0x01u  /* unused flags of the final codebyte are 0 */
#define VARK_EVIDENCE_NO_WASTED_TOKENS 0x02u   /* no token a compressor would have saved */
#define VARK_EVIDENCE_ENOUGH_TOKENS 0x04u      /* not thin (32 packed bytes or 16 literals), not a few bytes and a run */
#define VARK_EVIDENCE_NOT_INSIDE 0x08u         /* not inside an earlier listed block */
#define VARK_EVIDENCE_COMPRESSES 0x10u         /* takes fewer bytes than it decodes to */
#define VARK_DEFAULT_SCAN_RULES 0x0Fu          /* all but VARK_EVIDENCE_COMPRESSES */
#define VARK_DEFAULT_MIN_SIZE 32u

/* A guess at what a block's decoded bytes hold, where they make it obvious. */
typedef enum vark_content {
  VARK_CONTENT_NONE = 0,
  VARK_CONTENT_ZEROS = 1,     /* every byte 00 */
  VARK_CONTENT_FILL = 2,      /* every byte the same, not 00 */
  VARK_CONTENT_TEXT = 3,      /* printable ASCII and line feeds */
  VARK_CONTENT_TILES = 4,     /* planar tile graphics */
  VARK_CONTENT_TILE_MAP = 5,  /* 16-bit tile map entries */
  VARK_CONTENT_MAX_ENUM = 0x7FFFFFFF  /* no guess: makes the type as wide as int */
} vark_content;

/* "", "zeros", "fill", "text", "tiles", "tilemap"; "" for a value not listed. */
VARK_API const char* vark_content_name(vark_content content);

typedef struct vark_found_block {
  uint64_t offset;          /* of the header in the data */
  uint32_t token_count;
  uint32_t packed_size;     /* header and stream */
  uint32_t decoded_size;    /* bytes it decodes to */
  uint32_t evidence;        /* VARK_EVIDENCE_ bits the block shows */
  vark_content content;
} vark_found_block;

/* Receives each block found, in offset order.  Returns 0 to go on, any
 * other value to stop (the scan then returns VARK_ERROR_CANCELLED). */
typedef int (*vark_found_fn)(void* context, const vark_found_block* block);

/* Called now and then with the fraction of offsets tried (0 to 1).  Returns
 * 0 to go on, any other value to stop the scan soon. */
typedef int (*vark_progress_fn)(void* context, double fraction_done);

typedef struct vark_scan_options {
  uint64_t from;          /* offsets tried: from <= offset < to, clipped to the data */
  uint64_t to;            /* a block starting in range may end past `to` */
  uint32_t min_size;      /* least decoded size listed */
  uint32_t rules;         /* VARK_EVIDENCE_ bits a block must show */
  vark_progress_fn progress;  /* may be NULL */
  void* progress_context;
} vark_scan_options;

/* Fills *options with the defaults: the whole data, VARK_DEFAULT_MIN_SIZE,
 * VARK_DEFAULT_SCAN_RULES, no progress callback.  Writes only *options. */
VARK_API void vark_scan_defaults(vark_scan_options* options);

/* Tries every offset of data[0, size) in the options' range for a block a
 * compressor could have written, keeps those with the evidence the rules
 * require and hands each to `found`, in offset order, once the whole range
 * has been tried.  `options` NULL means the defaults.
 * Reads: data[0, size) and *options.
 * Writes: nothing; `found` receives each block in memory that lasts until
 *   it returns.
 * Refuses: VARK_ERROR_CANCELLED when `progress` asked to stop (nothing is
 *   handed to `found` then) or when `found` returned non-zero;
 *   VARK_ERROR_NULL_POINTER when `found` is NULL; VARK_ERROR_BAD_ARGUMENT
 *   for rules with a bit that is no VARK_EVIDENCE_ bit.
 * Working memory: about 2.5 MiB, and 40 bytes per block found. */
VARK_API vark_status vark_scan(const uint8_t* data, size_t size, const vark_scan_options* options,
                               vark_found_fn found, void* context);

/* ---- SNES addresses --------------------------------------------------- */

/* How the cartridge maps ROM bytes onto the SNES bus. */
typedef enum vark_mapping {
  VARK_LOROM = 0,    /* offset = (a & 0x7F0000) >> 1 | (a & 0x7FFF) */
  VARK_HIROM = 1,    /* offset = a & 0x3FFFFF */
  VARK_EXLOROM = 2,  /* LoROM's, plus 0x400000 in banks $00-$7F */
  VARK_EXHIROM = 3,  /* a & 0x3FFFFF, plus 0x400000 in banks $00-$7F */
  VARK_MAPPING_MAX_ENUM = 0x7FFFFFFF  /* no mapping: makes the type as wide as int */
} vark_mapping;

/* "LoROM", "HiROM", "ExLoROM", "ExHiROM"; "" for a value not listed. */
VARK_API const char* vark_mapping_name(vark_mapping mapping);

/* One image file as address conversions see it. */
typedef struct vark_layout {
  vark_mapping mapping;
  uint32_t copier_size;   /* 0, or 512 for a copier header before the ROM */
  uint64_t file_size;     /* the whole file, copier header included */
} vark_layout;

/* 512 when a file of `file_size` bytes starts with a copier header by the
 * usual rule (its size is 512 more than a multiple of 1,024), else 0. */
VARK_API uint32_t vark_copier_size(uint64_t file_size);

/* Guesses the mapping of rom[0, size) (the ROM, past any copier header)
 * from the plausibility of its internal header candidates at 0x7FC0,
 * 0xFFC0, 0x40FFC0 and 0x407FC0 (checksum and complement first).
 * Reads: rom[0, size).  Writes: *mapping and, when score is not NULL,
 *   *score (1 to 20, how plausible the winner is) on VARK_OK.
 * Refuses: VARK_ERROR_NO_MAPPING when no candidate is plausible.
 * Working memory: under 1 KiB. */
VARK_API vark_status vark_detect_mapping(const uint8_t* rom, size_t size,
                                         vark_mapping* mapping, int* score);

/* The layout of the image file image[0, size): copier header by
 * vark_copier_size, then vark_detect_mapping on the rest.
 * Writes: *layout on VARK_OK (and its copier_size and file_size, with
 *   mapping VARK_LOROM, on VARK_ERROR_NO_MAPPING); *score as above. */
VARK_API vark_status vark_detect_layout(const uint8_t* image, size_t size,
                                        vark_layout* layout, int* score);

/* The ROM offset that SNES address `address` (24 bits; higher bits are
 * ignored) reads under `mapping`.  Writes *rom_offset on VARK_OK.
 * Refuses: VARK_ERROR_NOT_ROM, VARK_ERROR_IN_WRAM, VARK_ERROR_IN_SRAM;
 *   VARK_ERROR_BAD_ARGUMENT for an unknown mapping. */
VARK_API vark_status vark_snes_to_rom(uint32_t address, vark_mapping mapping,
                                      uint32_t* rom_offset);

/* The SNES address that shows ROM offset `rom_offset` under `mapping`, in
 * the banks assemblers use (LoROM $00-$6F then $F0-$FF, HiROM $C0-$FF,
 * ExLoROM $80-$FF then $00-$7D, ExHiROM $C0-$FF then $40-$7D).
 * Writes *address on VARK_OK.  Refuses: VARK_ERROR_BEYOND_MAP,
 * VARK_ERROR_NO_SNES_ADDRESS, VARK_ERROR_BAD_ARGUMENT. */
VARK_API vark_status vark_rom_to_snes(uint64_t rom_offset, vark_mapping mapping,
                                      uint32_t* address);

/* The file offset of SNES address `address` in the image `*layout`: the
 * ROM offset plus the copier header.  Writes *file_offset on VARK_OK.
 * Refuses: as vark_snes_to_rom; VARK_ERROR_PAST_END at or past file_size;
 *   VARK_ERROR_BAD_ARGUMENT for a copier_size other than 0 and 512. */
VARK_API vark_status vark_snes_to_file(uint32_t address, const vark_layout* layout,
                                       uint64_t* file_offset);

/* The SNES address of the byte at `file_offset` of the image `*layout`.
 * Writes *address on VARK_OK.  Refuses: VARK_ERROR_IN_COPIER_HEADER,
 * VARK_ERROR_PAST_END, then as vark_rom_to_snes. */
VARK_API vark_status vark_file_to_snes(uint64_t file_offset, const vark_layout* layout,
                                       uint32_t* address);

typedef enum vark_address_kind {
  VARK_FILE_OFFSET = 0,   /* "0x2DBA3", "2dba3": 32 bits at most */
  VARK_SNES_ADDRESS = 1,  /* "$C2:DBA3", "C2:DBA3", "$C2DBA3", "$C2/DBA3": 24 bits */
  VARK_ADDRESS_KIND_MAX_ENUM = 0x7FFFFFFF  /* makes the type as wide as int */
} vark_address_kind;

/* Reads text[0, length) as an address the way varkestrolium_c does:
 * hexadecimal digits in either case, nothing before or after.
 * Writes *kind and *value on VARK_OK.  Refuses: VARK_ERROR_NOT_AN_ADDRESS. */
VARK_API vark_status vark_parse_address(const char* text, size_t length,
                                        vark_address_kind* kind, uint32_t* value);

/* ---- Editing an image ------------------------------------------------- */

/* How vark_insert replaces a block; vark_insert_defaults fills in the
 * defaults: in place, freed bytes left, checksum recomputed, no override. */
typedef struct vark_insert_options {
  int has_mapping;         /* 1: layout.mapping is the image's memory map; 0: not known */
  vark_layout layout;      /* mapping and copier_size (file_size is the image's size) */
  int64_t to;              /* write the block at this file offset instead; -1: in place */
  int pad;                 /* fill the old block's freed bytes with this value; -1: leave them */
  const uint32_t* repoint; /* file offsets of pointers to the old block to aim at `to` */
  const int* repoint_kinds; /* NULL, or for each: -1 any, else a vark_pointer_kind_name index */
  size_t repoint_count;
  const uint8_t* expect;   /* when not NULL, the old block must decode to expect[0, expect_size) */
  size_t expect_size;
  int force;               /* write over an invalid block, into bytes not free, across a bank */
  int fix_checksum;        /* recompute an internal checksum that held before (default 1) */
  const uint32_t* overwrite; /* file offsets: a listed block or the internal header they lie */
  size_t overwrite_count;    /*   in may be written over (never without this) */
} vark_insert_options;

/* Fills *options with the defaults above, and its layout from `image`
 * (vark_detect_layout): has_mapping is 1 when a header was found.
 * Reads: image[0, size). */
VARK_API void vark_insert_defaults(vark_insert_options* options, const uint8_t* image, size_t size);

/* "snes24", "bank16", "offset24", "offset32" for 0 to 3; NULL otherwise. */
VARK_API const char* vark_pointer_kind_name(int kind);

/* Packs data[0, data_size) and writes it over the block at image[offset],
 * as varkestrolium_c insert does, with every guard it has: the old block
 * must be one a compressor writes (or decode to `expect`), the new one must
 * fit (or move to `to`, which must be free, in the ROM and in one bank),
 * and bytes that a listed block or the internal header holds are written
 * only when `overwrite` names them.  Pointers are rewritten, freed bytes
 * padded and the checksum recomputed as the options say.
 * Reads: image[0, size), data[0, data_size), the options' arrays.
 * Writes, on VARK_OK: out[0, size), the new image (out may not overlap
 *   image); report[0, *report_size] the JSON report with a terminating
 *   NUL (the fields of varkestrolium_c insert --json from "input_size" on).
 *   On VARK_ERROR_REFUSED: report holds the refusal, in the companion's
 *   words, and out is untouched.  *report_size is always the length the
 *   text needs (without the NUL).
 * Refuses: VARK_ERROR_REFUSED (see the report); VARK_ERROR_OUTPUT_TOO_SMALL
 *   when report_capacity is not over *report_size (nothing else written);
 *   VARK_ERROR_NULL_POINTER for a NULL options, out or report_size;
 *   VARK_ERROR_BAD_ARGUMENT for a pad over 255, an unknown kind, an
 *   offset or `to` past 32 bits, an unknown mapping (with has_mapping 1)
 *   or a copier_size other than 0 and 512.
 * Working memory: two copies of the image and a few hundred KiB. */
VARK_API vark_status vark_insert(const uint8_t* image, size_t size, size_t offset,
                                 const uint8_t* data, size_t data_size,
                                 const vark_insert_options* options, uint8_t* out,
                                 char* report, size_t report_capacity, size_t* report_size);

/* ---- Character tables ------------------------------------------------ */

/* A game's character table, read from a table file (.tbl): which bytes of
 * its script stand for which text.  The dialects read: `41=A` (keys of 1 to
 * 4 bytes, `0401=...` big-endian as written), end tokens `/00` or
 * `/00=<END>`, line breaks `*01` or `*01=text`, control codes with
 * parameters `$F0=[wait],1`, table switches `!F1=[kanji],@kanji:2` with
 * `@kanji` tables, comments `#` and `//`.  The file is UTF-8; a byte order
 * mark and CRLF line ends are accepted.  Made by vark_table_parse, given
 * back by vark_table_free; read-only in between. */
typedef struct vark_table vark_table;

/* Reads the table file text[0, length).
 * Reads: text[0, length).
 * Writes, on VARK_OK: *table, a new table.  On VARK_ERROR_REFUSED: message[0,
 *   *message_size] every problem found, one a line ("line 4: duplicate
 *   key 41 (first on line 3)"), up to 20 and a last line saying how many
 *   more, with a terminating NUL.  *table is NULL on every status but
 *   VARK_OK; *message_size is always the length the message needs
 *   (without the NUL; 0 on VARK_OK).  message may be NULL when
 *   message_capacity is 0.
 * Refuses: VARK_ERROR_REFUSED: text that is not UTF-8 (UTF-16, say), a line
 *   that is no entry, a key that is not 1 to 4 bytes of hex, a key twice in
 *   one table, an empty value, an unknown or repeated table name;
 *   VARK_ERROR_OUTPUT_TOO_SMALL when the table is refused and
 *   message_capacity is not over *message_size (nothing else written).
 *   A value that two entries share is no refusal: a warning
 *   (vark_table_warnings) says that encoding uses the first.
 * Working memory: the table, about 150 bytes per entry, kept until
 *   vark_table_free. */
VARK_API vark_status vark_table_parse(const char* text, size_t length, vark_table** table,
                                      char* message, size_t message_capacity,
                                      size_t* message_size);

/* Gives back a table of vark_table_parse.  NULL does nothing.  No call may
 * use the table during this one or after it. */
VARK_API void vark_table_free(vark_table* table);

/* The warnings of the table file, one a line ("line 7: ..."), or "".
 * Writes: text[0, *text_size] on VARK_OK, the warnings and a terminating
 *   NUL; *text_size, always, the length they need (without the NUL).
 *   text may be NULL when capacity is 0.
 * Refuses: VARK_ERROR_OUTPUT_TOO_SMALL when capacity is not over
 *   *text_size (nothing else written).
 * Working memory: the text. */
VARK_API vark_status vark_table_warnings(const vark_table* table, char* text, size_t capacity,
                                         size_t* text_size);

/* Decodes script bytes data[0, size) through the table into UTF-8 text:
 * each byte read by the entry with the longest key that matches, a line
 * feed after each line break, <$XX> for a byte the table lacks, [label $aa]
 * for a control code and its parameter bytes, <end> for an end token
 * without text, and <|> where a string's text would not encode back to
 * its bytes without it.  The text encodes back (vark_table_encode, shortest)
 * to exactly data[0, size): no byte is lost.
 * Reads: data[0, size).
 * Writes: text[0, *text_size] on VARK_OK, the text and a terminating NUL;
 *   *text_size, on VARK_OK and VARK_ERROR_OUTPUT_TOO_SMALL, the length it
 *   needs (without the NUL).  text may be NULL when capacity is 0, to
 *   learn the length.
 * Refuses: VARK_ERROR_OUTPUT_TOO_SMALL when capacity is not over
 *   *text_size (nothing else written).
 * Working memory: an index of the table, and the text a few times over. */
VARK_API vark_status vark_table_decode(const vark_table* table, const uint8_t* data, size_t size,
                                       char* text, size_t capacity, size_t* text_size);

/* How vark_table_encode chooses among a table's ways of writing a text. */
typedef enum vark_encode_mode {
  VARK_ENCODE_SHORTEST = 0,  /* the fewest bytes (multi-byte and dictionary entries weighed) */
  VARK_ENCODE_GREEDY = 1,    /* the longest entry's text at each place */
  VARK_ENCODE_MODE_MAX_ENUM = 0x7FFFFFFF  /* no mode: makes the type as wide as int */
} vark_encode_mode;

/* What vark_table_encode learnt of a text. */
typedef struct vark_encoding {
  uint64_t size;    /* bytes the text encodes to */
  uint64_t saved;   /* VARK_ENCODE_SHORTEST: bytes fewer than greedy takes (0 when
                       greedy cannot encode the text); 0 for VARK_ENCODE_GREEDY */
  uint64_t line;    /* of a refusal: the line and column (1-based, the column */
  uint64_t column;  /*   in characters) of the character that stops it; else 0 */
} vark_encoding;

/* Encodes UTF-8 text[0, length) through the table into script bytes,
 * starting in its first table: its plain text with the table's entries,
 * and the marks vark_table_decode writes (<$XX>, [label $aa], <end>, <|>,
 * line feeds) as the bytes they stand for.
 * Reads: text[0, length).
 * Writes: *result, always (zeros but what the status gives).  On VARK_OK:
 *   out[0, result->size), nothing else of out; result->size and
 *   result->saved (also on VARK_ERROR_OUTPUT_TOO_SMALL for out).  On
 *   VARK_ERROR_REFUSED: result->line and result->column, and
 *   message[0, *message_size] the refusal with its terminating NUL: "line
 *   3, column 7: 'é' (U+00E9) is in no entry of the table".
 *   *message_size is always the length the message needs (without the NUL;
 *   0 but on a refusal).  out may be NULL when capacity is 0, to learn the
 *   size; message may be NULL when message_capacity is 0.
 * Refuses: VARK_ERROR_REFUSED: text that is not UTF-8, a character no
 *   entry writes, a mark the table cannot give; VARK_ERROR_OUTPUT_TOO_SMALL
 *   when capacity is under result->size, or on a refusal when
 *   message_capacity is not over *message_size (result->line tells the two
 *   apart); VARK_ERROR_BAD_ARGUMENT for an unknown mode.
 * Working memory: an index of the table, and a few hundred bytes per byte
 *   of text (VARK_ENCODE_SHORTEST weighs every way of writing it). */
VARK_API vark_status vark_table_encode(const vark_table* table, const char* text, size_t length,
                                       vark_encode_mode mode, uint8_t* out, size_t capacity,
                                       vark_encoding* result, char* message,
                                       size_t message_capacity, size_t* message_size);

#ifdef __cplusplus
}
#endif

#endif /* VARKESTROLIUM_H */
