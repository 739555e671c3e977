/*
 * Connects the host's calls to a bank of 64 programs, the current parameter values and the sound
 * engine. A parameter change is written to the current program, then to values_, then to the
 * engine; selecting a program replays its values along that same path, and a successful file load
 * ends with a selection so that the new values are heard. Loads fill a separate BankImage and
 * touch the programs only once reading has succeeded. Edits go to the program curProgram names,
 * file operations to the one programPosition gives, and setProgram writes both. Rendering is gated
 * by suspended_, which construction clears as its last step.
 */
#include "plugin/VocalSynth.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "patches/FileOperations.h"
#include "patches/InstallPath.h"
#include "parameters/ParameterTable.h"

namespace quelmar {

namespace {
// Copies the terminating zero too and checks no size, so the destination must hold the whole text:
// "ProcFunct" has 9 characters and takes 10 bytes.
void copyText(char* destination, const char* source) {
    std::memcpy(destination, source, std::strlen(source) + 1);
}
}  // namespace

// The order matters: each step relies on the ones before it.
VocalSynth::VocalSynth(audioMasterCallback audioMaster)
    : AudioEffectX(audioMaster, kNumPrograms, kNumParameters) {
    // Comes first because loading a bank and selecting a program both end in applyToEngine, which
    // works on the engine built here.
    buildEngine();

    // Programs: the default bank when one is installed, else 64 numbered default programs.
    const Program defaults;
    const bool bankLoaded = loadDefaultBankFromInstallFolder();
    const ProgramValues workingValues = bankLoaded ? programs_[0].values() : defaults.values();
    if (!bankLoaded) programs_.fillNumbered(workingValues);
    // Reaches VocalSynth::setParameter even when a VocalSynthEdit is being built: virtual calls
    // made during base construction stay in the base class.
    VocalSynth::setProgram(0);

    setNumInputs(0);
    setNumOutputs(2);
    hasVu();
    isSynth();
    canProcessReplacing();  // processReplacing exists and overwrites; hosts refuse a plug-in without it
    setUniqueID(kQuelmarUniqueId);

    // A second pass over program 0's values that reaches no program: the only time the values
    // of ignored parameters get into the current values and the engine.
    for (int position = 0; position < kNumParameters; ++position) {
        const int parameter = parameterAtFilePosition(position);
        // The value is read by file position but stored under the parameter that position maps to,
        // so the two indices are not interchangeable. values_ and the engine are written directly
        // because setParameter would skip the ignored parameters.
        values_.set(parameter, workingValues[position]);
        applyToEngine(parameter, workingValues[position]);
    }

    resetRenderState();
    // Precedes applySampleRate, which passes on whatever rate is current at that moment.
    updateSampleRate();
    applySampleRate();

    // Makes the audio calls return early while the tables and the MIDI link are set up.
    VocalSynth::suspend();
    programPosition.store(0.0f);
    prepareSampleTables();
    linkMidiDispatcher();
    resetPerformancePosition();
    suspended_.store(false);  // a new instance renders even if the host never resumes it
}

VocalSynth::~VocalSynth() = default;

// --- Parameters

void VocalSynth::setParameter(int32_t index, float value) {
    // The row lookup doubles as the range check: an index outside 0..63 yields null, so neither
    // the program nor values_ is written.
    if (const ParameterInfo* info = findParameter(index); info && info->kind != ParameterKind::ignored) {
        programs_[curProgram.load()].setValue(index, value);
        values_.set(index, value);
        if (info->kind == ParameterKind::applied) applyToEngine(index, value);
    }
    if (editor) editor->postUpdate();
}

float VocalSynth::getParameter(int32_t index) {
    return values_.get(index);
}

void VocalSynth::getParameterName(int32_t index, char* text) {
    if (const ParameterInfo* info = findParameter(index)) copyText(text, info->name);
}

void VocalSynth::getParameterLabel(int32_t index, char* text) {
    if (const ParameterInfo* info = findParameter(index)) copyText(text, info->label);
}

void VocalSynth::getParameterDisplay(int32_t index, char* text) {
    if (findParameter(index)) float2string(values_.get(index), text);
}

// --- Programs

void VocalSynth::setProgram(int32_t program) {
    if (!ProgramBank::inRange(program)) return;
    resetPerformanceTarget();
    // Dividing by 64 is exact in a float, so fileProgramIndex gets the same index back: program 37
    // gives 0.578125, and times 64 that is 37 again.
    programPosition.store(static_cast<float>(program) / kNumPrograms);
    // Has to precede the loop: setParameter writes into the program curProgram names, so with the
    // old index in place the new values would overwrite the program being left.
    curProgram.store(program);
    const Program& selected = programs_[program];
    for (int index = 0; index < kNumParameters; ++index) setParameter(index, selected.value(index));
}

void VocalSynth::setProgramName(const char* name) {
    currentProgram().setName(name);
}

void VocalSynth::getProgramName(char* name) {
    // Read once, so the name and the number built from it belong to the same program even if a
    // MIDI program change arrives in between.
    const int32_t program = curProgram.load();
    char stored[kProgramNameSize];
    programs_[program].copyName(stored);
    if (std::strcmp(stored, "Init") == 0) {
        char numbered[32];
        std::snprintf(numbered, sizeof numbered, "Init %d", program + 1);
        copyText(name, numbered);
    } else {
        copyText(name, stored);
    }
}

bool VocalSynth::getProgramNameIndexed(int32_t category, int32_t index, char* text) {
    (void)category;
    if (!ProgramBank::inRange(index)) return false;
    programs_[index].copyName(text);
    return true;
}

// --- Audio

void VocalSynth::process(float** inputs, float** outputs, int32_t sampleFrames) {
    (void)inputs;
    if (suspended_.load()) return;
    renderBlock(outputs, sampleFrames);
}

void VocalSynth::processReplacing(float** inputs, float** outputs, int32_t sampleFrames) {
    (void)inputs;
    if (suspended_.load()) return;
    renderBlock(outputs, sampleFrames);
}

// Not gated by suspended_: events that arrive while rendering is off are still dispatched.
int32_t VocalSynth::processEvents(VstEvents* events) {
    return dispatchMidi(events);
}

float VocalSynth::getVu() {
    // Reads and clears in one atomic step.
    return vuLevel_.exchange(0.0f);
}

void VocalSynth::suspend() {
    // Only raises the flag: a block already past its check runs to its end, and the render state
    // is not reset.
    suspended_.store(true);
}

void VocalSynth::resume() {
    wantEvents(1);
    suspended_.store(false);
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
    // In the VST convention -1 is a definite no, whereas 0 would mean "don't know".
    return std::strcmp(text, "receiveVstEvents") == 0 || std::strcmp(text, "receiveVstMidiEvent") == 0 ? 1 : -1;
}

// --- File operations

namespace {

// Runs a file operation; failures are reported by the result, never by an exception that
// would cross into the host (an allocation may fail).
template <class Operation>
bool reportingFailure(Operation operation) {
    try {
        return operation();
    } catch (...) {
        return false;
    }
}

// Every program's values and name into image (about 20 KB, so on the heap).
std::unique_ptr<BankImage> copyOut(const ProgramBank& programs) {
    auto image = std::make_unique<BankImage>();
    for (int n = 0; n < kNumPrograms; ++n) {
        image->values[n] = programs[n].values();
        char name[kProgramNameSize];
        programs[n].copyName(name);
        setNameField(image->names[n], name);
    }
    return image;
}

std::string_view nameOf(const NameField& field) {
    // Stops at the first zero or at the field's end, so a name that fills the field needs no
    // terminator. The view borrows the field and must not outlive the image.
    return {field.data(), strnlen(field.data(), field.size())};
}

}  // namespace

int VocalSynth::fileProgramIndex() const {
    // Positions written from elsewhere need not be exact: 0.58 gives 37.12 and so program 37,
    // while 1.0 gives 64, which is clamped to 63.
    const int index = static_cast<int>(programPosition.load() * kNumPrograms);
    return std::clamp(index, 0, kNumPrograms - 1);
}

bool VocalSynth::loadBank(const char* name) {
    return reportingFailure([&] {
        auto image = copyOut(programs_);
        if (!loadBankImage(name, readInstallPath(), *image)) return false;
        for (int n = 0; n < kNumPrograms; ++n) programs_[n].assign(image->values[n], nameOf(image->names[n]));
        setProgram(fileProgramIndex());
        return true;
    });
}

bool VocalSynth::loadPatch(const char* name) {
    return reportingFailure([&] {
        // Fixed before the disk is read, so a program change during the load does not redirect the
        // patch to another program.
        const int program = fileProgramIndex();
        // Entry 0 starts as program 0, so what the file leaves out comes from program 0.
        auto image = copyOut(programs_);
        if (!loadBankImage(name, readInstallPath(), *image)) return false;
        programs_[program].assign(image->values[0], nameOf(image->names[0]));
        setProgram(program);
        return true;
    });
}

bool VocalSynth::saveBank(char* name, std::size_t nameBytes) {
    return reportingFailure([&] {
        const auto image = copyOut(programs_);
        return saveBankImageAsBank(name, nameBytes, readInstallPath(), *image);
    });
}

bool VocalSynth::savePatch(char* name, std::size_t nameBytes) {
    return reportingFailure([&] {
        const Program& program = programs_[fileProgramIndex()];
        char programName[kProgramNameSize];
        program.copyName(programName);
        return saveProgramAsPatch(name, nameBytes, readInstallPath(), program.values(), programName);
    });
}

bool VocalSynth::loadDefaultBank(const char* path) {
    return reportingFailure([&] {
        // Starts from a fresh image rather than copyOut, so nothing from the programs in memory
        // shows through.
        auto image = std::make_unique<BankImage>();
        if (!loadDefaultBankImage(path, *image)) return false;
        for (int n = 0; n < kNumPrograms; ++n) programs_[n].assign(image->values[n], nameOf(image->names[n]));
        setProgram(fileProgramIndex());
        return true;
    });
}

bool VocalSynth::loadDefaultBankFromInstallFolder() {
    std::string path;
    // Without a usable path the result is the same false as for an unreadable bank, and the
    // constructor falls back to numbered programs.
    if (!installFilePath(readInstallPath(), kDefaultBankFileName, path)) return false;
    return loadDefaultBank(path.c_str());
}

// --- VocalSynthEdit

VocalSynthEdit::VocalSynthEdit(audioMasterCallback audioMaster) : VocalSynth(audioMaster) {
    // Runs after the whole base constructor, so the parameter values pushed there do not reach
    // this editor.
    createEditor();
}

VocalSynthEdit::~VocalSynthEdit() = default;

void VocalSynthEdit::setParameter(int32_t index, float value) {
    VocalSynth::setParameter(index, value);
    // Passes the index on unchecked, so tags the base class ignores still arrive. Since setProgram
    // calls this override for its 64 values, the editor also follows program changes.
    if (editor) editor->setParameter(index, value);
}

}  // namespace quelmar
