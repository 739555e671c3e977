/*
 * Builds engines whose oscillator tables are already filled and renders single voices from them
 * into plain sample vectors. The first makeEngine call in a process prepares the tables on a
 * temporary engine and caches their samples; that call and later ones copy the cache into a new
 * engine. A test then fills a ParameterValues, starts a voice on the engine and passes both to
 * renderMono. Both renderMono overloads end in one loop that cuts the request into sub-blocks.
 */
#include "tests/support/TestEngine.h"

#include <algorithm>
#include <cstring>

#include "engine/Waveforms.h"
#include "patches/SampleTableFile.h"

namespace quelmar::test {

namespace {

using TableImages = std::array<std::vector<int16_t>, kNumOscillatorTables>;

const TableImages& tableImages() {
    // Initialised on the first call only, and C++ makes concurrent first calls wait for it. The
    // engine inside dies when the lambda returns, so the samples are copied out instead of keeping
    // pointers to its tables.
    static const TableImages images = [] {
        EngineHolder engine;
        prepareSampleTables(*engine.engine, QUELMAR_BUNDLE_DIR);
        TableImages copy;
        for (int t = 0; t < kNumOscillatorTables; ++t) {
            const SampleTable& table = *engine.engine->oscillatorTable(t);
            copy[t].assign(table.data, table.data + table.length);
        }
        return copy;
    }();
    return images;
}

}  // namespace

std::unique_ptr<EngineHolder> makeEngine() {
    auto engine = std::make_unique<EngineHolder>();
    const TableImages& images = tableImages();
    for (int t = 0; t < kNumOscillatorTables; ++t) {
        SampleTable& table = *engine->engine->oscillatorTable(t);
        // Copies as many samples as the cached image holds, so each table here must be at least as
        // long as its counterpart in the engine that filled the cache.
        std::copy(images[t].begin(), images[t].end(), table.data);
        finishOscillatorTable(table, t);
    }
    return engine;
}

float shapeValue(int shape) {
    static constexpr float kValues[4] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};
    // Shapes outside 0..3 go to the nearest end: -1 gives 0.0 and 7 gives 1.0.
    return kValues[std::clamp(shape, 0, 3)];
}

float coarseValue(float semitones) {
    // The 24 semitones span the whole control: -12 gives 0.0, 0 gives 0.5 and 12 gives 1.0.
    // Nothing is clamped here.
    return 0.5f + semitones / 24.0f;
}

void setSingleOscillator(ParameterValues& values, int shape) {
    // Must come first, as it would wipe the settings below. It also leaves oscillators 2 and 3 at
    // volume 0, although they get the same shape and centred pitch.
    for (int i = 0; i < kNumParameters; ++i) values.set(i, 0.0f);
    for (int k = 0; k < 3; ++k) {
        values.set(param::kShape[k], shapeValue(shape));
        values.set(param::kCoarse[k], 0.5f);
        values.set(param::kFine[k], 0.5f);
    }
    values.set(param::kVolume[0], 1.0f);
    values.set(param::kQ, 1.0f);
}

void setSteadyEnvelopes(EngineHolder& engine) {
    for (Envelope* envelope : {&engine.ampEnvelope(), &engine.spareEnvelope(), &engine.formantEnvelope()}) {
        envelope->build(0, 0, 1.0f, 0);
    }
}

Voice& startVoice(EngineHolder& engine, int key, int velocity, int startDelay) {
    Voice* voice = engine.engine->createVoice(velocity, key, startDelay, &engine.instrument());
    engine.voices->addVoice(voice);
    return *voice;
}

namespace {

std::vector<float> renderMonoWith(Voice& voice, const ParameterValues& values, int frames, float sampleRate,
                                  float globalPitchMod, const std::function<float(int)>& perfPosition) {
    std::vector<float> left(static_cast<size_t>(frames), 0.0f), right(left.size(), 0.0f);
    // Truncated to whole samples, 441 at 44.1 kHz. The rate must be at least 100, or the length is
    // 0 and pos never advances.
    const int subBlock = static_cast<int>(sampleRate / 100.0f);
    for (int pos = 0, k = 0; pos < frames; pos += subBlock, ++k) {
        const VoiceRenderContext context{static_cast<int32_t>(sampleRate), sampleRate, globalPitchMod, &values,
                                         perfPosition(k)};
        // The last sub-block may be shorter: 1000 frames at 44.1 kHz are rendered as 441, 441 and
        // 118, with k running 0, 1, 2.
        const int len = std::min(subBlock, frames - pos);
        renderVoice(voice, left.data(), right.data(), len, pos, context);
    }
    return left;
}

}  // namespace

std::vector<float> renderMono(Voice& voice, const ParameterValues& values, int frames, float sampleRate,
                              float globalPitchMod) {
    return renderMonoWith(voice, values, frames, sampleRate, globalPitchMod, [](int) { return 1.0f; });
}

std::vector<float> renderMono(Voice& voice, const ParameterValues& values, int frames,
                              const std::function<float(int)>& perfPosition) {
    return renderMonoWith(voice, values, frames, 44100.0f, 0.0f, perfPosition);
}

}  // namespace quelmar::test
