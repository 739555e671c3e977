// Cost of voice rendering: nanoseconds per voice-sample (one voice producing one output sample)
// for voices with three active oscillators at 44.1 kHz, rendered in 10-ms sub-blocks as the
// render loop does. Read the "voice_sample" counter: seconds per voice-sample.
#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/ParameterValues.h"
#include "engine/SoundEngine.h"
#include "engine/VoiceRenderer.h"
#include "patches/SampleTableFile.h"

namespace quelmar {
namespace {

void setThreeOscillators(ParameterValues& values) {
    const float shapes[3] = {1.0f / 3.0f, 2.0f / 3.0f, 1.0f};  // Puls, Saw, Sqre
    const float fines[3] = {0.5f, 0.53f, 0.47f};
    for (int k = 0; k < 3; ++k) {
        values.set(4 * k + 0, shapes[k]);
        values.set(4 * k + 1, 0.5f);
        values.set(4 * k + 2, fines[k]);
        values.set(4 * k + 3, 0.8f);
    }
    values.set(14, 0.3f);  // q
    values.set(57, 0.3f);  // formant type
    values.set(58, 0.7f);  // formant amount
}

void VoiceRendering(benchmark::State& state) {
    const int voiceCount = static_cast<int>(state.range(0));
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
    const VoiceRenderContext context{44100, 44100.0f, 0.1f, &values, 1.0f};
    for (auto _ : state) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        engine.engine->applyEnvelopeRequests();
        renderVoices(*engine.voices, left.data(), right.data(), kSubBlock, 0, context);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    if (engine.voices->voiceCount != voiceCount) state.SkipWithError("a voice ended during the run");
    state.counters["voice_sample"] = benchmark::Counter(
        static_cast<double>(voiceCount) * kSubBlock,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(VoiceRendering)->Arg(1)->Arg(16)->Arg(64)->Arg(128);

}  // namespace
}  // namespace quelmar

BENCHMARK_MAIN();
