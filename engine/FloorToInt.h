#pragma once
// The engine's floor: turns clock values and table positions into indices.
#include <cmath>
#include <cstdint>
#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace quelmar {

// Rounds x to the nearest 1/65536 (ties to even), then takes the integer part toward minus
// infinity. So 2.99999 (within half of 1/65536 of 3) gives 3 and -0.25 gives -1. Exact for every
// |x| below 2^31 - in particular over the whole play range of the oscillator tables
// (0 .. 99,224) and the envelope clocks. x must be finite. The product x * 65536 is exact in
// float (a power-of-two scaling) and is rounded to a 64-bit integer, so nothing overflows.
inline int32_t floorToInt(float x) {
#if defined(__x86_64__) || defined(_M_X64)
    // One instruction, in the default round-to-nearest-even mode; llrint would be a library call.
    const int64_t scaled = _mm_cvtss_si64(_mm_set_ss(x * 65536.0f));
#else
    const int64_t scaled = std::llrint(x * 65536.0f);
#endif
    return static_cast<int32_t>(scaled >> 16);
}

}  // namespace quelmar
