#pragma once
// The oscillators: looping sample-table players. Per 10-ms sub-block (control rate) each of a
// voice's three oscillators chooses its table from its shape and the note, and gets a read
// increment (`rate`) from the note, tuning, bend, global pitch modulation and mod-wheel vibrato.
// Per sample (audio rate, VoiceLanes.h) it wraps at the table's play length and reads with
// linear interpolation; its position is phase + offset with phase = counter * rate, so nothing
// is accumulated sample by sample.
#include <algorithm>
#include <array>
#include <cstdint>

#include "engine/EngineObjects.h"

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
// re-anchoring of the voice's pitch state (in `osc`):
//   S = noteOffset + pitchOffset + vibrato (a triangle of period (1 - vibratoRate) *
//   44.1 steps on the voice clock `clockTime` at every rate, smoothed twice, its depth
//   vibratoDepth + modWheel; its stages advance once per call),
//   rate = 2^(S/12) * 44100 / sampleRateInt, with S folded into 0..12 by octaves.
// When the pitch state moved (pitchOffset differs from the last one, vibrato is active, or the
// rate differs from the oscillator's last one in osc.rate[k]), the position is re-anchored by
// folding: offset += phase, phase = 0, counter = 1, so the next
// sample continues exactly where the last one left off at the new rate.
// pitchOffset = bend + fine + globalPitchMod in semitones. S is limited to +-96 semitones.
// Called only for oscillators whose volume is above 0.
struct VoiceOscillators;
float oscillatorRate(VoiceOscillators& osc, int k, float clockTime, float vibratoRate, float vibratoDepth,
                     int32_t noteOffset, int32_t sampleRateInt, float tableSampleRate, float pitchOffset,
                     float modWheel);

}  // namespace quelmar
