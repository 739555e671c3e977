#pragma once
// The signal path of the voices for one piece of a 10-ms sub-block.
//
// Control rate, once per voice and sub-block (at the voice's first samples in it): filter width,
// table choice and tuning of the three oscillators, the formant morph and the band-pass
// coefficients and gains, the oscillator rates and the amplitude target. Audio rate: the voices
// run side by side in the lanes of voice groups (VoiceLanes.h): oscillators, amplitude
// smoothers, formant filter, the same mono sample added to both outputs. The filter control and
// the amplitude target glide from the previous sub-block's values to this one's across the
// sub-block. At the end of each sub-block the envelope clock, the release and the end of the
// voice are reckoned.
//
// Audio thread only. The parameter values are read once per voice and sub-block, so a control
// change (a parameter, a program) reaches every sounding voice at the next sub-block, through
// the glide: oscillator volumes, band-pass coefficients and gains, amplitude target. A voice's
// first sub-block starts at its own values; a steady note (nothing moves) sounds exactly as
// without the glide. A new oscillator rate takes effect at once but continues from the position
// reached, so the waveform does not jump.
#include <cstdint>

#include "engine/ParameterValues.h"

namespace quelmar {

struct Voice;
class VoiceManager;

// What every voice of one piece shares.
struct VoiceRenderContext {
    int32_t sampleRateInt = 44100;  // the host sample rate truncated to an integer (>= 1)
    float sampleRate = 44100.0f;    // the host sample rate (> 0)
    float globalPitchMod = 0.0f;    // semitones, this sub-block's value of the global LFO
    const ParameterValues* parameters = nullptr;  // the 64 current values (required)
    float perfPosition = 1.0f;      // the smoothed performance position
    // Sub-blocks in pieces. The render loop keeps its 10-ms sub-blocks on one grid of the
    // sample count, so a host block may end inside one; it then renders the sub-block in pieces
    // (one per block) and numbers its sub-blocks. subBlock < 0: every call is a whole sub-block
    // of its own. subBlock >= 0: the serial number of the sub-block the call belongs to,
    // endsSubBlock tells whether the call renders its last samples, subBlockLength is the
    // sub-block's length in samples and subBlockOffset how many of them came before this call.
    int64_t subBlock = -1;
    bool endsSubBlock = true;
    int32_t subBlockLength = 0;
    int32_t subBlockOffset = 0;
};

// One piece of len samples that starts at outL[offset] / outR[offset] (added to what is
// there). A voice whose start delay is below len renders samples startDelay .. len - 1 of it
// (its start delay then becomes 0); a voice whose start delay is longer only counts it down by
// len (its clock stands still). A voice settles its control once per sub-block, at its first
// samples in it, and keeps it for the other pieces; its clock, release and end are reckoned when
// the piece that ends the sub-block is done. When its amplitude envelope is done it fades out
// over the next 5 ms (its band-passes may still ring; never cut off), and it is marked
// `finished` at the end of the sub-block in which that fade, or a takeover fade, ran out. The
// output is the same however the sub-block is cut. A finished voice renders nothing.
void renderVoice(Voice& voice, float* outL, float* outR, int32_t len, int32_t offset,
                 const VoiceRenderContext& context);
void renderVoice(Voice& voice, float* outL, float* outR, int32_t len, int32_t offset,
                 int32_t sampleRateInt, float sampleRate, float globalPitchMod,
                 const ParameterValues& parameters, float perfPosition);

// First SoundEngine::applyEnvelopeRequests (envelope changes requested since the last call are
// built now), then every voice of the voice list in order and the voices fading out after a
// takeover (VoiceManager.h), as renderVoice does for one, in groups side by side. The render
// loop calls it per piece, after VoiceManager::removeFinishedVoices at the start of each
// sub-block.
void renderVoices(VoiceManager& voices, float* outL, float* outR, int32_t len, int32_t offset,
                  const VoiceRenderContext& context);

}  // namespace quelmar
