// The match finder against trying every displacement, on inputs that reach
// each of its ways.  The page's WebAssembly build walks its trees by a way
// of its own, where the unit tests do not run: make test-web runs this
// there (and ctest natively).
//
//   finder_agreement
//
// Prints the first disagreement and fails, or how many inputs agreed.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "encoder/match_finder.h"
#include "tests/finder_cases.h"

int main() {
  const std::vector<std::pair<std::string, vark_test::bytes>> cases = vark_test::finder_cases();
  for (const auto& [name, data] : cases) {
    const std::vector<vark::match> found = vark::find_longest_matches(data.data(), data.size());
    const std::vector<vark::match> expected = vark_test::brute_force_longest(data);
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (found[i].length != expected[i].length || found[i].displacement != expected[i].displacement) {
        std::printf("finder_agreement: %s at %zu: length %u from %u back, not %u from %u back\n", name.c_str(), i,
                    unsigned{found[i].length}, found[i].displacement + 1u, unsigned{expected[i].length},
                    expected[i].displacement + 1u);
        return 1;
      }
    }
  }
  std::printf("finder_agreement: the longest matches of %zu inputs agree\n", cases.size());
  return 0;
}
