#include "engine/VoiceRenderer.h"

#include <algorithm>
#include <array>

#include "engine/BandLimit.h"
#include "engine/FormantFilter.h"
#include "engine/Oscillator.h"
#include "engine/SoundEngine.h"
#include "engine/VoiceLanes.h"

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

// Stands in for a table that does not exist or was never prepared (play length 1: the reads
// stay within its four samples).
alignas(16) constexpr float kSilentTable[4] = {0.0f, 0.0f, 0.0f, 0.0f};

// Counters grow by one per sample between re-anchorings and wraps; an oscillator that has never
// had a rate (volume 0 from the start), or a very slow one, may not wrap for a long time, so
// its counter is folded before it stops counting exactly in float. Folding keeps the position.
constexpr float kCounterFoldLimit = static_cast<float>((1 << 24) - (1 << 20));

// Whether the control glides from the last sub-block's values (else it steps to this one's).
constexpr bool kGlideControl = true;

// Band-pass coefficients (divided by a0) and output gains for centre frequencies, gains and Q.
FormantControl formantControl(const FormantSettings& settings, float q, float sampleRate) {
    FormantControl control;
    for (int k = 0; k < kNumFormants; ++k) {
        const BandPassCoefficients c = bandPass(settings.frequencyHz[k], q, sampleRate);
        control.b0[k] = c.b0 / c.a0;
        control.a1[k] = c.a1 / c.a0;
        control.a2[k] = c.a2 / c.a0;
        control.gain[k] = 4.0f * settings.gain[k];
    }
    return control;
}

// The control step of one voice for the sub-block that starts now.
void settleControl(Voice& v, const VoiceRenderContext& ctx) {
    const ParameterValues& values = *ctx.parameters;
    const EngineProgram& p = v.program;
    VoiceOscillators& osc = v.osc;
    VoiceEnvelopeClock& clock = v.clock;

    // 1. Filter width.
    const float q = formantQ(values.get(kQParam));

    // 2. Coarse, volume, shape and from them table and note offset.
    std::array<TableChoice, kOscillatorsPerVoice> choice{};
    std::array<float, kOscillatorsPerVoice> oscVolume{};
    for (int k = 0; k < kOscillatorsPerVoice; ++k) {
        const float coarse = oscillatorCoarse(values.get(kCoarseParam[k]));
        oscVolume[k] = oscillatorVolume(values.get(kVolumeParam[k]));
        choice[k] = chooseTable(v.key, coarse, oscillatorShape(values.get(kShapeParam[k])));
    }

    // 3. Fine tuning, held apart.
    const std::array<float, kOscillatorsPerVoice> fine =
        separatedFine({values.get(kFineParam[0]), values.get(kFineParam[1]), values.get(kFineParam[2])});

    // 4. Formant morph from the formant envelope, then gains and coefficients.
    bool formantDone = false;
    const float formantLevel = p.formantEnvelope->level(clock.time, clock.releaseTime, v.releaseStarted,
                                                        clock.formantReleaseLevel, formantDone);
    const float x = formantMorph(formantLevel, values.get(kFormantAmountParam),
                                 values.get(kFormantInvertParam) != 0.0f, ctx.perfPosition);
    const FormantSettings settings = formantSettings(formantTypeIndex(values.get(kFormantTypeParam)), x);
    // A held formant (the usual case once the envelope sustains) keeps the band-passes of the
    // last sub-block: the same frequencies, gains, width and rate give the same coefficients.
    VoiceFormants& formants = v.formants;
    const bool sameFormants = clock.settled && settings.frequencyHz == formants.settings.frequencyHz &&
                              settings.gain == formants.settings.gain && q == formants.q &&
                              ctx.sampleRate == formants.sampleRate;
    const FormantControl control = sameFormants ? formants.to : formantControl(settings, q, ctx.sampleRate);

    // 5. Rates, oscillators 1, 2, 3 in order (they share the voice's pitch state).
    osc.volumeFrom = osc.volume;
    for (int k = 0; k < kOscillatorsPerVoice; ++k) {
        const SampleTable* table = choice[k].table < p.sampleCount ? p.samples[choice[k].table] : nullptr;
        if (table == nullptr || !table->playback || table->playLength < 1 || table->playLength > table->length - 2) {
            osc.data[k] = kSilentTable;
            osc.playLength[k] = 1.0f;
            osc.volume[k] = 0.0f;
            continue;
        }
        osc.data[k] = playbackForNote(*table, choice[k].noteOffset);
        osc.playLength[k] = static_cast<float>(table->playLength);
        osc.volume[k] = oscVolume[k] > 0.0f ? oscVolume[k] : 0.0f;
        if (oscVolume[k] > 0.0f) {
            osc.rate[k] = oscillatorRate(osc, k, clock.time, p.vibratoRate, p.vibratoDepth, choice[k].noteOffset,
                                         ctx.sampleRateInt, static_cast<float>(table->sampleRate),
                                         v.bend + fine[k] + ctx.globalPitchMod, v.modWheel);
        }
        if (osc.counter[k] > kCounterFoldLimit) {
            osc.offset[k] += osc.phase[k];
            osc.phase[k] = 0.0f;
            osc.counter[k] = 1.0f;
        }
    }

    // 6. Amplitude target from the amplitude envelope and the velocity.
    const float ampLevel = p.ampEnvelope->level(clock.time, clock.releaseTime, v.releaseStarted,
                                                clock.ampReleaseLevel, v.amp.envelopeDone);
    const float target = ampLevel * static_cast<float>(v.velocity) / 162.0f;

    // The glide starts where the last sub-block ended; a voice's first sub-block starts at its
    // own values.
    const bool glide = kGlideControl && clock.settled;
    if (!glide) osc.volumeFrom = osc.volume;
    if (glide && (settings.frequencyHz != formants.settings.frequencyHz || settings.gain != formants.settings.gain ||
                  q != formants.q)) {
        FormantSettings middle{};
        // Between the frequencies the band-passes are built at (a line far out of range is
        // clamped at the edge).
        const auto built = [&ctx](float hz) {
            return std::clamp(hz, minCentreFrequency(ctx.sampleRate), maxCentreFrequency(ctx.sampleRate));
        };
        for (int k = 0; k < kNumFormants; ++k) {
            middle.frequencyHz[k] = 0.5f * (built(formants.settings.frequencyHz[k]) + built(settings.frequencyHz[k]));
            middle.gain[k] = 0.5f * (formants.settings.gain[k] + settings.gain[k]);
        }
        formants.from = formants.to;
        formants.mid = formantControl(middle, 0.5f * (formants.q + q), ctx.sampleRate);
    } else {
        formants.from = control;
        formants.mid = control;
    }
    formants.to = control;
    formants.settings = settings;
    formants.q = q;
    formants.sampleRate = ctx.sampleRate;
    v.amp.from = glide ? v.amp.to : target;
    v.amp.to = target;
    clock.settled = true;
}

