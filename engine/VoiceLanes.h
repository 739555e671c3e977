#pragma once
// The per-sample part of the voices, run for a group of up to eight voices side by side: one
// voice per SIMD lane, eight with AVX2, four with SSE2, one at a time on the portable path.
// VoiceRenderer settles each voice's control once per 10-ms sub-block and copies the voices of a
// group into a VoiceLanes (a structure of arrays, one row per quantity and one column per voice);
// renderLanes runs the samples and the renderer copies the state back.
//
// Per sample and lane (audio rate): three oscillators (wrap at the play length, interpolated
// table read, times the oscillator volume), the two amplitude smoothers towards a target that
// glides across the sub-block, the three band-pass filters with coefficients and gains that
// glide across the sub-block, the takeover fade, and the lane's sample added to both outputs.
// Every path does the same float operations in the same order (no fused multiply-add), so a
// voice's own samples are identical on every path; only the sum over the lanes of a group may
// round differently.
//
// Threads: renderLanes runs on the audio thread and touches only its arguments. The path is
// chosen when the library is loaded (the best the processor runs, or QUELMAR_VOICE_PATH =
// "scalar" / "sse2" / "avx2" to force a lower one); setVoicePath is a hook for tests and
// benchmarks, to be called while no audio is being rendered.
#include <cstdint>

namespace quelmar {

inline constexpr int kMaxLanes = 8;
inline constexpr int kLaneOscillators = 3;
inline constexpr int kLaneFormants = 3;

// Values at a sub-block sample j glide as to - step * (S - 1 - j), S the sub-block length (the
// filter's along a parabola, below): they reach `to` exactly at the last sample, and a value that
// holds still (step 0) is exactly `to`.
struct alignas(32) VoiceLanes {
    // Oscillators. Position = phase + offset (table samples, 0 .. playLength); after each
    // sample phase = counter * rate and counter + 1 (counter holds whole numbers below 2^24).
    float phase[kLaneOscillators][kMaxLanes];
    float offset[kLaneOscillators][kMaxLanes];
    float counter[kLaneOscillators][kMaxLanes];
    float rate[kLaneOscillators][kMaxLanes];
    float playLength[kLaneOscillators][kMaxLanes];  // >= 1; the table holds playLength + 2 samples
    float volume[kLaneOscillators][kMaxLanes];      // 0 .. 1/8, glided with volumeStep
    float volumeStep[kLaneOscillators][kMaxLanes];
    const float* data[kLaneOscillators][kMaxLanes];  // the table's float samples

    // Amplitude: two one-pole smoothers (0.9 / 0.1) towards the glided target.
    float amp1[kMaxLanes];
    float amp2[kMaxLanes];
    float targetTo[kMaxLanes];
    float targetStep[kMaxLanes];

    // Formant filter: shared input history, three band-passes (direct form I, coefficients
    // divided by a0, b1 = 0 and b2 = -b0) and their output gains.
    float x0[kMaxLanes], x1[kMaxLanes], x2[kMaxLanes];
    float y0[kLaneFormants][kMaxLanes], y1[kLaneFormants][kMaxLanes], y2[kLaneFormants][kMaxLanes];
    // Each glides along a parabola through the last sub-block's value, the value at the middle of
    // the sub-block and this one's: to + w * (lin + w * quad), w = S - 1 - j.
    float b0To[kLaneFormants][kMaxLanes], b0Lin[kLaneFormants][kMaxLanes], b0Quad[kLaneFormants][kMaxLanes];
    float a1To[kLaneFormants][kMaxLanes], a1Lin[kLaneFormants][kMaxLanes], a1Quad[kLaneFormants][kMaxLanes];
    float a2To[kLaneFormants][kMaxLanes], a2Lin[kLaneFormants][kMaxLanes], a2Quad[kLaneFormants][kMaxLanes];
    float gainTo[kLaneFormants][kMaxLanes], gainLin[kLaneFormants][kMaxLanes], gainQuad[kLaneFormants][kMaxLanes];

    // Takeover fade: the output is multiplied by fade, which falls by fadeStep per sample to 0.
    // 1 and 0 for a voice that is not fading; 0 and 0 for an empty lane.
    float fade[kMaxLanes];
    float fadeStep[kMaxLanes];
};

// One run of a group over samples begin .. end - 1 of a piece.
struct LaneRun {
    int32_t lanes = 0;        // voices in the group, 1 .. kMaxLanes; the other lanes are empty
    int32_t begin = 0;        // first sample, as an index into outL / outR
    int32_t end = 0;
    float glideWeight = 0.0f; // S - 1 - j of sample `begin`, j its index in the sub-block
    float antiDenormal = 0.0f; // the engine's value at sample 0 of the piece; sample p uses
                               // antiDenormal * (-1)^(p + 1)
    float* outL = nullptr;
    float* outR = nullptr;
};

enum class VoicePath : int32_t { Scalar = 0, Sse2 = 1, Avx2 = 2 };

// Lanes per group of a path: 1, 4, 8.
int32_t voicePathLanes(VoicePath path);
// Whether this build and processor can run a path (Scalar always).
bool voicePathAvailable(VoicePath path);
// The path in use, and the hook that changes it (an unavailable path falls back to the best
// available one below it). Returns the path now in use.
VoicePath voicePath();
VoicePath setVoicePath(VoicePath path);
const char* voicePathName(VoicePath path);

// Runs the group on the current path. The empty lanes it runs must hold a harmless voice (silent
// table of playLength 1, every value 0, fade 0): none for a voice alone, lanes up to 4 for four
// voices or fewer, all 8 above.
void renderLanes(VoiceLanes& lanes, const LaneRun& run);

// The paths themselves (for the dispatcher and tests).
void renderLanesScalar(VoiceLanes& lanes, const LaneRun& run);
void renderLanesSse2(VoiceLanes& lanes, const LaneRun& run);
void renderLanesAvx2(VoiceLanes& lanes, const LaneRun& run);

}  // namespace quelmar
