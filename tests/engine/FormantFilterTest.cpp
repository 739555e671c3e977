// The formant filter: the twenty types, the morph position, the filter width, a band-pass
// measured with noise, and stability for every type and sample rate.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/FormantFilter.h"
#include "tests/support/Measure.h"
#include "tests/support/TestEngine.h"

namespace quelmar::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(FormantTypes, TwentyNamedRowsChosenByTheFunctionControl) {
    EXPECT_STREQ(kFormantTypes[0].name, " 1 Bass A to Bass E");
    EXPECT_STREQ(kFormantTypes[9].name, "10 Bass I to Alto U");
    EXPECT_STREQ(kFormantTypes[19].name, "20 Shifted Countertenor E");
    for (int i = 0; i < kNumFormantTypes; ++i) {
        // std::stoi skips the leading space and stops at the first character that is not a digit,
        // so \" 1 Bass A\" reads as 1.
        EXPECT_EQ(std::stoi(kFormantTypes[i].name), i + 1) << "numbered in order";
        EXPECT_EQ(kFormantTypes[i].name[0] == ' ', i < 9) << "rows 1 to 9 start with a space";
    }
    struct Case { float value; int32_t type; };
    // The results fit value * 19.1 cut to a whole number: 0.5 gives 9.55 and so 9, 1.0 gives 19.
    // Values outside 0..1 land on the first or last type, and NaN on the first.
    for (const Case c : {Case{0.0f, 0}, Case{0.5f, 9}, Case{1.0f, 19}, Case{-3.0f, 0}, Case{7.0f, 19}, Case{kNaN, 0}}) {
        EXPECT_EQ(formantTypeIndex(c.value), c.type) << c.value;
    }
}

TEST(FormantFilter, WidthFromTheQControl) {
    struct Case { float q; float width; };
    // The width falls in a straight line, 24 - 22 * q, so 0.5 gives 13. A higher control value
    // means a lower Q and a wider band; NaN is treated as 0.
    for (const Case c : {Case{0.0f, 24.0f}, Case{1.0f, 2.0f}, Case{0.5f, 13.0f}, Case{-1.0f, 24.0f},
                         Case{2.0f, 2.0f}, Case{kNaN, 24.0f}}) {
        EXPECT_FLOAT_EQ(formantQ(c.q), c.width) << c.q;
    }
}

TEST(FormantFilter, MorphPosition) {
    struct Case { float level, amount; bool invert; float perf, x; const char* why; };
    // The position is the modulation times 40000/44100: level 0.8 with amount 0.5 gives 0.4, then
    // about 0.363. The limit of 1000 holds for the final result, after that factor.
    const Case cases[] = {
        {0.7f, 0.0f, false, 1.0f, 0.0f, "amount 0: every type at its first vowel"},
        {0.7f, 0.0f, true, 1.0f, 40000.0f / 44100.0f, "inverted: m = 1"},
        {0.7f, 0.0f, true, 0.5f, 0.5f * 40000.0f / 44100.0f, "scaled by the performance position"},
        {0.8f, 0.5f, false, 1.0f, 0.4f * 40000.0f / 44100.0f, "amount times level, at every sample rate"},
        {kNaN, 0.5f, false, 1.0f, 0.0f, "non-finite counts as 0"},
        {1.0f, 1e30f, false, 1.0f, 1000.0f, "limited"},
    };
    for (const Case& c : cases) {
        // The tolerance is absolute for positions up to 1 and relative above, because a float near
        // 1000 cannot be held to 1e-6.
        EXPECT_NEAR(formantMorph(c.level, c.amount, c.invert, c.perf), c.x, 1e-6f * std::max(1.0f, c.x)) << c.why;
    }
}

TEST(FormantFilter, GainsAndFrequenciesFromTheTypeLines) {
    FormantFilter filter;
    // At position 0 the type sits on its first vowel, so the gains the filter receives can be
    // checked as plain table values.
    updateFilters(filter, 0, 0.0f, 13.0f, 44100.0f);
    const FormantSettings first = formantSettings(0, 0.0f);
    EXPECT_EQ(first.frequencyHz, (std::array<float, 3>{600.0f, 1040.0f, 2250.0f}));
    EXPECT_FLOAT_EQ(filter.formantGain[0], 4.0f);
    EXPECT_FLOAT_EQ(filter.formantGain[1], 1.8f);
    EXPECT_FLOAT_EQ(filter.formantGain[2], 1.4f);

    // Position 1 is the other end of the line, the second vowel of the type with index 1.
    const FormantSettings second = formantSettings(1, 1.0f);
    EXPECT_EQ(second.frequencyHz, (std::array<float, 3>{250.0f, 1750.0f, 2600.0f})) << "Bass I";
    EXPECT_NEAR(second.gain[1], 0.03f, 1e-6f);

    updateFilters(filter, 15, 0.0f, 13.0f, 44100.0f);
    EXPECT_EQ(filter.formantGain[0], 0.0f) << "type 16 at x = 0 silences the first formant";
    // Index 25 falls back to 19 and -2 to 0, so a bad index cannot read outside the table.
    EXPECT_EQ(formantSettings(25, 0.0f).frequencyHz, formantSettings(19, 0.0f).frequencyHz) << "type clamped";
    EXPECT_EQ(formantSettings(-2, 0.0f).frequencyHz, formantSettings(0, 0.0f).frequencyHz) << "type clamped";
}

