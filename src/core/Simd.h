#pragma once
// Packets are scanned whole by every operation, so the scans are the hot loops. They test a
// block of positions at once (16 or more with AVX2, else 8 with SSE2, else one) and fall back
// to plain code for what is left. AVX2 code is compiled into functions of its own and run
// only when the processor has it.

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define OTIDE_PACKET_AVX2 1
// Whether this processor runs AVX2 (asked once).
inline bool HaveAvx2() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return have;
}
#endif
