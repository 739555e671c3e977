#pragma once
// The master effects that follow the voice mix, in this order per sample: the ensemble
// (Ensemble.h), a left and a right feedback delay that can follow the host's tempo (Delay.h),
// and the main volume, with the glides of their levels. Each stage runs as a straight loop over
// a piece of the sub-block. Also the global pitch LFO, which the render loop computes once per
// 10-ms sub-block.
//
// Threads: the set...() operations may be called from any thread (the host's parameter path, the
// editor); they only store the new value. Everything else belongs to the audio thread, which
// picks the stored values up at the start of the next sub-block (beginSubBlock). Work that must
// not race the render - clearing a delay ring after a time change - is done there too.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "engine/Delay.h"
#include "engine/Denormal.h"
#include "engine/Ensemble.h"

namespace quelmar {

// A change of the main gain, the ensemble amount or a delay's mix glides to the new value over
// this many samples instead of stepping (no click on a program change or automation).
inline constexpr int32_t kLevelRampSamples = 256;

// The last stage of the output, a safety net for abuse rather than a sound: a sample up to
// kSafetyKnee (+24 dBFS, a full-scale voice mix at full volume) in magnitude passes unchanged,
// one above it is bent smoothly toward kSafetyCeiling (+33.6 dBFS), which no output reaches.
// Controls inside their ranges can still stack 128 voices on one key into delays at full
// feedback (that once reached +51 dBFS); no host, speaker or ear should get such a burst.
inline constexpr float kSafetyKnee = 16.0f;
inline constexpr float kSafetyCeiling = 48.0f;

// The safety curve for one sample: x itself while |x| <= kSafetyKnee, else
// sign(x) * (knee + (ceiling - knee) * tanh((|x| - knee) / (ceiling - knee))), continuous with
// its slope at the knee and always below kSafetyCeiling in magnitude.
float safetyCurve(float x);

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

    // Allocates every ring (about 7 MB, all silent, sized for kMaxEffectsSampleRate) and builds
    // the shared tables; nothing allocates afterwards. Starts at 44.1 kHz with every value 0
    // (ensemble off, delays of length 0 with mix 0, volume 0) until the parameter path sets them.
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

    // Audio thread, at the start of each sub-block. sampleRate is the host's rate in Hz; one that
    // is not finite or below kMinEffectsSampleRate is ignored (the last usable one stays, at
    // first 44.1 kHz). tempoBpm is the host's answer to the time query, empty when there was
    // none. Takes over the stored parameter values for the ensemble and both delays (see
    // Ensemble::update and FeedbackDelay::update): times are those of 44.1 kHz in seconds, up to
    // kMaxEffectsSampleRate; above it the ensemble keeps its 192-kHz line length and delay times
    // are cut to what the rings hold.
    void beginSubBlock(double sampleRate, std::optional<double> tempoBpm);

    // Audio thread: runs ensemble, delays and volume in place over outL[offset .. offset+len)
    // and outR[...], which hold the voice mix, ending with the safety curve (safetyCurve).
    // Flips d once per sample. Should a non-finite value ever arrive from the voices, the
    // stretch is silenced and every effect ring is cleared, so it cannot circulate for ever.
    void process(float* outL, float* outR, int offset, int len, AntiDenormal& d);

    // Audio thread (and tests): values as applied at the last beginSubBlock (the levels are
    // the ones being glided to).
    int32_t delayLength(Side side) const { return delays_[index(side)].length(); }
    float mainGain() const { return mainGain_; }
    double sampleRate() const { return sampleRate_; }

    // The lowest sample rate taken over, in Hz.
    static constexpr double kMinEffectsSampleRate = 100.0;

private:
    static constexpr int index(Side side) { return side == Side::Left ? 0 : 1; }
    // Samples the per-sample stages work on at a time.
    static constexpr int kPiece = 512;
    // Fills the per-sample levels and anti-denormal values for the next n samples.
    void prepareLevels(int n, float& d);
    void resetAfterNonFinite();

    Ensemble ensemble_;
    std::array<FeedbackDelay, 2> delays_;
    std::atomic<float> volumeValue_{0.0f};

    double sampleRate_ = kReferenceSampleRate;
    float mainGain_ = 0.0f;
    // The levels the per-sample stages use (gain, ensemble amount, left and right delay mix),
    // gliding towards their targets in rampRemaining_ more samples.
    struct Levels {
        float gain = 0.0f, wet = 0.0f, mixL = 0.0f, mixR = 0.0f;
    };
    Levels levels_, levelSteps_, rampTarget_;
    int32_t rampRemaining_ = 0;
    bool started_ = false;  // the first sub-block has set the levels
    std::optional<int32_t> lastFourBeats_;  // from the last usable tempo answer, at 44.1 kHz

    // Per sample of the current piece: the levels and the anti-denormal value.
    std::array<float, kPiece> gain_{}, wet_{}, mixL_{}, mixR_{}, antiDenormal_{};
    int constantLevels_ = 0;  // how many of those levels hold levels_ unchanged (no glide)
};

}  // namespace quelmar
