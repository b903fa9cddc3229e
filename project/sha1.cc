/*
 * Hashes a byte range by folding it, 64 bytes at a time, into five 32-bit words. sha1 runs
 * compress straight over the whole chunks of the input, then builds the padded end in a local
 * buffer and runs compress over that too; sha1_hex spells the resulting bytes as text. The chunks
 * must go in order, because each compress call starts from the state the last one left.
 */
#include "project/sha1.h"

#include <cstring>

namespace vark::project {

namespace {

std::uint32_t rotate(std::uint32_t value, unsigned bits) {
  return value << bits | value >> (32 - bits);
}

void compress(std::uint32_t state[5], const std::uint8_t* chunk) {
  std::uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = std::uint32_t{chunk[4 * i]} << 24 | std::uint32_t{chunk[4 * i + 1]} << 16 |
           std::uint32_t{chunk[4 * i + 2]} << 8 | chunk[4 * i + 3];
  for (int i = 16; i < 80; ++i) w[i] = rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; ++i) {
    std::uint32_t f, k;
    if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
    else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
    else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
    else f = b ^ c ^ d, k = 0xCA62C1D6;
    const std::uint32_t next = rotate(a, 5) + f + e + k + w[i];
    e = d, d = c, c = rotate(b, 30), b = a, a = next;
  }
  state[0] += a, state[1] += b, state[2] += c, state[3] += d, state[4] += e;
}

}  // namespace

sha1_digest sha1(const std::uint8_t* data, std::size_t size) {
  std::uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::size_t whole = size / 64 * 64;
  for (std::size_t at = 0; at < whole; at += 64) compress(state, data + at);
  std::uint8_t tail[128] = {};
  const std::size_t rest = size - whole;
  // An empty input copies nothing, so a null data with size 0 does not reach memcpy.
  if (rest) std::memcpy(tail, data + whole, rest);
  tail[rest] = 0x80;
  // The 0x80 byte and the 8 length bytes must fit behind the rest: 55 bytes fill one chunk exactly
  // (55 + 1 + 8 = 64), 56 need a second.
  const std::size_t tail_size = rest < 56 ? 64 : 128;
  const std::uint64_t bits = std::uint64_t{size} * 8;
  for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  for (std::size_t at = 0; at < tail_size; at += 64) compress(state, tail + at);
  sha1_digest digest{};
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<std::uint8_t>(state[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}

std::string sha1_hex(const std::uint8_t* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : sha1(data, size)) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

}  // namespace vark::project
