// The whole plug-in with the host's threads, through its AEffect record, each role on a thread
// of its own as hosts use them:
//   audio       event lists (notes, pedal, bend, mod wheel, all-notes-off, program changes)
//               and blocks back to back; every sample must be finite and below
//               kLoudestSample in magnitude;
//   automation  any parameter with any value, biased toward the ones that rebuild envelopes,
//               resize delays and switch tempo sync;
//   programs    selects, renames and names programs;
//   files       saves and loads banks and patches (full paths and bare names) in a folder of
//               its own, with an install folder of its own; what it saved must load again;
//   editor      opens the window in a host window (a private X server), idles it, steps and
//               renames programs from it, closes it; offscreen snapshots when there is no X
//               server;
//   host        texts, values, sample rates and suspend/resume, as hosts ask between blocks.
// Run short in the normal builds and longer under ThreadSanitizer (scripts/run-reliability.sh).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "editor/VocalSynthEditor.h"
#include "vst2/QuelmarExtensions.h"
#include "resources/ControlLayout.h"
#include "tests/support/PluginHostRig.h"
#include "tests/support/StressHarness.h"
#include "tests/support/XServer.h"

namespace quelmar::test {
namespace {

namespace fs = std::filesystem;

// A host window on a private X server for the editor to open in; without an X server the
// editor role draws offscreen snapshots instead.
class HostWindow {
public:
    HostWindow() {
        if (server_.display().empty()) return;
        display_ = XOpenDisplay(server_.display().c_str());
        if (display_ == nullptr) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, resources::kWindowWidth,
                                      resources::kWindowHeight, 0, 0, 0);
        XMapWindow(display_, window_);
        XSync(display_, False);
        // The editor opens its own connection to the same server.
        ::setenv("DISPLAY", server_.display().c_str(), 1);
    }
    ~HostWindow() {
        if (display_ != nullptr) {
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
        }
    }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    // The window handle as effEditOpen takes it; null without an X server.
    void* parent() const { return window_ != 0 ? reinterpret_cast<void*>(window_) : nullptr; }

private:
    XServer server_;
    Display* display_ = nullptr;
    Window window_ = 0;
};

// +36 dBFS: above the ceiling of the output's safety stage, which no sample may reach whatever
// the controls and MIDI do; far below the bursts that out-of-range values once caused.
constexpr float kLoudestSample = 64.0f;

void audioStep(test::PluginHostRig& rig, stress::StressContext& c) {
    const int count = static_cast<int>(c.below(6));
    for (int i = 0; i < count; ++i) {
        const auto key = static_cast<uint8_t>(c.below(128));
        const auto offset = static_cast<int32_t>(c.below(512));
        switch (c.below(10)) {
            case 0: case 1: case 2: rig.setEvent(i, 0x90, key, static_cast<uint8_t>(c.below(128)), offset); break;
            case 3: case 4: rig.setEvent(i, 0x80, key, 0, offset); break;
            case 5: rig.setEvent(i, 0xB0, 64, c.below(2) ? 127 : 0, offset); break;         // pedal
            case 6: rig.setEvent(i, 0xE0, key, static_cast<uint8_t>(c.below(128)), offset); break;  // bend
            case 7: rig.setEvent(i, 0xB0, 1, key, offset); break;                            // mod wheel
            case 8: rig.setEvent(i, 0xB0, 123, 0, offset); break;                            // all notes off
            default: rig.setEvent(i, 0xC0, key, 0, offset); break;                           // program change
        }
    }
    rig.block(count, 512);
    for (int i = 0; i < 512; ++i)
        if (!std::isfinite(rig.left[i]) || !std::isfinite(rig.right[i]))
            return c.fail("sample " + std::to_string(i) + " not finite");
        else if (!(std::fabs(rig.left[i]) < kLoudestSample && std::fabs(rig.right[i]) < kLoudestSample))
            return c.fail("sample " + std::to_string(i) + " at " + std::to_string(std::max(std::fabs(rig.left[i]), std::fabs(rig.right[i]))));
}

void automationStep(test::PluginHostRig& rig, stress::StressContext& c) {
    // Envelope times, formant envelope, delay times and mixes, tempo sync, formant type, volume.
    constexpr int kHeavy[] = {15, 16, 17, 18, 19, 20, 49, 50, 51, 52, 53, 54, 55, 56, 57, 59, 60, 61, 62, 63};
    const int index = c.below(2) ? kHeavy[c.below(std::size(kHeavy))] : static_cast<int>(c.below(64));
    rig.setParameter(index, c.below(4) ? c.anyValue() : static_cast<float>(c.below(2)));
}

void programStep(test::PluginHostRig& rig, stress::StressContext& c) {
    char name[64] = {};
    switch (c.below(5)) {
        case 0: case 1: rig.dispatch(effSetProgram, 0, c.below(64)); break;
        case 2:
            std::snprintf(name, sizeof name, "Stress %u with a long tail", c.below(1000000));
            rig.dispatch(effSetProgramName, 0, 0, name);
            return;
        case 3: rig.dispatch(effGetProgramName, 0, 0, name); break;
        default: rig.dispatch(effGetProgramNameIndexed, c.below(64), 0, name); break;
    }
    if (std::strlen(name) > 23) c.fail("a program name of more than 23 characters: " + std::string(name));
}

// Saves and loads through the plug-in's file operations. Files it saved must load again.
class FileRole {
public:
    FileRole(test::PluginHostRig& rig, fs::path folder) : rig_(rig), folder_(std::move(folder)) {}

