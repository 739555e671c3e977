#pragma once
// A small host around the plug-in's AEffect record for the stress, real-time and bad-input
// tests: builds one instance through the plug-in's entry with an install folder of its own
// (with the build's sample-table file, no bank), and sends event
// lists and blocks the way hosts do, from storage made once (so a block allocates nothing on
// the host's side).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "vst2/PluginEntry.h"
#include "vst2/VocalSynth.h"
#include "vst2/Vst2Abi.h"
#include "tests/support/TempFolder.h"

namespace quelmar::test {

class PluginHostRig {
public:
    static constexpr int kMaxFrames = 4096;
    static constexpr int kMaxEvents = 64;

    // Not thread-safe (it sets QUELMAR_PATH): build rigs before starting any thread. Where the
    // test program knows the build's bundle folder (QUELMAR_BUNDLE_DIR), the install folder
    // gets a link to its sample-table file, which spares computing the tables for every
    // instance; otherwise the folder is empty and the plug-in computes them.
    PluginHostRig() {
#ifdef QUELMAR_BUNDLE_DIR
        std::error_code ignored;
        std::filesystem::create_symlink(std::filesystem::path(QUELMAR_BUNDLE_DIR) / "Quelmar.dlx",
                                        install_.path() / "Quelmar.dlx", ignored);
#endif
        ::setenv("QUELMAR_PATH", install_.path().c_str(), 1);
        effect = pluginMain(&callback);
    }
    ~PluginHostRig() {
        if (effect != nullptr) dispatch(effClose);
    }
    PluginHostRig(const PluginHostRig&) = delete;
    PluginHostRig& operator=(const PluginHostRig&) = delete;

    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f) {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }
    void setParameter(int32_t index, float value) { effect->setParameter(effect, index, value); }

    // The instance behind the record, for what hosts reach only through the editor (the file
    // operations).
    VocalSynth& synth() { return *dynamic_cast<VocalSynth*>(AudioEffect::fromAeffect(effect)); }
    // The instance's install folder (QUELMAR_PATH), empty at the start.
    const std::filesystem::path& installFolder() const { return install_.path(); }

    // The message of event i of the next block (1 to 3 bytes) and its offset.
    void setEvent(int i, uint8_t status, uint8_t data1, uint8_t data2, int32_t deltaFrames) {
        events_[i] = makeMidiEvent(status, data1, data2, deltaFrames);
    }

    // One host cycle: the first eventCount events set with setEvent, then frames of audio.
    void block(int eventCount, int frames) {
        auto* list = reinterpret_cast<VstEvents*>(listStorage_.data());
        list->numEvents = eventCount;
        VstEvent** slots = list->events;
        for (int i = 0; i < eventCount; ++i) slots[i] = reinterpret_cast<VstEvent*>(&events_[i]);
        if (eventCount > 0) dispatch(effProcessEvents, 0, 0, list);
        float* outputs[2] = {left.data(), right.data()};
        effect->processReplacing(effect, nullptr, outputs, frames);
    }

    AEffect* effect = nullptr;
    std::vector<float> left = std::vector<float>(kMaxFrames);
    std::vector<float> right = std::vector<float>(kMaxFrames);

private:
    static intptr_t callback(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
        static const VstTimeInfo time = [] {
            VstTimeInfo t{};
            t.sampleRate = 44100.0;
            t.tempo = 120.0;
            t.flags = kVstTempoValid;
            return t;
        }();
        switch (opcode) {
            case audioMasterVersion: return 2400;
            case audioMasterGetTime: return reinterpret_cast<intptr_t>(&time);
            default: return 0;
        }
    }

    TempFolder install_;
    std::vector<VstMidiEvent> events_ = std::vector<VstMidiEvent>(kMaxEvents);
    std::vector<uint8_t> listStorage_ =
        std::vector<uint8_t>(offsetof(VstEvents, events) + kMaxEvents * sizeof(VstEvent*));
};

}  // namespace quelmar::test
