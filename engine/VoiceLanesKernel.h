#pragma once
// The per-sample loop of a group of voices, written once over a small set of vector operations
// and compiled for each path (VoiceLanes.cpp: scalar and SSE2; VoiceLanesAvx2.cpp: AVX2). Only
// for those files (and the tests of the operation sets): everything here has internal linkage,
// so a copy compiled for AVX2 can never stand in for the baseline one.
//
// An `Ops` type gives: V (kWidth floats), M (a lane mask), I (lane indices) and load, store,
// set1, add, sub, mul, mulAdd (a * b + c, rounded twice), mulSub (c - a * b, rounded twice),
// min (a < b ? a : b), max (a > b ? a : b), gt, ge, andMask, any, all, select, split (floor into
// index and fraction) and read (the two neighbouring table samples per lane), hsum (the lanes'
// sum) and addLaneSums (the same for a run of samples, added to the outputs).
#include <cstdint>
#include <type_traits>

#include "engine/VoiceLanes.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace quelmar {
namespace {

// What the table-position floor adds before truncating: x + kSplitNudge reaches the next whole
// number exactly when x lies within 1/131072 below it (ties included), for every float x in
// 0 .. 2^24 (checked over all of them), so truncation gives the engine's floorToInt. Below 128 the
// sum rounds up only at that threshold; from 128 up the nudge is under half a float step and
// leaves x as it is (no fraction there comes within 1/131072 of 1).
constexpr float kSplitNudge = 0x1p-17f - 0x1p-30f;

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
    static V mulAdd(V a, V b, V c) { return a * b + c; }
    static V mulSub(V a, V b, V c) { return c - a * b; }
    static V min(V a, V b) { return a < b ? a : b; }
    static V max(V a, V b) { return a > b ? a : b; }
    static M gt(V a, V b) { return a > b; }
    static M ge(V a, V b) { return a >= b; }
    static M andMask(M a, M b) { return a && b; }
    static bool any(M m) { return m; }
    static bool all(M m) { return m; }
    static V select(M m, V a, V b) { return m ? a : b; }
    // Floor for 0 <= x < 2^24 that rounds up a fraction within half of 1/65536 below 1 (the
    // engine's floorToInt): x + kSplitNudge truncated. The fraction x - index is exact (it is
    // negative, above -1/131072, where the floor rounded up).
    static void split(V x, I& index, V& frac) {
        index = static_cast<int32_t>(x + kSplitNudge);
        frac = x - static_cast<float>(index);
    }
    static void read(const float* const* data, I index, V& a, V& b) {
        a = data[0][index];
        b = data[0][index + 1];
    }
    static float hsum(V v) { return v; }
    // left[i] and right[i] += the sum of sample i's lanes in `outs` (kWidth floats per sample),
    // summed as hsum sums them, for as many of the count samples as it takes at once; returns how
    // many (the kernel adds the rest one at a time).
    static int32_t addLaneSums(const float* outs, int32_t count, float* left, float* right) {
        for (int32_t i = 0; i < count; ++i) {
            left[i] += outs[i];
            right[i] += outs[i];
        }
        return count;
    }
};

#if defined(__x86_64__) || defined(_M_X64)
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
    static V mulAdd(V a, V b, V c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
    static V mulSub(V a, V b, V c) { return _mm_sub_ps(c, _mm_mul_ps(a, b)); }
    static V min(V a, V b) { return _mm_min_ps(a, b); }
    static V max(V a, V b) { return _mm_max_ps(a, b); }
    static M gt(V a, V b) { return _mm_cmpgt_ps(a, b); }
    static M ge(V a, V b) { return _mm_cmpge_ps(a, b); }
    static M andMask(M a, M b) { return _mm_and_ps(a, b); }
    static bool any(M m) { return _mm_movemask_ps(m) != 0; }
    static bool all(M m) { return _mm_movemask_ps(m) == 0xf; }
    static V select(M m, V a, V b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }
    static void split(V x, I& index, V& frac) {
        index = _mm_cvttps_epi32(_mm_add_ps(x, _mm_set1_ps(kSplitNudge)));
        frac = _mm_sub_ps(x, _mm_cvtepi32_ps(index));
    }
    static void read(const float* const* data, I index, V& a, V& b) {
        alignas(16) uint32_t at[4];  // indices are never negative: no sign extension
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
    // Four samples at a time, each summed as hsum does: (l0 + l2) + (l1 + l3).
    static int32_t addLaneSums(const float* outs, int32_t count, float* left, float* right) {
        int32_t i = 0;
        for (; i + 4 <= count; i += 4) {
            const float* o = outs + i * 4;
            const auto pairs = [](__m128 a, __m128 b) {  // {a0 + a2, a1 + a3, b0 + b2, b1 + b3}
                return _mm_add_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 1, 0)), _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 3, 2)));
            };
            const __m128 p01 = pairs(_mm_load_ps(o), _mm_load_ps(o + 4));
            const __m128 p23 = pairs(_mm_load_ps(o + 8), _mm_load_ps(o + 12));
            const __m128 sums = _mm_add_ps(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0)),
                                           _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1)));
            _mm_storeu_ps(left + i, _mm_add_ps(_mm_loadu_ps(left + i), sums));
            _mm_storeu_ps(right + i, _mm_add_ps(_mm_loadu_ps(right + i), sums));
        }
        return i;
    }
};
#endif

