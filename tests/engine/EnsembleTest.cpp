#include "engine/Ensemble.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Denormal.h"
#include "engine/VoiceLanes.h"

namespace quelmar::test {
namespace {

constexpr double kSessionRates[] = {22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0};

// The anti-denormal values of n samples, flipping from +d: -d, d, -d, ...
std::vector<float> antiDenormal(int n) {
    std::vector<float> d(n);
    for (int i = 0; i < n; ++i) d[i] = i % 2 == 0 ? -AntiDenormal::kMagnitude : AntiDenormal::kMagnitude;
    return d;
}

// At 44.1 kHz the ensemble is its four lines stepped one sample at a time, as one line's step
// states it, and cross-mixed: sample for sample, bit for bit, on every vector path (groups of
// four samples, or eight with AVX2). Random input, a wet share gliding between pieces of random
// length (some of them off), and an amount that changes now and then, for long enough that
// every head passes the write head several times.
void expectFourSingleLineSteps() {
    Ensemble ensemble;
    ensemble.update(kReferenceSampleRate);
    std::vector<std::vector<float>> rings(4, std::vector<float>(kEnsembleRingSize, 0.0f));
    EnsembleLine lines[4];
    int32_t readIndex[4] = {};
    for (int k = 0; k < 4; ++k) lines[k].ring = rings[k].data();

    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    float wet = 0.3f;
    int sample = 0;
    while (sample < 600000) {
        if (unit(rng) < 0.01f) ensemble.setAmount(unit(rng) < 0.2f ? 0.0f : unit(rng));
        ensemble.update(kReferenceSampleRate);
        const int n = 1 + static_cast<int>(unit(rng) * 700.0f);
        // Now and then a piece with the ensemble off (its lines keep running unheard).
        const bool off = unit(rng) < 0.3f;
        std::vector<float> left(n), right(n), wets(n);
        for (int i = 0; i < n; ++i) {
            left[i] = unit(rng) - 0.5f;
            right[i] = unit(rng) - 0.5f;
            wet = std::min(1.0f, std::max(0.0f, wet + 0.01f * (unit(rng) - 0.5f)));
            wets[i] = off ? 0.0f : wet;
        }
        const std::vector<float> d = antiDenormal(n);
        std::vector<float> outL = left, outR = right;
        ensemble.process(outL.data(), outR.data(), n, wets.data(), d.data());

        for (int i = 0; i < n; ++i, ++sample) {
            const float l = d[i] + left[i];
            const float r = d[i] + right[i];
            float c[4];
            for (int k = 0; k < 4; ++k) {
                c[k] = ensembleTap(lines[k], k < 2 ? l : r, ensemble.lineRate(k), readIndex[k]) + d[i];
                readIndex[k] = static_cast<int32_t>(std::floor(lines[k].readPosition * 65536.0f + 0.5f)) >> 16;
            }
            const float dry = 1.0f - wets[i];
            const float halfWet = 0.5f * wets[i];
            ASSERT_EQ(outL[i], d[i] + dry * l + halfWet * (c[0] + c[3])) << "sample " << sample;
            ASSERT_EQ(outR[i], d[i] + dry * r + halfWet * (c[2] + c[1])) << "sample " << sample;
        }
    }
}

TEST(Ensemble, IsFourSingleLineStepsSampleForSample) {
    const VoicePath before = voicePath();
    for (VoicePath path : {VoicePath::Scalar, VoicePath::Sse2, VoicePath::Avx2}) {
        if (!voicePathAvailable(path)) continue;
        SCOPED_TRACE(voicePathName(path));
        setVoicePath(path);
        expectFourSingleLineSteps();
    }
    setVoicePath(before);
}

// How long a line takes to sweep its read heads once around, measured from its sound: the line
// is fed its own sample count, so what it gives back, over its gain, is the count minus its
// crossfaded delay. That delay passes half the line's length rising once per sweep.
double sweepSeconds(double rate, bool rightSide) {
    Ensemble ensemble;
    ensemble.setAmount(1.0f);
    ensemble.update(rate);
    // Fully wet with the other side silent: the left output is half of line L1 (rate 1.01),
    // the right one half of line R1 (rate 0.995).
    const int line = rightSide ? 2 : 0;
    const double gain = 0.5 * (ensemble.lineRate(line) * 0.5 + 1.0);
    const double half = ensemble.lineLength() / 2.0;
    const int piece = static_cast<int>(rate / 100.0);
    const std::vector<float> wet(piece, 1.0f);
    const std::vector<float> d = antiDenormal(piece);
    std::vector<float> left(piece), right(piece);
    std::vector<double> rises;
    bool below = false;
    const auto total = static_cast<int64_t>(41.0 * rate);
    for (int64_t start = 0; start < total; start += piece) {
        for (int i = 0; i < piece; ++i) {
            const auto count = static_cast<float>(start + i);
            left[i] = rightSide ? 0.0f : count;
            right[i] = rightSide ? count : 0.0f;
        }
        ensemble.process(left.data(), right.data(), piece, wet.data(), d.data());
        for (int i = 0; i < piece; ++i) {
            const double delay = static_cast<double>(start + i) - (rightSide ? right[i] : left[i]) / gain;
            if (start + i < 2 * ensemble.lineLength()) continue;  // the line fills first
            if (delay < 0.9 * half) below = true;
            if (below && delay >= half) {
                rises.push_back(static_cast<double>(start + i));
                below = false;
            }
        }
    }
    if (rises.size() < 2) return 0.0;
    return (rises.back() - rises.front()) / static_cast<double>(rises.size() - 1) / rate;
}

// The ensemble moves at the same speed at every session rate: each line's sweep takes as many
// seconds as at 44.1 kHz, within 1 %. R1 (0.995) is a line whose float position at 44.1 kHz
// drifts 2.3 % slower than its nominal rate.
TEST(Ensemble, ModulationPeriodIsTheSameAtEverySessionRate) {
    for (const bool rightSide : {false, true}) {
        const double reference = sweepSeconds(kReferenceSampleRate, rightSide);
        ASSERT_GT(reference, 5.0) << "a sweep of L1 takes 9.3 s, of R1 19 s";
        for (const double rate : kSessionRates)
            EXPECT_NEAR(sweepSeconds(rate, rightSide) / reference, 1.0, 0.01)
                << (rightSide ? "R1" : "L1") << " at " << rate << " Hz";
    }
}

TEST(Ensemble, LineLengthIsTheSameTimeAtEveryRate) {
    const struct { double rate; int32_t length; const char* why; } cases[] = {
        {44100.0, 4096, "the defining length"},
        {22050.0, 2048, "half the rate, half the samples"},
        {48000.0, 4458, "4,458.2 rounded to an even count"},
        {192000.0, Ensemble::kMaxLineLength, "the longest line"},
        {384000.0, Ensemble::kMaxLineLength, "above 192 kHz the line keeps its 192-kHz length"},
    };
    for (const auto& c : cases) {
        Ensemble ensemble;
        ensemble.update(c.rate);
        EXPECT_EQ(ensemble.lineLength(), c.length) << c.why;
    }
}

}  // namespace
}  // namespace quelmar::test
