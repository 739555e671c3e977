// Harmonics over the whole keyboard: the band-limited variants of a table (which lines each
// keeps, their layout, who plays them), and the oscillator output rendered through the engine
// for every key from 60 to 127 - nothing folds back from above Nyquist, the harmonic count
// falls smoothly with pitch instead of collapsing, and a Saw at E5 is still a Saw.
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/BandLimit.h"
#include "engine/Oscillator.h"
#include "engine/SoundEngine.h"
#include "engine/Waveforms.h"
#include "tests/support/Measure.h"
#include "tests/support/TestEngine.h"

namespace quelmar::test {
namespace {

using test::param::kFine;
using test::param::kVolume;

TEST(BandLimitedVariants, EachServesSixSemitonesAboveRootPlusSix) {
    struct Case { int32_t noteOffset; int32_t variant; const char* why; };
    const Case cases[] = {
        {-57, -1, "far below the root: the table as written"},
        {6, -1, "the top of a key range: as written"},
        {7, 0, "first variant: offsets 7..12"},
        {12, 0, ""},
        {13, 1, "13..18"},
        {42, 5, "37..42"},
        {43, 6, "43..46, the top range's last (key 127)"},
        {46, 6, ""},
        {70, 10, "Dist at key 127: 67..70"},
    };
    for (const Case& c : cases) EXPECT_EQ(bandLimitedVariantIndex(c.noteOffset), c.variant) << c.noteOffset << " " << c.why;

    struct CountCase { int32_t highestOffset; int32_t count; int32_t lastTop; const char* why; };
    const CountCase counts[] = {
        {6, 0, 0, "the lower key ranges need none"},
        {46, 7, 46, "the top range: the last variant's limit is set for offset 46"},
        {70, 11, 70, "Dist, root 57, played up to key 127"},
    };
    for (const CountCase& c : counts) {
        EXPECT_EQ(bandLimitedVariantCount(c.highestOffset), c.count) << c.why;
        if (c.count > 0) {
            EXPECT_EQ(variantHighestNoteOffset(c.count - 1, c.highestOffset), c.lastTop) << c.why;
        }
    }
    EXPECT_EQ(bandLimitedVariantCount(70), kMaxBandLimitedVariants);
}

// The amplitude of spectral line k (k cycles per play length) in x[0 .. n).
double lineAmplitude(const float* x, int32_t n, int32_t k) {
    std::complex<double> sum = 0.0;
    for (int32_t t = 0; t < n; ++t) {
        const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) * t / n;
        sum += static_cast<double>(x[t]) * std::complex<double>(std::cos(angle), std::sin(angle));
    }
    return 2.0 * std::abs(sum) / n;
}

// A small table of any layout: play length 997 (a prime) in 1,000 samples, holding four lines.
// Line k lies at k * 44100 / 997 = 44.2 k Hz at the root.
struct LineCase { int32_t line; double amplitude; };
constexpr LineCase kLines[] = {{3, 9000.0}, {25, 5000.0}, {100, 3000.0}, {400, 2000.0}};

TEST(BandLimitedVariants, KeepExactlyTheLinesBelowTheirLimitWithTheTablesLayout) {
    EngineHolder engine;
    SampleTable& table = *engine.engine->oscillatorTable(1);
    table.length = 1000;  // within the 99,225-sample buffer
    table.playLength = 997;
    for (int32_t t = 0; t < table.length; ++t) {
        double value = 0.0;
        for (const LineCase& l : kLines) value += l.amplitude * std::sin(2.0 * std::numbers::pi * l.line * t / 997.0 + l.line);
        table.data[t] = static_cast<int16_t>(std::lround(value));
    }
    table.refreshPlayback();
    deriveBandLimitedVariants(table, 46);
    ASSERT_EQ(table.variantCount, 7);

    for (int32_t v = 0; v < table.variantCount; ++v) {
        SCOPED_TRACE("variant " + std::to_string(v));
        const float* variant = table.variants[static_cast<size_t>(v)].get();
        const double factor = std::exp2((variantHighestNoteOffset(v, 46) + 4.02) / 12.0);
        for (const LineCase& l : kLines) {
            const double original = lineAmplitude(table.playback.get(), 997, l.line);
            const double kept = lineAmplitude(variant, 997, l.line);
            if (l.line * 44100.0 / 997.0 * factor < 22050.0) {
                EXPECT_NEAR(kept, original, 1e-6) << "line " << l.line << " is below the limit: kept as it was";
            } else {
                EXPECT_LT(kept, 1e-7) << "line " << l.line << " would pass 22,050 Hz: removed";
            }
        }
        for (int32_t t = 997; t < 1000; ++t) {
            EXPECT_FLOAT_EQ(variant[t], variant[t - 997]) << "continued periodically past the play length";
        }
    }
    // Line 3 survives everywhere, line 400 nowhere, line 100 (4.4 kHz) up to offset 18.
    EXPECT_GT(lineAmplitude(table.variants[1].get(), 997, 100), 0.05);
    EXPECT_LT(lineAmplitude(table.variants[2].get(), 997, 100), 1e-7);

    // The engine reads the variant that serves the note, the table as written up to offset 6.
    EXPECT_EQ(playbackForNote(table, 6), table.playback.get());
    EXPECT_EQ(playbackForNote(table, 7), table.variants[0].get());
    EXPECT_EQ(playbackForNote(table, 46), table.variants[6].get());

    // A second table of the same content shares the variants instead of deriving them again.
    EngineHolder second;
    SampleTable& twin = *second.engine->oscillatorTable(1);
    twin.length = table.length;
    twin.playLength = table.playLength;
    std::copy(table.data, table.data + table.length, twin.data);
    twin.refreshPlayback();
    deriveBandLimitedVariants(twin, 46);
    EXPECT_EQ(twin.variants[0].get(), table.variants[0].get());
}

TEST(BandLimitedVariants, OnlyTablesPlayedAboveRootPlusSixGetThem) {
    auto engine = test::makeEngine();
    for (int t = 0; t < kNumOscillatorTables; ++t) {
        const SampleTable& table = *engine->engine->oscillatorTable(t);
        const int expected = (t == 0) ? 11 : (t % 5 == 0 ? 7 : 0);
        EXPECT_EQ(table.variantCount, expected) << "table " << t;
    }
}

// ---- Through the engine ----------------------------------------------------------------------

constexpr double kRate = 44100.0;
constexpr size_t kFrames = 32768;

// The oscillator at the highest pitch the modulations reach over `key`: bend +1, fine +1 with
// the +0.02 of separation (oscillator 3 of three equal fine settings), and +2 semitones of
// global pitch modulation standing for its own +1 and the top of a full mod-wheel vibrato.
// Returns 32,768 samples after the attack.
std::vector<float> renderAtTopOfModulation(EngineHolder& engine, int shape, int key, double headroomSemitones) {
    test::setSteadyEnvelopes(engine);
    ParameterValues values;
    test::setSingleOscillator(values, shape);
    values.set(kVolume[0], 0.0f);
    values.set(kVolume[2], 1.0f);
    for (int k = 0; k < 3; ++k) values.set(kFine[k], headroomSemitones > 0.0 ? 1.0f : 0.5f);
    Voice& voice = test::startVoice(engine, key, 127);
    voice.bend = headroomSemitones > 0.0 ? 1.0f : 0.0f;
    const float global = headroomSemitones > 0.0 ? 2.0f : 0.0f;
    const std::vector<float> all = test::renderMono(voice, values, 2205 + static_cast<int>(kFrames), 44100.0f, global);
    return {all.begin() + 2205, all.end()};
}

// Magnitude spectrum with a Kaiser window (beta 20: side lobes far below -100 dB).
std::vector<double> kaiserSpectrum(const std::vector<float>& x) {
    const size_t n = x.size();
    constexpr double kBeta = 20.0;
    const double norm = std::cyl_bessel_i(0.0, kBeta);
    std::vector<std::complex<double>> s(n);
    for (size_t i = 0; i < n; ++i) {
        const double r = 2.0 * static_cast<double>(i) / static_cast<double>(n - 1) - 1.0;
        s[i] = x[i] * std::cyl_bessel_i(0.0, kBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
    }
    test::fft(s);
    std::vector<double> magnitude(n / 2);
    for (size_t k = 0; k < n / 2; ++k) magnitude[k] = std::abs(s[k]);
    return magnitude;
}

double binHz() { return kRate / static_cast<double>(kFrames); }

// The largest magnitude within `bins` bins of frequencyHz.
double peakNear(const std::vector<double>& spectrum, double frequencyHz, int bins) {
    const auto centre = static_cast<long>(std::lround(frequencyHz / binHz()));
    double peak = 0.0;
    for (long k = centre - bins; k <= centre + bins; ++k) {
        if (k >= 0 && k < static_cast<long>(spectrum.size())) peak = std::max(peak, spectrum[static_cast<size_t>(k)]);
    }
    return peak;
}

// Whether f lies (folded into 0 .. rate/2) within tolerance of offset + h * spacing for some h.
bool onComb(double f, double offset, double spacing, double toleranceHz) {
    for (double g : {f, -f}) {
        double d = std::fmod(g - offset, spacing);
        if (d < 0.0) d += spacing;
        if (std::min(d, spacing - d) < toleranceHz) return true;
    }
    return false;
}

struct KeyMeasurement {
    int harmonics = 0;          // harmonics below Nyquist within 60 dB of the fundamental
    double worstAliasDb = -300;  // the strongest folded harmonic, re the fundamental
    double worstAliasHz = 0;
};

// Measures one key of a shape at the top of the modulation. The fundamental and its harmonics
// are the played table's whole cycles; a harmonic h above Nyquist would fold to |h f0 - k rate|.
// Linear interpolation adds images of every line at multiples of the read rate (the table's
// own sample rate as heard), which are no folding of harmonics: folded positions that coincide
// with an image, or with a harmonic, are not judged. Elsewhere the spectrum holds a floor of
// weak lines that no table content causes: the float read position's rounding (up to about
// -62 dB at the top keys) and the small-sample rewrite (about -70 dB); a folded harmonic of
// any of the shapes stands 20 dB and more above that.
KeyMeasurement measureKey(EngineHolder& engine, int shape, int key) {
    const std::vector<float> out = renderAtTopOfModulation(engine, shape, key, 4.02);
    const std::vector<double> spectrum = kaiserSpectrum(out);
    const TableChoice choice = chooseTable(key, 0.0f, shape);
    const WaveformDesign design = waveformDesign(choice.table);
    const double readRate = std::exp2((choice.noteOffset + 4.02) / 12.0);  // table samples per output sample
    const double f0 = design.frequencyHz * readRate;
    const double fundamental = peakNear(spectrum, f0, 3);
    const double tolerance = 10.0 * binHz();

    KeyMeasurement m;
    for (int h = 1; h * f0 < kRate / 2.0 - tolerance; ++h) {
        if (peakNear(spectrum, h * f0, 3) >= fundamental * 1e-3) m.harmonics += 1;
    }
    for (int h = static_cast<int>(kRate / 2.0 / f0) + 1; h * f0 < 6.0 * kRate; ++h) {
        const double folded = std::fabs(h * f0 - std::round(h * f0 / kRate) * kRate);
        if (folded < 20.0 || onComb(folded, 0.0, f0, tolerance)) continue;
        bool image = false;
        for (int mul = -8; mul <= 8 && !image; ++mul) {
            if (mul == 0) continue;
            const double shift = mul * readRate;
            for (double k = std::floor(shift) - 1.0; k <= std::ceil(shift) + 1.0 && !image; k += 1.0) {
                image = onComb(folded, (shift - k) * kRate, f0, tolerance);
            }
        }
        if (image) continue;
        const double db = 20.0 * std::log10(peakNear(spectrum, folded, 2) / fundamental);
        if (db > m.worstAliasDb) {
            m.worstAliasDb = db;
            m.worstAliasHz = folded;
        }
    }
    return m;
}

TEST(Harmonics, EveryShapeKeepsItsHarmonicsUpTheKeyboardAndNothingFolds) {
    const char* names[] = {"Dist", "Puls", "Saw", "Sqre"};
    for (int shape = 1; shape <= 3; ++shape) {
        auto engine = test::makeEngine();
        int previous = 0;
        for (int key = 60; key <= 127; ++key) {
            SCOPED_TRACE(std::string(names[shape]) + " key " + std::to_string(key));
            const KeyMeasurement m = measureKey(*engine, shape, key);
            EXPECT_LT(m.worstAliasDb, -50.0) << "a harmonic above Nyquist folded back to " << m.worstAliasHz << " Hz";
            EXPECT_GE(m.harmonics, 1);
            if (key > 60) {
                EXPECT_GE(2 * m.harmonics, previous) << "from " << previous << " harmonics one semitone lower";
            }
            if (shape == 2 && key == 76) {
                EXPECT_GE(m.harmonics, 10) << "a Saw at E5 is still a Saw";
            }
            previous = m.harmonics;
        }
    }
}

// The Dist table carries noise by design, so its spectrum has no clean gaps between harmonics.
// What band-limiting guarantees is that nothing from above Nyquist comes back: played without
// modulation, a variant's content ends at least 4.02 semitones below 22,050 Hz (17.5 kHz), so
// the band above 18 kHz holds only the interpolation's weak images. Folded content fills it.
TEST(Harmonics, TheDistShapeLeavesTheBandBelowNyquistEmptyFromKey64Up) {
    auto engine = test::makeEngine();
    for (int key = 64; key <= 127; ++key) {
        SCOPED_TRACE("Dist key " + std::to_string(key));
        const std::vector<float> out = renderAtTopOfModulation(*engine, 0, key, 0.0);
        const std::vector<double> spectrum = kaiserSpectrum(out);
        double total = 0.0, top = 0.0;
        for (size_t k = 1; k < spectrum.size(); ++k) {
            const double power = spectrum[k] * spectrum[k];
            total += power;
            if (static_cast<double>(k) * binHz() > 18000.0) top += power;
        }
        EXPECT_LT(10.0 * std::log10(top / total), -25.0) << "power above 18 kHz re all";
    }
}

}  // namespace
}  // namespace quelmar::test
