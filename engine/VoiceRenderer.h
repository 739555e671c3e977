#pragma once
// The signal path of one voice for one sub-block. First, once per call (control rate): filter
// width, table choice and tuning of the three oscillators, the formant morph and filter
// coefficients, the oscillator rates and the amplitude target. Then per sample (audio rate): two
// amplitude smoothers, three interpolated table reads, the formant filter, and the same mono
// sample added to both outputs. Finally the envelope clock and the release bookkeeping advance.
//
// Audio thread only. The parameter values are read once per call, so a control change reaches
// every sounding voice at the next sub-block.
#include <cstdint>

#include "engine/ParameterValues.h"

namespace quelmar {

struct Voice;
class VoiceManager;

// What every voice of one sub-block shares.
struct VoiceRenderContext {
    int32_t sampleRateInt = 44100;  // the host sample rate truncated to an integer (>= 1)
    float sampleRate = 44100.0f;    // the host sample rate (> 0)
    float globalPitchMod = 0.0f;    // semitones, this sub-block's value of the global LFO
    const ParameterValues* parameters = nullptr;  // the 64 current values (required)
    float perfPosition = 1.0f;      // the smoothed performance position
    // Sub-blocks in pieces. The render loop keeps its 10-ms sub-blocks on one grid of the
    // sample count, so a host block may end inside one; it then renders the sub-block in pieces
    // (one per block) and numbers its sub-blocks. subBlock < 0: every call is a whole sub-block
    // of its own. subBlock >= 0: the serial number of the sub-block the call belongs to, and
    // endsSubBlock tells whether the call renders its last samples.
    int64_t subBlock = -1;
    bool endsSubBlock = true;
};

// One sub-block of len samples that starts at outL[offset] / outR[offset]. A voice whose start
// delay is at most len renders samples startDelay .. len - 1 of it (its start delay then becomes
// 0) and is marked `finished` when its amplitude envelope is done (or its takeover fade has run
// out); a voice whose start delay is longer only counts it down by len (its clock stands still).
// A finished voice renders nothing.
//
// In pieces (context.subBlock >= 0) a voice settles its control once per sub-block - at its
// first samples in it - and keeps it for the other pieces; its clock, release and end are
// reckoned when the piece that ends the sub-block is done. The output is then the same however
// the sub-block is cut.
void renderVoice(Voice& voice, float* outL, float* outR, int32_t len, int32_t offset,
                 const VoiceRenderContext& context);
void renderVoice(Voice& voice, float* outL, float* outR, int32_t len, int32_t offset,
                 int32_t sampleRateInt, float sampleRate, float globalPitchMod,
                 const ParameterValues& parameters, float perfPosition);

// Renders samples start .. end - 1 of the sub-block into outL[offset + i] and outR[offset + i]
// (added to what is there) and advances the clock by (end - start) * 100 / sampleRateInt steps.
// Returns false when the voice has run out.
bool renderStretch(Voice& voice, float* outL, float* outR, int32_t offset, int32_t start,
                   int32_t end, const VoiceRenderContext& context);

// What the render loop calls per sub-block, after VoiceManager::removeFinishedVoices: first
// SoundEngine::applyEnvelopeRequests (envelope changes requested since the last sub-block are
// built now), then renderVoice for every voice of the voice list in order, then for the voices
// fading out after a takeover (VoiceManager.h). A loop that renders voices one by one itself
// must call applyEnvelopeRequests first and render the fading voices too.
void renderVoices(VoiceManager& voices, float* outL, float* outR, int32_t len, int32_t offset,
                  const VoiceRenderContext& context);

}  // namespace quelmar
