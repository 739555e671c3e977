#include "editor/EditorControls.h"

#include <utility>

namespace quelmar::editor {

ShapeSwitch::ShapeSwitch(gui::Rect rect, gui::ControlListener* listener, int tag,
                         std::shared_ptr<const gui::Bitmap> frames)
    : gui::HorizontalSwitch(rect, listener, tag, kPositions, std::move(frames)) {}

int ShapeSwitch::frameForValue(float value) const {
    // The engine's shape: trunc(3.1 x value) limited to the four shapes; NaN and negative
    // values show the first.
    const double scaled = static_cast<double>(value) * 3.1;
    if (!(scaled >= 1.0)) return 0;
    return scaled >= kPositions - 1 ? kPositions - 1 : static_cast<int>(scaled);
}

NameField::NameField(gui::Rect rect, gui::ControlListener* listener, int tag, std::string text)
    : gui::TextEdit(rect, listener, tag, std::move(text)) {}

StatusLine::StatusLine(gui::Rect rect, gui::ControlListener* listener, int tag)
    : gui::TextEdit(rect, listener, tag) {
    setMouseEnabled(false);
}

bool StatusLine::onMouseDown(const gui::MouseEvent&) { return false; }

}  // namespace quelmar::editor
