#pragma once
// The master effects that follow the voice mix, per sample: the ensemble (four pitch-shifted
// delay lines, cross-mixed), a left and a right feedback delay that can follow the host's tempo,
// and the main volume. Also the tempo-synced delay lengths and the global pitch LFO, which the
// render loop computes once per 10-ms sub-block.
//
// Threads: the set...() operations may be called from any thread (the host's parameter path, the
// editor); they only store the new value. Everything else belongs to the audio thread, which
// picks the stored values up at the start of the next sub-block (beginSubBlock). Work that must
// not race the render - clearing a delay ring after a time change - is done there too.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/Denormal.h"

namespace quelmar {

inline constexpr int32_t kEnsembleRingSize = 4096;
inline constexpr int32_t kDelayCapacity = 192000;            // samples per delay ring
inline constexpr int32_t kMaxSyncedDelayLength = kDelayCapacity - 1;
// When a delay's length changes, its echoes move over from the old read position to the new one
// in a crossfade of this many samples (5.8 ms at 44.1 kHz) instead of jumping: no click.
inline constexpr int32_t kDelayFadeSamples = 256;
// A change of the main gain, the ensemble amount or a delay's mix glides to the new value over
// this many samples instead of stepping (no click on a program change or automation).
inline constexpr int32_t kLevelRampSamples = 256;

// One ensemble line: a ring of kEnsembleRingSize floats written at one sample per sample and
// read at `rate` samples per sample by two heads half a ring apart.
struct EnsembleLine {
    float* ring = nullptr;     // kEnsembleRingSize floats
    int32_t writeIndex = 0;    // 0 .. 4095
    float readPosition = 0.0f; // 0 <= readPosition < 4096
};

// a + (b - a) * (pos - ipos): the linear interpolation of the ensemble's read heads.
inline float interpolate(float a, float b, float pos, int32_t ipos) {
    return a + (b - a) * (pos - static_cast<float>(ipos));
}

// One step of one ensemble line: writes x, advances the read position by `rate` and returns the
// crossfaded read of its two heads, about 1.5 times the input level. readIndexBefore is the
// floor of line.readPosition taken before the call. rate must lie in 0.5 .. 2.
float ensembleTap(EnsembleLine& line, float x, float rate, int32_t readIndexBefore);

// The delay length for a "ldel time"/"rdel time" value: trunc(192000 t), t clamped to 0..1
// (NaN counts as 0), so 0 .. 192,000 samples.
int32_t delayLengthFor(float time);

// The length of four beats in samples, halved until below 192,000; empty when the answer is of
// no use: a tempo or sample rate that is not above 0, not finite, or so small a tempo that no
// length comes out.
std::optional<int32_t> fourBeatLength(double sampleRate, double tempoBpm);

// The tempo-synced delay length for a time value t (clamped to 0..1, NaN as 0): four beats for
// t >= 0.875, then halved per eighth of the control down to 1/128 of four beats for t < 0.125.
// 120 bpm at 44.1 kHz: 0.9 -> 88,200, 0.8 -> 44,100, 0.1 -> 689. Always 0 .. 191,999, or empty
// when fourBeatLength is.
std::optional<int32_t> syncedDelayLength(double sampleRate, double tempoBpm, float time);

// The global pitch LFO's table position for a 10-ms tick count: trunc(tick * 409.6 * rate)
// mod 4096, in 64-bit arithmetic. rate is the "pitch mod rate" value, clamped to 0..1 (NaN as
// 0); the result is always 0 .. 4095.
int32_t lfoIndexFor(int64_t tick, float rate);

// The global pitch modulation in semitones for this tick: sin(2 pi lfoIndex / 4096) * depth,
// a sine of 10 * rate Hz stepped once per sub-block. depth (the shaped "pitch mod depth") is
// clamped to 0..1 semitone (NaN as 0).
float globalPitchMod(int64_t tick, float rate, float depth);

class MasterEffects {
public:
    enum class Side { Left = 0, Right = 1 };

    // Allocates every ring (about 1.6 MB, all silent) and builds the shared tables; nothing
    // allocates afterwards. Starts with every value 0 (ensemble off, delays of length 0 with
    // mix 0, volume 0) until the parameter path sets them.
    MasterEffects();
    MasterEffects(const MasterEffects&) = delete;
    MasterEffects& operator=(const MasterEffects&) = delete;

