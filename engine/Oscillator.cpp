#include "engine/Oscillator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace quelmar {

int32_t oscillatorShape(float value) {
    const float scaled = value * 3.1f;
    if (!(scaled > 0.0f)) return 0;
    if (scaled >= 3.0f) return 3;
    return static_cast<int32_t>(scaled);
}

float oscillatorCoarse(float value) {
    return std::isfinite(value) ? (value - 0.5f) * 24.0f : 0.0f;
}

float oscillatorFine(float value) {
    return std::isfinite(value) ? (value - 0.5f) * 2.0f : 0.0f;
}

float oscillatorVolume(float value) {
    // A host's value beyond the control's range must not make a voice arbitrarily loud.
    return value > 0.0f ? std::min(value, 1.0f) / 8.0f : 0.0f;
}

TableChoice chooseTable(int32_t key, float coarseSemitones, int32_t shape) {
    float note = static_cast<float>(key) + coarseSemitones;
    if (!(note > 0.0f)) note = 0.0f;  // also NaN
    note = std::min(note, 127.0f);
    TableChoice choice{};
    if (shape <= 0) {
        choice.table = 0;
        choice.rootKey = 57;
    } else {
        const int32_t base = 5 * std::min(shape, 3);
        if (note < 40.0f) {
            choice.table = base - 4;
            choice.rootKey = 33;
        } else if (note < 52.0f) {
            choice.table = base - 3;
            choice.rootKey = 45;
        } else if (note < 64.0f) {
            choice.table = base - 2;
            choice.rootKey = 57;
        } else if (note < 76.0f) {
            choice.table = base - 1;
            choice.rootKey = 69;
        } else {
            choice.table = base;
            choice.rootKey = 81;
        }
    }
    choice.noteOffset = static_cast<int32_t>(note - static_cast<float>(choice.rootKey));
    return choice;
}

std::array<float, kOscillatorsPerVoice> separatedFine(const std::array<float, kOscillatorsPerVoice>& u) {
    std::array<float, kOscillatorsPerVoice> fine{oscillatorFine(u[0]), oscillatorFine(u[1]),
                                                 oscillatorFine(u[2])};
    const float d12 = std::fabs(u[0] - u[1]);
    const float d13 = std::fabs(u[0] - u[2]);
    const float d23 = std::fabs(u[1] - u[2]);
    if (d12 < 0.01f) fine[1] -= 0.01f;
    if (d13 < 0.01f) fine[2] += 0.01f;
    if (d23 < 0.01f) fine[2] += 0.01f;
    return fine;
}

float oscillatorRate(EngineProgram& p, int k, float& phaseOffset, int32_t noteOffset,
                     int32_t sampleRateInt, float tableSampleRate, float pitchOffset, float modWheel) {
    const float hostRate = static_cast<float>(sampleRateInt);
    const float ratio = 1.0f - (hostRate - tableSampleRate) / hostRate;

    float s = static_cast<float>(noteOffset) + pitchOffset;

    // Vibrato on the voice clock: a triangle from -0.5 up to +0.5 and back, smoothed twice. Its
    // period in 10-ms steps is reckoned at 44.1 kHz whatever the rate, so it lasts the same time.
    constexpr float kVibratoReferenceRate = 44100.0f;
    const float period = (1.0f - p.vibratoRate) * kVibratoReferenceRate / 1000.0f;
    if (p.vibratoStart + period < p.envTime) p.vibratoStart = p.envTime;
    const float r = p.envTime - p.vibratoStart;
    const float half = period / 2.0f;
    const float x = (r < half) ? r / half - 0.5f : 0.5f - (r - half) / half;
    p.vibratoSmooth1 = 0.7f * p.vibratoSmooth1 + 0.3f * x;
    p.vibratoSmooth2 = 0.7f * p.vibratoSmooth2 + 0.3f * p.vibratoSmooth1;
    s += 2.0f * p.vibratoSmooth2 * p.vibratoDepth + 2.0f * p.vibratoSmooth2 * modWheel;

    // Far beyond any setting of the controls; keeps the folding loop and the rate bounded
    // whatever a host sends.
    if (!std::isfinite(s)) s = 0.0f;
    s = std::clamp(s, -96.0f, 96.0f);

    float factor = 1.0f;
    while (s > 12.0f || s < 0.0f) {
        if (s > 11.0f) {
            s -= 12.0f;
            factor *= 2.0f;
        } else {
            s += 12.0f;
            factor /= 2.0f;
        }
    }
    const float rate = std::exp2(s / 12.0f) * factor * ratio;

    if (p.lastPitchOffset == pitchOffset && p.vibratoDepth <= 0.0f && modWheel <= 0.0f) return rate;
    // Re-anchor by folding the position reached into the offset: the first sample of the
    // sub-block plays exactly where the previous one left off, and counter * rate starts anew.
    phaseOffset += p.phase[k];
    p.phase[k] = 0.0f;
    p.counter[k] = 1;
    p.lastPitchOffset = pitchOffset;
    return rate;
}

