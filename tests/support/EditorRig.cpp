/*
 * Joins a plug-in instance to a host callback that logs what it sends, and drives its editor with
 * synthetic mouse and key events. The callback finds the log through the record's resvd1, which
 * the rig sets once the instance is made and clears before it is destroyed. Clicks and typing go
 * to the frame, so the editor must be open first.
 */
#include "tests/support/EditorRig.h"

#include <cstdlib>

namespace quelmar::test {

intptr_t QUELMAR_VST_CALL rigHostCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                          float opt) {
    (void)value;
    (void)ptr;
    if (opcode == audioMasterVersion) return 2400;
    // Requests made while the plug-in is still being constructed end here unlogged, as resvd1 is
    // not set yet.
    if (!effect || !effect->resvd1) return 0;
    auto* log = reinterpret_cast<AutomationLog*>(effect->resvd1);
    if (opcode == audioMasterAutomate) log->add(index, opt);
    if (opcode == audioMasterBeginEdit) log->addGesture("begin", index);
    if (opcode == audioMasterEndEdit) log->addGesture("end", index);
    return 0;
}

ScratchInstallFolder::ScratchInstallFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quelmar-editor-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real name; on failure path_
    // stays empty and the destructor removes nothing.
    if (::mkdtemp(pattern.data())) path_ = pattern;
    // Copied, because the setenv below may invalidate the pointer from getenv.
    if (const char* value = std::getenv("QUELMAR_PATH")) previous_ = value;
    ::setenv("QUELMAR_PATH", path_.c_str(), 1);
}

ScratchInstallFolder::~ScratchInstallFolder() {
    if (previous_)
        ::setenv("QUELMAR_PATH", previous_->c_str(), 1);
    else
        ::unsetenv("QUELMAR_PATH");
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

EditorRigBase::EditorRigBase(std::unique_ptr<VocalSynthEdit> (*make)()) : synth_(make()) {
    effect()->resvd1 = reinterpret_cast<intptr_t>(&log_);
    editor_ = synth_->window();
}

EditorRigBase::~EditorRigBase() {
    // Runs before the members are destroyed, so requests from the plug-in's own destructor no
    // longer reach the log.
    if (synth_) effect()->resvd1 = 0;
}

gui::Point EditorRigBase::centreOf(int rowNumber) {
    const gui::Rect r = row(rowNumber).rect();
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void EditorRigBase::click(gui::Point where, unsigned modifiers) {
    frame().mouseDown(where, gui::MouseButton::Left, modifiers);
    frame().mouseUp(where, gui::MouseButton::Left, modifiers);
}

void EditorRigBase::type(const std::string& text) {
    for (char c : text) frame().keyDown({gui::Key::Character, c, gui::kNoModifiers});
    frame().keyDown({gui::Key::Enter, 0, gui::kNoModifiers});
}

void EditorRigBase::editField(int tag, const std::string& text, bool clearing) {
    click(centreOf(resources::rowOfTag(tag)));
    frame().keyDown({gui::Key::End, 0, gui::kNoModifiers});
    if (clearing) {
        // Taken before the loop, since the text may shrink with each Backspace.
        const std::size_t length = textField(tag).editText().size();
        for (std::size_t i = 0; i < length; ++i) frame().keyDown({gui::Key::Backspace, 0, gui::kNoModifiers});
    }
    type(text);
}

std::string EditorRigBase::programName() {
    char name[64] = {};
    synth_->getProgramNameIndexed(0, program(), name);
    return name;
}

}  // namespace quelmar::test