    void step(stress::StressContext& c) {
        VocalSynth& synth = rig_.synth();
        const unsigned slot = c.below(3);
        char name[kFileNameBufferBytes] = {};
        switch (c.below(7)) {
            case 0: {  // a bank to a full path
                copy(name, (folder_ / ("bank" + std::to_string(slot) + ".qeb")).string());
                if (!synth.instrument().saveBank(name, kFileNameBufferBytes)) return c.fail(std::string("saveBank failed: ") + name);
                savedBanks_[slot] = true;
                break;
            }
            case 1: {  // a patch to a bare name: the folder last used, or the install folder
                copy(name, "patch" + std::to_string(slot) + ".qep");
                if (!synth.instrument().savePatch(name, kFileNameBufferBytes)) return c.fail(std::string("savePatch failed: ") + name);
                if (fs::path(name).parent_path() == folder_) savedPatches_[slot] = true;
                break;
            }
            case 2: case 3: {
                if (!savedBanks_[slot]) break;
                copy(name, (folder_ / ("bank" + std::to_string(slot) + ".qeb")).string());
                if (!synth.instrument().loadBank(name)) return c.fail(std::string("a saved bank did not load: ") + name);
                break;
            }
            case 4: {
                if (!savedPatches_[slot]) break;
                copy(name, (folder_ / ("patch" + std::to_string(slot) + ".qep")).string());
                if (!synth.instrument().loadPatch(name)) return c.fail(std::string("a saved patch did not load: ") + name);
                break;
            }
            case 5: {  // a bank loaded as a patch, by its bare name
                if (!savedBanks_[slot]) break;
                copy(name, "bank" + std::to_string(slot) + ".qeb");
                (void)synth.instrument().loadPatch(name);  // the remembered folder may be the install folder
                break;
            }
            default: {
                copy(name, (folder_ / "missing.qeb").string());
                if (synth.instrument().loadBank(name)) return c.fail("a missing bank loaded");
                break;
            }
        }
    }

private:
    static void copy(char* name, const std::string& text) {
        text.copy(name, kFileNameBufferBytes - 1);
        name[std::min(text.size(), kFileNameBufferBytes - 1)] = '\0';
    }

    test::PluginHostRig& rig_;
    fs::path folder_;
    std::array<bool, 3> savedBanks_{};
    std::array<bool, 3> savedPatches_{};
};

// Opens, idles and closes the editor on its thread (the host's GUI thread), and uses it as a
// person would: the program arrows and a rename.
class EditorRole {
public:
    EditorRole(test::PluginHostRig& rig, void* parent) : rig_(rig), parent_(parent) {}

