#include "syntax/lua_chunk.h"

#if defined(__x86_64__) && defined(__SSE2__)
#include <cpuid.h>
#endif

// Asked of the processor itself, once: __builtin_cpu_supports would link a
// constructor that asks it about every feature in every run, Lua or not,
// and each question costs about 1.8 microseconds in a virtual machine.
LuaSearch luaWidestSearch() {
#if defined(__x86_64__) && defined(__SSE2__)
    static const LuaSearch widest = [] {
        unsigned eax = 0;
        unsigned ebx = 0;
        unsigned ecx = 0;
        unsigned edx = 0;
        // AVX2 runs where the processor has it and the carry-less multiply,
        // and the system saves the 32-byte registers (XCR0 bits 1 and 2,
        // read with xgetbv); AVX-512 (with AVX2 beside it) where the system
        // saves the mask and 64-byte registers too (bits 5 to 7).
        constexpr unsigned clmul = 1U << 1;
        constexpr unsigned osxsave = 1U << 27;
        constexpr unsigned avx = 1U << 28;
        if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 ||
            (ecx & (clmul | osxsave | avx)) != (clmul | osxsave | avx)) {
            return LuaSearch::sse2;
        }
        unsigned xcr0 = 0;
        unsigned xcr0High = 0;
        __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
        if ((xcr0 & 6U) != 6U || __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
            return LuaSearch::sse2;
        }
        constexpr unsigned avx2 = 1U << 5;
        constexpr unsigned avx512f = 1U << 16;
        constexpr unsigned avx512bw = 1U << 30;
        constexpr unsigned avx512 = avx2 | avx512f | avx512bw;
        if ((ebx & avx512) == avx512 && (xcr0 & 0xE6U) == 0xE6U) {
            return LuaSearch::avx512;
        }
        return (ebx & avx2) != 0 ? LuaSearch::avx2 : LuaSearch::sse2;
    }();
    return widest;
#else
    return LuaSearch::portable;
#endif
}
