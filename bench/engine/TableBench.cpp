// Construction cost of the oscillator tables: preparing all sixteen from the shipped file in a
// fresh engine, with and without the band-limited variants already derived in the process, and
// deriving one table's variants (the Dist table's eleven, a top-range table's seven). Read the
// time per iteration; the "variant_bytes" counter is the memory one set of variants takes.
#include <benchmark/benchmark.h>

#include "engine/BandLimit.h"
#include "engine/SoundEngine.h"
#include "engine/Waveforms.h"
#include "patches/SampleTableFile.h"

namespace quelmar {
namespace {

void PrepareTablesSharingVariants(benchmark::State& state) {
    {
        EngineHolder first;  // derives the variants once for the process
        prepareSampleTables(*first.engine, QUELMAR_BUNDLE_DIR);
    }
    for (auto _ : state) {
        EngineHolder engine;
        prepareSampleTables(*engine.engine, QUELMAR_BUNDLE_DIR);
        benchmark::DoNotOptimize(engine.engine->oscillatorTable(0)->variants[0].get());
    }
}
BENCHMARK(PrepareTablesSharingVariants)->Unit(benchmark::kMillisecond);

// Each iteration changes one sample, so nothing derived before can be shared.
void DeriveVariants(benchmark::State& state) {
    const auto number = static_cast<int32_t>(state.range(0));
    EngineHolder engine;
    prepareSampleTables(*engine.engine, QUELMAR_BUNDLE_DIR);
    SampleTable& table = *engine.engine->oscillatorTable(number);
    int16_t change = 0;
    for (auto _ : state) {
        table.data[1] = ++change;
        deriveBandLimitedVariants(table, kTableHighestNoteOffsets[number]);
        benchmark::DoNotOptimize(table.variants[0].get());
    }
    state.counters["variant_bytes"] =
        static_cast<double>(table.variantCount) * static_cast<double>(table.length) * sizeof(float);
}
BENCHMARK(DeriveVariants)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quelmar
