#include "plugin/VocalSynth.h"

#include <cstdio>
#include <cstring>

#include "plugin/ParameterTable.h"

namespace quelmar {

namespace {
void copyText(char* destination, const char* source) {
    std::memcpy(destination, source, std::strlen(source) + 1);
}
}  // namespace

// The order matters: each step relies on the ones before it.
VocalSynth::VocalSynth(audioMasterCallback audioMaster)
    : AudioEffectX(audioMaster, kNumPrograms, kNumParameters) {
    buildEngine();

    // Programs: the default bank when one is installed, else 64 numbered default programs.
    const Program defaults;
    const bool bankLoaded = loadDefaultBankFromInstallFolder();
    const ProgramValues workingValues = bankLoaded ? programs_[0].values() : defaults.values();
    if (!bankLoaded) programs_.fillNumbered(workingValues);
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
        const int parameter = parameterAtPosition(position);
        values_.set(parameter, workingValues[position]);
        applyToEngine(parameter, workingValues[position]);
    }

    resetRenderState();
    updateSampleRate();
    applySampleRate();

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
    programPosition.store(static_cast<float>(program) / kNumPrograms);
    curProgram.store(program);
    const Program& selected = programs_[program];
    for (int index = 0; index < kNumParameters; ++index) setParameter(index, selected.value(index));
}

void VocalSynth::setProgramName(const char* name) {
    currentProgram().setName(name);
}

void VocalSynth::getProgramName(char* name) {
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

void VocalSynth::renderBlock(float** outputs, int32_t sampleFrames) {
    for (int channel = 0; channel < cEffect.numOutputs; ++channel)
        if (outputs[channel]) std::memset(outputs[channel], 0, sizeof(float) * static_cast<std::size_t>(sampleFrames));
}

int32_t VocalSynth::processEvents(VstEvents* events) {
    return dispatchMidi(events);
}

float VocalSynth::getVu() {
    return vuLevel_.exchange(0.0f);
}

void VocalSynth::suspend() {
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
    return std::strcmp(text, "receiveVstEvents") == 0 || std::strcmp(text, "receiveVstMidiEvent") == 0 ? 1 : -1;
}

// --- File operations

bool VocalSynth::loadBank(const char* path) {
    (void)path;
    return false;
}

bool VocalSynth::saveBank(const char* path) {
    (void)path;
    return false;
}

bool VocalSynth::loadPatch(const char* path) {
    (void)path;
    return false;
}

bool VocalSynth::savePatch(const char* path) {
    (void)path;
    return false;
}

bool VocalSynth::loadDefaultBank(const char* path) {
    (void)path;
    return false;
}

// --- VocalSynthEdit

VocalSynthEdit::VocalSynthEdit(audioMasterCallback audioMaster) : VocalSynth(audioMaster) {
    createEditor();
}

VocalSynthEdit::~VocalSynthEdit() = default;

void VocalSynthEdit::setParameter(int32_t index, float value) {
    VocalSynth::setParameter(index, value);
    if (editor) editor->setParameter(index, value);
}

}  // namespace quelmar
