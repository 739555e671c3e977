#pragma once
// The Quelmar window: a 672 x 410 panel with 54 controls laid out by resources/ControlLayout.h.
// One editor object lives as long as the plug-in; its window (frame and controls) exists only
// between open and close.
//
// The two directions of talk with the plug-in:
// - a control the user moves reports to valueChanged, which calls the plug-in's
//   setParameterAutomated with the control's tag and value (tags 64-73 are the editor's own
//   actions and come back through the plug-in's setParameter);
// - every setParameter on the plug-in reaches setParameter here, which brings the controls up
//   to date and performs the action tags.
//
// Threads: open, close, idle, the knob mode and all mouse and key handling run on the host's
// GUI thread (the thread that opened the window). setParameter may come from any thread, the
// audio thread included: on the GUI thread it acts at once; on any other thread it only
// records what changed, lock-free and without allocating, and the next idle applies it in
// order. So only the GUI thread ever touches the controls, and file actions always run there.

#include "editor/PendingUpdates.h"
#include "gui/Bitmap.h"
#include "gui/Control.h"
#include "gui/Font.h"
#include "gui/Frame.h"
#include "gui/PlatformWindow.h"
#include "gui/TextControls.h"
#include "plugin/AudioEffectX.h"
#include "resources/ControlLayout.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace quelmar {

class VocalSynth;

class VocalSynthEditor : public AEffEditor, public gui::ControlListener {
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

    // The window stays closed; pictures and fonts are loaded by the first open and kept. The
    // plug-in takes ownership (AudioEffect::setEditor) and the editor must not outlive it.
    explicit VocalSynthEditor(VocalSynth& synth);
    ~VocalSynthEditor() override;

    // --- AEffEditor.
    // The window rectangle, top 0, left 0, bottom 410, right 672; also before open. Any thread.
    bool getRect(ERect** rect) override;
    // Builds the window and its controls inside the parent (an X11 Window id on Linux, an HWND
    // on Windows), showing the current values, the current program's name and number, an empty
    // status line and an empty file name. False, and closed, when the native window cannot be
    // made. An open window is closed first. The calling thread becomes the GUI thread.
    bool open(void* parentWindow) override;
    // Destroys the window and its controls (with the status text and the file name).
    void close() override;
    // Applies what other threads recorded, handles the window's input and redraws what changed.
    void idle() override;
    // 0 circular, 1 circular-relative, 2 linear: how knobs follow a drag, for every window
    // from now on. False for another mode.
    bool setKnobMode(int32_t mode) override;
    // Keys reach the window directly (its own X connection); the host's keys are not used.
    bool onKeyDown(const VstKeyCode& key) override;
    bool onKeyUp(const VstKeyCode& key) override;
    // After the plug-in has stored the value: updates the program name (unless index is 72),
    // the program number and the controls of index (set to the plug-in's getParameter), and
    // acts on the action tags: 65/66 step the program and 67-70 load or save a patch or bank
    // with the file name typed (each only for a value of exactly 1; the status line tells the
    // outcome, and after a save the file-name field shows the full path the plug-in wrote
    // back), 72 renames the program
    // to the first 23 characters of the patch-name field. Nothing while the window is closed.
    // Any thread; never blocks or allocates off the GUI thread.
    void setParameter(int32_t index, float value) override;
    // Nothing to do: idle redraws every control whose value changed. Any thread.
    void postUpdate() override {}

    // --- gui::ControlListener: a control the user changed, on the GUI thread.
    // Calls the plug-in's setParameterAutomated(tag, value); the control redraws at the next
    // redraw of the window. No begin-edit or end-edit is sent.
    void valueChanged(gui::Control* control) override;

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

    // The steps of setParameter on the GUI thread, and the recording for it elsewhere.
    void apply(int32_t index, float value);
    void record(int32_t index, float value);
    void applyRecorded();
    void showProgramName();
    void showProgramPosition();
    void showParameter(int index);
    void followSync(int syncParameter, bool synced);
    void stepProgram(int32_t tag);
    void fileAction(int32_t tag);
    void renameProgram();

    gui::TextEdit* textOfTag(int tag) const;

    VocalSynth& synth_;
    ERect rect_{0, 0, resources::kWindowHeight, resources::kWindowWidth};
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
