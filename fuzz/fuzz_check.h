/*
 * A false condition prints its location, its source text and the caller's formatted detail to
 * standard error, then aborts so that libFuzzer keeps the input.
 */
#pragma once
// Stops the fuzzer with a message when a property of a decoder fails.
#include <cstdio>
#include <cstdlib>

// The detail arguments are evaluated only on failure, so callers can pass `again.error()`, which
// exists only when `again.has_value()` is false.
#define FUZZ_CHECK(cond, ...)                                                       \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::fprintf(stderr, __VA_ARGS__);                                            \
      std::fprintf(stderr, "\n");                                                   \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)
