#pragma once
// The oscillators: looping sample-table players. Per 10-ms sub-block (control rate) each of a
// voice's three oscillators chooses its table from its shape and the note, and gets a read
// increment (`rate`) from the note, tuning, bend, global pitch modulation and mod-wheel vibrato.
// Per sample (audio rate) it wraps at the table's play length and reads with linear
// interpolation; its position is phase + phaseOffset with phase = counter * rate, so nothing is
// accumulated sample by sample.
#include <algorithm>
#include <array>
#include <cstdint>

#include "engine/EngineObjects.h"
#include "engine/FloorToInt.h"

// The per-sample loops are compiled twice on Linux x86-64 - for AVX2 (three-operand
// instructions, fewer register copies) and for the x86-64 baseline - and the loader picks one at
// start-up. No fused multiply-add in either, so both give the same results. Not under the
// thread sanitizer: the loader runs the choosing function before the sanitizer's runtime is up,
// and the instrumented function crashes the program at start-up.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUELMAR_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QUELMAR_THREAD_SANITIZER 1
#endif
#if defined(__GNUC__) && defined(__linux__) && defined(__x86_64__) && !defined(QUELMAR_THREAD_SANITIZER)
#define QUELMAR_AUDIO_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define QUELMAR_AUDIO_LOOP
#endif

namespace quelmar {

// Oscillator shapes as labelled on the panel.
enum class OscillatorShape : int32_t { Dist = 0, Puls = 1, Saw = 2, Sqre = 3 };

// trunc(3.1 v) clamped to 0..3 (NaN counts as 0): 1/3 -> Puls, 0.32 -> Dist, 0.967 -> Saw,
// 1 -> Sqre.
int32_t oscillatorShape(float value);

// Coarse tuning in semitones, (v - 0.5) * 24: -12 .. +12. Fine tuning, (v - 0.5) * 2: -1 .. +1.
// Volume, v / 8 with v clamped to 0..1. Non-finite values count as 0.5 (no detune) and 0
// (silent).
float oscillatorCoarse(float value);
float oscillatorFine(float value);
float oscillatorVolume(float value);

// The table an oscillator plays and the whole-semitone offset from its root key.
struct TableChoice {
    int32_t table;       // 0 .. 15
    int32_t rootKey;
    int32_t noteOffset;  // trunc(note - rootKey), note = key + coarse clamped to 0..127
};

// Shape 0 always plays table 0 (root 57). Shapes 1..3 own five tables each, one per key range:
// below 40 -> base - 4 (root 33), 40.. -> base - 3 (45), 52.. -> base - 2 (57),
// 64.. -> base - 1 (69), 76 and above -> base (81), base = 5 * shape.
TableChoice chooseTable(int32_t key, float coarseSemitones, int32_t shape);

// The fine offsets of the three oscillators, held apart so that they never phase-lock: from the
// raw control values u1..u3, d12 < 0.01 lowers fine2 by 0.01; d13 < 0.01 and d23 < 0.01 each
// raise fine3 by 0.01. Three equal settings give f, f - 0.01 and f + 0.02 semitones.
std::array<float, kOscillatorsPerVoice> separatedFine(const std::array<float, kOscillatorsPerVoice>& u);

// The table read increment of oscillator k of a voice for one sub-block, with the vibrato and
// re-anchoring of the voice's pitch state (in `program`):
//   S = noteOffset + pitchOffset + mod-wheel vibrato (a triangle of period (1 - vibratoRate) *
//   44.1 steps on the voice clock at every rate, smoothed twice; its stages advance once per
//   call), rate = 2^(S/12) * 44100 / sampleRateInt, with S folded into 0..12 by octaves.
// When the pitch state moved (pitchOffset differs from the last one, or vibrato is active), the
// position is re-anchored by folding: phaseOffset += phase, phase = 0, counter = 1, so the next
// sample continues exactly where the last one left off at the new rate.
// pitchOffset = bend + fine + globalPitchMod in semitones. S is limited to +-96 semitones.
// Called only for oscillators whose volume is above 0.
float oscillatorRate(EngineProgram& program, int k, float& phaseOffset, int32_t noteOffset,
                     int32_t sampleRateInt, float tableSampleRate, float pitchOffset, float modWheel);

// One oscillator while a voice runs through a stretch of samples: its table and settings for the
// sub-block and its position state, as plain members the per-sample loop keeps in registers.
// The counter runs as a float, which counts exactly below 2^24 (the renderer folds it long
// before, see kMaxRunCounter).
struct OscillatorRun {
    static constexpr int32_t kMaxRunCounter = (1 << 24) - (1 << 20);

    const float* data;   // the table's float mirror (samples / 32767)
    float playLength;
    uint32_t lastIndex;  // the highest index read as the left interpolation point
    float volume;        // oscVolume, 0 for a silent oscillator
    float rate;
    float phase;
    float offset;        // the voice's phaseOffset
    float counter;

    // Wraps at the play length (restarting at table sample 0, counter 1), then reads with
    // linear interpolation and scales by the volume (the caller applies the amplitude). A silent
    // oscillator wraps too, so its position stays inside the table.
    float sample() {
        float pos = phase + offset;
        if (pos > playLength) {
            offset = pos - playLength;
            phase = 0.0f;
            counter = 1.0f;
            while (offset > playLength) offset -= playLength;
            pos = offset;
        }
        // Positions are never negative; the unsigned minimum also guards the read.
        const int32_t index = static_cast<int32_t>(std::min(static_cast<uint32_t>(floorToInt(pos)), lastIndex));
        const float a = data[index];
        const float b = data[index + 1];
        return (a + (pos - static_cast<float>(index)) * (b - a)) * volume;
    }

    // After the output sample: phase = counter * rate, then counter + 1.
    void advance() {
        phase = counter * rate;
        counter += 1.0f;
    }
};

// Runs one oscillator over `count` consecutive samples, adding each sample (times its volume)
// to mix[0 .. count). Exactly OscillatorRun::sample and advance per sample, but on x86-64 four
// samples at a time: between wraps the positions (counter + n) * rate + offset do not depend on
// one another. A silent oscillator only moves on (and wraps).
void runOscillator(OscillatorRun& run, float* mix, int32_t count);

}  // namespace quelmar
