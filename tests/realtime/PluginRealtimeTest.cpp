// The whole plug-in on the audio thread, through its AEffect record: event lists with note-ons,
// note-offs and program changes, blocks, parameter changes and program selection from the
// audio thread, while another thread automates. Neither allocations nor locks. Built once the
// plug-in shell is there.
#include "tests/realtime/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/stress/PluginHostRig.h"

namespace quelmar {
namespace {

TEST(RealtimeDiscipline, PluginRendersNotesParametersAndProgramsWithoutAllocatingOrLocking) {
    if (!realtime::checkerActive()) GTEST_SKIP() << realtime::kInactiveReason;
    test::PluginHostRig rig;
    ASSERT_NE(rig.effect, nullptr);
    rig.dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    rig.dispatch(effSetBlockSize, 0, 512);
    rig.dispatch(effMainsChanged, 0, 1);
    std::atomic<bool> stop{false};
    std::thread automation([&] {
        for (int i = 0; !stop.load(std::memory_order_relaxed); ++i)
            rig.setParameter(i % 64, static_cast<float>(i % 101) / 100.0f);
    });

    realtime::Violations seen;
    {
        realtime::AudioThreadScope audio;
        for (int block = 0; block < 1000; ++block) {
            const auto note = static_cast<uint8_t>(36 + block % 48);
            rig.setEvent(0, 0x90, note, 100, block % 512);
            rig.setEvent(1, 0x80, note, 0, 511);
            rig.setEvent(2, 0xC0, static_cast<uint8_t>(block % 64), 0, 0);
            rig.block(block % 10 == 0 ? 3 : 2, 512);
            rig.setParameter(block % 64, 0.5f);
            if (block % 100 == 0) rig.dispatch(effSetProgram, 0, block % 64);
        }
        seen = audio.violations();
    }
    stop = true;
    automation.join();
    EXPECT_TRUE(seen.none()) << seen.describe();
}

}  // namespace
}  // namespace quelmar
