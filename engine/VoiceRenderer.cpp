#include "engine/VoiceRenderer.h"

#include <algorithm>
#include <array>

#include "engine/BandLimit.h"
#include "engine/FormantFilter.h"
#include "engine/Oscillator.h"
#include "engine/SoundEngine.h"

namespace quelmar {

namespace {

// Parameter indices read by a voice.
constexpr int kShapeParam[kOscillatorsPerVoice] = {kOsc1Shape, kOsc2Shape, kOsc3Shape};
constexpr int kCoarseParam[kOscillatorsPerVoice] = {kOsc1Coarse, kOsc2Coarse, kOsc3Coarse};
constexpr int kFineParam[kOscillatorsPerVoice] = {kOsc1Fine, kOsc2Fine, kOsc3Fine};
constexpr int kVolumeParam[kOscillatorsPerVoice] = {kOsc1Volume, kOsc2Volume, kOsc3Volume};
constexpr int kQParam = kFormantQ;
constexpr int kFormantInvertParam = kFormantInvert;
constexpr int kFormantTypeParam = kFormantType;
constexpr int kFormantAmountParam = kFormantAmount;

// Stands in for a table that does not exist or was never prepared.
constexpr float kSilentTable[4] = {0.0f, 0.0f, 0.0f, 0.0f};

// Counters grow by one per sample between re-anchorings and wraps; an oscillator that has
// never had a rate (volume 0 from the start), or a very slow one, may not wrap for a long time,
// so fold its counter before the per-sample loop's float counter stops counting exactly.
// Folding keeps the position exactly.
constexpr int32_t kCounterFoldLimit = OscillatorRun::kMaxRunCounter;

// Everything the per-sample loop needs, settled once per sub-block (kept in the voice).
using StretchControl = VoiceControl;

StretchControl prepareStretch(Voice& v, const VoiceRenderContext& ctx) {
    const ParameterValues& values = *ctx.parameters;
    EngineProgram& p = v.program;
    StretchControl c{};

    // 1. Filter width.
    const float q = formantQ(values.get(kQParam));

    // 2. Coarse, volume, shape and from them table and note offset.
    std::array<TableChoice, kOscillatorsPerVoice> choice{};
    for (int k = 0; k < kOscillatorsPerVoice; ++k) {
        v.coarse[k] = oscillatorCoarse(values.get(kCoarseParam[k]));
        v.oscVolume[k] = oscillatorVolume(values.get(kVolumeParam[k]));
        choice[k] = chooseTable(v.key, v.coarse[k], oscillatorShape(values.get(kShapeParam[k])));
    }

    // 3. Fine tuning, held apart.
    v.fine = separatedFine({values.get(kFineParam[0]), values.get(kFineParam[1]), values.get(kFineParam[2])});

    // 4. Formant morph from the formant envelope, then gains and coefficients.
    bool formantDone = false;
    const float formantLevel = p.formantEnvelope->level(p.envTime, p.releaseTime, v.releaseStarted,
                                                        p.releaseLevel[2], formantDone);
    const float x = formantMorph(formantLevel, values.get(kFormantAmountParam),
                                 values.get(kFormantInvertParam) != 0.0f, ctx.perfPosition);
    updateFilters(v.filter, formantTypeIndex(values.get(kFormantTypeParam)), x, q, ctx.sampleRate);
    for (int k = 0; k < kNumFormants; ++k) c.bands[k] = NormalizedBandPass::from(v.filter.coefficients[k]);

    // 5. Rates, oscillators 1, 2, 3 in order (they share the voice's pitch state).
    for (int k = 0; k < kOscillatorsPerVoice; ++k) {
        const SampleTable* table = choice[k].table < p.sampleCount ? p.samples[choice[k].table] : nullptr;
        if (table == nullptr || !table->playback || table->playLength < 1 || table->playLength > table->length - 2) {
            c.data[k] = kSilentTable;
            c.playLength[k] = 1.0f;
            c.lastIndex[k] = 1;
            c.volume[k] = 0.0f;
            continue;
        }
        c.data[k] = playbackForNote(*table, choice[k].noteOffset);
        c.playLength[k] = static_cast<float>(table->playLength);
        c.lastIndex[k] = static_cast<uint32_t>(table->playLength);
        c.volume[k] = v.oscVolume[k] > 0.0f ? v.oscVolume[k] : 0.0f;
        if (v.oscVolume[k] > 0.0f) {
            v.rate[k] = oscillatorRate(p, k, v.phaseOffset[k], choice[k].noteOffset, ctx.sampleRateInt,
                                       static_cast<float>(table->sampleRate),
                                       v.bend + v.fine[k] + ctx.globalPitchMod, v.modWheel);
        }
        if (p.counter[k] > kCounterFoldLimit) {
            v.phaseOffset[k] += p.phase[k];
            p.phase[k] = 0.0f;
            p.counter[k] = 1;
        }
    }

    // 6. Amplitude target from the amplitude envelope and the velocity.
    const float ampLevel = p.ampEnvelope->level(p.envTime, p.releaseTime, v.releaseStarted,
                                                p.releaseLevel[0], c.ampDone);
    c.ampTarget = ampLevel * static_cast<float>(v.velocity) / 162.0f;
    return c;
}

// The audio-rate part over samples [begin, end) of out (already offset), in chunks: first the
// three oscillators into a mix buffer (each oscillator on its own, see runOscillator), then per
// sample the amplitude smoothers, the formant filter and the outputs. The state lives in locals
// so that the compiler keeps it in registers (the output buffers are floats too).
template <bool kFading>
[[gnu::always_inline]] inline void runSamples(Voice& v, const StretchControl& c, float* outL, float* outR,
                                              int32_t begin, int32_t end, float fadeStep) {
    constexpr int32_t kChunk = 256;
    EngineProgram& p = v.program;
    AntiDenormal& antiDenormal = v.engine->antiDenormal;
    std::array<OscillatorRun, kOscillatorsPerVoice> runs{};
    for (int k = 0; k < kOscillatorsPerVoice; ++k) {
        runs[k] = {c.data[k], c.playLength[k], c.lastIndex[k], c.volume[k], v.rate[k],
                   p.phase[k], v.phaseOffset[k], static_cast<float>(p.counter[k])};
    }
    FormantFilterRun filter(v.filter, c.bands);
    float d = antiDenormal.load();
    float amp1 = v.ampSmooth1;
    float amp2 = v.ampSmooth2;
    const float target = c.ampTarget;
    float fade = v.fadeGain;

    for (int32_t chunk = begin; chunk < end; chunk += kChunk) {
        const int32_t count = std::min(kChunk, end - chunk);
        alignas(16) std::array<float, kChunk> mix{};
        for (OscillatorRun& run : runs) runOscillator(run, mix.data(), count);

        float* left = outL + chunk;
        float* right = outR + chunk;
        for (int32_t i = 0; i < count; ++i) {
            d = -d;
            // d + 0.9 amp + 0.1 input, summed so that only the 0.9 amp term waits for the
            // previous sample.
            amp1 = 0.9f * amp1 + (d + 0.1f * target);
            amp2 = 0.9f * amp2 + (d + 0.1f * amp1);
            // The oscillators' samples times their volumes, summed, times the smoothed amplitude.
            float out = filter.sample(mix[i] * amp2, d);
            if constexpr (kFading) {
                out *= fade;
                fade = std::max(fade - fadeStep, 0.0f);
            }
            left[i] += out;
            right[i] += out;
        }
    }

    antiDenormal.store(d);
    v.ampSmooth1 = amp1;
    v.ampSmooth2 = amp2;
    for (int k = 0; k < kOscillatorsPerVoice; ++k) {
        p.phase[k] = runs[k].phase;
        p.counter[k] = static_cast<int32_t>(runs[k].counter);
        v.phaseOffset[k] = runs[k].offset;
    }
    filter.store(v.filter);
    v.fadeGain = fade;
}

// The two variants, each built for AVX2 and the baseline (see QUELMAR_AUDIO_LOOP).
QUELMAR_AUDIO_LOOP void runSteadySamples(Voice& v, const StretchControl& c, float* outL, float* outR,
                                         int32_t begin, int32_t end) {
    runSamples<false>(v, c, outL, outR, begin, end, 0.0f);
}

QUELMAR_AUDIO_LOOP void runFadingSamples(Voice& v, const StretchControl& c, float* outL, float* outR,
                                         int32_t begin, int32_t end, float fadeStep) {
    runSamples<true>(v, c, outL, outR, begin, end, fadeStep);
}

}  // namespace

bool renderStretch(Voice& v, float* outL, float* outR, int32_t offset, int32_t start, int32_t end,
                   const VoiceRenderContext& ctx) {
    EngineProgram& p = v.program;
    const StretchControl control = prepareStretch(v, ctx);
    if (end > start) {
        v.started = true;
        if (v.fadingOut) {
            const float fadeStep = 1.0f / (kTakeoverFadeSeconds * ctx.sampleRate);
            runFadingSamples(v, control, outL + offset, outR + offset, start, end, fadeStep);
        } else {
            runSteadySamples(v, control, outL + offset, outR + offset, start, end);
        }
    }

    const int32_t n = std::max(end - start, 0);
    p.envTime += static_cast<float>(n) * 100.0f / static_cast<float>(ctx.sampleRateInt);
    if (v.released) {
        if (v.releaseDelay < n) {
            v.releaseDelay = 0;
        } else {
            v.releaseDelay -= n;
        }
        if (v.releaseDelay <= 0 && !v.releaseStarted) {
            v.releaseStarted = true;
            v.releaseDelay = 0;
            p.releaseTime = p.envTime;
        }
    }
    if (v.fadingOut && v.fadeGain <= 0.0f) return false;
    return !control.ampDone;
}

namespace {

// The end of a sub-block rendered in pieces: the clock advances by all the samples the voice
// rendered in it (one addition, however many pieces), then the release bookkeeping and the
// end of the voice, as renderStretch does at the end of a whole sub-block.
void finishSubBlock(Voice& v, const VoiceRenderContext& ctx) {
    EngineProgram& p = v.program;
    p.envTime += static_cast<float>(v.subBlockSamples) * 100.0f / static_cast<float>(ctx.sampleRateInt);
    v.subBlockSamples = 0;
    if (v.released && v.releaseDelay <= 0 && !v.releaseStarted) {
        v.releaseStarted = true;
        v.releaseDelay = 0;
        p.releaseTime = p.envTime;
        // The release starts from the level each envelope has now, whenever the note-off
        // arrived (with a large host block it may have come well before).
        const Envelope* envelopes[kEnvelopesPerProgram] = {p.ampEnvelope, p.spareEnvelope, p.formantEnvelope};
        for (int k = 0; k < kEnvelopesPerProgram; ++k) {
            bool done = false;
            if (envelopes[k] != nullptr) p.releaseLevel[k] = envelopes[k]->level(p.envTime, p.releaseTime, false, 1.0f, done);
        }
    }
    if ((v.fadingOut && v.fadeGain <= 0.0f) || v.control.ampDone) v.finished = true;
}

// One piece of a sub-block: the control is settled at the voice's first samples in the
// sub-block and kept for its other pieces.
void renderPiece(Voice& v, float* outL, float* outR, int32_t len, int32_t offset, const VoiceRenderContext& ctx) {
    if (v.controlSubBlock != ctx.subBlock) {
        // A sub-block the loop left unfinished (it never does) is finished before the next.
        if (v.subBlockSamples > 0) finishSubBlock(v, ctx);
        if (v.finished) return;
        if (v.startDelay >= len) {
            // Nothing to play in this piece: the voice settles its control when it first sounds.
            v.startDelay -= len;
            return;
        }
        v.control = prepareStretch(v, ctx);
        v.controlSubBlock = ctx.subBlock;
    }
    const int32_t start = std::max(v.startDelay, 0);
    v.startDelay = 0;
    const int32_t n = std::max(len - start, 0);
    if (n > 0) {
        v.started = true;
        if (v.fadingOut) {
            const float fadeStep = 1.0f / (kTakeoverFadeSeconds * ctx.sampleRate);
            runFadingSamples(v, v.control, outL + offset, outR + offset, start, len, fadeStep);
        } else {
            runSteadySamples(v, v.control, outL + offset, outR + offset, start, len);
        }
        v.subBlockSamples += n;
    }
    if (v.released) v.releaseDelay = v.releaseDelay < n ? 0 : v.releaseDelay - n;
    if (ctx.endsSubBlock) finishSubBlock(v, ctx);
}

}  // namespace

void renderVoice(Voice& v, float* outL, float* outR, int32_t len, int32_t offset,
                 const VoiceRenderContext& context) {
    if (v.finished || context.parameters == nullptr) return;
    VoiceRenderContext ctx = context;
    ctx.sampleRateInt = std::max(ctx.sampleRateInt, 1);
    if (!(ctx.sampleRate >= 1.0f)) ctx.sampleRate = static_cast<float>(ctx.sampleRateInt);

    if (ctx.subBlock >= 0) {
        renderPiece(v, outL, outR, len, offset, ctx);
        return;
    }
    if (v.startDelay <= len) {
        const bool sounding = renderStretch(v, outL, outR, offset, v.startDelay, len, ctx);
        if (v.startDelay > 0) v.startDelay = 0;
        if (!sounding) v.finished = true;
    } else {
        v.startDelay -= len;
    }
}

void renderVoice(Voice& voice, float* outL, float* outR, int32_t len, int32_t offset,
                 int32_t sampleRateInt, float sampleRate, float globalPitchMod,
                 const ParameterValues& parameters, float perfPosition) {
    const VoiceRenderContext context{sampleRateInt, sampleRate, globalPitchMod, &parameters, perfPosition};
    renderVoice(voice, outL, outR, len, offset, context);
}

void renderVoices(VoiceManager& voices, float* outL, float* outR, int32_t len, int32_t offset,
                  const VoiceRenderContext& context) {
    voices.engine.applyEnvelopeRequests();
    for (int32_t i = 0; i < voices.voiceCount; ++i) {
        renderVoice(*voices.voiceList[i], outL, outR, len, offset, context);
    }
    for (int32_t i = 0; i < voices.fadingCount; ++i) {
        renderVoice(*voices.fadingVoices[i], outL, outR, len, offset, context);
    }
}

}  // namespace quelmar
