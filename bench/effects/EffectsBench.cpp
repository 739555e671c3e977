// The master effects' cost per output frame (stereo), with everything on: ensemble, both
// delays with feedback, volume. One iteration is one 10-ms sub-block; the time_per_frame counter
// divides the CPU time by the frames rendered. At 44.1 kHz the ensemble steps its read positions
// as floats; at other rates in double precision.
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/MasterEffects.h"

namespace quelmar {
namespace {

void BM_MasterEffectsSubBlock(benchmark::State& state) {
    const auto sampleRate = static_cast<double>(state.range(0));
    MasterEffects fx;
    AntiDenormal d;
    fx.setEnsemble(0.7f);
    fx.setVolume(0.8f);
    for (const auto side : {MasterEffects::Side::Left, MasterEffects::Side::Right}) {
        fx.setDelayTime(side, 0.3f);
        fx.setDelayMix(side, 0.4f);
        fx.setDelayFeedback(side, 0.6f);
    }
    const int len = static_cast<int>(sampleRate / 100.0);
    std::vector<float> left(len), right(len);
    float phase = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < len; ++i) {
            phase += 0.01f;
            if (phase > 1.0f) phase -= 2.0f;
            left[i] = right[i] = phase;
        }
        fx.beginSubBlock(sampleRate, 120.0);
        fx.process(left.data(), right.data(), 0, len, d);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    const auto frames = static_cast<double>(state.iterations()) * len;
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.counters["time_per_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MasterEffectsSubBlock)->Arg(44100)->Arg(96000);

}  // namespace
}  // namespace quelmar
