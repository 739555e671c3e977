#pragma once
// One feedback delay of the master effects; the chain has two, one per side. Its time is a
// free length ("ldel time"/"rdel time") or, when synced, a note value of the host's tempo;
// either way it is defined at 44.1 kHz and means the same seconds at every sample rate.
//
// Threads: the set...() operations may be called from any thread (the host's parameter path, the
// editor); they only store the value. Everything else belongs to the audio thread, which takes
// the stored values over in update() at the start of each 10-ms sub-block. Nothing allocates
// after construction: the ring is sized for the highest sample rate the effects accept.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/EffectTables.h"

namespace quelmar {

// The delay capacity at 44.1 kHz in samples (4.35 s): free lengths reach it, and four synced
// beats are halved until they are shorter.
inline constexpr int32_t kDelayCapacity = 192000;
inline constexpr int32_t kMaxSyncedDelayLength = kDelayCapacity - 1;
// The ring of one delay, in samples: the longest echo at kMaxEffectsSampleRate, plus one. At
// higher rates echo times are cut to what the ring holds (below 4.35 s).
inline constexpr int32_t kDelayRingSize = static_cast<int32_t>(
    (int64_t{kMaxSyncedDelayLength} * static_cast<int64_t>(kMaxEffectsSampleRate) +
     static_cast<int64_t>(kReferenceSampleRate) / 2) /
        static_cast<int64_t>(kReferenceSampleRate) + 1);
// When a delay's length changes, its echoes move over from the old read position to the new one
// in a crossfade of this many samples (5.8 ms at 44.1 kHz) instead of jumping: no click.
inline constexpr int32_t kDelayFadeSamples = 256;

// The delay length at 44.1 kHz for a "ldel time"/"rdel time" value: trunc(192000 t), t clamped
// to 0..1 (NaN counts as 0), so 0 .. 192,000 samples.
int32_t delayLengthFor(float time);

// The length of four beats at 44.1 kHz in samples, halved until below kDelayCapacity; empty when
// the tempo is of no use: not above 0, not finite, or so small that no length comes out.
std::optional<int32_t> fourBeatLength(double tempoBpm);

// The length at sampleRate (Hz, at least 1) whose echo comes as many seconds after its input as
// that of `referenceLength` (0 .. kDelayCapacity) does at 44.1 kHz: an echo arrives n - 1
// samples after its input for a length n, and 1 sample after it for lengths 0 to 2. The same
// length at 44.1 kHz; never above kDelayRingSize.
int32_t delayLengthAt(int32_t referenceLength, double sampleRate);

// The tempo-synced delay length at sampleRate for a time value t (clamped to 0..1, NaN as 0):
// four beats for t >= 0.875, then halved per eighth of the control down to 1/128 of four beats
// for t < 0.125, found at 44.1 kHz and then converted by delayLengthAt. 120 bpm at 44.1 kHz:
// 0.9 -> 88,200, 0.8 -> 44,100, 0.1 -> 689. Empty when fourBeatLength is, or when the sample rate
// is not finite and above 0.
std::optional<int32_t> syncedDelayLength(double sampleRate, double tempoBpm, float time);

class FeedbackDelay {
public:
    // Allocates the ring (kDelayRingSize floats, silent). Starts with every value 0 until the
    // parameter path sets them.
    FeedbackDelay();
    FeedbackDelay(const FeedbackDelay&) = delete;
    FeedbackDelay& operator=(const FeedbackDelay&) = delete;

    // Any thread: the normalised parameter values, taken over at the next update(). Values
    // outside 0..1, NaN or infinite are clamped there.
    void setTime(float time);     // "ldel time" / "rdel time"
    void setMix(float mix);       // "ldel mix" / "rdel mix"
    void setFeedback(float fb);   // "ldel feed" / "rdel feed"
    void setSync(float sync);     // "ldel sync" / "rdel sync": on when not 0 (NaN is off)

    // Audio thread: whether this delay follows the tempo.
    bool synced() const;

    // Audio thread, at the start of each sub-block. sampleRate (Hz) must be finite and at least
    // 1; fourBeats is fourBeatLength of the last usable tempo answer, empty before the first. The
    // ring keeps the last kDelayRingSize samples fed into it and is read n - 1 samples behind its
    // write position (1 for n of 0 to 2), so every echo arrives n - 1 samples after its input,
    // from construction on and whatever happened before. When the effective length n changes,
    // the read position moves: after a tempo, sync or sample-rate change the echoes run on at
    // the new time; after a change of the time value the new length starts silent (old echoes
    // stop). Either way the old read position fades out over kDelayFadeSamples while the new
    // one fades in. Synced without a tempo yet, the free length applies.
    void update(double sampleRate, std::optional<int32_t> fourBeats);

    // Audio thread: io[0 .. len) holds the delay's input x and receives its output
    // y = mix * echo + (1 - mix) * x; the ring takes d + x + 0.75 * feedback * y. mix[i] and d[i]
    // are the wet share (0..1) and the anti-denormal value for sample i. len >= 0.
    void process(float* io, int len, const float* mix, const float* d);

    // Audio thread: silences the ring and stops a running crossfade.
    void clear();

    // Values as applied at the last update (audio thread, or tests while it is idle).
    int32_t length() const { return length_; }  // n in samples; -1 before the first update
    float mix() const { return mix_; }          // 0..1

private:
    std::unique_ptr<float[]> ring_;
    int32_t writeIndex_ = kDelayRingSize / 2;  // 0 .. kDelayRingSize - 1
    int32_t readIndex_ = 0;                    // writeIndex_ - echo distance, around the ring
    int32_t length_ = -1;
    int32_t freeLength_ = -1;  // the time value's length at 44.1 kHz, as last applied
    float mix_ = 0.0f;
    float feedbackScaled_ = 0.0f;  // feedback * 0.75
    // The crossfade after a length change: the samples the old read position would have read
    // next, and how far the fade has got (kDelayFadeSamples: none running).
    std::array<float, kDelayFadeSamples> fadeTail_{};
    std::array<float, kDelayFadeSamples> fadeScratch_{};
    int32_t fadePosition_ = kDelayFadeSamples;
    std::atomic<float> timeValue_{0.0f};
    std::atomic<float> mixValue_{0.0f};
    std::atomic<float> feedbackValue_{0.0f};
    std::atomic<float> syncValue_{0.0f};
    static_assert(std::atomic<float>::is_always_lock_free);
};

}  // namespace quelmar
