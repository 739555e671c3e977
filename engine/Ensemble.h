#pragma once
// The ensemble of the master effects: four pitch-shifted delay lines, cross-mixed. Lines L1 and
// L2 are fed by the left signal, R1 and R2 by the right one; each is read at its own rate by two
// heads half a line apart, crossfaded so that neither is heard while it passes the write head.
// Each side then gets one line from itself and one from the other side. The line length and
// the crossfade are defined at 44.1 kHz (4096 samples, 93 ms) and last as many seconds at every
// sample rate, so the ensemble's movement keeps its speed.
//
// Threads: setAmount may be called from any thread; it only stores the value. Everything else
// belongs to the audio thread. Nothing allocates after construction: the lines are sized for the
// highest sample rate the effects accept.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/EffectTables.h"

namespace quelmar {

// The ensemble line length at 44.1 kHz in samples.
inline constexpr int32_t kEnsembleRingSize = 4096;

// One ensemble line on its own: a ring of kEnsembleRingSize floats written at one sample per
// sample and read at `rate` samples per sample by two heads half a ring apart. The Ensemble runs
// four of these side by side; this single line is the plain statement of one step.
struct EnsembleLine {
    float* ring = nullptr;     // kEnsembleRingSize floats
    int32_t writeIndex = 0;    // 0 .. 4095
    float readPosition = 0.0f; // 0 <= readPosition < 4096
};

// a + (b - a) * (pos - ipos): the linear interpolation of the ensemble's read heads.
inline float interpolate(float a, float b, float pos, int32_t ipos) {
    return a + (b - a) * (pos - static_cast<float>(ipos));
}

// One step of one ensemble line at 44.1 kHz: writes x, advances the read position by `rate` and
// returns the crossfaded read of its two heads, about 1.5 times the input level.
// readIndexBefore is the floor of line.readPosition taken before the call. rate must lie in
// 0.5 .. 2.
float ensembleTap(EnsembleLine& line, float x, float rate, int32_t readIndexBefore);

class Ensemble {
public:
    static constexpr int kLines = 4;  // L1, L2, R1, R2
    // The line length at kMaxEffectsSampleRate; above that rate the lines keep this length.
    static constexpr int32_t kMaxLineLength =
        2 * static_cast<int32_t>(kEnsembleRingSize / 2 * kMaxEffectsSampleRate / kReferenceSampleRate + 0.5);

    // Allocates the lines for the highest rate (about 320 kB, silent); starts at 44.1 kHz with
    // the amount 0.
    Ensemble();
    Ensemble(const Ensemble&) = delete;
    Ensemble& operator=(const Ensemble&) = delete;

    // Any thread: the "ensemble" value m, taken over at the next update(); clamped to 0..1 there
    // (NaN counts as 0).
    void setAmount(float amount);

    // Audio thread, at the start of each sub-block. sampleRate in Hz, finite and at least 1. A
    // new rate sets the line length to 4096 samples' worth of 44.1 kHz (capped at
    // kMaxLineLength) and starts the lines silent. Takes over the amount: the line rates are
    // 1 + 0.01 m', 1 + 0.02 m', 1 - 0.005 m' and 1 - 0.01 m' with m' = m, or 0.1 below
    // m = 0.001 (the lines keep running when the ensemble is off).
    void update(double sampleRate);

    // Audio thread: left[0 .. len) and right[0 .. len) hold the voice mix and receive
    // d + (1 - wet) x + wet/2 (c1 + c2) per side, where c1 is a line fed by that side and c2 one
    // fed by the other side, each plus d. wet[i] (0..1) and d[i] are the wet share and the
    // anti-denormal value for sample i. len >= 0.
    void process(float* left, float* right, int len, const float* wet, const float* d);

    // Audio thread: silences the lines (their read and write positions stay).
    void clear();

    // Audio thread, or tests while it is idle.
    float amount() const { return amount_; }                   // m as applied, 0..1
    int32_t lineLength() const { return lineLength_; }         // samples
    float lineRate(int line) const { return rates_[line]; }    // samples per sample

private:
    // The crossfade weights for every circular distance 0 .. lineLength / 2 between a line's
    // read and write heads, for the current line length.
    void buildCrossfade();
    // Heard: whether any wet share of the piece is above 0 (else the lines' reads are skipped).
    // G: samples per group where the heads allow it (4, or 8 in runWide, compiled for AVX2).
    template <typename Positions, bool Heard, int G>
    void run(float* left, float* right, int len, const float* wet, const float* d);
    // The heard groups of eight (AVX2 only; elsewhere four). floatPositions: the 44.1-kHz heads.
    void runWide(bool floatPositions, float* left, float* right, int len, const float* wet, const float* d);

    // Two rings, one per side (lines L1 and L2 both hold the left input, R1 and R2 the right
    // one). Each is stored twice in a row, so reads past the end need no wrap.
    std::unique_ptr<float[]> storage_;
    std::unique_ptr<float[]> crossfade_;  // kMaxLineLength / 2 + 1 weights
    // The lines crossed into each side (L1 + R2, R1 + L2) for the piece being worked on.
    static constexpr int kScratchSamples = 512;
    std::unique_ptr<float[]> crossedScratch_[2];
    float* rings_[2] = {};
    std::atomic<float> amountValue_{0.0f};
    static_assert(std::atomic<float>::is_always_lock_free);

    double sampleRate_ = kReferenceSampleRate;
    int32_t lineLength_ = kEnsembleRingSize;
    float amount_ = 0.0f;
    std::array<float, kLines> rates_{1.001f, 1.002f, 0.9995f, 0.999f};
    // Away from 44.1 kHz the read positions advance by these rates: the mean that each line's
    // float position really advances by at 44.1 kHz.
    std::array<double, kLines> referenceRates_{};

    int32_t writeIndex_ = 0;  // shared by the four lines, 0 .. lineLength - 1
    std::array<float, kLines> readPositions_{};           // at 44.1 kHz, 0 <= p < lineLength
    std::array<int32_t, kLines> readWholes_{};            // elsewhere: whole samples
    std::array<float, kLines> readFractions_{};           //   and 0 <= fraction < 1
    std::array<int32_t, kLines> readIndices_{};           // floor of each read position
};

}  // namespace quelmar