// The end of a sub-block: the clock advances by all the samples the voice rendered in it (one
// addition, however many pieces), then the release bookkeeping and the end of the voice.
void finishSubBlock(Voice& v, const VoiceRenderContext& ctx) {
    VoiceEnvelopeClock& clock = v.clock;
    clock.time += static_cast<float>(clock.subBlockSamples) * 100.0f / static_cast<float>(ctx.sampleRateInt);
    clock.subBlockSamples = 0;
    if (v.released && v.releaseDelay <= 0 && !v.releaseStarted) {
        v.releaseStarted = true;
        v.releaseDelay = 0;
        clock.releaseTime = clock.time;
        // The release starts from the level each envelope has now, whenever the note-off
        // arrived (with a large host block it may have come well before).
        bool done = false;
        clock.ampReleaseLevel = v.program.ampEnvelope->level(clock.time, clock.releaseTime, false, 1.0f, done);
        clock.formantReleaseLevel = v.program.formantEnvelope->level(clock.time, clock.releaseTime, false, 1.0f, done);
    }
    // A voice whose envelope is done fades out over the next 5 ms rather than stop at once:
    // its band-passes may still ring.
    if (v.amp.envelopeDone) v.fadingOut = true;
    if (v.fadingOut && v.fadeGain <= 0.0f) v.finished = true;
}

