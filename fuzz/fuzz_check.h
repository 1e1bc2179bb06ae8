// The property check of the fuzz targets: a broken property is a crash, so
// that libFuzzer stops and keeps the input that broke it.
#ifndef KBCYCLE_FUZZ_FUZZ_CHECK_H_
#define KBCYCLE_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)

#endif  // KBCYCLE_FUZZ_FUZZ_CHECK_H_
