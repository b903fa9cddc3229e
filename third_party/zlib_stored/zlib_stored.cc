// Stored deflate blocks in a zlib stream, both ways; see zlib.h.
#include "zlib.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>

namespace {

// The largest prime below 65536, the modulus Adler-32 is defined with.
constexpr std::uint32_t adler_base = 65521;
constexpr std::size_t max_stored = 65535;  // bytes of one stored block

// Each entry is what eight shifts of one byte leave, with the reflected CRC-32 polynomial mixed in
// whenever a 1 bit falls out. Entry 128 shifts down to 1 in seven rounds, and the eighth gives
// 0xedb88320 itself.
std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

void put_u16_le(Bytef*& out, std::uint32_t value) {
  *out++ = static_cast<Bytef>(value);
  *out++ = static_cast<Bytef>(value >> 8);
}

}  // namespace

// Where inflate is in the stream.
struct stored_inflate_state {
  // The path is header, then block_head, lengths and copy once for each block, then check after
  // the final block, then done.
  enum class step { header, block_head, lengths, copy, check, done } at = step::header;
  std::uint8_t pending[4] = {};  // bytes of a multi-byte field read so far
  unsigned have = 0;
  bool final_block = false;
  std::uint32_t left = 0;  // bytes of the current stored block still to copy
  std::uint32_t adler = 1;
};

namespace {

// Collects `size` bytes of a field into state.pending; true once complete.
bool collect(z_stream& s, stored_inflate_state& state, unsigned size) {
  // A field may be split between two calls of inflate: the bytes already taken stay in pending,
  // and have says where to go on. The caller must set have back to 0 once the field is complete,
  // or the next field would start part full.
  while (state.have < size && s.avail_in > 0) {
    state.pending[state.have++] = *s.next_in++;
    --s.avail_in;
  }
  return state.have == size;
}

int refuse(z_stream& s, const char* why) {
  s.msg = why;
  return Z_DATA_ERROR;
}

// One step of reading; returns Z_OK to go on, Z_BUF_ERROR when stuck,
// Z_STREAM_END or an error.
int advance(z_stream& s, stored_inflate_state& state) {
  using step = stored_inflate_state::step;
  switch (state.at) {
    case step::header: {
      if (!collect(s, state, 2)) return Z_BUF_ERROR;
      const unsigned cmf = state.pending[0], flg = state.pending[1];
      state.have = 0;
      if ((cmf & 0x0f) != 8 || (cmf * 256 + flg) % 31 != 0) return refuse(s, "incorrect header check");
      if (flg & 0x20) return refuse(s, "a preset dictionary is not supported");
      state.at = step::block_head;
      return Z_OK;
    }
    case step::block_head: {
      if (!collect(s, state, 1)) return Z_BUF_ERROR;
      const unsigned head = state.pending[0];
      state.have = 0;
      // Bits 1 and 2 are the block type, 0 for stored. The five bits above them are padding and
      // ignored, so the next field starts on a whole byte.
      if ((head >> 1 & 3) != 0) return refuse(s, "only stored deflate blocks are read here");
      state.final_block = head & 1;
      state.at = step::lengths;
      return Z_OK;
    }
    case step::lengths: {
      if (!collect(s, state, 4)) return Z_BUF_ERROR;
      const std::uint32_t len = state.pending[0] | std::uint32_t{state.pending[1]} << 8;
      const std::uint32_t nlen = state.pending[2] | std::uint32_t{state.pending[3]} << 8;
      state.have = 0;
      if ((len ^ 0xffff) != nlen) return refuse(s, "invalid stored block lengths");
      state.left = len;
      state.at = step::copy;
      return Z_OK;
    }
    case step::copy: {
      // Tested before n is computed, so that a stored block of length 0 moves on instead of being
      // taken for a lack of input or room.
      if (state.left == 0) {
        state.at = state.final_block ? step::check : step::block_head;
        return Z_OK;
      }
      const uInt n = std::min<uInt>({state.left, s.avail_in, s.avail_out});
      if (n == 0) return Z_BUF_ERROR;
      std::copy(s.next_in, s.next_in + n, s.next_out);
      // The checksum reads the bytes just copied, so it must come before next_out moves.
      state.adler = static_cast<std::uint32_t>(adler32(state.adler, s.next_out, n));
      s.next_in += n;
      s.avail_in -= n;
      s.next_out += n;
      s.avail_out -= n;
      state.left -= n;
      return Z_OK;
    }
    case step::check: {
      if (!collect(s, state, 4)) return Z_BUF_ERROR;
      // The checksum is stored high byte first, unlike the block lengths, which are low byte
      // first.
      const std::uint32_t expected = std::uint32_t{state.pending[0]} << 24 |
                                     std::uint32_t{state.pending[1]} << 16 |
                                     std::uint32_t{state.pending[2]} << 8 | state.pending[3];
      if (expected != state.adler) return refuse(s, "incorrect data check");
      state.at = step::done;
      return Z_STREAM_END;
    }
    case step::done:
      return Z_STREAM_END;
  }
  return Z_STREAM_ERROR;
}

}  // namespace

