// The AVX2 path of the voice lanes: eight voices per group. This file alone is compiled for
// AVX2 (engine/CMakeLists.txt); it is called only after the processor was found to run AVX2.
// No fused multiply-add, so it gives the same per-voice samples as the other paths.
#include "engine/VoiceLanes.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

#include "engine/VoiceLanesKernel.h"

namespace quelmar {

namespace {

struct Avx2Ops {
    static constexpr int kWidth = 8;
    using V = __m256;
    using M = __m256;
    using I = __m256i;
    static V load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
    static V set1(float v) { return _mm256_set1_ps(v); }
    static V add(V a, V b) { return _mm256_add_ps(a, b); }
    static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V mulAdd(V a, V b, V c) { return _mm256_add_ps(_mm256_mul_ps(a, b), c); }
    static V mulSub(V a, V b, V c) { return _mm256_sub_ps(c, _mm256_mul_ps(a, b)); }
    static V min(V a, V b) { return _mm256_min_ps(a, b); }
    static V max(V a, V b) { return _mm256_max_ps(a, b); }
    static M gt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static M ge(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
    static M andMask(M a, M b) { return _mm256_and_ps(a, b); }
    static bool any(M m) { return _mm256_movemask_ps(m) != 0; }
    static bool all(M m) { return _mm256_movemask_ps(m) == 0xff; }
    static V select(M m, V a, V b) { return _mm256_blendv_ps(b, a, m); }
    static void split(V x, I& index, V& frac) {
        index = _mm256_cvttps_epi32(_mm256_add_ps(x, _mm256_set1_ps(kSplitNudge)));
        frac = _mm256_sub_ps(x, _mm256_cvtepi32_ps(index));
    }
    // Each lane reads its two neighbouring samples as one 64-bit load from its own table.
    static void read(const float* const* data, I index, V& a, V& b) {
        // Two indices per 64-bit move (indices are never negative: no sign extension).
        const __m128i lowHalf = _mm256_castsi256_si128(index);
        const __m128i highHalf = _mm256_extracti128_si256(index, 1);
        const uint64_t i01 = static_cast<uint64_t>(_mm_cvtsi128_si64(lowHalf));
        const uint64_t i23 = static_cast<uint64_t>(_mm_extract_epi64(lowHalf, 1));
        const uint64_t i45 = static_cast<uint64_t>(_mm_cvtsi128_si64(highHalf));
        const uint64_t i67 = static_cast<uint64_t>(_mm_extract_epi64(highHalf, 1));
        const auto pairs = [&](int n, uint64_t both) {
            // movlps / movhps: 64-bit loads with no alignment asked of the address.
            const __m128 low = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(data[n] + static_cast<uint32_t>(both)));
            return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(data[n + 1] + (both >> 32)));
        };
        // low = {a0 b0 a1 b1 | a4 b4 a5 b5}, high = {a2 b2 a3 b3 | a6 b6 a7 b7}.
        const __m256 low = _mm256_set_m128(pairs(4, i45), pairs(0, i01));
        const __m256 high = _mm256_set_m128(pairs(6, i67), pairs(2, i23));
        a = _mm256_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));  // a0 a1 a2 a3 | a4 a5 a6 a7
        b = _mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
    }
    // v with x in lane 0
    static V withFirst(V v, float x) { return _mm256_blend_ps(v, _mm256_set1_ps(x), 1); }
    static float hsum(V v) {
        const __m128 quad = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        const __m128 pair = _mm_add_ps(quad, _mm_movehl_ps(quad, quad));
        return _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
    }
    // Eight samples at a time, each summed as hsum does: ((l0 + l4) + (l2 + l6)) + ((l1 + l5) +
    // (l3 + l7)).
    static int32_t addLaneSums(const float* outs, int32_t count, float* left, float* right) {
        int32_t i = 0;
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        for (; i + 8 <= count; i += 8) {
            const float* o = outs + i * 8;
            // {quads of a | quads of b}: a0 + a4, a1 + a5, a2 + a6, a3 + a7 | the same of b
            const auto quads = [](__m256 a, __m256 b) {
                return _mm256_add_ps(_mm256_permute2f128_ps(a, b, 0x20), _mm256_permute2f128_ps(a, b, 0x31));
            };
            // {q0 + q2, q1 + q3} of the quads in a and b, per half
            const auto pairs = [](__m256 a, __m256 b) {
                return _mm256_add_ps(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 1, 0)), _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 3, 2)));
            };
            const __m256 p0123 = pairs(quads(_mm256_load_ps(o), _mm256_load_ps(o + 8)),
                                       quads(_mm256_load_ps(o + 16), _mm256_load_ps(o + 24)));
            const __m256 p4567 = pairs(quads(_mm256_load_ps(o + 32), _mm256_load_ps(o + 40)),
                                       quads(_mm256_load_ps(o + 48), _mm256_load_ps(o + 56)));
            // s0 s2 s4 s6 | s1 s3 s5 s7, then in order
            const __m256 sums = _mm256_permutevar8x32_ps(
                _mm256_add_ps(_mm256_shuffle_ps(p0123, p4567, _MM_SHUFFLE(2, 0, 2, 0)),
                              _mm256_shuffle_ps(p0123, p4567, _MM_SHUFFLE(3, 1, 3, 1))),
                order);
            _mm256_storeu_ps(left + i, _mm256_add_ps(_mm256_loadu_ps(left + i), sums));
            _mm256_storeu_ps(right + i, _mm256_add_ps(_mm256_loadu_ps(right + i), sums));
        }
        return i;
    }
};

}  // namespace

void renderLanesAvx2(VoiceLanes& lanes, const LaneRun& run) {
    // Four voices or fewer run four wide: the same work per lane without four empty ones. The
    // sum over the lanes is the same too (the empty lanes add exact zeros in the same order).
    // A voice alone runs its oscillators eight samples at a time (the same samples as one at a
    // time) and its filters as on the SSE2 path.
    if (run.lanes == 1) {
        runLanes<ScalarOps, Avx2Ops, Sse2Ops>(lanes, run, 0);
        return;
    }
    if (run.lanes <= 4) {
        renderLanesSse2(lanes, run);
        return;
    }
    runLanes<Avx2Ops>(lanes, run, 0);
}

}  // namespace quelmar

#endif
