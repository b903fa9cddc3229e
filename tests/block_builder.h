// Assembles blocks token by token, for test fixtures and the sample image.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vark_test {

class block_builder {
 public:
  // A literal token holding `byte`.
  block_builder& literal(std::uint8_t byte) {
    start_token(true);
    stream_.push_back(byte);
    return *this;
  }

  block_builder& literals(const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t b : bytes) literal(b);
    return *this;
  }

  // A reference copying `length` (3 to 273) bytes from `displacement` + 1
  // (1 to 4,096) bytes back; short form up to 17 bytes, long form above.
  block_builder& reference(unsigned displacement, unsigned length) {
    if (displacement > 0x0fff || length < 3 || length > 273)
      throw std::invalid_argument("reference out of range");
    start_token(false);
    stream_.push_back(static_cast<std::uint8_t>(displacement & 0xff));
    if (length <= 17) {
      stream_.push_back(static_cast<std::uint8_t>((length - 2) << 4 | displacement >> 8));
    } else {
      stream_.push_back(static_cast<std::uint8_t>(displacement >> 8));
      stream_.push_back(static_cast<std::uint8_t>(length - 18));
    }
    return *this;
  }

  // The token stream after the header, the final group's codebyte included.
  std::vector<std::uint8_t> stream() const {
    std::vector<std::uint8_t> bytes = stream_;
    if (tokens_ % 8 == 0) bytes.push_back(0);
    return bytes;
  }

  // The whole block: header, then stream().
  std::vector<std::uint8_t> block() const {
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(tokens_ & 0xff),
                                    static_cast<std::uint8_t>(tokens_ >> 8 & 0xff)};
    const std::vector<std::uint8_t> rest = stream();
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
  }

  unsigned token_count() const { return tokens_; }

 private:
  void start_token(bool is_literal) {
    if (tokens_ % 8 == 0) {
      codebyte_at_ = stream_.size();
      stream_.push_back(0);
    }
    if (is_literal) stream_[codebyte_at_] |= static_cast<std::uint8_t>(1u << (tokens_ % 8));
    ++tokens_;
  }

  std::vector<std::uint8_t> stream_;
  std::size_t codebyte_at_ = 0;
  unsigned tokens_ = 0;
};

// A block of `count` literals, literal i holding byte_of(i).
template <typename byte_function>
std::vector<std::uint8_t> literal_block(unsigned count, byte_function byte_of) {
  block_builder b;
  for (unsigned i = 0; i < count; ++i) b.literal(static_cast<std::uint8_t>(byte_of(i)));
  return b.block();
}

// A block decoding to `size` (1 to 65,535 or more) bytes of 'a': one
// literal, then references of displacement 0, the longest first.
inline std::vector<std::uint8_t> block_decoding_to(unsigned size) {
  block_builder b;
  b.literal('a');
  unsigned left = size - 1;
  for (; left > 273 + 18; left -= 273) b.reference(0, 273);
  if (left > 273) {
    b.reference(0, left - 18);
    left = 18;
  }
  if (left > 0) b.reference(0, left);
  return b.block();
}

// The worked example: 9 tokens decoding to "ABCABCABC", 25 "D", "EF".
inline const std::vector<std::uint8_t> worked_example = {
    0x09, 0x00, 0x97, 0x41, 0x42, 0x43, 0x02, 0x40, 0x44,
    0x00, 0x20, 0x00, 0x00, 0x02, 0x45, 0x01, 0x46};

// Its decoding trace, both passes, as the decoder records it.
inline const char* const worked_example_records =
    "\nInput position = [   0]\tBytecode = [  97]"
    "\nLITERAL = [41]\twrite_pos = [0]"
    "\nLITERAL = [42]\twrite_pos = [1]"
    "\nLITERAL = [43]\twrite_pos = [2]"
    "\nLZ LZ1 : 2 LZ2 : 40 lz_len = 6 lz_off = 0\twrite_pos = [3]"
    "\nLITERAL = [44]\twrite_pos = [9]"
    "\nLZ LZ1 : 0 LZ2 : 20 lz_len = 4 lz_off = 9\twrite_pos = [a]"
    "\nLZ LZ1 : 0 LZ2 : 0 LZ3:2 lz_len = 14 lz_off = d\twrite_pos = [e]"
    "\nLITERAL = [45]\twrite_pos = [22]"
    "\nInput position = [   d]\tBytecode = [   1]"
    "\nLITERAL = [46]\twrite_pos = [23]";

}  // namespace vark_test