// Copies a voice's per-sample state into lane l (glide steps over a sub-block of length s).
void packLane(VoiceLanes& L, int l, const Voice& v, float s, float fadeStep) {
    const VoiceOscillators& osc = v.osc;
    for (int k = 0; k < kOscillatorsPerVoice; ++k) {
        L.phase[k][l] = osc.phase[k];
        L.offset[k][l] = osc.offset[k];
        L.counter[k][l] = osc.counter[k];
        L.rate[k][l] = osc.rate[k];
        L.playLength[k][l] = osc.playLength[k];
        L.volume[k][l] = osc.volume[k];
        L.volumeStep[k][l] = (osc.volume[k] - osc.volumeFrom[k]) / s;
        L.data[k][l] = osc.data[k];
    }
    L.amp1[l] = v.amp.smooth1;
    L.amp2[l] = v.amp.smooth2;
    L.targetTo[l] = v.amp.to;
    L.targetStep[l] = (v.amp.to - v.amp.from) / s;
    const VoiceFormants& f = v.formants;
    L.x0[l] = f.x0;
    L.x1[l] = f.x1;
    L.x2[l] = f.x2;
    // The parabola through from (u = 1), mid (u = 1/2) and to (u = 0), u = w / s:
    // to + u * (B + u * C) with B = 4m - d and C = 2d - 4m, d = from - to, m = mid - to. It runs
    // monotonically from `from` to `to` when m / d lies within 1/4 .. 3/4; otherwise the glide is
    // the straight line, so no coefficient ever overshoots its two ends (each end is a stable
    // filter).
    const auto parabola = [s](float from, float mid, float to, float& to_, float& lin, float& quad) {
        const float d = from - to;
        float m = mid - to;
        if (!(d > 0.0f ? (4.0f * m >= d && 4.0f * m <= 3.0f * d) : (4.0f * m <= d && 4.0f * m >= 3.0f * d))) {
            m = 0.5f * d;
        }
        to_ = to;
        lin = (4.0f * m - d) / s;
        quad = (2.0f * d - 4.0f * m) / (s * s);
    };
    for (int k = 0; k < kNumFormants; ++k) {
        L.y0[k][l] = f.y0[k];
        L.y1[k][l] = f.y1[k];
        L.y2[k][l] = f.y2[k];
        parabola(f.from.b0[k], f.mid.b0[k], f.to.b0[k], L.b0To[k][l], L.b0Lin[k][l], L.b0Quad[k][l]);
        parabola(f.from.a1[k], f.mid.a1[k], f.to.a1[k], L.a1To[k][l], L.a1Lin[k][l], L.a1Quad[k][l]);
        parabola(f.from.a2[k], f.mid.a2[k], f.to.a2[k], L.a2To[k][l], L.a2Lin[k][l], L.a2Quad[k][l]);
        parabola(f.from.gain[k], f.mid.gain[k], f.to.gain[k], L.gainTo[k][l], L.gainLin[k][l], L.gainQuad[k][l]);
    }
    L.fade[l] = v.fadingOut ? v.fadeGain : 1.0f;
    L.fadeStep[l] = v.fadingOut ? fadeStep : 0.0f;
}

// An empty lane: a silent voice whose output is exactly 0.
void clearLane(VoiceLanes& L, int l) {
    for (int k = 0; k < kOscillatorsPerVoice; ++k) {
        L.phase[k][l] = L.offset[k][l] = L.counter[k][l] = L.rate[k][l] = 0.0f;
        L.volume[k][l] = L.volumeStep[k][l] = 0.0f;
        L.playLength[k][l] = 1.0f;
        L.data[k][l] = kSilentTable;
    }
    L.amp1[l] = L.amp2[l] = L.targetTo[l] = L.targetStep[l] = 0.0f;
    L.x0[l] = L.x1[l] = L.x2[l] = 0.0f;
    for (int k = 0; k < kNumFormants; ++k) {
        L.y0[k][l] = L.y1[k][l] = L.y2[k][l] = 0.0f;
        L.b0To[k][l] = L.b0Lin[k][l] = L.b0Quad[k][l] = L.a1To[k][l] = L.a1Lin[k][l] = L.a1Quad[k][l] = 0.0f;
        L.a2To[k][l] = L.a2Lin[k][l] = L.a2Quad[k][l] = L.gainTo[k][l] = L.gainLin[k][l] = L.gainQuad[k][l] = 0.0f;
    }
    L.fade[l] = L.fadeStep[l] = 0.0f;
}

void unpackLane(const VoiceLanes& L, int l, Voice& v) {
    VoiceOscillators& osc = v.osc;
    for (int k = 0; k < kOscillatorsPerVoice; ++k) {
        osc.phase[k] = L.phase[k][l];
        osc.offset[k] = L.offset[k][l];
        osc.counter[k] = L.counter[k][l];
    }
    v.amp.smooth1 = L.amp1[l];
    v.amp.smooth2 = L.amp2[l];
    VoiceFormants& f = v.formants;
    f.x0 = L.x0[l];
    f.x1 = L.x1[l];
    f.x2 = L.x2[l];
    for (int k = 0; k < kNumFormants; ++k) {
        f.y0[k] = L.y0[k][l];
        f.y1[k] = L.y1[k][l];
        f.y2[k] = L.y2[k][l];
    }
    if (v.fadingOut) v.fadeGain = L.fade[l];
}

