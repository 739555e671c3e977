// The master effects' cost per output sample (stereo), with everything on: ensemble, both
// delays with feedback, volume. One iteration is one 10-ms sub-block at 44.1 kHz.
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/MasterEffects.h"

namespace quelmar {
namespace {

void BM_MasterEffectsSubBlock(benchmark::State& state) {
    MasterEffects fx;
    AntiDenormal d;
    fx.setEnsemble(0.7f);
    fx.setVolume(0.8f);
    for (const auto side : {MasterEffects::Side::Left, MasterEffects::Side::Right}) {
        fx.setDelayTime(side, 0.3f);
        fx.setDelayMix(side, 0.4f);
        fx.setDelayFeedback(side, 0.6f);
    }
    constexpr int kLen = 441;
    std::vector<float> left(kLen), right(kLen);
    float phase = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < kLen; ++i) {
            phase += 0.01f;
            if (phase > 1.0f) phase -= 2.0f;
            left[i] = right[i] = phase;
        }
        fx.beginSubBlock(44100.0, 120.0);
        fx.process(left.data(), right.data(), 0, kLen, d);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    state.SetItemsProcessed(state.iterations() * kLen);
}
BENCHMARK(BM_MasterEffectsSubBlock);

}  // namespace
}  // namespace quelmar
