// The whole plug-in on the audio thread, through its AEffect record: event lists with note-ons,
// note-offs (velocity-0 note-ons too), sustain pedal, pitch bend, mod wheel, all-notes-off and
// MIDI program changes; blocks; every one of the 64 parameters changed from the audio thread
// with values from 0 to 1 (envelope rebuilds, delay length changes, tempo sync switched on and
// off) and a few hostile ones; effSetProgram from the audio thread. Meanwhile another thread
// automates and a GUI thread keeps the editor open and idles it, so every parameter change also
// reaches the editor's hand-off from the audio thread. Neither allocations nor locks.
#include "engine/ParameterValues.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "editor/VocalSynthEditor.h"
#include "tests/support/PluginHostRig.h"

namespace quelmar::test {
namespace {

// The events of one block, as a host would have queued them: a note-on and its note-off, and
// one of the other messages in turn. Returns the count.
int queueEvents(test::PluginHostRig& rig, int block) {
    const auto note = static_cast<uint8_t>(36 + block % 48);
    rig.setEvent(0, 0x90, note, static_cast<uint8_t>(1 + block % 127), block % 512);
    if (block % 3 == 0)
        rig.setEvent(1, 0x90, note, 0, 511);  // velocity 0: a note-off
    else
        rig.setEvent(1, 0x80, note, 64, 511);
    switch (block % 8) {
        case 0: rig.setEvent(2, 0xC0, static_cast<uint8_t>(block % 128), 0, 0); break;   // program change
        case 1: rig.setEvent(2, 0xB0, 64, 127, 100); break;                              // pedal down
        case 2: rig.setEvent(2, 0xB0, 64, 0, 200); break;                                // pedal up
        case 3: rig.setEvent(2, 0xE0, static_cast<uint8_t>(block % 128), static_cast<uint8_t>(block % 128), 0); break;
        case 4: rig.setEvent(2, 0xB0, 1, static_cast<uint8_t>(block % 128), 0); break;   // mod wheel
        case 5: rig.setEvent(2, 0xB0, 123, 0, 300); break;                               // all notes off
        default: return 2;
    }
    return 3;
}

// The value parameter index gets in the given block: every index runs through 0, 0.25, 0.5,
// 0.75 and 1 in turn (so both sync switches go on and off, envelopes and delays take every
// length), now and then a hostile one.
float valueFor(int block) {
    const int sweep = block / 64;
    if (sweep % 7 == 6) {
        constexpr float kHostile[] = {std::numeric_limits<float>::quiet_NaN(), -1.0f, 1e30f,
                                      std::numeric_limits<float>::infinity()};
        return kHostile[block % 4];
    }
    return static_cast<float>(sweep % 5) / 4.0f;
}

TEST(RealtimeDiscipline, PluginRendersNotesParametersAndProgramsWithoutAllocatingOrLocking) {
    if (!realtime::checkerActive()) GTEST_SKIP() << realtime::kInactiveReason;
    test::PluginHostRig rig;
    ASSERT_NE(rig.effect, nullptr);
    rig.dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    rig.dispatch(effSetBlockSize, 0, 512);
    rig.dispatch(effMainsChanged, 0, 1);
    // Sync on once before the check, so the host's time answer is set up outside it.
    rig.setParameter(kLeftDelaySync, 1.0f);
    rig.block(0, 512);

    std::atomic<bool> stop{false};
    std::atomic<bool> editorOpen{false};
    std::atomic<bool> editorMissing{false};
    std::thread gui([&] {
        auto* synth = dynamic_cast<VocalSynthEdit*>(&rig.synth());
        VocalSynthEditor* editor = synth ? synth->window() : nullptr;
        if (editor == nullptr || !editor->openOffscreen()) {
            editorMissing = true;
            editorOpen = true;  // nothing to wait for
            return;
        }
        editorOpen = true;
        while (!stop.load(std::memory_order_relaxed)) {
            editor->idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        editor->close();
    });
    std::thread automation([&] {
        for (int i = 0; !stop.load(std::memory_order_relaxed); ++i)
            rig.setParameter(i % 64, static_cast<float>(i % 101) / 100.0f);
    });
    while (!editorOpen.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    bool finite = true;
    realtime::Violations seen;
    {
        realtime::AudioThreadScope audio;
        for (int block = 0; block < 2000; ++block) {
            rig.block(queueEvents(rig, block), 512);
            rig.setParameter(block % 64, valueFor(block));
            if (block % 50 == 0) rig.dispatch(effSetProgram, 0, block % 64);
            for (int i = 0; i < 512; ++i) finite = finite && std::isfinite(rig.left[i]) && std::isfinite(rig.right[i]);
        }
        seen = audio.violations();
    }
    stop = true;
    automation.join();
    gui.join();
    EXPECT_FALSE(editorMissing) << "the editor did not open";
    EXPECT_TRUE(seen.none()) << seen.describe();
    EXPECT_TRUE(finite);
}

}  // namespace
}  // namespace quelmar::test
