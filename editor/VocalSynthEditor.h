#pragma once
// The Quelmar window: a 672 x 410 panel with 54 controls laid out by resources/ControlLayout.h.
// One editor object lives as long as the plug-in; its window (frame and controls) exists only
// between open and close.
//
// The two directions of talk with the instrument (instrument/EditorModel.h):
// - a parameter control the user moves reports to valueChanged, which sets the value through
//   the model's editParameter, inside the model's beginEdit and endEdit around the gesture; the
//   buttons and the patch-name field act on the model directly (program stepping, file actions,
//   renaming);
// - the model tells this window of every parameter set, program selected and program renamed
//   or loaded (InstrumentListener), and the window brings its controls up to date.
//
// Threads: open, close, idle, the knob mode and all mouse and key handling run on the host's
// GUI thread (the thread that opened the window). The notifications may come from any thread,
// the audio thread included: on the GUI thread they act at once; on any other thread they only
// record what changed, lock-free and without allocating, and the next idle shows it. So only
// the GUI thread ever touches the controls, and file actions always run there.

#include "editor/PendingUpdates.h"
#include "gui/Bitmap.h"
#include "gui/Control.h"
#include "gui/Font.h"
#include "gui/Frame.h"
#include "gui/PlatformWindow.h"
#include "gui/TextControls.h"
#include "instrument/EditorModel.h"
#include "resources/ControlLayout.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace quelmar {

class VocalSynthEditor : public InstrumentListener, public gui::ControlListener {
public:
    // The status line texts of the four file actions.
    static constexpr const char* kLoadedPatch = "Loaded the patch.";
    static constexpr const char* kPatchNotLoaded = "The patch could not be loaded.";
    static constexpr const char* kSavedPatch = "Saved the patch.";
    static constexpr const char* kPatchNotSaved = "The patch could not be saved.";
    static constexpr const char* kLoadedBank = "Loaded the bank.";
    static constexpr const char* kBankNotLoaded = "The bank could not be loaded.";
    static constexpr const char* kSavedBank = "Saved the bank.";
    static constexpr const char* kBankNotSaved = "The bank could not be saved.";

    // The window's size in pixels.
    static constexpr int kWidth = resources::kWindowWidth;
    static constexpr int kHeight = resources::kWindowHeight;

    // The window stays closed; pictures and fonts are loaded by the first open and kept. Becomes
    // the model's listener until destroyed; the model must outlive the editor.
    explicit VocalSynthEditor(EditorModel& model);
    ~VocalSynthEditor() override;

    // Builds the window and its controls inside the parent (an X11 Window id on Linux, an HWND
    // on Windows), showing the current values, the current program's name and number, an empty
    // status line and an empty file name. False, and closed, when the native window cannot be
    // made. An open window is closed first. The calling thread becomes the GUI thread.
    bool open(void* parentWindow);
    // Destroys the window and its controls (with the status text and the file name).
    void close();
    // Applies what other threads recorded, handles the window's input and redraws what changed.
    void idle();
    // 0 circular, 1 circular-relative, 2 linear: how knobs follow a drag, for every window
    // from now on. False for another mode.
    bool setKnobMode(int32_t mode);

    // --- InstrumentListener: brings the controls of the parameter, the program name or the
    // program number up to date. Nothing while the window is closed. Any thread; never blocks
    // or allocates off the GUI thread.
    void parameterChanged(int index, float value) override;
    void programSelected(int program) override;
    void programsChanged() override;

    // --- gui::ControlListener, on the GUI thread.
    // A parameter control: the model's editParameter(tag, value). The arrows step the program
    // and the four file buttons load or save a patch or bank with the file name typed (each on
    // press only; the status line tells the outcome, and after a save the file-name field
    // shows the full path written); the patch-name field renames the program to its first 23
    // characters. The control redraws at the next redraw of the window.
    void valueChanged(gui::Control* control) override;
    // A gesture on a parameter control starts or ends: the model's beginEdit / endEdit.
    void beginEdit(gui::Control* control) override;
    void endEdit(gui::Control* control) override;

    // --- Offscreen use (quelmar-host snapshot, tests). GUI thread.
    // Builds the window without a native window: idle then applies updates and redraws into
    // the frame's pixels. Closed by close() like a real window.
    bool openOffscreen();
    // Draws the window as it looks now into width x height pixels (0xAARRGGBB); width and
    // height must be the window's. A closed editor is opened offscreen for the picture and
    // closed again. False, writing nothing, when the sizes do not fit.
    bool renderSnapshot(std::uint32_t* pixels, int width, int height);

    // --- State, for the plug-in and tests. GUI thread unless said otherwise.
    // Whether the window is open; any thread.
    bool isOpen() const { return open_.load(std::memory_order_acquire); }
    // The frame while the window is open, else nullptr.
    gui::Frame* frame() const { return frame_.get(); }
    // The control of a layout row (1-based, creation order) while open, else nullptr.
    gui::Control* controlOfRow(int row) const;
    // The native window's handle (X11 Window id, HWND) while open in a host window, else 0.
    std::uintptr_t windowHandle() const { return window_ ? window_->handle() : 0; }

private:
    using Entry = resources::ControlEntry;

    bool onGuiThread() const { return std::this_thread::get_id() == guiThread_.load(std::memory_order_acquire); }
    void loadResources();
    void buildWindow();
    void tick();
    std::unique_ptr<gui::Control> makeControl(const Entry& entry);
    void styleText(gui::ParamDisplay& display, const Entry& entry);
    gui::StringConverter converterOf(const Entry& entry, bool synced);
    std::shared_ptr<const gui::Bitmap> picture(int id) const;

    // Shows what other threads recorded.
    void applyRecorded();
    // The current program's index / 64, as the program-number display takes it.
    float programPosition() const;
    void showProgramName();
    void showProgramPosition();
    void showParameter(int index);
    void followSync(int syncParameter, bool synced);
    void stepProgram(int32_t tag);
    void fileAction(int32_t tag);
    void renameProgram();

    gui::TextEdit* textOfTag(int tag) const;

    EditorModel& model_;
    std::shared_ptr<const gui::Bitmap> background_;
    // The background, the control pictures (index as in resources::kPictures) and the two
    // fonts, loaded by the first open and kept for the next.
    std::array<std::shared_ptr<const gui::Bitmap>, resources::kPictures.size()> pictures_;
    std::shared_ptr<const gui::Font> font11_;
    std::shared_ptr<const gui::Font> font10_;
    gui::KnobMode knobMode_ = gui::KnobMode::Circular;

    std::unique_ptr<gui::Frame> frame_;
    std::unique_ptr<gui::PlatformWindow> window_;
    std::array<gui::Control*, resources::kControlLayout.size()> controls_{};
    float shownSampleRate_ = 0.0f;  // the rate the delay-time texts were drawn for

    std::atomic<bool> open_{false};
    std::atomic<std::thread::id> guiThread_{};
    PendingUpdates pending_;
    static_assert(std::atomic<std::thread::id>::is_always_lock_free);
};

}  // namespace quelmar
