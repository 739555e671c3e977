// The instrument's engine side: building the engine, applying parameters to it, MIDI events in,
// audio blocks out. The host-facing operations that lead here are in VocalSynth.cpp.
#include <algorithm>

#include "engine/ParameterMapping.h"
#include "patches/InstallPath.h"
#include "patches/SampleTableFile.h"
#include "plugin/VocalSynth.h"

namespace quelmar {

void VocalSynth::buildEngine() {
    // Comes first because the render loop is built from *engine_.
    engine_ = std::make_unique<EngineHolder>();
    renderLoop_ = std::make_unique<RenderLoop>(*engine_, values_);
}

void VocalSynth::applyToEngine(int index, float value) {
    applyParameter(*engine_, *renderLoop_, index, value);
}

// Needs buildEngine() to have run. The tempo source is set last, so the loop ends up with this
// object whatever reset() did.
void VocalSynth::resetRenderState() {
    renderLoop_->reset();
    renderLoop_->setTempoSource(this);
}

void VocalSynth::applySampleRate() {
    renderLoop_->setSampleRate(getSampleRate());
}

void VocalSynth::prepareSampleTables() {
    ::quelmar::prepareSampleTables(*engine_->engine, readInstallPath());
}

void VocalSynth::linkMidiDispatcher() {
    engine_->midi->owner = this;
}

void VocalSynth::resetPerformancePosition() {
    engine_->midi->performance.reset();
}

void VocalSynth::resetPerformanceTarget() {
    engine_->midi->performance.resetTarget();
}

void VocalSynth::programChangeFromMidi(int32_t program) {
    programPosition.store(static_cast<float>(program) / kNumPrograms);
    // Turns the stored fraction back into an index. With 64 programs, 5 is stored as 0.078125 and
    // comes back as 5.1, cut to 5; the added 0.1 keeps a product rounded slightly low from being
    // cut to the program below.
    setProgram(static_cast<int32_t>(programPosition.load() * kNumPrograms + 0.1f));
}

std::optional<double> VocalSynth::hostTempo() {
    const VstTimeInfo* info = getTimeInfo(kVstTempoValid | kVstPpqPosValid | kVstTimeSigValid);
    if (info == nullptr) return std::nullopt;
    return info->tempo;
}

int32_t VocalSynth::dispatchMidi(const VstEvents* events) {
    if (events == nullptr) return 1;
    // Converted in batches on the stack, in the host's order.
    constexpr int32_t kBatch = 64;
    MidiEvent batch[kBatch];
    int32_t count = 0;
    for (int32_t i = 0; i < events->numEvents; ++i) {
        const VstEvent* event = eventAt(*events, i);
        // Skipped events take no slot in the batch, and the cast below relies on this type check.
        if (event == nullptr || event->type != kVstMidiType) continue;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        batch[count++] = {midi->deltaFrames, static_cast<uint8_t>(midi->midiData[0]),
                          static_cast<uint8_t>(midi->midiData[1]), static_cast<uint8_t>(midi->midiData[2])};
        // Emptying a full batch keeps count below 64 for the next write: 150 MIDI events go out as
        // 64, 64 and 22.
        if (count == kBatch) {
            engine_->midi->processEvents(batch, count);
            count = 0;
        }
    }
    // Sends the remainder, possibly zero events; the result of this last call is the one returned.
    return engine_->midi->processEvents(batch, count);
}

void VocalSynth::renderBlock(float** outputs, int32_t sampleFrames) {
    if (outputs == nullptr || sampleFrames <= 0) return;
    renderLoop_->setSampleRate(getSampleRate());
    // outputs must hold two channel pointers, each with room for sampleFrames values.
    renderLoop_->renderBlock(outputs[0], outputs[1], sampleFrames);
}

}  // namespace quelmar