// The samples of one chunk of a group's per-sample loop (the most runLoneVoiceFilters takes).
constexpr int32_t kChunkSamples = 64;

// A voice alone: its amplitude smoothers and input delays one sample at a time, and its three
// band-passes side by side in lanes 0 .. 2 of T's four (lane 3 idles at 0), each lane with the
// same operations in the same order as the one-lane loop, so the samples are the same.
template <class T, bool kGlide>
[[gnu::always_inline]] inline void runLoneVoiceFilters(VoiceLanes& L, int lane, const float* mix, int32_t count,
                                                       float& d, float& weight, float* left, float* right) {
    using V = typename T::V;
    static_assert(T::kWidth == 4 && kLaneFormants == 3);
    const auto formants = [&](const float (&v)[kLaneFormants][kMaxLanes]) {
        alignas(16) const float f[4] = {v[0][lane], v[1][lane], v[2][lane], 0.0f};
        return T::load(f);
    };
    V y0 = formants(L.y0), y1 = formants(L.y1), y2 = formants(L.y2);
    V b0 = formants(L.b0To), a1 = formants(L.a1To), a2 = formants(L.a2To), gain = formants(L.gainTo);
    const V b0To = b0, a1To = a1, a2To = a2, gainTo = gain;
    const V b0Lin = formants(L.b0Lin), a1Lin = formants(L.a1Lin), a2Lin = formants(L.a2Lin);
    const V gainLin = formants(L.gainLin);
    const V b0Quad = formants(L.b0Quad), a1Quad = formants(L.a1Quad), a2Quad = formants(L.a2Quad);
    const V gainQuad = formants(L.gainQuad);
    float amp1 = L.amp1[lane], amp2 = L.amp2[lane];
    float x0 = L.x0[lane], x1 = L.x1[lane], x2 = L.x2[lane];
    float target = L.targetTo[lane];
    const float targetTo = L.targetTo[lane], targetStep = L.targetStep[lane];
    float fade = L.fade[lane];
    const float fadeStep = L.fadeStep[lane];
    // fading (true or false type): a takeover fade runs (else fade stays 1, and out * 1 is out).
    alignas(16) float outs[kChunkSamples];
    const auto filters = [&](auto fading) __attribute__((always_inline)) {
        for (int32_t i = 0; i < count; ++i) {
            d = -d;
            const V dv = T::set1(d);
            if constexpr (kGlide) {
                const float w = weight;
                weight = weight > 1.0f ? weight - 1.0f : 0.0f;
                target = targetTo - targetStep * w;
                const V wv = T::set1(w);
                const auto parabola = [&](V to, V lin, V quad) { return T::mulAdd(wv, T::mulAdd(wv, quad, lin), to); };
                b0 = parabola(b0To, b0Lin, b0Quad);
                a1 = parabola(a1To, a1Lin, a1Quad);
                a2 = parabola(a2To, a2Lin, a2Quad);
                gain = parabola(gainTo, gainLin, gainQuad);
            }
            amp1 = 0.9f * amp1 + (d + 0.1f * target);
            amp2 = 0.9f * amp2 + (d + 0.1f * amp1);
            const float in = mix[i] * amp2;
            x2 = d + x1;
            x1 = d + x0;
            x0 = d + in;
            const V drive = T::set1(in - x2);
            y2 = T::add(dv, y1);
            y1 = T::add(dv, y0);
            y0 = T::mulSub(a1, y1, T::mulSub(a2, y2, T::mulAdd(b0, drive, dv)));
            float out = T::sumOfFirstThree(T::mul(gain, y0));
            if constexpr (decltype(fading)::value) {
                out = out * fade;
                const float faded = fade - fadeStep;
                fade = faded > 0.0f ? faded : 0.0f;
            }
            outs[i] = out;
        }
    };
    if (fade == 1.0f && fadeStep == 0.0f) {
        filters(std::false_type{});
    } else {
        filters(std::true_type{});
    }
    for (int32_t i = 0; i < count; ++i) {
        left[i] += outs[i];
        right[i] += outs[i];
    }
    L.amp1[lane] = amp1;
    L.amp2[lane] = amp2;
    L.x0[lane] = x0;
    L.x1[lane] = x1;
    L.x2[lane] = x2;
    alignas(16) float f0[4], f1[4], f2[4];
    T::store(f0, y0);
    T::store(f1, y1);
    T::store(f2, y2);
    for (int f = 0; f < kLaneFormants; ++f) {
        L.y0[f][lane] = f0[f];
        L.y1[f][lane] = f1[f];
        L.y2[f][lane] = f2[f];
    }
    L.fade[lane] = fade;
}

