/*
 * Computes SHA-1 by one of two interchangeable compress functions, chosen at run time. A compress
 * function folds whole 64-byte chunks into five state words; sha1_with runs it over the caller's
 * bytes in place, then over a padded tail of its own, so both ways share the padding and the byte
 * order of the digest. On x86 with GCC or Clang, fastest() settles once per process whether the
 * processor's SHA instructions can serve; elsewhere the portable function is the only one built.
 */
#include "project/sha1.h"

#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define VARK_SHA1_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace vark::project {

namespace {

using compress_function = void (*)(std::uint32_t state[5], const std::uint8_t* data, std::size_t chunks);

// Bits must lie from 1 to 31: at 0 the right shift would be by 32, which is undefined for a 32-bit
// value. The calls here pass 1, 5 and 30.
std::uint32_t rotate(std::uint32_t value, unsigned bits) {
  return value << bits | value >> (32 - bits);
}

std::uint32_t big_endian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// One round of each kind, on a schedule of 16 words kept in place.
#define VARK_SHA1_WORD(i) (w[(i) & 15] = rotate(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
// Instead of moving five variables along, a round changes only e and b, and the next round names
// them one place on: a, b, c, d, e, then e, a, b, c, d. After five rounds the names stand where
// they began. f is worked out before b is rotated, so the two lines must keep their order.
#define VARK_SHA1_ROUND(a, b, c, d, e, f, k, word) \
  do {                                             \
    e += rotate(a, 5) + (f) + (k) + (word);        \
    b = rotate(b, 30);                             \
  } while (0)
#define VARK_SHA1_F0(b, c, d) (d ^ (b & (c ^ d)))
#define VARK_SHA1_F1(b, c, d) (b ^ c ^ d)
#define VARK_SHA1_F2(b, c, d) ((b & c) | (d & (b | c)))
#define VARK_SHA1_FIVE(f, k, i, word)                                \
  VARK_SHA1_ROUND(a, b, c, d, e, f(b, c, d), k, word(i));           \
  VARK_SHA1_ROUND(e, a, b, c, d, f(a, b, c), k, word((i) + 1));     \
  VARK_SHA1_ROUND(d, e, a, b, c, f(e, a, b), k, word((i) + 2));     \
  VARK_SHA1_ROUND(c, d, e, a, b, f(d, e, a), k, word((i) + 3));     \
  VARK_SHA1_ROUND(b, c, d, e, a, f(c, d, e), k, word((i) + 4))
#define VARK_SHA1_LOADED(i) (w[i])

void compress_portable(std::uint32_t state[5], const std::uint8_t* data, std::size_t chunks) {
  for (; chunks; --chunks, data += 64) {
    // Holds 16 of the 80 schedule words at a time: word i replaces word i - 16 at index i & 15, so
    // word 16 lands on w[0]. Each must be worked out once and in rising order, since later ones
    // read the places it fills.
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = big_endian(data + 4 * i);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    VARK_SHA1_FIVE(VARK_SHA1_F0, 0x5A827999u, 0, VARK_SHA1_LOADED);
    VARK_SHA1_FIVE(VARK_SHA1_F0, 0x5A827999u, 5, VARK_SHA1_LOADED);
    VARK_SHA1_FIVE(VARK_SHA1_F0, 0x5A827999u, 10, VARK_SHA1_LOADED);
    VARK_SHA1_ROUND(a, b, c, d, e, VARK_SHA1_F0(b, c, d), 0x5A827999u, w[15]);
    VARK_SHA1_ROUND(e, a, b, c, d, VARK_SHA1_F0(a, b, c), 0x5A827999u, VARK_SHA1_WORD(16));
    VARK_SHA1_ROUND(d, e, a, b, c, VARK_SHA1_F0(e, a, b), 0x5A827999u, VARK_SHA1_WORD(17));
    VARK_SHA1_ROUND(c, d, e, a, b, VARK_SHA1_F0(d, e, a), 0x5A827999u, VARK_SHA1_WORD(18));
    VARK_SHA1_ROUND(b, c, d, e, a, VARK_SHA1_F0(c, d, e), 0x5A827999u, VARK_SHA1_WORD(19));
    for (int i = 20; i < 40; i += 5) { VARK_SHA1_FIVE(VARK_SHA1_F1, 0x6ED9EBA1u, i, VARK_SHA1_WORD); }
    for (int i = 40; i < 60; i += 5) { VARK_SHA1_FIVE(VARK_SHA1_F2, 0x8F1BBCDCu, i, VARK_SHA1_WORD); }
    for (int i = 60; i < 80; i += 5) { VARK_SHA1_FIVE(VARK_SHA1_F1, 0xCA62C1D6u, i, VARK_SHA1_WORD); }
    state[0] += a, state[1] += b, state[2] += c, state[3] += d, state[4] += e;
  }
}

#undef VARK_SHA1_LOADED
#undef VARK_SHA1_FIVE
#undef VARK_SHA1_F2
#undef VARK_SHA1_F1
#undef VARK_SHA1_F0
#undef VARK_SHA1_ROUND
#undef VARK_SHA1_WORD

#ifdef VARK_SHA1_X86

// The processor's SHA instructions: four rounds an instruction.
#define VARK_SHA1_NEXT(g, f)                                                                               \
  do {                                                                                                     \
    if ((g) >= 4)                                                                                          \
      m[(g) & 3] = _mm_sha1msg2_epu32(                                                                     \
          _mm_xor_si128(_mm_sha1msg1_epu32(m[(g) & 3], m[((g) + 1) & 3]), m[((g) + 2) & 3]), m[((g) + 3) & 3]); \
    e = _mm_sha1nexte_epu32(previous, m[(g) & 3]);                                                         \
    previous = abcd;                                                                                       \
    abcd = _mm_sha1rnds4_epu32(abcd, e, f);                                                                \
  } while (0)

// The target attribute lets this one function use the instructions while the rest is built for a
// plain processor. A processor without them would stop the program here, so fastest() asks
// has_sha_instructions() first.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_instructions(std::uint32_t state[5],
                                                                       const std::uint8_t* data,
                                                                       std::size_t chunks) {
  // Reverses all 16 bytes, which both reads each word high byte first and puts the first word in
  // the top lane, where the SHA instructions look for it.
  const __m128i order = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; chunks; --chunks, data += 64) {
    const __m128i abcd_before = abcd, e_before = e0;
    __m128i m[4];
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), order);
    __m128i e = _mm_add_epi32(e0, m[0]);
    __m128i previous = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
    // g counts groups of four rounds, 20 groups for 80 rounds. The last argument picks the round
    // function and constant and must be known at compile time, hence one loop for each kind.
    for (int g = 1; g < 5; ++g) VARK_SHA1_NEXT(g, 0);
    for (int g = 5; g < 10; ++g) VARK_SHA1_NEXT(g, 1);
    for (int g = 10; g < 15; ++g) VARK_SHA1_NEXT(g, 2);
    for (int g = 15; g < 20; ++g) VARK_SHA1_NEXT(g, 3);
    // Rotates the a of four rounds ago into the final e and adds e as it was before the chunk, in
    // one step.
    e0 = _mm_sha1nexte_epu32(previous, e_before);
    abcd = _mm_add_epi32(abcd, abcd_before);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}

