#pragma once

#include <cstdio>
#include <cstdlib>

// A broken property is a finding: stop loudly so libFuzzer keeps the input.
#define QX_FUZZ_CHECK(condition)                                                                  \
  do {                                                                                            \
    if (!(condition)) {                                                                           \
      std::fprintf(stderr, "fuzz property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                               \
    }                                                                                             \
  } while (false)
