/*
 * Host side of the editor tests: the callback records the plug-in's automation in a log reached
 * through the effect's resvd1, while the helpers turn clicks and typing into frame events.
 */
#include "tests/editor/EditorRig.h"

namespace quelmar::testing {

intptr_t QUELMAR_VST_CALL rigHostCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                          float opt) {
    (void)value;
    (void)ptr;
    if (opcode == audioMasterVersion) return 2400;
    // With resvd1 at zero, automation is dropped and the call returns 0.
    if (opcode == audioMasterAutomate && effect && effect->resvd1)
        reinterpret_cast<AutomationLog*>(effect->resvd1)->add(index, opt);
    return 0;
}

EditorRigBase::EditorRigBase(std::unique_ptr<VocalSynthEdit> synth) : synth_(std::move(synth)) {
    effect()->resvd1 = reinterpret_cast<intptr_t>(&log_);
    // Null if the synth's editor is of another type.
    editor_ = dynamic_cast<VocalSynthEditor*>(synth_->getEditor());
}

EditorRigBase::~EditorRigBase() {
    // Members outlive this body, so automation sent during the synth's destruction must no longer
    // find the log.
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
    // Enter follows even an empty text.
    frame().keyDown({gui::Key::Enter, 0, gui::kNoModifiers});
}

std::string EditorRigBase::programName() {
    char name[64] = {};
    synth_->getProgramNameIndexed(0, program(), name);
    return name;
}

}  // namespace quelmar::testing
