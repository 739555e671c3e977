#include "engine/Oscillator.h"

#include <algorithm>
#include <cmath>

#include "engine/Voice.h"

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

float oscillatorRate(VoiceOscillators& osc, int k, float clockTime, float vibratoRate, float vibratoDepth,
                     int32_t noteOffset, int32_t sampleRateInt, float tableSampleRate, float pitchOffset,
                     float modWheel) {
    const float hostRate = static_cast<float>(sampleRateInt);
    const float ratio = 1.0f - (hostRate - tableSampleRate) / hostRate;

    float s = static_cast<float>(noteOffset) + pitchOffset;

    // Vibrato on the voice clock: a triangle from -0.5 up to +0.5 and back, smoothed twice. Its
    // period in 10-ms steps is reckoned at 44.1 kHz whatever the rate, so it lasts the same time.
    constexpr float kVibratoReferenceRate = 44100.0f;
    const float period = (1.0f - vibratoRate) * kVibratoReferenceRate / 1000.0f;
    if (osc.vibratoStart + period < clockTime) osc.vibratoStart = clockTime;
    const float r = clockTime - osc.vibratoStart;
    const float half = period / 2.0f;
    const float x = (r < half) ? r / half - 0.5f : 0.5f - (r - half) / half;
    osc.vibratoSmooth1 = 0.7f * osc.vibratoSmooth1 + 0.3f * x;
    osc.vibratoSmooth2 = 0.7f * osc.vibratoSmooth2 + 0.3f * osc.vibratoSmooth1;
    s += 2.0f * osc.vibratoSmooth2 * vibratoDepth + 2.0f * osc.vibratoSmooth2 * modWheel;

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

    // A new rate (a coarse step, a new pitch) always re-anchors, so the waveform never jumps; an
    // oscillator's first rate starts it from where it stands.
    const bool sameRate = rate == osc.rate[k] || osc.rate[k] == 0.0f;
    if (osc.lastPitchOffset == pitchOffset && vibratoDepth <= 0.0f && modWheel <= 0.0f && sameRate) {
        return rate;
    }
    // Re-anchor by folding the position reached into the offset: the first sample of the
    // sub-block plays exactly where the previous one left off, and counter * rate starts anew.
    osc.offset[k] += osc.phase[k];
    osc.phase[k] = 0.0f;
    osc.counter[k] = 1.0f;
    osc.lastPitchOffset = pitchOffset;
    return rate;
}

}  // namespace quelmar
