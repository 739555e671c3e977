// Headless snapshots of the window: drawn by the software renderer and written as PNG files
// into <build>/snapshots for people to look at. The checks here only guard that the snapshot
// is the window's own picture.

#include "tests/gui/LayoutFrame.h"

#include "gui/Png.h"
#include "gui/TextControls.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quelmar::test {
namespace {

std::string snapshotPath(const char* name) {
    std::filesystem::create_directories(QUELMAR_SNAPSHOT_DIR);
    return (std::filesystem::path(QUELMAR_SNAPSHOT_DIR) / name).string();
}

TEST(Snapshot, OneControlOfEachKindOverTheBackground) {
    // A knob, a slider, a value display, an on/off button, a shape switch, a kick button, a
    // text field and the status line, with values away from their ends.
    auto frame = makeLayoutFrame({20, 1, 9, 15, 17, 47, 54, 45}, nullptr);
    for (const auto& control : frame->controls()) control->setValue(0.7f);
    frame->controls()[3]->setValue(1.f);  // LED lit
    static_cast<gui::TextEdit&>(*frame->controls()[6]).setText("Quelmar 1");
    static_cast<gui::TextEdit&>(*frame->controls()[7]).setText("Loaded the bank.");
    frame->redraw();
    const std::string path = snapshotPath("gui-test-frame.png");
    ASSERT_TRUE(gui::writePng(frame->pixels(), path));
    const std::optional<gui::PixelBuffer> back = gui::readPng(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, frame->pixels());
}

TEST(Snapshot, TheWholeLayout) {
    auto frame = makeFullLayoutFrame(nullptr);
    for (const auto& control : frame->controls()) {
        if (auto* field = dynamic_cast<gui::TextEdit*>(control.get())) {
            if (field->tag() == resources::kPatchNameTag) field->setText("Quelmar 1");
            if (field->tag() == resources::kFileNameTag) field->setText("mybank.qeb");
            if (field->tag() == resources::kStatusLineTag) field->setText("Loaded the bank.");
        }
    }
    frame->redraw();
    ASSERT_TRUE(gui::writePng(frame->pixels(), snapshotPath("gui-layout.png")));
}

}  // namespace
}  // namespace quelmar::test
