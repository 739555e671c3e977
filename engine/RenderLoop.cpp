#include "engine/RenderLoop.h"

#include <algorithm>
#include <cmath>

#include "engine/SoundEngine.h"

namespace quelmar {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr float kMinSampleRateHz = 100.0f;
}  // namespace

RenderLoop::RenderLoop(EngineHolder& engine, const ParameterValues& values)
    : engine_(engine), values_(values) {
    context_.parameters = &values_;
    setSampleRate(44100.0f);
    reset();
}

void RenderLoop::reset() {
    sampleCounter_ = 0;
    tick_ = 0;
    subBlockRemaining_ = 0;
    context_.globalPitchMod = 0.0f;
    engine_.midi->clearQueue();
    engine_.midi->setClock(0);
}

void RenderLoop::setSampleRate(float rate) {
    if (!(rate >= kMinSampleRateHz) || !std::isfinite(rate)) return;
    sampleRate_ = rate;
    sampleRateInt_ = static_cast<int32_t>(std::min(rate, 2.0e9f));
    subBlockLength_ = std::max(static_cast<int32_t>(rate / 100.0f), 1);
}

void RenderLoop::beginSubBlock() {
    tick_ = sampleCounter_ / subBlockLength_;
    subBlockSerial_ += 1;
    subBlockRemaining_ = subBlockLength_;

    // MIDI due at this boundary acts first (a program change re-applies every parameter, a
    // performance key moves the position), after the finished voices have left.
    engine_.voices->removeFinishedVoices();
    engine_.midi->beginSubBlock(sampleCounter_, subBlockLength_);

    // Tempo: asked for whenever a delay follows it; also while parameter 36 holds a value other
    // than 0 or the construction-time switch is on, where the answer changes nothing.
    MasterEffects& effects = effects_;
    const bool synced = effects.wantsTempo();
    std::optional<double> tempo;
    if (synced || values_.get(kTempoQueryParameter) != 0.0f || tempoQueryAtConstruction_.load(kRelaxed)) {
        ++tempoQueries_;
        if (tempoSource_ != nullptr) tempo = tempoSource_->hostTempo();
    }
    if (!synced) tempo.reset();

    context_.sampleRate = sampleRate_;
    context_.sampleRateInt = sampleRateInt_;

    context_.globalPitchMod = quelmar::globalPitchMod(tick_, pitchModRate_.load(kRelaxed), pitchModDepth_.load(kRelaxed));
    context_.perfPosition = engine_.midi->performance.smooth(glide_.load(kRelaxed));
    context_.subBlock = subBlockSerial_;

    engine_.engine->applyEnvelopeRequests();
    effects.beginSubBlock(sampleRate_, tempo);
}

void RenderLoop::renderBlock(float* outL, float* outR, int32_t frames) {
    if (frames <= 0 || outL == nullptr || outR == nullptr) return;
    AntiDenormal& antiDenormal = engine_.engine->antiDenormal;
    const float d = antiDenormal.load();
    std::fill(outL, outL + frames, d);
    std::fill(outR, outR + frames, d);

    // Parameter changes made since the last block take effect now, even inside a sub-block: a
    // note that starts in this block sounds with the envelopes, effects and volume set before it
    // (voices that have settled their control for the running sub-block keep it until the next
    // one). Without changes this does nothing, so it does not depend on the block size.
    engine_.engine->applyEnvelopeRequests();
    if (subBlockRemaining_ > 0) effects_.beginSubBlock(sampleRate_, std::nullopt);
    // Notes handed over with this block that fall in the running sub-block start at their sample.
    if (subBlockRemaining_ > 0) engine_.midi->startNotes(sampleCounter_, sampleCounter_ + subBlockRemaining_);

    VoiceManager& voices = *engine_.voices;
    int32_t pos = 0;
    while (pos < frames) {
        if (subBlockRemaining_ <= 0) beginSubBlock();
        const int32_t len = std::min(frames - pos, subBlockRemaining_);
        context_.endsSubBlock = len == subBlockRemaining_;

        for (int32_t i = 0; i < voices.voiceCount; ++i) renderVoice(*voices.voiceList[i], outL, outR, len, pos, context_);
        for (int32_t i = 0; i < voices.fadingCount; ++i)
            renderVoice(*voices.fadingVoices[i], outL, outR, len, pos, context_);
        effects_.process(outL, outR, pos, len, antiDenormal);

        sampleCounter_ += len;
        subBlockRemaining_ -= len;
        pos += len;
    }
    engine_.midi->setClock(sampleCounter_);
}

}  // namespace quelmar
