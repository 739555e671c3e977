#include "engine/VoiceLanes.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#define QUELMAR_X86_64 1
#include <emmintrin.h>
#endif

#include "engine/VoiceLanesKernel.h"

namespace quelmar {

namespace {

// One lane at a time: plain floats.
struct ScalarOps {
    static constexpr int kWidth = 1;
    using V = float;
    using M = bool;
    using I = int32_t;
    static V load(const float* p) { return *p; }
    static void store(float* p, V v) { *p = v; }
    static V set1(float v) { return v; }
    static V add(V a, V b) { return a + b; }
    static V sub(V a, V b) { return a - b; }
    static V mul(V a, V b) { return a * b; }
    static V min(V a, V b) { return a < b ? a : b; }
    static V max(V a, V b) { return a > b ? a : b; }
    static M gt(V a, V b) { return a > b; }
    static M andMask(M a, M b) { return a && b; }
    static bool any(M m) { return m; }
    static V select(M m, V a, V b) { return m ? a : b; }
    // Floor for 0 <= x < 2^31 that rounds up a fraction within half of 1/65536 below 1 (the
    // engine's floorToInt); the fraction x - index is exact.
    static void split(V x, I& index, V& frac) {
        index = static_cast<int32_t>(x);
        frac = x - static_cast<float>(index);
        if (frac >= 1.0f - 1.0f / 131072.0f) {
            index += 1;
            frac -= 1.0f;
        }
    }
    static void read(const float* const* data, I index, V& a, V& b) {
        a = data[0][index];
        b = data[0][index + 1];
    }
    static float hsum(V v) { return v; }
};

#if defined(QUELMAR_X86_64)
// Four lanes in SSE2 registers; table reads one lane at a time (SSE2 has no gather).
struct Sse2Ops {
    static constexpr int kWidth = 4;
    using V = __m128;
    using M = __m128;
    using I = __m128i;
    static V load(const float* p) { return _mm_load_ps(p); }
    static void store(float* p, V v) { _mm_store_ps(p, v); }
    static V set1(float v) { return _mm_set1_ps(v); }
    static V add(V a, V b) { return _mm_add_ps(a, b); }
    static V sub(V a, V b) { return _mm_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm_mul_ps(a, b); }
    static V min(V a, V b) { return _mm_min_ps(a, b); }
    static V max(V a, V b) { return _mm_max_ps(a, b); }
    static M gt(V a, V b) { return _mm_cmpgt_ps(a, b); }
    static M andMask(M a, M b) { return _mm_and_ps(a, b); }
    static bool any(M m) { return _mm_movemask_ps(m) != 0; }
    static V select(M m, V a, V b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }
    static void split(V x, I& index, V& frac) {
        index = _mm_cvttps_epi32(x);
        frac = _mm_sub_ps(x, _mm_cvtepi32_ps(index));
        const __m128 up = _mm_cmpge_ps(frac, _mm_set1_ps(1.0f - 1.0f / 131072.0f));
        index = _mm_sub_epi32(index, _mm_castps_si128(up));
        frac = _mm_sub_ps(frac, _mm_and_ps(up, _mm_set1_ps(1.0f)));
    }
    static void read(const float* const* data, I index, V& a, V& b) {
        alignas(16) int32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
        // Each lane's two neighbouring samples: {a0 b0 a1 b1} and {a2 b2 a3 b3}.
        const auto pairs = [&](int n, int m) {
            const __m128 low = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(data[n] + at[n]));
            return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(data[m] + at[m]));
        };
        const __m128 q01 = pairs(0, 1);
        const __m128 q23 = pairs(2, 3);
        a = _mm_shuffle_ps(q01, q23, _MM_SHUFFLE(2, 0, 2, 0));
        b = _mm_shuffle_ps(q01, q23, _MM_SHUFFLE(3, 1, 3, 1));
    }
    // v with x in lane 0
    static V withFirst(V v, float x) { return _mm_move_ss(v, _mm_set_ss(x)); }
    // (v0 + v1) + v2
    static float sumOfFirstThree(V v) {
        const __m128 first2 = _mm_add_ss(v, _mm_shuffle_ps(v, v, 1));
        return _mm_cvtss_f32(_mm_add_ss(first2, _mm_movehl_ps(v, v)));
    }
    static float hsum(V v) {
        const __m128 pair = _mm_add_ps(v, _mm_movehl_ps(v, v));
        return _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
    }
};
#endif

