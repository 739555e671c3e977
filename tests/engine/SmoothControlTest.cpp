// Smooth control on rendered audio: formant sweeps without zipper (against a reference whose
// control moves every sample) and the end of a voice without a cut.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "engine/FloorToInt.h"
#include "engine/FormantFilter.h"
#include "engine/Oscillator.h"
#include "tests/engine/TestEngine.h"

namespace quelmar {
namespace {

using test::makeEngine;
using test::renderMono;
using test::startVoice;
namespace param = test::param;

constexpr int kSubBlock = 441;
constexpr double kRate = 44100.0;

double rms(const std::vector<double>& x, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) sum += x[i] * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

double decibels(double ratio) { return 20.0 * std::log10(ratio); }

// One voice of oscillator 1 alone, computed here sample by sample in double: the same table
// reads and amplitude smoothers as the engine, but the formant morph moves every sample (a
// straight line from each sub-block's value to the next) and the band-pass coefficients are
// computed from it every sample.
std::vector<double> perSampleReference(const SampleTable& table, float rate, float volume, float ampTarget,
                                       const std::vector<float>& morphPerSubBlock, int formantType, float q,
                                       int frames) {
    std::vector<double> out(static_cast<size_t>(frames));
    const float* data = table.playback.get();
    const auto playLength = static_cast<float>(table.playLength);
    float phase = 0.0f, offset = 0.0f, counter = 0.0f;
    double amp1 = 0.0, amp2 = 0.0;
    double x1 = 0.0, x2 = 0.0;
    double y1[3] = {}, y2[3] = {};
    for (int n = 0; n < frames; ++n) {
        float pos = phase + offset;
        if (pos > playLength) {
            offset = pos - playLength;
            phase = 0.0f;
            counter = 1.0f;
            pos = offset;
        }
        const int32_t index = floorToInt(pos);
        const double sample = (data[index] + (pos - static_cast<float>(index)) * (data[index + 1] - data[index])) * volume;
        phase = counter * rate;
        counter += 1.0f;

        amp1 = 0.9 * amp1 + 0.1 * ampTarget;
        amp2 = 0.9 * amp2 + 0.1 * amp1;
        const double in = sample * amp2;

        const size_t k = static_cast<size_t>(n / kSubBlock);
        const double t = static_cast<double>(n % kSubBlock + 1) / kSubBlock;
        const double x = k == 0 ? morphPerSubBlock[0]
                                : morphPerSubBlock[k - 1] + (morphPerSubBlock[k] - morphPerSubBlock[k - 1]) * t;
        const FormantType& type = kFormantTypes[static_cast<size_t>(formantType)];
        double y = 0.0;
        for (int f = 0; f < 3; ++f) {
            const double hz = std::clamp(type.frequencyHz[f].base + type.frequencyHz[f].slope * x, 0.0005 * kRate,
                                         0.4995 * kRate);
            const double w0 = 2.0 * std::numbers::pi * hz / kRate;
            const double alpha = std::sin(w0) / (2.0 * q);
            const double b0 = alpha / (1.0 + alpha), a1 = -2.0 * std::cos(w0) / (1.0 + alpha),
                         a2 = (1.0 - alpha) / (1.0 + alpha);
            const double y0 = b0 * (in - x2) - a2 * y2[f] - a1 * y1[f];
            y2[f] = y1[f];
            y1[f] = y0;
            y += 4.0 * (type.gain[f].base + type.gain[f].slope * x) * y0;
        }
        x2 = x1;
        x1 = in;
        out[static_cast<size_t>(n)] = y;
    }
    return out;
}

TEST(SmoothControl, FormantSweepsFollowAPerSampleReferenceWithoutZipper) {
    struct Case { int attackSteps; float qValue; int formantType; const char* why; };
    const Case cases[] = {
        {7, 1.0f, 0, "a 70-ms sweep, widest filter"},
        {7, 0.5f, 3, "a 70-ms sweep, Q 13, a type whose three formants all move"},
        {30, 0.5f, 13, "a 0.3-s sweep of a Fantazy type"},
    };
    for (const Case& c : cases) {
        auto engine = makeEngine();
        test::setSteadyEnvelopes(*engine);
        engine->formantEnvelope().build(c.attackSteps, 0, 1.0f, 0);
        ParameterValues values;
        test::setSingleOscillator(values, 2);  // Saw
        values.set(param::kQ, c.qValue);
        values.set(param::kFormantType, (static_cast<float>(c.formantType) + 0.5f) / 19.1f);
        values.set(param::kFormantAmount, 1.0f);
        Voice& voice = startVoice(*engine, 60, 127);
        const int frames = kSubBlock * (c.attackSteps + 10);
        const std::vector<float> out = renderMono(voice, values, frames);

        std::vector<float> morph;
        for (int k = 0; k <= frames / kSubBlock; ++k) {
            bool done = false;
            const float level = engine->formantEnvelope().level(static_cast<float>(k), 0.0f, false, 0.0f, done);
            morph.push_back(formantMorph(level, 1.0f, false, 1.0f));
        }
        const TableChoice choice = chooseTable(60, 0.0f, 2);
        const std::vector<double> reference =
            perSampleReference(*engine->engine->oscillatorTable(choice.table), voice.osc.rate[0], 0.125f,
                               127.0f / 162.0f, morph, c.formantType, formantQ(c.qValue), frames);
        std::vector<double> artefact(out.size());
        for (size_t i = 0; i < out.size(); ++i) artefact[i] = out[i] - reference[i];
        const size_t sweepEnd = static_cast<size_t>(kSubBlock * (c.attackSteps + 2));
        EXPECT_LT(decibels(rms(artefact, kSubBlock, sweepEnd) / rms(reference, kSubBlock, sweepEnd)), -60.0) << c.why;
    }
}

// Renders the voice list in sub-blocks, calling `change` before sub-block `changeAt`.
template <class Change>
std::vector<double> renderVoicesWith(EngineHolder& engine, const ParameterValues& values, int subBlocks, int changeAt,
                                     Change change) {
    std::vector<double> out;
    std::vector<float> left(kSubBlock), right(kSubBlock);
    const VoiceRenderContext context{44100, 44100.0f, 0.0f, &values, 1.0f};
    for (int k = 0; k < subBlocks; ++k) {
        if (k == changeAt) change();
        std::fill(left.begin(), left.end(), 0.0f);
        engine.voices->removeFinishedVoices();
        renderVoices(*engine.voices, left.data(), right.data(), kSubBlock, 0, context);
        out.insert(out.end(), left.begin(), left.end());
    }
    return out;
}

TEST(SmoothControl, AVoiceEndsWithoutCuttingItsRingingFilters) {
    // A first formant at 150 Hz with Q 24 rings for a long time at a slow pace: a cut would be
    // a step many times the ring's own.
    struct Case { float qValue; int key; int formantType; const char* why; };
    const Case cases[] = {
        {0.0f, 48, 16, "Q 24, release 0, first formant at 150 Hz"},
        {0.0f, 36, 16, "a lower note"},
        {0.6f, 60, 16, "moderate Q"},
    };
    for (const Case& c : cases) {
        auto engine = makeEngine();
        test::setSteadyEnvelopes(*engine);  // release 0
        ParameterValues values;
        test::setSingleOscillator(values, 2);
        values.set(param::kQ, c.qValue);
        values.set(param::kFormantType, (static_cast<float>(c.formantType) + 0.5f) / 19.1f);
        Voice& voice = startVoice(*engine, c.key, 127);
        constexpr int kReleaseAt = 20;
        const std::vector<double> out =
            renderVoicesWith(*engine, values, 60, kReleaseAt, [&] { voice.release(0); });
        EXPECT_EQ(engine->voices->voiceCount, 0) << c.why << ": the voice has ended";
        const auto largestStep = [&](size_t from, size_t to) {
            double largest = 0.0;
            for (size_t i = from + 1; i < to; ++i) largest = std::max(largest, std::fabs(out[i] - out[i - 1]));
            return largest;
        };
        // The last sounding sample, then the voice's own steps in the 50 ms before its last 5 ms
        // against its steps from there on, into the silence after it.
        size_t last = out.size() - 1;
        while (last > 0 && out[last] == 0.0) --last;
        ASSERT_GT(last, static_cast<size_t>(kReleaseAt * kSubBlock)) << c.why;
        const auto fiveMs = static_cast<size_t>(0.005 * kRate);
        const double ownStep = largestStep(last - 11 * fiveMs, last - fiveMs);
        EXPECT_LE(largestStep(last - fiveMs, std::min(last + 2, out.size())), ownStep) << c.why;
    }
}

}  // namespace
}  // namespace quelmar
