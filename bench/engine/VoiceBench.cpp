// Cost of voice rendering: nanoseconds per voice-sample (one voice producing one output sample)
// for voices with three active oscillators at 44.1 kHz, rendered in 10-ms sub-blocks as the
// render loop does, on each path the machine runs (argument 2: 0 scalar, 1 SSE2, 2 AVX2).
// Read the "voice_sample" counter: seconds per voice-sample. VoiceRenderingGliding moves the
// formant morph every sub-block, so every voice glides its filter and amplitude control.
// IdleInstance: one 512-sample block of a whole render loop (effects included) with no voice.
#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/ParameterValues.h"
#include "engine/SoundEngine.h"
#include "engine/RenderLoop.h"
#include "engine/VoiceLanes.h"
#include "engine/VoiceRenderer.h"
#include "patches/SampleTableFile.h"

namespace quelmar {
namespace {

void setThreeOscillators(ParameterValues& values) {
    struct Oscillator { int shape, coarse, fine, volume; float shapeValue, fineValue; };
    const Oscillator oscillators[3] = {
        {kOsc1Shape, kOsc1Coarse, kOsc1Fine, kOsc1Volume, 1.0f / 3.0f, 0.5f},  // Puls
        {kOsc2Shape, kOsc2Coarse, kOsc2Fine, kOsc2Volume, 2.0f / 3.0f, 0.53f},  // Saw
        {kOsc3Shape, kOsc3Coarse, kOsc3Fine, kOsc3Volume, 1.0f, 0.47f},  // Sqre
    };
    for (const Oscillator& o : oscillators) {
        values.set(o.shape, o.shapeValue);
        values.set(o.coarse, 0.5f);
        values.set(o.fine, o.fineValue);
        values.set(o.volume, 0.8f);
    }
    values.set(kFormantQ, 0.3f);
    values.set(kFormantType, 0.3f);
    values.set(kFormantAmount, 0.7f);
}

void renderVoicesOnPath(benchmark::State& state, bool gliding) {
    const int voiceCount = static_cast<int>(state.range(0));
    const auto path = static_cast<VoicePath>(state.range(1));
    if (!voicePathAvailable(path)) {
        state.SkipWithError("this processor does not run the path");
        return;
    }
    const VoicePath before = voicePath();
    setVoicePath(path);
    constexpr int kSubBlock = 441;
    EngineHolder engine;
    prepareSampleTables(*engine.engine, QUELMAR_BUNDLE_DIR);
    engine.ampEnvelope().build(10, 50, 0.8f, 300);
    engine.formantEnvelope().build(100, 200, 0.5f, 300);
    ParameterValues values;
    setThreeOscillators(values);
    for (int i = 0; i < voiceCount; ++i) {
        Voice* voice = engine.engine->createVoice(100, 36 + (i * 7) % 60, 0, &engine.instrument());
        voice->modWheel = (i % 4 == 0) ? 0.5f : 0.0f;
        engine.voices->addVoice(voice);
    }
    std::vector<float> left(kSubBlock), right(kSubBlock);
    VoiceRenderContext context{44100, 44100.0f, 0.1f, &values, 1.0f};
    float perfPosition = 1.0f;
    for (auto _ : state) {
        if (gliding) {
            perfPosition = perfPosition > 0.2f ? perfPosition - 0.01f : 1.0f;  // a steady sweep
            context.perfPosition = perfPosition;
        }
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        engine.engine->applyEnvelopeRequests();
        renderVoices(*engine.voices, left.data(), right.data(), kSubBlock, 0, context);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    setVoicePath(before);
    if (engine.voices->voiceCount != voiceCount) state.SkipWithError("a voice ended during the run");
    state.SetLabel(voicePathName(path));
    state.counters["voice_sample"] = benchmark::Counter(
        static_cast<double>(voiceCount) * kSubBlock,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void VoiceRendering(benchmark::State& state) { renderVoicesOnPath(state, false); }
void VoiceRenderingGliding(benchmark::State& state) { renderVoicesOnPath(state, true); }
BENCHMARK(VoiceRendering)->ArgsProduct({{1, 16, 64, 128}, {2, 1, 0}});
BENCHMARK(VoiceRenderingGliding)->ArgsProduct({{1, 16, 64, 128}, {2, 1, 0}});

void IdleInstance(benchmark::State& state) {
    constexpr int kBlock = 512;
    EngineHolder engine;
    prepareSampleTables(*engine.engine, QUELMAR_BUNDLE_DIR);
    ParameterValues values;
    setThreeOscillators(values);
    RenderLoop loop(engine, values);
    std::vector<float> left(kBlock), right(kBlock);
    for (auto _ : state) {
        loop.renderBlock(left.data(), right.data(), kBlock);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.counters["frame"] = benchmark::Counter(
        kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(IdleInstance);

}  // namespace
}  // namespace quelmar

BENCHMARK_MAIN();
