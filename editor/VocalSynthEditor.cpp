#include "editor/VocalSynthEditor.h"

#include "editor/DisplayText.h"
#include "editor/EditorControls.h"
#include "gui/Controls.h"
#include "instrument/Program.h"
#include "resources/Pictures.h"

#include <bit>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

namespace quelmar {

namespace {

using namespace resources;

constexpr bool isParameter(int index) { return index >= 0 && index < kNumParameters; }

// Rows of the controls the editor addresses by kind rather than by parameter.
constexpr int kProgramNumberRow = [] {
    for (std::size_t i = 0; i < kControlLayout.size(); ++i)
        if (kControlLayout[i].shows == kProgramPosition) return int(i) + 1;
    return 0;
}();
static_assert(kProgramNumberRow > 0 && rowOfTag(kPatchNameTag) > 0 && rowOfTag(kFileNameTag) > 0 &&
              rowOfTag(kStatusLineTag) > 0);

constexpr std::size_t pictureSlot(int id) {
    for (std::size_t i = 0; i < kPictures.size(); ++i)
        if (kPictures[i].id == id) return i;
    return kPictures.size();
}

}  // namespace

VocalSynthEditor::VocalSynthEditor(EditorModel& model) : model_(model) {
    model_.setListener(this);
}

VocalSynthEditor::~VocalSynthEditor() {
    model_.setListener(nullptr);
    close();
}

// ---- Opening and closing ------------------------------------------------------------------

// Nothing may leave the editor toward the host: running out of memory fails the call instead.
bool VocalSynthEditor::open(void* parentWindow) {
    close();
    guiThread_.store(std::this_thread::get_id(), std::memory_order_release);
    try {
        buildWindow();
        window_ = gui::createPlatformWindow(*frame_);
        if (window_->open(reinterpret_cast<std::uintptr_t>(parentWindow))) return true;
    } catch (const std::exception&) {
    }
    close();
    return false;
}

bool VocalSynthEditor::openOffscreen() {
    close();
    guiThread_.store(std::this_thread::get_id(), std::memory_order_release);
    try {
        buildWindow();
        return true;
    } catch (const std::exception&) {
        close();
        return false;
    }
}

void VocalSynthEditor::close() {
    open_.store(false, std::memory_order_release);
    if (window_) {
        window_->close();
        window_.reset();
    }
    if (frame_) {
        frame_->removeAllControls();
        frame_.reset();
    }
    controls_.fill(nullptr);
    pending_.clear();
}

void VocalSynthEditor::loadResources() {
    // On first use rather than with the plug-in: hosts make many instances (to scan them, to
    // run a project) whose window never opens, and decoding the panel takes tens of ms.
    if (!background_) background_ = loadPicture(kBackgroundPicture);
    for (std::size_t i = 0; i < kPictures.size(); ++i) {
        if (!pictures_[i] && kPictures[i].id != kBackgroundPicture) pictures_[i] = loadPicture(kPictures[i].id);
    }
    if (!font11_) font11_ = loadFont(kFont11);
    if (!font10_) font10_ = loadFont(kFont10);
}

std::shared_ptr<const gui::Bitmap> VocalSynthEditor::picture(int id) const {
    if (id == kBackgroundPicture) return background_;
    const std::size_t slot = pictureSlot(id);
    return slot < pictures_.size() ? pictures_[slot] : nullptr;
}

void VocalSynthEditor::buildWindow() {
    // Open first, with nothing left over from before: a change another thread makes while the
    // controls are built is recorded and shown at the first idle.
    pending_.clear();
    open_.store(true, std::memory_order_release);
    loadResources();
    frame_ = std::make_unique<gui::Frame>(kWindowWidth, kWindowHeight);
    frame_->setBackground(background_);
    frame_->setKnobMode(knobMode_);
    shownSampleRate_ = model_.sampleRate();
    for (std::size_t i = 0; i < kControlLayout.size(); ++i) {
        std::unique_ptr<gui::Control> control = makeControl(kControlLayout[i]);
        controls_[i] = control.get();
        frame_->addControl(std::move(control));
    }
    // A silent instrument says why as soon as the window opens.
    const std::string problem = model_.openingProblem();
    if (!problem.empty()) textOfTag(kStatusLineTag)->setText(problem);
}

std::unique_ptr<gui::Control> VocalSynthEditor::makeControl(const Entry& entry) {
    const gui::Rect r = toRect(entry.rect);
    const int tag = entry.tag == kNoTag ? 0 : entry.tag;
    std::unique_ptr<gui::Control> control;
    switch (entry.kind) {
    case ControlKind::Knob:
        control = std::make_unique<gui::AnimKnob>(r, this, tag, picture(entry.picture));
        break;
    case ControlKind::Slider: {
        auto slider = std::make_unique<gui::HorizontalSlider>(r, this, tag, entry.handleMinX, entry.handleMaxX,
                                                              picture(entry.handlePicture), picture(entry.picture));
        slider->setFreeClick(entry.freeClick);
        control = std::move(slider);
        break;
    }
    case ControlKind::ShapeSwitch:
        control = std::make_unique<editor::ShapeSwitch>(r, this, tag, picture(entry.picture));
        break;
    case ControlKind::OnOffButton:
        control = std::make_unique<gui::OnOffButton>(r, this, tag, picture(entry.picture));
        break;
    case ControlKind::KickButton:
        control = std::make_unique<editor::ActionButton>(r, this, tag, picture(entry.picture));
        break;
    case ControlKind::ValueDisplay: {
        // No listener, tag 0, deaf to the mouse.
        auto display = std::make_unique<gui::ParamDisplay>(r);
        display->setMouseEnabled(false);
        styleText(*display, entry);
        const bool synced = entry.syncParameter != kNoParameter && model_.parameter(entry.syncParameter) != 0.0f;
        display->setStringConverter(converterOf(entry, synced));
        control = std::move(display);
        break;
    }
    case ControlKind::TextField: {
        auto field = std::make_unique<editor::NameField>(r, this, tag);
        styleText(*field, entry);
        control = std::move(field);
        break;
    }
    case ControlKind::StatusLine: {
        auto line = std::make_unique<editor::StatusLine>(r, this, tag);
        styleText(*line, entry);
        control = std::move(line);
        break;
    }
    }
    if (entry.hasDefault) control->setDefaultValue(entry.defaultValue);

    // The starting value: the parameter's (0 for the action tags), or the program position.
    if (entry.kind == ControlKind::ValueDisplay) {
        control->setValue(entry.shows == kProgramPosition ? programPosition() : model_.parameter(entry.shows));
    } else {
        control->setValue(model_.parameter(tag));
    }
    if (entry.tag == kPatchNameTag) {
        char name[kDisplayTextSize] = {};
        model_.programName(model_.currentProgram(), name);
        static_cast<gui::TextEdit&>(*control).setText(name);
    }
    return control;
}

void VocalSynthEditor::styleText(gui::ParamDisplay& display, const Entry& entry) {
    display.setFont(entry.font == kFont11 ? font11_ : font10_);
    display.setFontColor(toColor(fontColor(entry.style)));
    display.setBackColor(toColor(backColor(entry.style)));
    display.setFrameColor(toColor(frameColor(entry.style)));
    display.setAlign(toAlign(entry.align));
}

gui::StringConverter VocalSynthEditor::converterOf(const Entry& entry, bool synced) {
    switch (entry.text) {
    case DisplayText::DelayTime:
        if (synced) return [](float value, char* text) { delayDivisionText(value, text); };
        return [this](float value, char* text) { delayTimeSecondsText(value, model_.sampleRate(), text); };
    case DisplayText::Percent:
        return [](float value, char* text) { percentText(value, text); };
    case DisplayText::FormantType:
        return [](float value, char* text) { formantTypeText(value, text); };
    case DisplayText::ProgramNumber:
        return [](float value, char* text) { programNumberText(value, text); };
    case DisplayText::None:
        break;
    }
    return {};
}

gui::Control* VocalSynthEditor::controlOfRow(int row) const {
    if (row < 1 || row > int(controls_.size())) return nullptr;
    return controls_[std::size_t(row - 1)];
}

gui::TextEdit* VocalSynthEditor::textOfTag(int tag) const {
    return static_cast<gui::TextEdit*>(controlOfRow(rowOfTag(tag)));
}

// ---- Host ticks -----------------------------------------------------------------------------

void VocalSynthEditor::idle() {
    if (!isOpen() || !frame_) return;
    // Whichever thread idles the window is its GUI thread (hosts use the one that opened it).
    guiThread_.store(std::this_thread::get_id(), std::memory_order_release);
    try {
        tick();
    } catch (const std::exception&) {
        // Out of memory: this tick is lost, the next one tries again.
    }
}

void VocalSynthEditor::tick() {
    applyRecorded();
    // A new sample rate changes the seconds of the delay-time texts.
    if (const float rate = model_.sampleRate(); rate != shownSampleRate_) {
        shownSampleRate_ = rate;
        for (std::size_t i = 0; i < kControlLayout.size(); ++i)
            if (kControlLayout[i].text == DisplayText::DelayTime) controls_[i]->setDirty();
    }
    if (window_)
        window_->idle();  // input, then the redraw shown on screen
    else
        frame_->redraw();
}

bool VocalSynthEditor::setKnobMode(int32_t mode) {
    if (mode < 0 || mode > 2) return false;
    knobMode_ = static_cast<gui::KnobMode>(mode);
    if (frame_) frame_->setKnobMode(knobMode_);
    return true;
}

bool VocalSynthEditor::renderSnapshot(std::uint32_t* pixels, int width, int height) {
    if (!pixels || width != kWindowWidth || height != kWindowHeight) return false;
    const bool wasOpen = isOpen();
    if (!wasOpen && !openOffscreen()) return false;
    idle();
    const gui::PixelBuffer& drawn = frame_->pixels();
    std::memcpy(pixels, drawn.data(), sizeof(std::uint32_t) * std::size_t(width) * std::size_t(height));
    if (!wasOpen) close();
    return true;
}

// ---- The two directions of talk -------------------------------------------------------------

void VocalSynthEditor::beginEdit(gui::Control* control) {
    if (isParameter(control->tag())) model_.beginEdit(control->tag());
}

void VocalSynthEditor::endEdit(gui::Control* control) {
    if (isParameter(control->tag())) model_.endEdit(control->tag());
}

void VocalSynthEditor::valueChanged(gui::Control* control) {
    const int tag = control->tag();
    const float value = control->value();
    if (isParameter(tag)) {
        model_.editParameter(tag, value);
        return;
    }
    try {
        if ((tag == kPreviousProgramTag || tag == kNextProgramTag) && value == 1.0f) stepProgram(tag);
        else if (tag >= kLoadPatchTag && tag <= kSaveBankTag && value == 1.0f) fileAction(tag);
        else if (tag == kPatchNameTag) renameProgram();
    } catch (const std::exception&) {
        // Out of memory on the GUI thread: the action is lost, the window stays as it was.
    }
}

void VocalSynthEditor::parameterChanged(int index, float value) {
    (void)value;  // the controls show the instrument's value when they are brought up to date
    if (!isOpen()) return;
    if (!onGuiThread()) {
        pending_.markParameter(index);
        return;
    }
    if (!frame_) return;
    followSync(index, model_.parameter(index) != 0.0f);
    showParameter(index);
}

void VocalSynthEditor::programSelected(int program) {
    (void)program;
    if (!isOpen()) return;
    if (!onGuiThread()) {
        pending_.markProgramName();
        pending_.markProgramPosition();
        return;
    }
    if (!frame_) return;
    showProgramName();
    showProgramPosition();
}

void VocalSynthEditor::programsChanged() {
    if (!isOpen()) return;
    if (!onGuiThread()) {
        pending_.markProgramName();
        return;
    }
    if (frame_) showProgramName();
}

void VocalSynthEditor::applyRecorded() {
    // The controls show the current values, so only which parameters changed matters here.
    for (std::uint64_t changed = pending_.takeParameters(); changed != 0; changed &= changed - 1) {
        const int index = std::countr_zero(changed);
        followSync(index, model_.parameter(index) != 0.0f);
        showParameter(index);
    }
    if (pending_.takeProgramName()) showProgramName();
    if (pending_.takeProgramPosition()) showProgramPosition();
}

float VocalSynthEditor::programPosition() const {
    return static_cast<float>(model_.currentProgram()) / kNumPrograms;
}

void VocalSynthEditor::showProgramName() {
    char name[kDisplayTextSize] = {};
    model_.programName(model_.currentProgram(), name);
    textOfTag(kPatchNameTag)->setText(name);
}

void VocalSynthEditor::showProgramPosition() {
    controlOfRow(kProgramNumberRow)->setValue(programPosition());
}

void VocalSynthEditor::showParameter(int index) {
    const float value = model_.parameter(index);
    for (std::size_t i = 0; i < kControlLayout.size(); ++i) {
        const Entry& entry = kControlLayout[i];
        const bool shows = entry.kind == ControlKind::ValueDisplay ? entry.shows == index : entry.tag == index;
        if (shows) controls_[i]->setValue(value);
    }
}

// A delay-time display shows a division while its tempo sync is on, else seconds.
void VocalSynthEditor::followSync(int syncParameter, bool synced) {
    for (std::size_t i = 0; i < kControlLayout.size(); ++i) {
        const Entry& entry = kControlLayout[i];
        if (entry.syncParameter == syncParameter)
            static_cast<gui::ParamDisplay*>(controls_[i])->setStringConverter(converterOf(entry, synced));
    }
}

void VocalSynthEditor::stepProgram(int32_t tag) {
    const float position = programPosition();
    const float stepped =
        tag == kPreviousProgramTag ? previousProgramPosition(position) : nextProgramPosition(position);
    // The selection tells this window of the new name, number and values.
    model_.selectProgram(programIndexOfPosition(stepped));
}

void VocalSynthEditor::fileAction(int32_t tag) {
    // The field is the only place the name lives. The saves write the full path they used back
    // into the name, and the field then shows it: where the file went, and a name that finds
    // the same file next time whatever folder is remembered by then.
    gui::TextEdit& field = *textOfTag(kFileNameTag);
    std::vector<char> name(EditorModel::kFileNameBytes, '\0');
    field.text().copy(name.data(), name.size() - 1);
    bool done = false;
    const char* message = "";
    switch (tag) {
    case kLoadPatchTag:
        done = model_.loadPatch(name.data());
        message = done ? kLoadedPatch : kPatchNotLoaded;
        break;
    case kSavePatchTag:
        done = model_.savePatch(name.data(), name.size());
        message = done ? kSavedPatch : kPatchNotSaved;
        break;
    case kLoadBankTag:
        done = model_.loadBank(name.data());
        message = done ? kLoadedBank : kBankNotLoaded;
        break;
    case kSaveBankTag:
        done = model_.saveBank(name.data(), name.size());
        message = done ? kSavedBank : kBankNotSaved;
        break;
    default:
        return;
    }
    if (!frame_) return;  // closed from inside the action
    // A failure names the file it tried and why, where the instrument can say.
    std::string problem;
    if (!done) {
        const bool load = tag == kLoadPatchTag || tag == kLoadBankTag;
        const bool bank = tag == kLoadBankTag || tag == kSaveBankTag;
        problem = model_.fileActionProblem(load, bank, name.data());
    }
    name.back() = '\0';
    if (field.text() != name.data()) field.setText(name.data());
    textOfTag(kStatusLineTag)->setText(problem.empty() ? std::string(message) : problem);
}

void VocalSynthEditor::renameProgram() {
    std::string name = textOfTag(kPatchNameTag)->text();
    if (name.size() > std::size_t(kMaxProgramNameLength)) name.resize(std::size_t(kMaxProgramNameLength));
    // The instrument tells this window, which then shows what the program now holds.
    model_.renameCurrentProgram(name.c_str());
}

}  // namespace quelmar
