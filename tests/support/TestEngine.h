#pragma once
// Small fixtures for tests on the engine alone: an engine with its tables filled, a parameter set
// that makes a plain, steady voice, and a helper that renders a voice in sub-blocks.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/ParameterValues.h"
#include "engine/SoundEngine.h"
#include "engine/VoiceRenderer.h"

namespace quelmar::test {

// A built engine whose sixteen tables hold the shipped waveforms. The tables are read once per
// process from the bundle's sample-table file (computed when it is missing) and copied.
std::unique_ptr<EngineHolder> makeEngine();

// The parameters the tests set, grouped per oscillator.
namespace param {
inline constexpr int kShape[3] = {kOsc1Shape, kOsc2Shape, kOsc3Shape};
inline constexpr int kCoarse[3] = {kOsc1Coarse, kOsc2Coarse, kOsc3Coarse};
inline constexpr int kFine[3] = {kOsc1Fine, kOsc2Fine, kOsc3Fine};
inline constexpr int kVolume[3] = {kOsc1Volume, kOsc2Volume, kOsc3Volume};
inline constexpr int kQ = kFormantQ;
inline constexpr int kInvert = kFormantInvert;
inline constexpr int kFormantType = ::quelmar::kFormantType;
inline constexpr int kFormantAmount = ::quelmar::kFormantAmount;
}  // namespace param

// The control value that selects a shape (0 Dist .. 3 Sqre).
float shapeValue(int shape);
// The coarse control value for a number of semitones (-12..12).
float coarseValue(float semitones);

// Oscillator 1 only, at full volume, no detune, the given shape; widest formant filter with no
// morph. Every other value 0.
void setSingleOscillator(ParameterValues& values, int shape);

// Envelopes that hold a constant level: attack 0, decay 0, sustain 1, release 0 (applied at once).
void setSteadyEnvelopes(EngineHolder& engine);

// Creates a voice and enters it in the voice list.
Voice& startVoice(EngineHolder& engine, int key, int velocity = 127, int startDelay = 0);

// Renders `frames` samples of one voice in sub-blocks of sampleRate / 100 (mono: the left output).
std::vector<float> renderMono(Voice& voice, const ParameterValues& values, int frames,
                              float sampleRate = 44100.0f, float globalPitchMod = 0.0f);

// The same at 44.1 kHz, sub-block k with the performance position perfPosition(k).
std::vector<float> renderMono(Voice& voice, const ParameterValues& values, int frames,
                              const std::function<float(int)>& perfPosition);

}  // namespace quelmar::test