namespace {

void runOneByOne(OscillatorRun& run, float* mix, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        mix[i] += run.sample();
        run.advance();
    }
}

}  // namespace

#if defined(__SSE2__) || defined(_M_X64)

namespace {

alignas(16) constexpr float kSteps[4] = {0.0f, 1.0f, 2.0f, 3.0f};
alignas(16) constexpr float kFours[4] = {4.0f, 4.0f, 4.0f, 4.0f};
alignas(16) constexpr float kOnes[4] = {1.0f, 1.0f, 1.0f, 1.0f};
// Fractions from here up round to the next index (within half of 1/65536 below 1).
alignas(16) constexpr float kRoundUpFrom[4] = {1.0f - 1.0f / 131072.0f, 1.0f - 1.0f / 131072.0f,
                                               1.0f - 1.0f / 131072.0f, 1.0f - 1.0f / 131072.0f};

// Samples i .. count - 1 four at a time while no wrap falls among them; returns where it stopped
// (a wrap ahead, or fewer than four samples left). run.counter and run.phase are left as after
// the last sample done.
template <bool kSilent>
[[gnu::always_inline]] inline int32_t runFourAtATime(OscillatorRun& run, float* mix, int32_t i, int32_t count) {
    const float* const data = run.data;
    const __m128 rate = _mm_set1_ps(run.rate);
    const __m128 playLength = _mm_set1_ps(run.playLength);
    const __m128 volume = _mm_set1_ps(run.volume);
    const __m128 offset = _mm_set1_ps(run.offset);
    // Locals, so that the writes to mix cannot make the compiler reload them.
    float counter = run.counter;
    __m128 counters = _mm_add_ps(_mm_set1_ps(counter - 1.0f), _mm_load_ps(kSteps));  // next four
    for (; i + 4 <= count; i += 4) {
        __m128 pos = _mm_add_ps(_mm_mul_ps(counters, rate), offset);
        if (_mm_movemask_ps(_mm_cmpgt_ps(pos, playLength)) != 0) break;
        counter += 4.0f;
        counters = _mm_add_ps(counters, _mm_load_ps(kFours));
        if constexpr (!kSilent) {
            // Positions lie in 0 .. playLength; the clamp only guards the reads (NaN goes to 0).
            pos = _mm_min_ps(_mm_max_ps(pos, _mm_setzero_ps()), playLength);
            // floorToInt for positions >= 0: truncate, and round up where the fraction lies
            // within half of 1/65536 below 1 (the fraction pos - i is exact).
            __m128i index = _mm_cvttps_epi32(pos);
            __m128 frac = _mm_sub_ps(pos, _mm_cvtepi32_ps(index));
            const __m128 up = _mm_cmpge_ps(frac, _mm_load_ps(kRoundUpFrom));
            index = _mm_sub_epi32(index, _mm_castps_si128(up));
            frac = _mm_sub_ps(frac, _mm_and_ps(up, _mm_load_ps(kOnes)));

            alignas(16) int32_t at[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
            // Each position's two neighbouring samples: {a0 b0 a1 b1} and {a2 b2 a3 b3}.
            const auto pairs = [data](int32_t n, int32_t m) {
                const __m128 low = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(data + n));
                return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(data + m));
            };
            const __m128 q01 = pairs(at[0], at[1]);
            const __m128 q23 = pairs(at[2], at[3]);
            const __m128 a = _mm_shuffle_ps(q01, q23, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 b = _mm_shuffle_ps(q01, q23, _MM_SHUFFLE(3, 1, 3, 1));
            const __m128 s = _mm_mul_ps(_mm_add_ps(a, _mm_mul_ps(frac, _mm_sub_ps(b, a))), volume);
            _mm_storeu_ps(mix + i, _mm_add_ps(_mm_loadu_ps(mix + i), s));
        }
    }
    run.counter = counter;
    run.phase = (counter - 1.0f) * run.rate;
    return i;
}

}  // namespace

QUELMAR_AUDIO_LOOP void runOscillator(OscillatorRun& run, float* mix, int32_t count) {
    if (count <= 0) return;
    // The first sample plays the stored phase; from then on phase = (counter - 1) * rate.
    runOneByOne(run, mix, 1);
    int32_t i = 1;
    while (i < count) {
        i = run.volume == 0.0f ? runFourAtATime<true>(run, mix, i, count)
                               : runFourAtATime<false>(run, mix, i, count);
        const int32_t oneByOne = std::min(4, count - i);  // a wrap ahead, or the last few
        runOneByOne(run, mix + i, oneByOne);
        i += oneByOne;
    }
}

#else

void runOscillator(OscillatorRun& run, float* mix, int32_t count) {
    runOneByOne(run, mix, count);
}

#endif

}  // namespace quelmar
