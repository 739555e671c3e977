// Smooth control on rendered audio: formant sweeps and amplitude decays without zipper (against
// a reference whose control moves every sample), jumps of a control on a held note without a
// click, and the end of a voice without a cut.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "engine/FloorToInt.h"
#include "engine/FormantFilter.h"
#include "engine/Oscillator.h"
#include "tests/support/Measure.h"
#include "tests/support/TestEngine.h"

namespace quelmar::test {
namespace {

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
std::vector<double> perSampleReference(const SampleTable& table, float rate, float volume,
                                       const std::vector<float>& ampTargetPerSubBlock,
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

        const size_t k = static_cast<size_t>(n / kSubBlock);
        const double t = static_cast<double>(n % kSubBlock + 1) / kSubBlock;
        const auto along = [&](const std::vector<float>& perSubBlock) {
            return k == 0 ? perSubBlock[0] : perSubBlock[k - 1] + (perSubBlock[k] - perSubBlock[k - 1]) * t;
        };
        amp1 = 0.9 * amp1 + 0.1 * along(ampTargetPerSubBlock);
        amp2 = 0.9 * amp2 + 0.1 * amp1;
        const double in = sample * amp2;

        const double x = along(morphPerSubBlock);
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
    // Envelopes as attack, decay and release steps of 10 ms and a sustain level.
    struct Segments { int attack, decay; float sustain; int release; };
    constexpr Segments kSteady{0, 0, 1.0f, 0};
    struct Case {
        Segments formantEnvelope, ampEnvelope;
        float qValue, formantAmount;
        int formantType, sweepSteps;  // how long the control moves
        const char* why;
        int perfGlideSteps = 0;  // > 0: the performance position glides from 0 to 1 in these steps
    };
    const Case cases[] = {
        {{7, 0, 1.0f, 0}, kSteady, 1.0f, 1.0f, 0, 7, "a 70-ms sweep, widest filter"},
        {{7, 0, 1.0f, 0}, kSteady, 0.5f, 1.0f, 3, 7, "a 70-ms sweep, Q 13, a type whose three formants all move"},
        {{30, 0, 1.0f, 0}, kSteady, 0.5f, 1.0f, 13, 30, "a 0.3-s sweep of a Fantazy type"},
        // "Bubble Sweep" on one Saw: its formant and amplitude envelopes, filter and type.
        {{envSteps(0.0f), envSteps(0.12f), 0.0f, envSteps(0.1f)},
         {envSteps(0.0f), envSteps(0.3f), 0.0f, envSteps(0.2f)}, 0.05f, 0.8f, 18, envSteps(0.3f),
         "Bubble Sweep"},
        {{90, 0, 1.0f, 0}, kSteady, 0.5f, 1.0f, 13, 90, "a 0.9-s sweep of a Fantazy type"},
        // More factory programs with fast formant envelopes, on one Saw likewise.
        {{envSteps(0.05f), envSteps(0.3f), 0.0f, envSteps(0.2f)},
         {envSteps(0.0f), envSteps(0.6f), 0.85f, envSteps(0.15f)}, 0.15f, 0.85f, 2, envSteps(0.35f), "Wah Bass"},
        {{envSteps(0.05f), envSteps(0.4f), 0.0f, envSteps(0.3f)},
         {envSteps(0.0f), envSteps(0.8f), 0.0f, envSteps(0.5f)}, 0.2f, 1.0f, 12, envSteps(0.45f), "Talking Pluck"},
        {{envSteps(0.15f), envSteps(0.15f), 0.3f, envSteps(0.3f)},
         {envSteps(0.0f), envSteps(1.0f), 0.8f, envSteps(0.5f)}, 0.1f, 1.0f, 16, envSteps(0.3f),
         "Alien Chatter (without its vibrato)"},
        {kSteady, {0, 7, 0.0f, 0}, 0.5f, 1.0f, 3, 7, "a 70-ms amplitude decay, Q 13"},
        {kSteady, {0, 90, 0.0f, 0}, 0.5f, 1.0f, 3, 90, "a 0.9-s amplitude decay, Q 13"},
        {kSteady, kSteady, 0.5f, 1.0f, 13, 20, "a 0.2-s performance-key glide", 20},
    };
    for (const Case& c : cases) {
        auto engine = makeEngine();
        test::setSteadyEnvelopes(*engine);
        const auto build = [](Envelope& envelope, const Segments& e) {
            envelope.build(e.attack, e.decay, e.sustain, e.release);
        };
        build(engine->formantEnvelope(), c.formantEnvelope);
        build(engine->ampEnvelope(), c.ampEnvelope);
        ParameterValues values;
        test::setSingleOscillator(values, 2);  // Saw
        values.set(param::kQ, c.qValue);
        values.set(param::kFormantType, (static_cast<float>(c.formantType) + 0.5f) / 19.1f);
        values.set(param::kFormantAmount, c.formantAmount);
        Voice& voice = startVoice(*engine, 60, 127);
        const int frames = kSubBlock * (c.sweepSteps + 10);
        const auto perfPosition = [&](int k) {
            return c.perfGlideSteps > 0 ? std::min(1.0f, static_cast<float>(k) / static_cast<float>(c.perfGlideSteps)) : 1.0f;
        };
        const std::vector<float> out = renderMono(voice, values, frames, perfPosition);

        std::vector<float> morph, amp;
        for (int k = 0; k <= frames / kSubBlock; ++k) {
            bool done = false;
            const float level = engine->formantEnvelope().level(static_cast<float>(k), 0.0f, false, 0.0f, done);
            morph.push_back(formantMorph(level, c.formantAmount, false, perfPosition(k)));
            amp.push_back(engine->ampEnvelope().level(static_cast<float>(k), 0.0f, false, 0.0f, done) * 127.0f / 162.0f);
        }
        const TableChoice choice = chooseTable(60, 0.0f, 2);
        const std::vector<double> reference =
            perSampleReference(*engine->engine->oscillatorTable(choice.table), voice.osc.rate[0], 0.125f,
                               amp, morph, c.formantType, formantQ(c.qValue), frames);
        std::vector<double> artefact(out.size());
        for (size_t i = 0; i < out.size(); ++i) artefact[i] = out[i] - reference[i];
        // Up to two sub-blocks past the sweep, but not into the 5-ms fade of a voice whose
        // amplitude envelope has finished (the reference has none).
        const int ampEnd = c.ampEnvelope.sustain > 0.0f ? c.sweepSteps + 2 : c.ampEnvelope.attack + c.ampEnvelope.decay;
        const size_t sweepEnd = static_cast<size_t>(kSubBlock * std::min(c.sweepSteps + 2, ampEnd));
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

// A held note whose control jumps between two sub-blocks: the high band around the jump stays
// within +6 dB of its steady level, before the jump or after the new value has settled.
TEST(SmoothControl, AJumpOnAHeldNoteMakesNoClick) {
    struct Case { int parameter; float from, to; const char* why; };
    const auto typeValue = [](int type) { return (static_cast<float>(type) + 0.5f) / 19.1f; };
    const Case cases[] = {
        {param::kFormantType, typeValue(0), typeValue(10), "formant type"},
        {param::kFormantType, typeValue(16), typeValue(3), "formant type, to one with higher formants"},
        {param::kFormantAmount, 0.0f, 1.0f, "formant amount 0 to 1"},
        {param::kVolume[0], 0.2f, 1.0f, "oscillator volume"},
        {param::kCoarse[0], test::coarseValue(0.0f), test::coarseValue(1.0f), "coarse +1 semitone"},
        {param::kCoarse[0], test::coarseValue(0.0f), test::coarseValue(7.0f), "coarse +7, into the next key range"},
        {param::kQ, 0.0f, 0.5f, "Q 24 to 13"},
        {param::kQ, 0.5f, 0.0f, "Q 13 to 24"},
        {param::kShape[0], test::shapeValue(2), test::shapeValue(3), "shape, another table at the same position"},
    };
    // A low note and a high one (few harmonics, so little of its own above 5 kHz), on a Saw and
    // on Dist.
    for (const int shape : {2, 0})
        for (const int key : {45, 93})
            for (const Case& c : cases) {
                auto engine = makeEngine();
                test::setSteadyEnvelopes(*engine);
                ParameterValues values;
                test::setSingleOscillator(values, shape);
                values.set(param::kQ, 0.0f);  // Q 24: little of the waveform's top reaches the output
                values.set(param::kFormantType, typeValue(5));
                values.set(param::kFormantAmount, 0.5f);
                values.set(c.parameter, c.from);
                startVoice(*engine, key, 100);
                constexpr int kJumpAt = 30;
                const std::vector<double> out =
                    renderVoicesWith(*engine, values, 60, kJumpAt, [&] { values.set(c.parameter, c.to); });
                const std::vector<double> band = test::highBandLevels(out, kRate);
                const auto loudest = [&](double fromMs, double toMs) {
                    return *std::max_element(band.begin() + static_cast<long>(fromMs),
                                             band.begin() + static_cast<long>(toMs));
                };
                constexpr double kJumpMs = kJumpAt * 10.0;
                const double steady =
                    std::max(loudest(kJumpMs - 100.0, kJumpMs - 10.0), loudest(kJumpMs + 100.0, kJumpMs + 250.0));
                const double burst = loudest(kJumpMs - 10.0, kJumpMs + 100.0);
                EXPECT_LT(decibels(burst / steady), 6.0) << c.why << ", shape " << shape << ", key " << key;
            }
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
}  // namespace quelmar::test