// Whether every lane's positions over the next `count` samples stay within 0 .. playLength, so
// that no lane wraps and the clamp changes nothing. Sample 0 plays phase + offset, sample j >= 1
// (counter + j - 1) * rate + offset, the same products and sums the loop forms; with rate >= 0
// those rise with j, so samples 0, 1 and count - 1 decide. NaN fails every comparison.
template <class Ops>
[[gnu::always_inline]] inline bool staysInside(typename Ops::V phase, typename Ops::V offset, typename Ops::V counter,
                                               typename Ops::V rate, typename Ops::V playLength, int32_t count) {
    using V = typename Ops::V;
    if (count < 2) return false;
    const V zero = Ops::set1(0.0f);
    const V first = Ops::add(phase, offset);
    const V second = Ops::add(Ops::mul(counter, rate), offset);
    const V last = Ops::add(Ops::mul(Ops::add(counter, Ops::set1(static_cast<float>(count - 2))), rate), offset);
    const auto inside = Ops::andMask(Ops::andMask(Ops::ge(rate, zero), Ops::ge(first, zero)),
                                     Ops::andMask(Ops::ge(second, zero),
                                                  Ops::andMask(Ops::ge(playLength, first), Ops::ge(playLength, last))));
    return Ops::all(inside);
}

// TimeOps (void for the usual form): for a group of one voice (Ops one lane wide), vector
// operations that run the oscillators over TimeOps::kWidth successive samples at once. The
// samples are the same: each position is the same sum of the same products.
// kGlide: the control glides (the amplitude target and the band-passes); kGlideVolume: the
// oscillator volumes glide too (only with kGlide).
template <class Ops, bool kGlide, bool kGlideVolume, class TimeOps = void, class QuadOps = TimeOps>
[[gnu::always_inline]] inline void runLaneGroup(VoiceLanes& L, const LaneRun& run, int lane) {
    static_assert(kGlide || !kGlideVolume);
    using V = typename Ops::V;
    using M = typename Ops::M;
    using I = typename Ops::I;
    constexpr int W = Ops::kWidth;
    alignas(32) float mix[kChunkSamples * W];
    alignas(32) float outs[kChunkSamples * W];  // the lanes' outputs, sample after sample

    const V zero = Ops::set1(0.0f);
    const V one = Ops::set1(1.0f);
    const V c09 = Ops::set1(0.9f);
    const V c01 = Ops::set1(0.1f);
    // Sample p of the piece uses antiDenormal * (-1)^(p + 1): start one flip before `begin`.
    float d = (run.begin & 1) != 0 ? -run.antiDenormal : run.antiDenormal;
    float weight = run.glideWeight;

    for (int32_t chunk = run.begin; chunk < run.end; chunk += kChunkSamples) {
        const int32_t count = run.end - chunk < kChunkSamples ? run.end - chunk : kChunkSamples;

        // The oscillators, one after the other, into mix (their sum in oscillator order).
#pragma GCC unroll 3
        for (int k = 0; k < kLaneOscillators; ++k) {
            V phase = Ops::load(&L.phase[k][lane]);
            V offset = Ops::load(&L.offset[k][lane]);
            V counter = Ops::load(&L.counter[k][lane]);
            const V rate = Ops::load(&L.rate[k][lane]);
            const V playLength = Ops::load(&L.playLength[k][lane]);
            V volume = Ops::load(&L.volume[k][lane]);
            const V volumeStep = Ops::load(&L.volumeStep[k][lane]);
            const float* const* data = &L.data[k][lane];
            // checked (true or false type): whether a lane may wrap or leave 0 .. playLength.
            const auto step = [&](int32_t i, auto checked) __attribute__((always_inline)) {
                if constexpr (kGlideVolume) {
                    const float w = weight - static_cast<float>(i);
                    volume = Ops::mulSub(volumeStep, Ops::set1(w > 0.0f ? w : 0.0f), Ops::load(&L.volume[k][lane]));
                }
                V pos = Ops::add(phase, offset);
                V clamped = pos;
                if constexpr (decltype(checked)::value) {
                    const M wrap = Ops::gt(pos, playLength);
                    if (Ops::any(wrap)) {
                        // Restart at table sample 0 with what lies beyond the play length.
                        V beyond = Ops::sub(pos, playLength);
                        for (;;) {
                            const M more = Ops::andMask(wrap, Ops::gt(beyond, playLength));
                            if (!Ops::any(more)) break;
                            beyond = Ops::select(more, Ops::sub(beyond, playLength), beyond);
                        }
                        offset = Ops::select(wrap, beyond, offset);
                        phase = Ops::select(wrap, zero, phase);
                        counter = Ops::select(wrap, one, counter);
                        pos = Ops::select(wrap, beyond, pos);
                    }
                    // Positions lie in 0 .. playLength; the clamp guards the reads (NaN reads 0).
                    clamped = Ops::min(Ops::max(pos, zero), playLength);
                }
                I index;
                V frac;
                Ops::split(clamped, index, frac);
                V a, b;
                Ops::read(data, index, a, b);
                const V sample = Ops::mulAdd(frac, Ops::sub(b, a), a);
                Ops::store(mix + i * W, k == 0 ? Ops::mul(sample, volume) : Ops::mulAdd(sample, volume, Ops::load(mix + i * W)));
                phase = Ops::mul(counter, rate);
                counter = Ops::add(counter, one);
            };
            int32_t i = 0;
            if constexpr (!std::is_void_v<TimeOps>) {
                static_assert(W == 1);
                using T = TimeOps;
                constexpr int TW = T::kWidth;
                const float* tables[TW];
                for (const float*& t : tables) t = data[0];
                alignas(32) float ahead[TW];  // 0, 1, 2, ...: the samples of a step
                for (int j = 0; j < TW; ++j) ahead[j] = static_cast<float>(j);
                const typename T::V sampleOffsets = T::load(ahead);
                // counter * rate, (counter + 1) * rate, ... from the second sample on.
                alignas(32) float counterAhead[TW];
                for (int j = 0; j < TW; ++j) counterAhead[j] = static_cast<float>(j > 0 ? j - 1 : 0);
                const typename T::V counterSteps = T::load(counterAhead);
                const typename T::V zeroT = T::set1(0.0f);
                for (; i + TW <= count; i += TW) {
                    // This sample's phase, then counter * rate, (counter + 1) * rate, ...
                    const typename T::V phases =
                        T::withFirst(T::mul(T::add(T::set1(counter), counterSteps), T::set1(rate)), phase);
                    const typename T::V pos = T::add(phases, T::set1(offset));
                    const typename T::V length = T::set1(playLength);
                    if (T::any(T::gt(pos, length))) {
                        for (int j = 0; j < TW; ++j) step(i + j, std::true_type{});  // a wrap: one at a time
                        continue;
                    }
                    const typename T::V clamped = T::min(T::max(pos, zeroT), length);
                    typename T::I index;
                    typename T::V frac, a, b;
                    T::split(clamped, index, frac);
                    T::read(tables, index, a, b);
                    typename T::V gain = T::set1(volume);
                    if constexpr (kGlideVolume) {
                        const typename T::V w = T::sub(T::set1(weight - static_cast<float>(i)), sampleOffsets);
                        gain = T::mulSub(T::set1(volumeStep), T::max(w, zeroT), T::set1(L.volume[k][lane]));
                    }
                    const typename T::V sample = T::mulAdd(frac, T::sub(b, a), a);
                    T::store(mix + i, k == 0 ? T::mul(sample, gain) : T::mulAdd(sample, gain, T::load(mix + i)));
                    phase = (counter + static_cast<float>(TW - 1)) * rate;
                    counter = counter + static_cast<float>(TW);
                }
            }
            if constexpr (std::is_void_v<TimeOps>) {
                if (staysInside<Ops>(phase, offset, counter, rate, playLength, count)) {
                    for (; i < count; ++i) step(i, std::false_type{});
                }
            }
            for (; i < count; ++i) step(i, std::true_type{});
            Ops::store(&L.phase[k][lane], phase);
            Ops::store(&L.offset[k][lane], offset);
            Ops::store(&L.counter[k][lane], counter);
        }

        if constexpr (!std::is_void_v<TimeOps>) {
            runLoneVoiceFilters<QuadOps, kGlide>(L, lane, mix, count, d, weight, run.outL + chunk, run.outR + chunk);
            continue;
        }

        // Amplitude, formant filter, fade and outputs, sample by sample.
        V amp1 = Ops::load(&L.amp1[lane]);
        V amp2 = Ops::load(&L.amp2[lane]);
        V x0 = Ops::load(&L.x0[lane]);
        V x1 = Ops::load(&L.x1[lane]);
        V x2 = Ops::load(&L.x2[lane]);
        V y0[kLaneFormants], y1[kLaneFormants], y2[kLaneFormants];
        V b0[kLaneFormants], a1[kLaneFormants], a2[kLaneFormants], gain[kLaneFormants];
#pragma GCC unroll 3
        for (int f = 0; f < kLaneFormants; ++f) {
            y0[f] = Ops::load(&L.y0[f][lane]);
            y1[f] = Ops::load(&L.y1[f][lane]);
            y2[f] = Ops::load(&L.y2[f][lane]);
            b0[f] = Ops::load(&L.b0To[f][lane]);
            a1[f] = Ops::load(&L.a1To[f][lane]);
            a2[f] = Ops::load(&L.a2To[f][lane]);
            gain[f] = Ops::load(&L.gainTo[f][lane]);
        }
        V target = Ops::load(&L.targetTo[lane]);
        V fade = Ops::load(&L.fade[lane]);
        const V fadeStep = Ops::load(&L.fadeStep[lane]);
        float* left = run.outL + chunk;
        float* right = run.outR + chunk;
        for (int32_t i = 0; i < count; ++i) {
            d = -d;
            const V dv = Ops::set1(d);
            if constexpr (kGlide) {
                const V w = Ops::set1(weight);
                weight = weight > 1.0f ? weight - 1.0f : 0.0f;  // 0 at the sub-block's last sample
                target = Ops::mulSub(Ops::load(&L.targetStep[lane]), w, Ops::load(&L.targetTo[lane]));
                const auto parabola = [&](const float* to, const float* lin, const float* quad) {
                    return Ops::mulAdd(w, Ops::mulAdd(w, Ops::load(quad), Ops::load(lin)), Ops::load(to));
                };
#pragma GCC unroll 3
                for (int f = 0; f < kLaneFormants; ++f) {
                    b0[f] = parabola(&L.b0To[f][lane], &L.b0Lin[f][lane], &L.b0Quad[f][lane]);
                    a1[f] = parabola(&L.a1To[f][lane], &L.a1Lin[f][lane], &L.a1Quad[f][lane]);
                    a2[f] = parabola(&L.a2To[f][lane], &L.a2Lin[f][lane], &L.a2Quad[f][lane]);
                    gain[f] = parabola(&L.gainTo[f][lane], &L.gainLin[f][lane], &L.gainQuad[f][lane]);
                }
            }
            // d + 0.9 amp + 0.1 input, summed so that only the 0.9 amp term waits for the
            // previous sample.
            amp1 = Ops::mulAdd(c09, amp1, Ops::mulAdd(c01, target, dv));
            amp2 = Ops::mulAdd(c09, amp2, Ops::mulAdd(c01, amp1, dv));
            const V in = Ops::mul(Ops::load(mix + i * W), amp2);
            x2 = Ops::add(dv, x1);
            x1 = Ops::add(dv, x0);
            x0 = Ops::add(dv, in);
            // b1 is 0 and b2 = -b0: b0 * in + b2 * x2 = b0 * (in - x2). The y1 term comes last:
            // it is the only one that waits for the previous output.
            const V drive = Ops::sub(in, x2);
#pragma GCC unroll 3
            for (int f = 0; f < kLaneFormants; ++f) {
                y2[f] = Ops::add(dv, y1[f]);
                y1[f] = Ops::add(dv, y0[f]);
                y0[f] = Ops::mulSub(a1[f], y1[f], Ops::mulSub(a2[f], y2[f], Ops::mulAdd(b0[f], drive, dv)));
            }
            V out = Ops::add(Ops::add(Ops::mul(gain[0], y0[0]), Ops::mul(gain[1], y0[1])), Ops::mul(gain[2], y0[2]));
            out = Ops::mul(out, fade);
            fade = Ops::max(Ops::sub(fade, fadeStep), zero);
            Ops::store(outs + i * W, out);
        }
        for (int32_t i = Ops::addLaneSums(outs, count, left, right); i < count; ++i) {
            const float sum = Ops::hsum(Ops::load(outs + i * W));
            left[i] += sum;
            right[i] += sum;
        }
        Ops::store(&L.amp1[lane], amp1);
        Ops::store(&L.amp2[lane], amp2);
        Ops::store(&L.x0[lane], x0);
        Ops::store(&L.x1[lane], x1);
        Ops::store(&L.x2[lane], x2);
        for (int f = 0; f < kLaneFormants; ++f) {
            Ops::store(&L.y0[f][lane], y0[f]);
            Ops::store(&L.y1[f][lane], y1[f]);
            Ops::store(&L.y2[f][lane], y2[f]);
        }
        Ops::store(&L.fade[lane], fade);
    }
}

