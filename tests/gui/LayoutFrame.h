#pragma once
// Test fixture: the editor's window built from the control layout with the toolkit's plain
// controls and the embedded pictures, as the editor builds it, for snapshots and checks of
// the pictures against the layout.

#include "gui/Frame.h"
#include "resources/ControlLayout.h"

#include <memory>

namespace quelmar::test {

// A frame of the window size with the background, and - when `rows` is not empty - the
// controls of those rows of the layout (1-based), each at its default value (0.5 without one).
std::unique_ptr<gui::Frame> makeLayoutFrame(std::initializer_list<int> rows, gui::ControlListener* listener);
// All 54 controls.
std::unique_ptr<gui::Frame> makeFullLayoutFrame(gui::ControlListener* listener);

// The toolkit control for one row of the layout.
std::unique_ptr<gui::Control> makeLayoutControl(const resources::ControlEntry& entry, gui::ControlListener* listener);

}  // namespace quelmar::test