// White noise from a small linear congruential generator, in -0.5..0.5.
std::vector<float> noise(size_t n) {
    std::vector<float> x(n);
    // The fixed seed gives the same noise on every run, so the measured figures do not vary
    // between runs.
    uint32_t state = 12345;
    for (float& v : x) {
        state = state * 1664525u + 1013904223u;
        // The state wraps modulo 2^32, and the low bits of such a generator repeat quickly, so the
        // lowest eight are dropped. The remaining 24 bits fit a float exactly; divided by 2^24
        // they lie in 0 up to but not including 1, then move down by a half.
        v = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    }
    return x;
}

TEST(FormantFilter, ABandPassDrivenByNoisePeaksAtItsCentreWithUnityGain) {
    struct Case { float centreHz, q, sampleRate; };
    const Case cases[] = {{1000.0f, 5.0f, 44100.0f}, {600.0f, 12.0f, 48000.0f}, {5000.0f, 2.0f, 96000.0f},
                          {2250.0f, 13.0f, 22050.0f}};
    const std::vector<float> input = noise(1 << 17);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.centreHz) + " Hz, Q " + std::to_string(c.q));
        FormantFilter filter;
        filter.coefficients[0] = bandPass(c.centreHz, c.q, c.sampleRate);
        // Only the first band is heard: the gains of the other two are 0, so the output is the
        // response of one band-pass.
        filter.formantGain = {1.0f, 0.0f, 0.0f};
        std::array<NormalizedBandPass, 3> bands{};
        for (int k = 0; k < 3; ++k) bands[k] = NormalizedBandPass::from(filter.coefficients[k]);
        std::vector<float> output(input.size());
        float d = 1e-20f;
        for (size_t i = 0; i < input.size(); ++i) {
            // The offset changes sign before each sample, so it averages out. At 1e-20 it is far
            // too small to show in the measurement, yet large enough to keep decaying filter
            // states out of the slow denormal range.
            d = -d;
            output[i] = filterSample(filter, bands, input[i], d);
        }
        // At 44.1 kHz a bin is about 2.7 Hz wide, while the test allows 1 Hz of error at 1000 Hz.
        // The peak therefore has to be located between bins.
        constexpr size_t segment = 16384;
        const auto response = test::transferFunction(input, output, segment);
        const double binHz = c.sampleRate / segment;
        // A band-pass has zero phase exactly at its peak: find where the phase crosses 0 going
        // down through the top of the response, between two bins.
        size_t top = 1;
        // The search starts at bin 1 to leave out the constant part of the signal.
        for (size_t k = 1; k < response.size(); ++k) {
            if (std::abs(response[k]) > std::abs(response[top])) top = k;
        }
        // The loudest bin is only a starting point, as the top is flat and the estimate is noisy.
        // The walk goes down while the phase is negative, which means above the peak, then up
        // until the next bin is no longer positive. The zero crossing then lies between k and k +
        // 1.
        size_t k = top;
        while (k > 1 && std::arg(response[k]) < 0.0) --k;
        while (k + 1 < response.size() && std::arg(response[k + 1]) > 0.0) ++k;
        // A straight line between the two phases gives the crossing: with 0.3 at k and -0.1 at k +
        // 1 it lies 0.3 / 0.4 = 0.75 of a bin above k.
        const double p0 = std::arg(response[k]), p1 = std::arg(response[k + 1]);
        const double peakHz = (static_cast<double>(k) + p0 / (p0 - p1)) * binHz;
        EXPECT_NEAR(peakHz, c.centreHz, 0.001 * c.centreHz) << "the peak sits at the centre";
        // The centre rarely falls on a bin, so the gain is weighted between its two neighbours.
        // 1000 Hz at 44.1 kHz is bin 371.52, which takes 0.48 of bin 371 and 0.52 of bin 372.
        const double at = c.centreHz / binHz;
        const auto below = static_cast<size_t>(at);
        const double gain = std::abs(response[below]) * (below + 1 - at) + std::abs(response[below + 1]) * (at - below);
        EXPECT_NEAR(gain, 1.0, 0.01) << "unity gain at the centre";
        const auto centreBin = static_cast<size_t>(std::lround(at));
        EXPECT_LT(std::abs(response[centreBin / 4]), 0.5) << "two octaves below is well down";
    }
}