// Whether any oscillator volume of lanes lane .. lane + width - 1 glides this sub-block.
inline bool volumesGlide(const VoiceLanes& L, int lane, int width) {
    float any = 0.0f;
    for (int l = lane; l < lane + width; ++l) {
        for (int k = 0; k < kLaneOscillators; ++k) any += L.volumeStep[k][l] != 0.0f;
    }
    return any != 0.0f;
}

// Whether the amplitude target or a band-pass of lanes lane .. lane + width - 1 glides.
inline bool controlGlides(const VoiceLanes& L, int lane, int width) {
    float any = 0.0f;
    for (int l = lane; l < lane + width; ++l) {
        any += L.targetStep[l] != 0.0f;
        for (int f = 0; f < kLaneFormants; ++f) {
            any += (L.b0Lin[f][l] != 0.0f) + (L.a1Lin[f][l] != 0.0f) + (L.a2Lin[f][l] != 0.0f) +
                   (L.gainLin[f][l] != 0.0f) + (L.b0Quad[f][l] != 0.0f) + (L.a1Quad[f][l] != 0.0f) +
                   (L.a2Quad[f][l] != 0.0f) + (L.gainQuad[f][l] != 0.0f);
        }
    }
    return any != 0.0f;
}

// A held value glides by nothing: to - 0 * w is `to` itself, so a loop that leaves out a glide
// whose steps are all 0 gives the same samples.
template <class Ops, class TimeOps = void, class QuadOps = TimeOps>
[[gnu::always_inline]] inline void runLanes(VoiceLanes& L, const LaneRun& run, int lane) {
    if (volumesGlide(L, lane, Ops::kWidth)) {
        runLaneGroup<Ops, true, true, TimeOps, QuadOps>(L, run, lane);
    } else if (controlGlides(L, lane, Ops::kWidth)) {
        runLaneGroup<Ops, true, false, TimeOps, QuadOps>(L, run, lane);
    } else {
        runLaneGroup<Ops, false, false, TimeOps, QuadOps>(L, run, lane);
    }
}

}  // namespace
}  // namespace quelmar
