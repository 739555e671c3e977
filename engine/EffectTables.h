#pragma once
// The fixed tables of the master effects, the volume curve and the 16-bit sine, and the test
// their loops share for a wet share that is 0 throughout. The tables are built once, on first use
// (the MasterEffects constructor touches them, so the audio thread never builds them); afterwards
// they are read-only and safe from any thread.
#include <array>
#include <bit>
#include <cstdint>

namespace quelmar {

// The sample rate at which the effects' times are defined (a ring of 4096 samples, a delay of
// 192,000 samples) and the highest rate their rings are sized for, in Hz. At other rates the
// effects run the same times in seconds.
inline constexpr double kReferenceSampleRate = 44100.0;
inline constexpr double kMaxEffectsSampleRate = 192000.0;

inline constexpr int kVolumeCurveSize = 4096;
inline constexpr int kSineTableSize = 4096;

// 4096 non-decreasing gains from 0 to 0.997727, close to (4121^(i/4096) - 1) / 4120 (within
// 0.00025) and passing exactly through the rows that define the volume control's feel:
// 0 -> 0, 1 -> 0, 512 -> 0.000446, 1024 -> 0.001709, 2047 -> 0.015349, 2048 -> 0.015381,
// 3000 -> 0.107753, 3071 -> 0.124502, 3583 -> 0.352592, 4000 -> 0.822634,
// 4094 -> 0.995703, 4095 -> 0.997727.
const std::array<float, kVolumeCurveSize>& volumeCurve();

// trunc(32767 * sin(2 pi i / 4096)) for i = 0 .. 4095.
const std::array<int16_t, kSineTableSize>& sineTable();

// The main output gain for a "volume" value v: 16 * volumeCurve[trunc(4095 v)].
// v is clamped to 0..1 (NaN counts as 0). v = 1 gives 15.96, v = 0.5 gives 0.2456. Any thread.
float mainGainFor(float v);

// Whether x[0 .. n) are all 0 (either sign): a wet share that leaves an effect unheard over a
// piece. A heard share is told by its first value; a silent stretch is checked whole as bits,
// in a vector loop (0 and -0 are the only floats with no bit set besides the sign).
inline bool allZero(const float* x, int n) {
    if (n > 0 && x[0] != 0.0f) return false;
    uint32_t bits = 0;
    for (int i = 0; i < n; ++i) bits |= std::bit_cast<uint32_t>(x[i]) & 0x7fffffffu;
    return bits == 0;
}

}  // namespace quelmar
