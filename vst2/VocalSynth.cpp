/*
 * Puts the instrument behind the VST operations: VocalSynth turns host calls for parameters,
 * programs, state, MIDI and audio into calls on instrument_ and copies text replies into the
 * host's buffers. In the other direction hostTempo, beginEdit, automate and endEdit become
 * requests to the host. VocalSynthEdit adds the editor by way of the EditorWindow adapter and
 * answers the vendor-specific requests. The suspended_ flag gates rendering, and the window has to
 * be destroyed before the instrument it listens to.
 */
#include "vst2/VocalSynth.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <new>

#include "editor/VocalSynthEditor.h"
#include "parameters/ParameterTable.h"
#include "patches/InstallPath.h"
#include "vst2/QuelmarExtensions.h"

namespace quelmar {

namespace {

// Copies the terminating zero as well. The size of the destination is not known here, so the
// source has to be short enough for the host's buffer.
void copyText(char* destination, const char* source) {
    std::memcpy(destination, source, std::strlen(source) + 1);
}

// The editor as the host's editor calls reach it.
class EditorWindow : public AEffEditor {
public:
    EditorWindow(AudioEffect& effect, EditorModel& model) : AEffEditor(&effect), window_(model) {}

    bool getRect(ERect** rect) override {
        if (!rect) return false;
        *rect = &rect_;
        return true;
    }
    bool open(void* parentWindow) override { return window_.open(parentWindow); }
    void close() override { window_.close(); }
    void idle() override { window_.idle(); }
    bool setKnobMode(int32_t mode) override { return window_.setKnobMode(mode); }
    // Keys reach the window directly (its own connection); the host's keys are not used.
    bool onKeyDown(const VstKeyCode&) override { return false; }
    bool onKeyUp(const VstKeyCode&) override { return false; }