#undef VARK_SHA1_NEXT

bool has_sha_instructions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && (b & (1u << 29));
}

#endif

compress_function fastest() {
#ifdef VARK_SHA1_X86
  static const compress_function chosen = has_sha_instructions() ? compress_instructions : compress_portable;
  return chosen;
#else
  return compress_portable;
#endif
}

sha1_digest sha1_with(compress_function compress, const std::uint8_t* data, std::size_t size) {
  std::uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  const std::size_t whole = size / 64;
  if (whole) compress(state, data, whole);
  std::uint8_t tail[128] = {};
  const std::size_t rest = size - whole * 64;
  if (rest) std::memcpy(tail, data + whole * 64, rest);
  tail[rest] = 0x80;
  // The 0x80 mark and the eight length bytes take 9 bytes, so up to 55 left-over bytes fit one
  // chunk. With size 120, whole is 1 and rest is 56, and the tail takes 128 bytes.
  const std::size_t tail_size = rest < 56 ? 64 : 128;
  const std::uint64_t bits = std::uint64_t{size} * 8;
  for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  compress(state, tail, tail_size / 64);
  sha1_digest digest{};
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<std::uint8_t>(state[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}

}  // namespace

sha1_digest sha1(const std::uint8_t* data, std::size_t size) { return sha1_with(fastest(), data, size); }

sha1_digest sha1_portable(const std::uint8_t* data, std::size_t size) {
  return sha1_with(compress_portable, data, size);
}

std::string hex_of(const sha1_digest& digest) {
  static const char digits[] = "0123456789abcdef";
  std::string text(40, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    text[2 * i] = digits[digest[i] >> 4];
    text[2 * i + 1] = digits[digest[i] & 15];
  }
  return text;
}

std::string sha1_hex(const std::uint8_t* data, std::size_t size) { return hex_of(sha1(data, size)); }

}  // namespace vark::project