// Renders one piece for a list of voices: the control step per voice, then the voices in groups
// of the path's width (voices that start inside the piece run in a group of their own), then
// the bookkeeping per voice.
class PieceRenderer {
public:
    PieceRenderer(float* outL, float* outR, int32_t len, int32_t offset, const VoiceRenderContext& ctx,
                  float antiDenormal)
        : ctx_(ctx), len_(len), width_(voicePathLanes(voicePath())) {
        run_.outL = outL + offset;
        run_.outR = outR + offset;
        run_.antiDenormal = antiDenormal;
        if (ctx.subBlock >= 0 && ctx.subBlockLength > 0) {
            subBlockLength_ = ctx.subBlockLength;
            subBlockOffset_ = std::clamp(ctx.subBlockOffset, 0, subBlockLength_ - 1);
        } else {
            subBlockLength_ = std::max(len, 1);
            subBlockOffset_ = 0;
        }
        fadeStep_ = 1.0f / (kTakeoverFadeSeconds * ctx.sampleRate);
    }

    void add(Voice& v) {
        const bool wholeSubBlocks = ctx_.subBlock < 0;
        if (v.finished) return;
        if (wholeSubBlocks || v.clock.subBlock != ctx_.subBlock) {
            // A sub-block the loop left unfinished (it never does) is finished before the next.
            if (v.clock.subBlockSamples > 0) finishSubBlock(v, ctx_);
            if (v.finished) return;
            if (v.startDelay >= len_) {
                // Nothing to play in this piece: the voice settles its control when it first sounds.
                v.startDelay -= len_;
                return;
            }
            settleControl(v, ctx_);
            v.clock.subBlock = ctx_.subBlock;
        }
        const int32_t start = std::max(v.startDelay, 0);
        v.startDelay = 0;
        if (start == 0) {
            group_[count_++] = &v;
            if (count_ == width_) flush();
        } else {
            Voice* alone[1] = {&v};
            runGroup(alone, 1, start);
        }
    }

    void flush() {
        if (count_ > 0) runGroup(group_.data(), count_, 0);
        count_ = 0;
    }

private:
    void runGroup(Voice* const* voices, int32_t count, int32_t start) {
        const int32_t n = len_ - start;
        if (n > 0) {
            const float s = static_cast<float>(subBlockLength_);
            for (int l = 0; l < count; ++l) packLane(lanes_, l, *voices[l], s, fadeStep_);
            // Only the empty lanes a path runs: up to four for four voices or fewer (none for a
            // voice alone), all of them above.
            const int lanesRun = count == 1 ? 1 : (count <= 4 ? 4 : kMaxLanes);
            for (int l = count; l < lanesRun; ++l) clearLane(lanes_, l);
            run_.lanes = count;
            run_.begin = start;
            run_.end = len_;
            run_.glideWeight = static_cast<float>(subBlockLength_ - 1 - (subBlockOffset_ + start));
            renderLanes(lanes_, run_);
            for (int l = 0; l < count; ++l) unpackLane(lanes_, l, *voices[l]);
        }
        for (int l = 0; l < count; ++l) {
            Voice& v = *voices[l];
            if (n > 0) {
                v.started = true;
                v.clock.subBlockSamples += n;
            }
            if (v.released) v.releaseDelay = v.releaseDelay < n ? 0 : v.releaseDelay - n;
            if (ctx_.endsSubBlock || ctx_.subBlock < 0) finishSubBlock(v, ctx_);
        }
    }

    const VoiceRenderContext& ctx_;
    int32_t len_;
    int32_t width_;
    int32_t subBlockLength_ = 1;
    int32_t subBlockOffset_ = 0;
    float fadeStep_ = 0.0f;
    LaneRun run_;
    VoiceLanes lanes_;
    std::array<Voice*, kMaxLanes> group_{};
    int32_t count_ = 0;
};

bool usable(VoiceRenderContext& ctx) {
    if (ctx.parameters == nullptr) return false;
    ctx.sampleRateInt = std::max(ctx.sampleRateInt, 1);
    if (!(ctx.sampleRate >= 1.0f)) ctx.sampleRate = static_cast<float>(ctx.sampleRateInt);
    return true;
}

}  // namespace

void renderVoice(Voice& v, float* outL, float* outR, int32_t len, int32_t offset,
                 const VoiceRenderContext& context) {
    VoiceRenderContext ctx = context;
    if (v.finished || !usable(ctx)) return;
    PieceRenderer piece(outL, outR, len, offset, ctx, v.engine->antiDenormal.load());
    piece.add(v);
    piece.flush();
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
    VoiceRenderContext ctx = context;
    if (!usable(ctx)) return;
    PieceRenderer piece(outL, outR, len, offset, ctx, voices.engine.antiDenormal.load());
    for (int32_t i = 0; i < voices.voiceCount; ++i) piece.add(*voices.voiceList[i]);
    for (int32_t i = 0; i < voices.fadingCount; ++i) piece.add(*voices.fadingVoices[i]);
    piece.flush();
}

}  // namespace quelmar
