// Inputs for the match finder's tests, native and in WebAssembly, and the
// matches they must give.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "encoder/match_finder.h"
#include "tests/data_gen.h"

namespace vark_test {

// Longest match at every position by trying every displacement, and the
// nearest source that gives it.  common[d] is the prefix that position i
// shares with position i - d, built from position i + 1's.
inline std::vector<vark::match> brute_force_longest(const bytes& data) {
  std::vector<vark::match> longest(data.size(), vark::match{0, 0});
  std::vector<unsigned> common(4097);
  for (std::size_t i = data.size(); i-- > 0;) {
    for (std::size_t d = 4096; d >= 1; --d) {  // the nearest last, so it wins a tie
      common[d] = d <= i && data[i] == data[i - d] ? std::min(273u, common[d] + 1) : 0;
      if (common[d] >= 3 && common[d] >= longest[i].length)
        longest[i] = {static_cast<std::uint16_t>(common[d]), static_cast<std::uint16_t>(d - 1)};
    }
  }
  return longest;
}

// Runs of a few bytes, of one byte or two in turn, of every length from 1
// to `longest`, some far apart.
inline bytes runs_bytes(std::size_t size, std::size_t longest, std::uint32_t seed) {
  const bytes noise = random_bytes(size, seed, 4);
  bytes data;
  for (std::size_t k = 0; data.size() < size; ++k) {
    const std::size_t length = 1 + (k * 7 + noise[k] * 13) % longest;
    const std::uint8_t other = k % 3 == 0 ? noise[(k + 2) % size] % 3 : noise[k] % 3;
    for (std::size_t j = 0; j < length && data.size() < size; ++j)
      data.push_back(j % 2 == 0 ? noise[k] % 3 : other);
    if (k % 5 == 0) data.push_back(noise[(k + 1) % size]);  // a tail that differs
    if (k % 97 == 0) data.insert(data.end(), 4000, 3);  // pushes earlier runs out of reach
  }
  data.resize(size);
  return data;
}

// Runs of `period` bytes in turn, 5 to 15 bytes long, close together like
// the zeros of a table of wide numbers: each starts in either phase and is
// followed by one of three bytes, so that many share the bytes after them,
// then by a few bytes more.  The pairs come from `pair_bytes` bytes.
inline bytes dense_runs_bytes(std::size_t size, unsigned period, unsigned pair_bytes, std::uint32_t seed) {
  const bytes noise = random_bytes(size, seed);
  bytes data;
  for (std::size_t k = 0; data.size() < size; ++k) {
    const std::uint8_t first = noise[k % size] % pair_bytes;
    const std::uint8_t second = period == 1 ? first : (first + 1 + noise[(k + 7) % size] % (pair_bytes - 1)) % pair_bytes;
    const std::size_t length = 5 + noise[(k + 1) % size] % 11;
    const bool other_phase = noise[(k + 2) % size] % 2 == 1;
    for (std::size_t j = 0; j < length; ++j) data.push_back((j % 2 == 1) != other_phase ? second : first);
    data.push_back(static_cast<std::uint8_t>(200 + noise[(k + 3) % size] % 3));
    for (std::size_t j = noise[(k + 4) % size] % 4; j > 0; --j) data.push_back(noise[(k + 5 + j) % size] % 4 + 100);
  }
  data.resize(size);
  return data;
}

// Named inputs that reach each of the finder's ways: noise, text, runs and
// repeats near and beyond reach, up to the largest input.
inline std::vector<std::pair<std::string, bytes>> finder_cases() {
  return {
      {"zeros", bytes(700, 0)},
      {"two letters", random_bytes(3000, 1, 2)},
      {"four letters", random_bytes(5000, 2, 4)},
      // many 3-byte matches, and 3-byte keys whose hashes collide in reach
      {"thirty letters", random_bytes(12000, 12, 30)},
      {"any byte", random_bytes(12000, 13)},
      // a match of 3 at the last position a reference can start
      {"three again", bytes{1, 2, 3, 1, 2, 3}},
      {"three again after one", bytes{1, 2, 3, 9, 1, 2, 3}},
      {"text", text_bytes(6000, 3)},
      {"period beyond reach", periodic_bytes(9000, 4097, 4)},
      {"period at reach", periodic_bytes(9000, 4096, 5)},
      {"period 274", periodic_bytes(3000, 274, 6)},
      // repeats whose positions need not all join the index: a short
      // period, the longest that may pass, and the same repeat again after
      // a break and after other data
      {"period 4", periodic_bytes(5000, 4, 20)},
      {"period 273", periodic_bytes(3000, 273, 21)},
      {"a repeat broken and taken up again", [] {
         bytes data = periodic_bytes(2000, 6, 22);
         data[900] ^= 1;  // a byte out of the period, then the repeat again
         const bytes other = text_bytes(700, 23);
         data.insert(data.end(), other.begin(), other.end());
         const bytes again = periodic_bytes(1500, 6, 22);
         data.insert(data.end(), again.begin() + 3, again.end());  // another phase
         return data;
       }()},
      // a repeat with a stretch in its period, which is not passed whole
      {"a repeat with a run in it", [] {
         bytes unit = random_bytes(250, 24);
         std::fill(unit.begin() + 10, unit.begin() + 30, std::uint8_t{7});
         bytes data;
         for (int k = 0; k < 12; ++k) data.insert(data.end(), unit.begin(), unit.end());
         return data;
       }()},
      // a period of 600 whose halves differ in one byte: half as far back
      // gives 273 bytes at most positions, 600 back at the others
      {"a repeat of two near halves", [] {
         const bytes half = random_bytes(300, 25);
         bytes unit = half;
         unit.insert(unit.end(), half.begin(), half.end());
         unit[450] ^= 1;
         bytes data;
         for (int k = 0; k < 8; ++k) data.insert(data.end(), unit.begin(), unit.end());
         return data;
       }()},
      {"tiles", tile_bytes(6000, 7)},
      {"tile map", tile_map_bytes(6000, 8)},
      {"short runs", runs_bytes(6000, 20, 9)},
      // short runs close together, beyond reach: of one byte, of two
      // bytes in turn, and of many pairs (whose keys collide)
      {"dense runs of one byte", dense_runs_bytes(12000, 1, 2, 26)},
      {"dense runs of two bytes", dense_runs_bytes(12000, 2, 2, 27)},
      {"dense runs of many pairs", dense_runs_bytes(12000, 2, 90, 28)},
      {"long runs", runs_bytes(20000, 400, 10)},
      // noise first (the finder then leaves positions whose three bytes
      // recur nowhere within reach out of its index), then repeats near and
      // beyond reach, runs, and three bytes again exactly at reach
      {"noise, then repeats", [] {
         bytes data = random_bytes(1500, 14);
         const auto append = [&data](const bytes& part) { data.insert(data.end(), part.begin(), part.end()); };
         append(text_bytes(3000, 15));
         append(bytes(data.begin() + 200, data.begin() + 700));
         append(runs_bytes(2000, 300, 16));
         append(random_bytes(5000, 17));
         const auto back = data.end() - 4096;
         append(bytes(back, back + 3));
         append(bytes(back + 2, back + 5));
         return data;
       }()},
      // a repeat through nearly the largest input: each position takes the
      // place of the one a period back in its tree, passing its links on
      // far longer than 16 bits of position can tell apart
      {"a repeat as long as the largest input", [] {
         bytes data = random_bytes(100, 18);
         const bytes repeat = periodic_bytes(63000, 300, 19);
         data.insert(data.end(), repeat.begin(), repeat.end());
         data.push_back(1);
         return data;
       }()},
      {"run to the end", [] {
         bytes data = runs_bytes(3000, 40, 11);
         data.insert(data.end(), 300, 1);
         return data;
       }()},
  };}

}  // namespace vark_test
