/* The part of zlib's interface that gfx/png.cc calls, for the WebAssembly
 * build, which has no zlib.  Streams are written and read as stored
 * (uncompressed) deflate blocks only: the page compresses a written
 * picture's image data, and turns a picture it reads into stored blocks,
 * with the browser's own deflate (CompressionStream, DecompressionStream).
 * Checksums (CRC-32, Adler-32) are computed and checked as zlib does. */
#ifndef VARK_ZLIB_STORED_H
#define VARK_ZLIB_STORED_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char Bytef;
typedef unsigned int uInt;
typedef unsigned long uLong;
typedef uLong uLongf;

#define Z_NULL 0
#define Z_OK 0
#define Z_STREAM_END 1
#define Z_STREAM_ERROR (-2)
#define Z_DATA_ERROR (-3)
#define Z_BUF_ERROR (-5)
#define Z_NO_FLUSH 0
#define Z_FINISH 4

struct stored_inflate_state;

typedef struct z_stream_s {
  Bytef* next_in;
  uInt avail_in;
  Bytef* next_out;
  uInt avail_out;
  const char* msg;  /* why the last call failed, or NULL */
  void* zalloc;     /* unused: kept so that callers can clear them */
  void* zfree;
  void* opaque;
  struct stored_inflate_state* state;
} z_stream;

/* CRC-32 of buf[0, len) continuing from `crc`; crc32(0, Z_NULL, 0) is 0. */
uLong crc32(uLong crc, const Bytef* buf, uInt len);

/* Adler-32 of buf[0, len) continuing from `adler`; adler32(0, Z_NULL, 0) is 1. */
uLong adler32(uLong adler, const Bytef* buf, uInt len);

/* Room that suffices for compress2's output from `source_len` bytes. */
uLong compressBound(uLong source_len);

/* Writes source[0, source_len) as a zlib stream of stored blocks into
 * dest[0, *dest_len) and sets *dest_len to its size; Z_BUF_ERROR when dest
 * is too small.  `level` is accepted for zlib's sake and ignored. */
int compress2(Bytef* dest, uLongf* dest_len, const Bytef* source, uLong source_len, int level);

/* Starts reading a zlib stream; Z_OK, or Z_STREAM_ERROR without memory. */
int inflateInit(z_stream* stream);

/* Reads as much of the stream as input and output room allow.  Z_STREAM_END
 * once the checksum after the last block has been read and matched;
 * Z_OK after progress; Z_BUF_ERROR when no progress was possible;
 * Z_DATA_ERROR, with `msg` set, for a bad header, a block that is not
 * stored, a stored length and its complement that disagree, or a checksum
 * that does not match. */
int inflate(z_stream* stream, int flush);

/* Frees what inflateInit took. */
int inflateEnd(z_stream* stream);

#ifdef __cplusplus
}
#endif

#endif