    void step(stress::StressContext& c) {
        if (parent_ == nullptr) return snapshot(c);
        if (!open_) {
            if (rig_.dispatch(effEditOpen, 0, 0, parent_) != 1) return c.fail("the editor did not open");
            open_ = true;
            return;
        }
        switch (c.below(12)) {
            case 0: rig_.synth().setParameterAutomated(resources::kPreviousProgramTag, 1.0f); break;
            case 1: rig_.synth().setParameterAutomated(resources::kNextProgramTag, 1.0f); break;
            case 2: rig_.synth().setParameterAutomated(resources::kPatchNameTag, 0.0f); break;
            case 3: {
                ERect* rect = nullptr;
                if (rig_.dispatch(effEditGetRect, 0, 0, &rect) != 1 || rect == nullptr) return c.fail("no rectangle");
                rig_.dispatch(effSetEditKnobMode, 0, c.below(3));
                break;
            }
            case 4: snapshot(c); break;
            case 5:
                rig_.dispatch(effEditClose);
                open_ = false;
                break;
            default: rig_.dispatch(effEditIdle); break;
        }
    }

    // Closes the window at the end, on this thread.
    void finish() {
        if (open_) rig_.dispatch(effEditClose);
        open_ = false;
    }

private:
    void snapshot(stress::StressContext& c) {
        pixels_.resize(std::size_t(resources::kWindowWidth) * resources::kWindowHeight);
        QuelmarEditorSnapshot request{resources::kWindowWidth, resources::kWindowHeight, pixels_.data()};
        if (rig_.dispatch(effVendorSpecific, kQuelmarSnapshotRequest, sizeof request, &request) != 1)
            c.fail("no snapshot");
        rig_.dispatch(effEditIdle);
    }

    test::PluginHostRig& rig_;
    void* parent_;
    bool open_ = false;
    std::vector<uint32_t> pixels_;
};

void hostStep(test::PluginHostRig& rig, stress::StressContext& c) {
    char text[64] = {};
    switch (c.below(8)) {
        case 0: rig.dispatch(effGetParamDisplay, c.below(64), 0, text); break;
        case 1: rig.dispatch(effGetParamName, c.below(64), 0, text); break;
        case 2: rig.dispatch(effGetParamLabel, c.below(64), 0, text); break;
        case 3: (void)rig.effect->getParameter(rig.effect, c.below(64)); break;
        case 4: {
            constexpr float kRates[] = {44100.0f, 48000.0f, 96000.0f, 22050.0f};
            rig.dispatch(effSetSampleRate, 0, 0, nullptr, kRates[c.below(4)]);
            break;
        }
        case 5:  // off and on again, as hosts do around a change of rate or block size
            rig.dispatch(effMainsChanged, 0, 0);
            rig.dispatch(effMainsChanged, 0, 1);
            break;
        case 6: rig.dispatch(effGetVu); break;
        default: rig.dispatch(effGetProgram); break;
    }
}

TEST(PluginStress, HostThreadsTogether) {
    HostWindow host;  // before the rig and the threads: it sets DISPLAY
    test::PluginHostRig rig;
    ASSERT_NE(rig.effect, nullptr);
    const fs::path files = rig.installFolder() / "files";
    fs::create_directory(files);
    FileRole fileRole(rig, files);
    EditorRole editorRole(rig, host.parent());
    if (host.parent() == nullptr) std::printf("no X server: the editor role draws offscreen snapshots\n");

    stress::StressRun run;
    run.role("audio", [&](stress::StressContext& c) { audioStep(rig, c); }, 300)
        .role("automation", [&](stress::StressContext& c) { automationStep(rig, c); })
        .role("programs", [&](stress::StressContext& c) { programStep(rig, c); })
        .role("files", [&](stress::StressContext& c) { fileRole.step(c); }, 20)
        .role("editor", [&](stress::StressContext& c) {
            editorRole.step(c);
            if (c.stopping()) editorRole.finish();
        }, 10)
        .role("host", [&](stress::StressContext& c) { hostStep(rig, c); });
    const stress::StressReport report = run.run();
    editorRole.finish();
    std::printf("%s\n", report.summary().c_str());
    EXPECT_TRUE(report.ok()) << report.summary();

    // Whatever the threads did, a bank saved now loads back.
    char name[kFileNameBufferBytes] = {};
    const std::string last = (files / "last.qeb").string();
    last.copy(name, sizeof name - 1);
    ASSERT_TRUE(rig.synth().instrument().saveBank(name, kFileNameBufferBytes));
    EXPECT_TRUE(rig.synth().instrument().loadBank(name));
}

}  // namespace
}  // namespace quelmar::test