    // Any thread. Store the normalised parameter value; the audio thread applies it at its next
    // sub-block. Values outside 0..1, NaN or infinite are clamped where used.
    void setEnsemble(float amount);              // "ensemble"
    void setVolume(float value);                 // "volume"
    void setDelayTime(Side side, float time);    // "ldel time" / "rdel time"
    void setDelayMix(Side side, float mix);      // "ldel mix" / "rdel mix"
    void setDelayFeedback(Side side, float fb);  // "ldel feed" / "rdel feed"
    void setDelaySync(Side side, float sync);    // "ldel sync" / "rdel sync": on when not 0

    // Audio thread: whether either delay follows the tempo, so the render loop should ask the
    // host for its time information this sub-block.
    bool wantsTempo() const;

    // Audio thread, at the start of each sub-block. tempoBpm is the host's answer to the time
    // query, empty when there was none. Takes over the stored parameter values. A delay's ring
    // keeps the last kDelayCapacity samples fed into it and is read n - 1 samples behind its
    // write position (1 for n of 0 or 1), so every echo arrives n - 1 samples after its input,
    // from construction on and whatever happened before. When the effective length n changes,
    // the read position moves: after a tempo or sync change the echoes run on at the new time;
    // after a change of the time value the new length starts silent (old echoes stop). Either
    // way the old read position fades out over kDelayFadeSamples while the new one fades in.
    void beginSubBlock(double sampleRate, std::optional<double> tempoBpm);

    // Audio thread: runs ensemble, delays and volume in place over outL[offset .. offset+len)
    // and outR[...], which hold the voice mix. Flips d once per sample. Should a non-finite
    // value ever arrive from the voices, the sub-block is silenced and every effect ring is
    // cleared, so it cannot circulate for ever.
    void process(float* outL, float* outR, int offset, int len, AntiDenormal& d);

    // Audio thread (and tests): values as applied at the last beginSubBlock (the levels are
    // the ones being glided to).
    int32_t delayLength(Side side) const { return delays_[index(side)].length; }
    float mainGain() const { return mainGain_; }

private:
    struct Delay {
        std::unique_ptr<float[]> ring;
        int32_t writeIndex = kDelayCapacity / 2;  // 0 .. kDelayCapacity - 1
        int32_t readIndex = 0;                    // writeIndex - echo time, around the ring
        int32_t length = -1;          // effective length n applied; -1 before the first sub-block
        int32_t unsyncedLength = -1;  // length from the time value, as last applied
        float mix = 0.0f;
        float feedbackScaled = 0.0f;  // feedback * 0.75
        // The crossfade after a length change: the samples the old read position would have
        // read next, and how far the fade has got (kDelayFadeSamples: none running).
        std::array<float, kDelayFadeSamples> fadeTail{};
        int32_t fadePosition = kDelayFadeSamples;
        std::atomic<float> timeValue{0.0f};
        std::atomic<float> mixValue{0.0f};
        std::atomic<float> feedbackValue{0.0f};
        std::atomic<float> syncValue{0.0f};
    };
    static_assert(std::atomic<float>::is_always_lock_free);

    static constexpr int index(Side side) { return side == Side::Left ? 0 : 1; }
    void applyDelay(Delay& delay);
    void resetAfterNonFinite();

    std::unique_ptr<float[]> ensembleStorage_;
    std::array<EnsembleLine, 4> lines_{};   // L1, L2, R1, R2
    std::array<int32_t, 4> lineReadIndex_{}; // floor of each line's read position
    std::array<Delay, 2> delays_;
    std::atomic<float> ensembleValue_{0.0f};
    std::atomic<float> volumeValue_{0.0f};

    // Applied at the last sub-block.
    float ensembleAmount_ = 0.0f;           // m, clamped to 0..1
    std::array<float, 4> lineRates_{};      // k1 .. k4
    float mainGain_ = 0.0f;
    // The levels the per-sample loop uses (gain, ensemble amount, left and right delay mix),
    // gliding towards their targets in rampRemaining_ more samples.
    struct Levels {
        float gain = 0.0f, wet = 0.0f, mixL = 0.0f, mixR = 0.0f;
    };
    Levels levels_, levelSteps_, rampTarget_;
    int32_t rampRemaining_ = 0;
    bool started_ = false;  // the first sub-block has set the levels
    std::optional<int32_t> lastFourBeats_;  // from the last usable tempo answer
    std::array<float, kDelayFadeSamples> fadeScratch_{};
};

}  // namespace quelmar