#if defined(QUELMAR_X86_64) && (defined(__GNUC__) || defined(__clang__))
bool processorHasAvx2() {
    __builtin_cpu_init();  // may run before the constructors that would otherwise do it
    return __builtin_cpu_supports("avx2") != 0;
}
#else
bool processorHasAvx2() { return false; }
#endif

VoicePath bestAvailable(VoicePath wanted) {
    for (int p = static_cast<int>(wanted); p > 0; --p) {
        if (voicePathAvailable(static_cast<VoicePath>(p))) return static_cast<VoicePath>(p);
    }
    return VoicePath::Scalar;
}

// At load time: the best path, or a lower one named in QUELMAR_VOICE_PATH.
VoicePath initialPath() {
    VoicePath wanted = VoicePath::Avx2;
    if (const char* name = std::getenv("QUELMAR_VOICE_PATH")) {
        for (VoicePath p : {VoicePath::Scalar, VoicePath::Sse2, VoicePath::Avx2}) {
            if (std::strcmp(name, voicePathName(p)) == 0) wanted = p;
        }
    }
    return bestAvailable(wanted);
}

const bool kHasAvx2 = processorHasAvx2();
std::atomic<VoicePath> currentPath{initialPath()};

}  // namespace

int32_t voicePathLanes(VoicePath path) {
    switch (path) {
    case VoicePath::Avx2: return 8;
    case VoicePath::Sse2: return 4;
    default: return 1;
    }
}

bool voicePathAvailable(VoicePath path) {
    switch (path) {
    case VoicePath::Scalar: return true;
#if defined(QUELMAR_X86_64)
    case VoicePath::Sse2: return true;
    case VoicePath::Avx2: return kHasAvx2 || processorHasAvx2();
#endif
    default: return false;
    }
}

const char* voicePathName(VoicePath path) {
    switch (path) {
    case VoicePath::Avx2: return "avx2";
    case VoicePath::Sse2: return "sse2";
    default: return "scalar";
    }
}

VoicePath voicePath() { return currentPath.load(std::memory_order_relaxed); }

VoicePath setVoicePath(VoicePath path) {
    const VoicePath chosen = bestAvailable(path);
    currentPath.store(chosen, std::memory_order_relaxed);
    return chosen;
}

void renderLanesScalar(VoiceLanes& lanes, const LaneRun& run) {
    for (int lane = 0; lane < run.lanes; ++lane) runLanes<ScalarOps>(lanes, run, lane);
}

void renderLanesSse2(VoiceLanes& lanes, const LaneRun& run) {
#if defined(QUELMAR_X86_64)
    // A voice alone (a lone note, or one starting inside a piece) runs one lane wide with its
    // oscillators four samples at a time: the same samples and the same sum (the empty lanes
    // would add exact zeros).
    if (run.lanes == 1) {
        runLanes<ScalarOps, Sse2Ops>(lanes, run, 0);
        return;
    }
    for (int lane = 0; lane < run.lanes; lane += 4) runLanes<Sse2Ops>(lanes, run, lane);
#else
    renderLanesScalar(lanes, run);
#endif
}

#if !defined(QUELMAR_X86_64)
void renderLanesAvx2(VoiceLanes& lanes, const LaneRun& run) { renderLanesScalar(lanes, run); }
#endif

void renderLanes(VoiceLanes& lanes, const LaneRun& run) {
    switch (voicePath()) {
    case VoicePath::Avx2: renderLanesAvx2(lanes, run); break;
    case VoicePath::Sse2: renderLanesSse2(lanes, run); break;
    default: renderLanesScalar(lanes, run); break;
    }
}

}  // namespace quelmar
