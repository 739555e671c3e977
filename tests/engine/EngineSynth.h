#pragma once
// The engine as the plug-in drives it, without the plug-in: an engine with the shipped tables,
// the current parameter values, the render loop, and the parameter mapping between them. Starts
// with a plain patch: one saw oscillator through a wide formant filter with no morph, envelopes
// that hold a steady level (no attack, full sustain, no release), volume 0.5, no ensemble, no
// delay, no glide.
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "engine/MidiDispatcher.h"
#include "engine/ParameterMapping.h"
#include "engine/RenderLoop.h"
#include "tests/support/Stereo.h"
#include "tests/support/TestEngine.h"

namespace quelmar::test {

// A host's tempo as the loop sees it: a fixed answer (or none), and how often it was asked.
struct FixedTempo : TempoSource {
    std::optional<double> tempo;
    int queries = 0;
    std::optional<double> hostTempo() override {
        ++queries;
        return tempo;
    }
};

// An event at an absolute sample of the song.
struct TimedEvent {
    int64_t sample;
    MidiEvent event;
};

inline MidiEvent noteOnEvent(int key, int velocity) {
    return {0, 0x90, static_cast<uint8_t>(key), static_cast<uint8_t>(velocity)};
}
inline MidiEvent noteOffEvent(int key) { return {0, 0x80, static_cast<uint8_t>(key), 0}; }
inline MidiEvent controllerEvent(int number, int value) {
    return {0, 0xB0, static_cast<uint8_t>(number), static_cast<uint8_t>(value)};
}

// The parameters the tests set, under the short names the tests use.
namespace index {
using ::quelmar::kPitchModRate, ::quelmar::kPitchModDepth, ::quelmar::kEnsemble;
using ::quelmar::kFormantAttack, ::quelmar::kFormantDecay, ::quelmar::kFormantSustain, ::quelmar::kFormantRelease;
using ::quelmar::kGlide;
inline constexpr int kLeftTime = kLeftDelayTime, kLeftMix = kLeftDelayMix, kLeftFeedback = kLeftDelayFeedback,
                     kLeftSync = kLeftDelaySync;
inline constexpr int kRightTime = kRightDelayTime, kRightMix = kRightDelayMix, kRightFeedback = kRightDelayFeedback,
                     kRightSync = kRightDelaySync;
using ::quelmar::kAmpAttack, ::quelmar::kAmpDecay, ::quelmar::kAmpSustain, ::quelmar::kAmpRelease, ::quelmar::kVolume;
}  // namespace index

class EngineSynth {
public:
    explicit EngineSynth(float sampleRate = 44100.0f) : engine_(makeEngine()), loop_(*engine_, values_) {
        setSingleOscillator(values_, 2);  // Saw
        for (int i = 0; i < kNumParameters; ++i) set(i, values_.get(i));
        set(index::kAmpSustain, 1.0f);
        set(index::kFormantSustain, 1.0f);
        set(index::kVolume, 0.5f);
        engine_->midi->performance.reset();
        loop_.setTempoSource(&tempo);
        loop_.setSampleRate(sampleRate);
    }

    // As the plug-in's setParameter does for an applied parameter.
    void set(int index, float value) {
        values_.set(index, value);
        applyParameter(*engine_, loop_, index, value);
    }

    void send(std::initializer_list<MidiEvent> events) {
        const std::vector<MidiEvent> batch(events);
        engine_->midi->processEvents(batch.data(), static_cast<int32_t>(batch.size()));
    }

    // Renders frames samples in blocks of `block` (or of the sizes in `blocks`, repeated),
    // handing each event to the block that holds its sample, at its offset there.
    Stereo play(int64_t frames, const std::vector<int32_t>& blocks, std::vector<TimedEvent> events = {}) {
        Stereo out;
        out.left.resize(static_cast<std::size_t>(frames));
        out.right.resize(static_cast<std::size_t>(frames));
        std::size_t next = 0, which = 0;
        for (int64_t start = 0; start < frames;) {
            const auto len = static_cast<int32_t>(std::min<int64_t>(blocks[which++ % blocks.size()], frames - start));
            std::vector<MidiEvent> batch;
            for (; next < events.size() && events[next].sample < start + len; ++next) {
                MidiEvent e = events[next].event;
                e.deltaFrames = static_cast<int32_t>(events[next].sample - start);
                batch.push_back(e);
            }
            engine_->midi->processEvents(batch.data(), static_cast<int32_t>(batch.size()));
            loop_.renderBlock(out.left.data() + start, out.right.data() + start, len);
            start += len;
        }
        return out;
    }
    Stereo play(int64_t frames, int32_t block = 1024, std::vector<TimedEvent> events = {}) {
        return play(frames, std::vector<int32_t>{block}, std::move(events));
    }

    EngineHolder& engine() { return *engine_; }
    RenderLoop& loop() { return loop_; }
    ParameterValues& values() { return values_; }
    FixedTempo tempo;

private:
    std::unique_ptr<EngineHolder> engine_;
    ParameterValues values_;
    RenderLoop loop_;
};

}  // namespace quelmar::test
