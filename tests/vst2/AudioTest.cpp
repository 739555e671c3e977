// Audio blocks, events and suspend / resume as the host drives them through the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "engine/ParameterValues.h"
#include "tests/support/FakeHost.h"

namespace quelmar::test {
namespace {

// Two output channels pre-filled with a marker value, as garbage from the host would be.
struct Outputs {
    explicit Outputs(int frames, float marker) : left(frames, marker), right(frames, marker) {}
    float** pointers() { return channels; }
    // No note sounds: only the engine's anti-denormal residue, far below any audible level.
    bool silent(std::size_t frames) const {
        for (std::size_t i = 0; i < frames; ++i)
            if (!(std::fabs(left[i]) < 1e-15f) || !(std::fabs(right[i]) < 1e-15f)) return false;
        return true;
    }
    bool all(float value) const {
        for (std::size_t i = 0; i < left.size(); ++i)
            if (left[i] != value || right[i] != value) return false;
        return true;
    }
    std::vector<float> left, right;
    float* channels[2] = {left.data(), right.data()};
};

using ProcessEntry = void (*)(AEffect*, float**, float**, int32_t);

class Audio : public ::testing::TestWithParam<bool> {
protected:
    // Both entries behave alike: process and processReplacing.
    void run(FakeHost& host, Outputs& outputs, int32_t frames) {
        AEffect* e = host.effect();
        ProcessEntry entry = GetParam() ? e->processReplacing : e->process;
        entry(e, nullptr, outputs.pointers(), frames);
    }
};

TEST_P(Audio, NewInstanceRendersWithoutResume) {
    FakeHost host;
    Outputs outputs(512, 7.0f);
    run(host, outputs, 512);
    EXPECT_TRUE(outputs.silent(512)) << "the block is overwritten";
}

TEST_P(Audio, SuspendLeavesBuffersUntouchedUntilResume) {
    FakeHost host;
    host.dispatch(effMainsChanged, 0, 0);
    Outputs outputs(256, 7.0f);
    run(host, outputs, 256);
    EXPECT_TRUE(outputs.all(7.0f));

    host.clearRequests();
    host.dispatch(effMainsChanged, 0, 1);
    ASSERT_EQ(host.count(audioMasterWantMidi), 1) << "resume asks the host for MIDI";
    EXPECT_EQ(host.requests()[0].value, 1);
    run(host, outputs, 256);
    EXPECT_TRUE(outputs.silent(256));
}

TEST_P(Audio, OnlyTheRequestedFramesAreWritten) {
    FakeHost host;
    Outputs outputs(64, 7.0f);
    run(host, outputs, 40);
    EXPECT_TRUE(outputs.silent(40));
    for (int i = 40; i < 64; ++i) {
        EXPECT_EQ(outputs.left[i], 7.0f) << i;
        EXPECT_EQ(outputs.right[i], 7.0f) << i;
    }
    run(host, outputs, 0);  // an empty block is allowed
}

INSTANTIATE_TEST_SUITE_P(ProcessAndProcessReplacing, Audio, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "processReplacing" : "process"; });

TEST(Events, EventListsAreAccepted) {
    FakeHost host;
    VstMidiEvent noteOn{};
    noteOn.type = kVstMidiType;
    noteOn.byteSize = sizeof noteOn;
    noteOn.deltaFrames = 300;
    noteOn.midiData[0] = static_cast<char>(0x90);
    noteOn.midiData[1] = 60;
    noteOn.midiData[2] = 100;
    VstEvents list{};
    list.numEvents = 1;
    list.events[0] = reinterpret_cast<VstEvent*>(&noteOn);
    EXPECT_EQ(host.dispatch(effProcessEvents, 0, 0, &list), 1);

    // Still accepted while suspended.
    host.dispatch(effMainsChanged, 0, 0);
    list.numEvents = 0;
    EXPECT_EQ(host.dispatch(effProcessEvents, 0, 0, &list), 1);
}

}  // namespace
}  // namespace quelmar::test

namespace quelmar::test {
namespace {

// Hosts hand over lists longer than the two declared slots; eventAt reads them all.
TEST(Events, LongListsAreReadThroughEventAt) {
    VstMidiEvent events[5]{};
    std::vector<intptr_t> storage(2 + 5, 0);  // header plus five pointer slots
    auto* list = reinterpret_cast<VstEvents*>(storage.data());
    list->numEvents = 5;
    auto** slots = reinterpret_cast<VstEvent**>(reinterpret_cast<char*>(list) + offsetof(VstEvents, events));
    for (int i = 0; i < 5; ++i) {
        events[i].type = kVstMidiType;
        events[i].deltaFrames = 10 * i;
        slots[i] = reinterpret_cast<VstEvent*>(&events[i]);
    }
    for (int i = 0; i < list->numEvents; ++i) EXPECT_EQ(eventAt(*list, i)->deltaFrames, 10 * i);

    FakeHost host;
    EXPECT_EQ(host.dispatch(effProcessEvents, 0, 0, list), 1);
}

}  // namespace
}  // namespace quelmar::test

namespace quelmar::test {
namespace {

// The loudest the controls can be driven inside their ranges: every voice at once on one key at
// full velocity, all three oscillators and the volume at full, wheel up, the ensemble and both
// delays at full feedback, across formant types, amounts and Q. Without the output's safety
// stage this reached +51 dBFS; no sample may reach +36 dBFS.
TEST(Output, TheLoudestSettingsInsideTheRangesStayBelowTheSafetyCeiling) {
    float loudest = 0.0f;
    for (const float type : {0.0f, 0.5f, 1.0f})
        for (const float amount : {0.0f, 1.0f})
            for (const float q : {0.0f, 1.0f}) {
                FakeHost host;
                for (const int p : {kOsc1Volume, kOsc2Volume, kOsc3Volume, kVolume, kEnsemble, kAmpSustain,
                                    kLeftDelayFeedback, kRightDelayFeedback})
                    host.setParameter(p, 1.0f);
                for (const int p : {kLeftDelayMix, kRightDelayMix, kLeftDelayTime, kRightDelayTime})
                    host.setParameter(p, 0.5f);
                host.setParameter(kFormantType, type);
                host.setParameter(kFormantAmount, amount);
                host.setParameter(kFormantQ, q);

                std::vector<std::array<int, 3>> messages{{0xB0, 1, 127}};  // the wheel up
                messages.resize(129, {0x90, 48, 127});
                sendMidi(host.effect(), messages);
                for (int block = 0; block < 2 * 44100 / 512; ++block) {
                    Outputs out(512, 0.0f);
                    host.effect()->processReplacing(host.effect(), nullptr, out.pointers(), 512);
                    for (int i = 0; i < 512; ++i)
                        loudest = std::max({loudest, std::fabs(out.left[i]), std::fabs(out.right[i])});
                }
            }
    std::printf("loudest sample: %.2f (%+.1f dBFS)\n", loudest, 20.0 * std::log10(loudest));
    EXPECT_GT(loudest, 1.0f) << "these settings are far above full scale";
    EXPECT_LT(loudest, 64.0f);
}

}  // namespace
}  // namespace quelmar::test