// Poles of 1 + (a1/a0) z^-1 + (a2/a0) z^-2 strictly inside the unit circle.
bool stable(const BandPassCoefficients& c) {
    const double a1 = c.a1 / c.a0, a2 = c.a2 / c.a0;
    // These two conditions are the stability triangle of a second-order filter. The comparisons
    // are strict, so a pole on the unit circle fails, and so does a NaN coefficient, since any
    // comparison with NaN is false.
    return std::fabs(a2) < 1.0 && std::fabs(a1) < 1.0 + a2;
}

TEST(FormantFilter, EveryTypeStaysStableAtEverySampleRateAndMorph) {
    for (float sampleRate : {22050.0f, 44100.0f, 96000.0f, 192000.0f, 8000.0f}) {
        for (int type = 0; type < kNumFormantTypes; ++type) {
            // Positions outside 0..1 extend the line beyond its two vowels, up to the limit of
            // 1000 that formantMorph gives. Centre frequencies can then leave the usable range,
            // and bandPass has to pull them back.
            for (float x : {-1000.0f, -2.0f, 0.0f, 0.5f, 1.0f, 1.81f, 4.0f, 1000.0f}) {
                for (float q : {2.0f, 24.0f}) {
                    FormantFilter filter;
                    updateFilters(filter, type, x, q, sampleRate);
                    for (int k = 0; k < 3; ++k) {
                        ASSERT_TRUE(stable(filter.coefficients[k]))
                            << "type " << type << " formant " << k << " x " << x << " at " << sampleRate;
                    }
                }
            }
        }
    }
    // A centre below the range, above half the sample rate or NaN must give the same coefficient
    // as the nearest limit, with NaN going to the lower one.
    EXPECT_EQ(bandPass(-500.0f, 10.0f, 44100.0f).b0, bandPass(minCentreFrequency(44100.0f), 10.0f, 44100.0f).b0);
    EXPECT_EQ(bandPass(30000.0f, 10.0f, 44100.0f).a1, bandPass(maxCentreFrequency(44100.0f), 10.0f, 44100.0f).a1);
    EXPECT_EQ(bandPass(kNaN, 10.0f, 44100.0f).a1, bandPass(minCentreFrequency(44100.0f), 10.0f, 44100.0f).a1);
}

TEST(FormantFilter, RenderedVoicesStayFiniteForEveryTypeAndSampleRate) {
    auto engine = test::makeEngine();
    ParameterValues values;
    test::setSingleOscillator(values, 2);
    values.set(test::param::kVolume[1], 1.0f);
    values.set(test::param::kVolume[2], 1.0f);
    values.set(test::param::kQ, 0.0f);  // narrowest band, Q 24
    values.set(test::param::kFormantAmount, 1.0f);
    // The amplitude envelope holds 1 throughout, so the peak measured below comes from the
    // oscillator and the filter and not from a fade.
    engine->ampEnvelope().build(0, 0, 1.0f, 0);
    // The formant envelope rises for 3 steps and falls for 5, 80 ms in all. The 100 ms rendered
    // below thus cover a moving morph in both directions and a short hold at 0.6.
    engine->formantEnvelope().build(3, 5, 0.6f, 0);
    for (float sampleRate : {22050.0f, 44100.0f, 96000.0f, 192000.0f}) {
        for (int type = 0; type < kNumFormantTypes; ++type) {
            for (float invert : {0.0f, 1.0f}) {
                // The half puts the value in the middle of a type's range: type 9 gives 9.5 /
                // 19.1, about 0.497. For type 19 it is slightly above 1 and still selects the last
                // type.
                values.set(test::param::kFormantType, (type + 0.5f) / 19.1f);
                values.set(test::param::kInvert, invert);
                // The keys climb with the type from 36 to 93, so low and high notes are both
                // covered.
                Voice& voice = test::startVoice(*engine, 36 + type * 3);
                const std::vector<float> out = test::renderMono(voice, values, static_cast<int>(sampleRate / 10));
                float peak = 0.0f;
                for (float s : out) {
                    // This check has to come before the peak: std::max(peak, s) keeps the old peak
                    // when s is NaN, so the bound below would not notice it.
                    ASSERT_TRUE(std::isfinite(s)) << "type " << type << " at " << sampleRate;
                    peak = std::max(peak, std::fabs(s));
                }
                // The bound is loose on purpose of the check: it catches a filter that grows
                // without yet reaching infinity, not small changes in loudness.
                EXPECT_LT(peak, 20.0f) << "type " << type << " at " << sampleRate;
                // Marking the voice finished lets the engine remove it, so voices do not collect
                // over the 160 rounds. The reference must not be used after the removal.
                voice.finished = true;
                engine->voices->removeFinishedVoices();
            }
        }
    }
}

}  // namespace
}  // namespace quelmar::test