    VocalSynthEditor& window() { return window_; }

private:
    VocalSynthEditor window_;
    // The order is top, left, bottom, right, so the height comes before the width.
    ERect rect_{0, 0, static_cast<int16_t>(VocalSynthEditor::kHeight), static_cast<int16_t>(VocalSynthEditor::kWidth)};
};

}  // namespace

VocalSynth::VocalSynth(audioMasterCallback audioMaster)
    : AudioEffectX(audioMaster, kNumPrograms, kNumParameters), instrument_(readInstallPath()) {
    setNumInputs(0);
    setNumOutputs(2);
    hasVu();
    isSynth();
    canProcessReplacing();  // processReplacing exists and overwrites; hosts refuse a plug-in without it
    programsAreChunks();    // the host keeps the whole bank, names and selection with its project
    setUniqueID(kQuelmarUniqueId);

    updateSampleRate();
    // Uses the rate in force, which is 44100 unless the host set another one during the request
    // above.
    instrument_.setSampleRate(getSampleRate());
    instrument_.setTempoSource(this);
    instrument_.setHostEdits(this);
}

VocalSynth::~VocalSynth() = default;

// --- Parameters

void VocalSynth::setParameter(int32_t index, float value) {
    instrument_.setParameter(index, value);
}

float VocalSynth::getParameter(int32_t index) {
    return instrument_.parameter(index);
}

void VocalSynth::getParameterName(int32_t index, char* text) {
    if (const ParameterInfo* info = findParameter(index)) copyText(text, info->name);
}

void VocalSynth::getParameterLabel(int32_t index, char* text) {
    if (const ParameterInfo* info = findParameter(index)) copyText(text, info->label);
}

void VocalSynth::getParameterDisplay(int32_t index, char* text) {
    if (findParameter(index)) float2string(instrument_.parameter(index), text);
}

// --- Programs

void VocalSynth::setProgram(int32_t program) {
    // The instrument holds the selection and the base's curProgram is left alone, so getProgram
    // has to be overridden too.
    instrument_.selectProgram(program);
}

int32_t VocalSynth::getProgram() {
    return instrument_.currentProgram();
}

void VocalSynth::setProgramName(const char* name) {
    instrument_.renameCurrentProgram(name);
}

void VocalSynth::getProgramName(char* name) {
    // Read once, so that the name and the number below belong to the same program.
    const int program = instrument_.currentProgram();
    char stored[kProgramNameSize];
    instrument_.programName(program, stored);
    // The number goes into the local copy; the name in the instrument stays "Init". Program index
    // 4 is shown as "Init 5".
    if (std::strcmp(stored, "Init") == 0) std::snprintf(stored, sizeof stored, "Init %d", program + 1);
    copyText(name, stored);
}

bool VocalSynth::getProgramNameIndexed(int32_t category, int32_t index, char* text) {
    (void)category;
    if (!ProgramBank::inRange(index)) return false;
    instrument_.programName(index, text);
    return true;
}

// --- State

int32_t VocalSynth::getChunk(void** data, bool isPreset) {
    try {
        // The flag is inverted: a preset request passes false. The bytes live in a member because
        // the host reads them after the return; the next successful call replaces them.
        chunk_ = instrument_.getState(!isPreset);
    } catch (...) {
        return 0;  // out of memory: no chunk rather than an exception into the host
    }
    *data = chunk_.data();
    return static_cast<int32_t>(chunk_.size());
}

int32_t VocalSynth::setChunk(void* data, int32_t byteSize, bool isPreset) {
    if (data == nullptr || byteSize <= 0) return 0;
    const std::string_view text(static_cast<const char*>(data), static_cast<std::size_t>(byteSize));
    return instrument_.setState(text, !isPreset) ? 1 : 0;
}

// --- Audio

void VocalSynth::process(float** inputs, float** outputs, int32_t sampleFrames) {
    processReplacing(inputs, outputs, sampleFrames);
}

void VocalSynth::processReplacing(float** inputs, float** outputs, int32_t sampleFrames) {
    (void)inputs;
    // Tested at the start of each block, so a block already being rendered when suspend is called
    // still finishes.
    if (suspended_.load() || outputs == nullptr) return;
    instrument_.render(outputs[0], outputs[1], sampleFrames);
}

int32_t VocalSynth::processEvents(VstEvents* events) {
    if (events == nullptr) return 1;
    // Converted in batches on the stack, in the host's order.
    constexpr int32_t kBatch = 64;
    MidiEvent batch[kBatch];
    int32_t count = 0;
    for (int32_t i = 0; i < events->numEvents; ++i) {
        const VstEvent* event = eventAt(*events, i);
        // The type has to be tested before the cast below, which is valid for MIDI events alone.
        if (event == nullptr || event->type != kVstMidiType) continue;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        // midiData holds plain char, which may be signed: the status byte 0x90 could read as -112
        // without the cast, and is 144 with it.
        batch[count++] = {midi->deltaFrames, static_cast<uint8_t>(midi->midiData[0]),
                          static_cast<uint8_t>(midi->midiData[1]), static_cast<uint8_t>(midi->midiData[2])};
        // A full batch is handed over and refilled: 150 MIDI events go out as 64, 64 and 22.
        if (count == kBatch) {
            instrument_.processMidi(batch, count);
            count = 0;
        }
    }
    return instrument_.processMidi(batch, count);
}

float VocalSynth::getVu() {
    return vuLevel_.exchange(0.0f);
}

void VocalSynth::setSampleRate(float rate) {
    AudioEffectX::setSampleRate(rate);
    // Passes on the stored rate, not the argument: after 48000, a request for 0 gives the
    // instrument 48000 again.
    instrument_.setSampleRate(getSampleRate());
}

void VocalSynth::suspend() {
    suspended_.store(true);
}

void VocalSynth::resume() {
    wantEvents(1);
    suspended_.store(false);
}

std::optional<double> VocalSynth::hostTempo() {
    const VstTimeInfo* info = getTimeInfo(kVstTempoValid | kVstPpqPosValid | kVstTimeSigValid);
    if (info == nullptr) return std::nullopt;
    return info->tempo;
}

void VocalSynth::beginEdit(int index) {
    // The class name is needed: an unqualified call would find this same method and recurse
    // without end.
    AudioEffectX::beginEdit(index);
}

void VocalSynth::automate(int index, float value) {
    // Tells the host and nothing more; unlike setParameterAutomated it does not set the parameter.
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

void VocalSynth::endEdit(int index) {
    AudioEffectX::endEdit(index);
}

// --- Identity and capabilities

bool VocalSynth::getOutputProperties(int32_t index, VstPinProperties* properties) {
    if (index != 0 && index != 1) return false;
    copyText(properties->label, index == 0 ? "Quelmar L" : "Quelmar R");
    copyText(properties->shortLabel, index == 0 ? "QLM L" : "QLM R");
    properties->flags = kVstPinIsActive | kVstPinIsStereo;
    return true;
}

bool VocalSynth::getEffectName(char* name) {
    copyText(name, "Quelmar");
    return true;
}

bool VocalSynth::getVendorString(char* text) {
    copyText(text, "Tollen");
    return true;
}

bool VocalSynth::getProductString(char* text) {
    copyText(text, "Tollen Quelmar 1.0");
    return true;
}

int32_t VocalSynth::getVendorVersion() {
    return 10;
}

int32_t VocalSynth::canDo(const char* text) {
    // Any other string gets -1, a firm no, instead of the default 0 for "don't know".
    return std::strcmp(text, "receiveVstEvents") == 0 || std::strcmp(text, "receiveVstMidiEvent") == 0 ? 1 : -1;
}

// --- VocalSynthEdit

VocalSynthEdit::VocalSynthEdit(audioMasterCallback audioMaster) : VocalSynth(audioMaster) {
    try {
        // The instrument is ready here because the base is already constructed. If the allocation
        // fails, the editor stays null and pluginMain discards the object after checking
        // outOfMemory().
        setEditor(new EditorWindow(*this, instrument()));
    } catch (const std::bad_alloc&) {
        outOfMemory_ = true;
    }
}

// The window goes first: it is the instrument's listener, and the instrument goes before the base.
VocalSynthEdit::~VocalSynthEdit() { setEditor(nullptr); }

void VocalSynthEdit::useEditorModel(EditorModel& model) {
    setEditor(nullptr);  // the old window stops listening first
    try {
        // If this fails, the plug-in is left without an editor and with the editor flag cleared.
        // The model is not owned and has to outlive the window.
        setEditor(new EditorWindow(*this, model));
    } catch (const std::bad_alloc&) {
        outOfMemory_ = true;
    }
}

VocalSynthEditor* VocalSynthEdit::window() const {
    auto* adapter = dynamic_cast<EditorWindow*>(getEditor());
    return adapter ? &adapter->window() : nullptr;
}

intptr_t VocalSynthEdit::vendorSpecific(int32_t index, intptr_t value, void* ptr, float opt) {
    (void)opt;
    if (index == kQuelmarStatusRequest) {
        if (value < 2 || !ptr) return 0;
        std::string line;
        try {
            // If this throws, line stays empty: the host gets an empty string but still the status
            // answer.
            line = defaultBankMessage(instrument().defaultBankStatus());
        } catch (...) {  // out of memory: nothing may cross into the host
        }
        // One byte is kept for the terminator: with a 16-byte buffer, a line of 40 characters is
        // cut to 15.
        const std::size_t length = std::min(line.size(), static_cast<std::size_t>(value) - 1);
        std::memcpy(ptr, line.data(), length);
        static_cast<char*>(ptr)[length] = '\0';
        return instrument().defaultBankStatus().loaded ? kQuelmarDefaultBankLoaded : kQuelmarDefaultBankMissing;
    }
    // The size in value must match the struct exactly, so a request of another size is refused
    // before its fields are read.
    if (index != kQuelmarSnapshotRequest || value != static_cast<intptr_t>(sizeof(QuelmarEditorSnapshot)) || !ptr)
        return 0;
    VocalSynthEditor* editorWindow = window();
    if (!editorWindow) return 0;
    auto* request = static_cast<QuelmarEditorSnapshot*>(ptr);
    return editorWindow->renderSnapshot(request->pixels, request->width, request->height) ? 1 : 0;
}

}  // namespace quelmar
