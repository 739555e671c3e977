#pragma once
// Test fixture: one plug-in instance (VocalSynthEdit or a test subclass) made with a host
// callback that records the automation the editor sends, and its editor opened offscreen, so
// that tests deliver mouse and key events to the frame and read the controls. The instance
// has an empty install folder of its own (QUELMAR_PATH), so it starts with the numbered
// default programs and its file operations write nowhere else.

#include "editor/VocalSynthEditor.h"
#include "gui/Frame.h"
#include "gui/TextControls.h"
#include "vst2/VocalSynth.h"
#include "resources/ControlLayout.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quelmar::test {

// What the host hears through audioMasterAutomate, and the gestures around it
// (audioMasterBeginEdit as "begin N", audioMasterEndEdit as "end N"), from any thread.
class AutomationLog {
public:
    void add(int index, float value) {
        const std::lock_guard<std::mutex> lock(mutex_);
        calls_.emplace_back(index, value);
        events_.push_back("set " + std::to_string(index));
    }
    void addGesture(const char* what, int index) {
        const std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(what + (" " + std::to_string(index)));
    }
    std::vector<std::pair<int, float>> calls() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Every request in order: "begin N", "set N", "end N".
    std::vector<std::string> events() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    void clear() {
        const std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<int, float>> calls_;
    std::vector<std::string> events_;
};

// The host callback of every rig: answers the version request and logs automation and edit
// gestures into the AutomationLog that the record's resvd1 points to.
intptr_t QUELMAR_VST_CALL rigHostCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                          float opt);

// A fresh empty folder, removed with everything in it, made the install folder (QUELMAR_PATH)
// while it lives.
class ScratchInstallFolder {
public:
    ScratchInstallFolder();
    ~ScratchInstallFolder();
    ScratchInstallFolder(const ScratchInstallFolder&) = delete;
    ScratchInstallFolder& operator=(const ScratchInstallFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::optional<std::string> previous_;
};

class EditorRigBase {
public:
    explicit EditorRigBase(std::unique_ptr<VocalSynthEdit> (*make)());
    ~EditorRigBase();

    // The plug-in's install folder, empty at the start.
    const std::filesystem::path& installFolder() const { return install_.path(); }

    VocalSynthEdit& synth() { return *synth_; }
    VocalSynthEditor& editor() { return *editor_; }
    AEffect* effect() { return synth_->getAeffect(); }
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f) {
        return effect()->dispatcher(effect(), opcode, index, value, ptr, opt);
    }
    AutomationLog& automation() { return log_; }

    // Opens the editor offscreen on this thread (the GUI thread of the test).
    void open() { editor_->openOffscreen(); }
    gui::Frame& frame() { return *editor_->frame(); }

    // Controls by layout row (1-based) and by tag.
    gui::Control& row(int number) { return *editor_->controlOfRow(number); }
    gui::Control& tagged(int tag) { return row(resources::rowOfTag(tag)); }
    gui::TextEdit& textField(int tag) { return static_cast<gui::TextEdit&>(tagged(tag)); }
    std::string displayText(int rowNumber) { return static_cast<gui::ParamDisplay&>(row(rowNumber)).displayText(); }
    // The centre of a row's rectangle.
    gui::Point centreOf(int rowNumber);

    // A left click at a point: press and release.
    void click(gui::Point where, unsigned modifiers = gui::kNoModifiers);
    // Types the text into the focused field, then Enter.
    void type(const std::string& text);
    // Clicks into a text field, moves the caret to the end and deletes what is there when
    // clearing, then types the text and Enter.
    void editField(int tag, const std::string& text, bool clearing = true);

    std::string programName();  // the current program's stored name
    int program() { return static_cast<int>(dispatch(effGetProgram)); }

private:
    ScratchInstallFolder install_;  // before the plug-in, which reads it when it is made
    AutomationLog log_;
    std::unique_ptr<VocalSynthEdit> synth_;
    VocalSynthEditor* editor_ = nullptr;
};

// A rig of a VocalSynthEdit or of a subclass of it (with the same constructor).
template <class Synth = VocalSynthEdit>
class EditorRig : public EditorRigBase {
public:
    EditorRig() : EditorRigBase([]() -> std::unique_ptr<VocalSynthEdit> { return std::make_unique<Synth>(&rigHostCallback); }) {}
    Synth& plugin() { return static_cast<Synth&>(synth()); }
};

}  // namespace quelmar::test
