// A property check for fuzz targets that aborts, so that libFuzzer and the
// replay runner both report the input, with the property that failed.
#pragma once

#include <cstdio>
#include <cstdlib>

#define REQUIRE(condition)                                                  \
  do {                                                                      \
    if (!(condition)) {                                                     \
      std::fprintf(stderr, "property failed: %s (%s:%d)\n", #condition,    \
                   __FILE__, __LINE__);                                     \
      std::abort();                                                         \
    }                                                                       \
  } while (0)