extern "C" {

// The inversion at the end is undone by the one at the start of the next call, so a CRC can be
// carried on over several buffers.
uLong crc32(uLong crc, const Bytef* buf, uInt len) {
  static const std::array<std::uint32_t, 256> table = make_crc_table();
  if (!buf) return 0;
  std::uint32_t c = static_cast<std::uint32_t>(crc) ^ 0xffffffffu;
  for (uInt i = 0; i < len; ++i) c = table[(c ^ buf[i]) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

uLong adler32(uLong adler, const Bytef* buf, uInt len) {
  if (!buf) return 1;
  std::uint32_t a = adler & 0xffff, b = (adler >> 16) & 0xffff;
  for (uInt i = 0; i < len; ++i) {
    a = (a + buf[i]) % adler_base;
    b = (b + a) % adler_base;
  }
  return b << 16 | a;
}

// Five bytes of head for each block, two of stream header and four of checksum. An empty source
// gives 11, which is exact; 65,535 bytes count two blocks although one is written, so the result
// can be 5 too many.
uLong compressBound(uLong source_len) { return source_len + 5 * (source_len / max_stored + 1) + 6; }

int compress2(Bytef* dest, uLongf* dest_len, const Bytef* source, uLong source_len, int) {
  if (*dest_len < compressBound(source_len)) return Z_BUF_ERROR;
  Bytef* out = dest;
  *out++ = 0x78;  // deflate, 32 KiB window
  *out++ = 0x01;  // no dictionary; (0x78 * 256 + 0x01) % 31 == 0
  uLong done = 0;
  // The body runs at least once, so an empty source still gets one final block of length 0.
  do {
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<uLong>(max_stored, source_len - done));
    *out++ = done + n == source_len ? 1 : 0;  // final flag, stored type
    put_u16_le(out, n);
    put_u16_le(out, n ^ 0xffff);
    std::copy(source + done, source + done + n, out);
    out += n;
    done += n;
  } while (done < source_len);
  const std::uint32_t check = static_cast<std::uint32_t>(adler32(1, source, static_cast<uInt>(source_len)));
  for (int shift = 24; shift >= 0; shift -= 8) *out++ = static_cast<Bytef>(check >> shift);
  *dest_len = static_cast<uLongf>(out - dest);
  return Z_OK;
}

int inflateInit(z_stream* stream) {
  stream->msg = Z_NULL;
  stream->state = new (std::nothrow) stored_inflate_state;
  return stream->state ? Z_OK : Z_STREAM_ERROR;
}

int inflate(z_stream* stream, int) {
  if (!stream || !stream->state) return Z_STREAM_ERROR;
  bool progress = false;
  for (;;) {
    // A step that changes only the state counts as progress too. When advance is stuck after some
    // progress, the caller gets Z_OK, and Z_BUF_ERROR only when the whole call changed nothing.
    const uInt in_before = stream->avail_in, out_before = stream->avail_out;
    const auto at_before = stream->state->at;
    const int status = advance(*stream, *stream->state);
    if (status == Z_STREAM_END || (status != Z_OK && status != Z_BUF_ERROR)) return status;
    if (stream->avail_in != in_before || stream->avail_out != out_before ||
        stream->state->at != at_before)
      progress = true;
    if (status == Z_BUF_ERROR) return progress ? Z_OK : Z_BUF_ERROR;
  }
}

int inflateEnd(z_stream* stream) {
  if (!stream) return Z_STREAM_ERROR;
  delete stream->state;
  // Cleared so that a second inflateEnd deletes a null pointer, which does nothing, and a later
  // inflate returns Z_STREAM_ERROR.
  stream->state = Z_NULL;
  return Z_OK;
}

}  // extern "C"
