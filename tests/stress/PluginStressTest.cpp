// The whole plug-in with the host's threads, through its AEffect record: one thread renders
// blocks with MIDI, one automates any parameter (the editor's action tags included) with any
// value, one selects and renames programs, one asks for texts and idles the editor. Built once
// the plug-in shell is there. To come: bank and patch loads and saves, editor open and close.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "tests/stress/PluginHostRig.h"
#include "tests/stress/StressHarness.h"

namespace quelmar {
namespace {

TEST(PluginStress, HostThreadsTogether) {
    test::PluginHostRig rig;
    ASSERT_NE(rig.effect, nullptr);
    stress::StressRun run;
    run.role("audio", [&](stress::StressContext& c) {
            const int count = static_cast<int>(c.below(4));
            for (int i = 0; i < count; ++i) {
                constexpr uint8_t kStatus[] = {0x90, 0x80, 0xB0, 0xE0, 0xC0, 0x90};
                rig.setEvent(i, kStatus[c.below(6)], static_cast<uint8_t>(c.below(128)),
                             static_cast<uint8_t>(c.below(128)), static_cast<int32_t>(c.below(512)));
            }
            rig.block(count, 512);
            for (int i = 0; i < 512; ++i)
                if (!std::isfinite(rig.left[i]) || !std::isfinite(rig.right[i]))
                    return c.fail("sample " + std::to_string(i) + " not finite");
        }, 300)
       .role("automation", [&](stress::StressContext& c) {
            rig.setParameter(static_cast<int32_t>(c.below(64)), c.anyValue());
        })
       .role("programs", [&](stress::StressContext& c) {
            char name[64] = {};
            switch (c.below(4)) {
                case 0: rig.dispatch(effSetProgram, 0, c.below(64)); break;
                case 1:
                    std::snprintf(name, sizeof name, "Stress %u", c.below(1000000));
                    rig.dispatch(effSetProgramName, 0, 0, name);
                    break;
                case 2: rig.dispatch(effGetProgramName, 0, 0, name); break;
                default: rig.dispatch(effGetProgramNameIndexed, c.below(64), 0, name); break;
            }
        })
       .role("host queries and editor idle", [&](stress::StressContext& c) {
            char text[64] = {};
            rig.dispatch(effGetParamDisplay, c.below(64), 0, text);
            (void)rig.effect->getParameter(rig.effect, c.below(64));
            rig.dispatch(effEditIdle);
        });
    const stress::StressReport report = run.run();
    std::printf("%s\n", report.summary().c_str());
    EXPECT_TRUE(report.ok()) << report.summary();
}

}  // namespace
}  // namespace quelmar
