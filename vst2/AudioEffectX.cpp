/*
 * Connects the C-style AEffect record held by a host to a C++ plug-in object. Host calls arrive at
 * plain entry functions, which find the object through the record and forward to its virtual
 * methods. Opcodes go to AudioEffectX::dispatcher first; those it does not list pass to
 * AudioEffect::dispatcher, which answers 0 for the rest. Requests to the host leave through
 * callHost. The constructor fills the record and the set-up functions then adjust it.
 */
#include "vst2/AudioEffectX.h"

#include <cmath>
#include <cstring>

namespace quelmar {

namespace {

// The record's entries. Nothing may throw across them; a null or foreign record is ignored.
intptr_t QUELMAR_VST_CALL dispatchEntry(AEffect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                        float opt) noexcept {
    AudioEffect* self = AudioEffect::fromAeffect(e);
    if (!self) return 0;
    // close() runs before the delete, while the derived parts still exist; called from the base
    // destructor it would no longer reach an override.
    if (opcode == effClose) {
        self->close();
        delete self;  // the record dies with the object; the host no longer touches it
        return 0;
    }
    // This function is noexcept, so an exception that escapes an operation ends the process;
    // overrides that can throw have to catch it themselves.
    return self->dispatcher(opcode, index, value, ptr, opt);
}

void QUELMAR_VST_CALL processEntry(AEffect* e, float** inputs, float** outputs, int32_t frames) noexcept {
    // Overrides reached from here get a non-null outputs array and at least one frame; inputs and
    // the channel pointers inside outputs are passed on unchecked.
    if (AudioEffect* self = AudioEffect::fromAeffect(e); self && outputs && frames > 0)
        self->process(inputs, outputs, frames);
}

void QUELMAR_VST_CALL processReplacingEntry(AEffect* e, float** inputs, float** outputs, int32_t frames) noexcept {
    if (AudioEffect* self = AudioEffect::fromAeffect(e); self && outputs && frames > 0)
        self->processReplacing(inputs, outputs, frames);
}

void QUELMAR_VST_CALL setParameterEntry(AEffect* e, int32_t index, float value) noexcept {
    if (AudioEffect* self = AudioEffect::fromAeffect(e)) self->setParameter(index, value);
}

float QUELMAR_VST_CALL getParameterEntry(AEffect* e, int32_t index) noexcept {
    AudioEffect* self = AudioEffect::fromAeffect(e);
    return self ? self->getParameter(index) : 0.0f;
}

char* text(void* ptr) { return static_cast<char*>(ptr); }

}  // namespace

// --- AudioEffect

AudioEffect::AudioEffect(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams)
    : audioMaster(audioMaster), numPrograms(numPrograms), numParams(numParams) {
    // Must come before the assignments below. It also zeroes the fields not set here, among them
    // flags, which setFlag changes bit by bit.
    std::memset(&cEffect, 0, sizeof cEffect);
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = dispatchEntry;
    cEffect.process = processEntry;
    cEffect.setParameter = setParameterEntry;
    cEffect.getParameter = getParameterEntry;
    cEffect.numPrograms = numPrograms;
    cEffect.numParams = numParams;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.ioRatio = 1.0f;
    // Stored as an AudioEffect pointer, the same type fromAeffect casts back to. A pointer to a
    // derived class could have a different address under multiple inheritance.
    cEffect.object = this;
    cEffect.version = 1;
    cEffect.processReplacing = processReplacingEntry;
}

// Runs after the derived destructors, so an editor that uses members of a derived class has to be
// removed earlier with setEditor(nullptr).
AudioEffect::~AudioEffect() {
    delete editor;
}

// The magic number is common to VST 2 effects, so the dispatcher address is compared as well: it
// shows that this class filled the record and object can be cast.
AudioEffect* AudioEffect::fromAeffect(AEffect* effect) {
    if (!effect || effect->magic != kEffectMagic || effect->dispatcher != dispatchEntry) return nullptr;
    return static_cast<AudioEffect*>(effect->object);
}

intptr_t AudioEffect::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    switch (opcode) {
    case effOpen:
        open();
        return 0;
    // The range test works on the full-width value, before the cast. With a 64-bit intptr_t,
    // 4294967299 would otherwise shrink to program 3.
    case effSetProgram:
        // Out-of-range indices, negative ones included, are ignored.
        if (value >= 0 && value < numPrograms) setProgram(static_cast<int32_t>(value));
        return 0;
    case effGetProgram:
        return getProgram();
    case effSetProgramName:
        if (ptr) setProgramName(text(ptr));
        return 0;
    case effGetProgramName:
        if (ptr) getProgramName(text(ptr));
        return 0;
    case effGetParamLabel:
        if (ptr) getParameterLabel(index, text(ptr));
        return 0;
    case effGetParamDisplay:
        if (ptr) getParameterDisplay(index, text(ptr));
        return 0;
    case effGetParamName:
        if (ptr) getParameterName(index, text(ptr));
        return 0;
    case effGetVu:
        // The cast drops the fraction: a level of 0.5 gives 16383.5 and the host receives 16383.
        return static_cast<intptr_t>(getVu() * 32767.0f);
    case effSetSampleRate:
        setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        setBlockSize(static_cast<int32_t>(value));
        return 0;
    case effMainsChanged:
        if (value == 0)
            suspend();
        else
            resume();
        return 0;
    // The host's pointer is cleared before the editor is asked, so it keeps no stale value when
    // there is no editor or getRect fails.
    case effEditGetRect:
        if (!ptr) return 0;
        *static_cast<ERect**>(ptr) = nullptr;
        return editor && editor->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
    case effEditOpen:
        return editor && editor->open(ptr) ? 1 : 0;
    case effEditClose:
        if (editor) editor->close();
        return 0;
    case effEditIdle:
        if (editor) editor->idle();
        return 0;
    case effIdentify:
        return kEffectIdentify;
    // A non-zero index asks for a single program, 0 for the whole bank. The result is the byte
    // count, the data pointer goes out through ptr.
    case effGetChunk:
        return ptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    case effSetChunk:
        return ptr ? setChunk(ptr, static_cast<int32_t>(value), index != 0) : 0;
    default:
        return 0;
    }
}

// A rejected rate is dropped without any report, so a caller that needs the rate in force has to
// read getSampleRate afterwards.
void AudioEffect::setSampleRate(float rate) {
    if (std::isfinite(rate) && rate >= kMinSampleRateHz && rate <= kMaxSampleRateHz) sampleRate.store(rate);
}

void AudioEffect::setBlockSize(int32_t maxFrames) {
    if (maxFrames > 0) blockSize.store(maxFrames);
}

// setParameter runs before the host is told, so a host that reads the parameter back during the
// callback finds the change already made.
void AudioEffect::setParameterAutomated(int32_t index, float value) {
    setParameter(index, value);
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

void AudioEffect::beginEdit(int32_t index) {
    callHost(audioMasterBeginEdit, index);
}

void AudioEffect::endEdit(int32_t index) {
    callHost(audioMasterEndEdit, index);
}

int32_t AudioEffect::getMasterVersion() {
    return static_cast<int32_t>(callHost(audioMasterVersion));
}

void AudioEffect::masterIdle() {
    callHost(audioMasterIdle);
}

void AudioEffect::setEditor(AEffEditor* newEditor) {
    // The comparison keeps a repeated call with the current editor from destroying it. Passing
    // null destroys the editor and clears the flag.
    if (editor != newEditor) delete editor;
    editor = newEditor;
    setFlag(effFlagsHasEditor, editor != nullptr);
}

void AudioEffect::setFlag(int32_t flag, bool state) {
    if (state)
        cEffect.flags |= flag;
    else
        cEffect.flags &= ~flag;
}

// Without a callback every request answers 0, which the wrappers turn into version 0, a null time
// info or a refused MIDI request.
intptr_t AudioEffect::callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    return audioMaster ? audioMaster(&cEffect, opcode, index, value, ptr, opt) : 0;
}

// --- AudioEffectX

AudioEffectX::AudioEffectX(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams)
    : AudioEffect(audioMaster, numPrograms, numParams) {}

intptr_t AudioEffectX::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    switch (opcode) {
    case effProcessEvents:
        return ptr ? processEvents(static_cast<VstEvents*>(ptr)) : 0;
    case effCanBeAutomated:
        return canParameterBeAutomated(index) ? 1 : 0;
    // ptr goes on even when it is null, so an override has to test it before reading.
    case effString2Parameter:
        return string2parameter(index, text(ptr)) ? 1 : 0;
    case effGetNumProgramCategories:
        return getNumCategories();
    case effGetProgramNameIndexed:
        return ptr && getProgramNameIndexed(static_cast<int32_t>(value), index, text(ptr)) ? 1 : 0;
    case effCopyProgram:
        return copyProgram(index) ? 1 : 0;
    case effConnectInput:
        inputConnected(index, value != 0);
        return 1;
    case effConnectOutput:
        outputConnected(index, value != 0);
        return 1;
    case effGetInputProperties:
        return ptr && getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetOutputProperties:
        return ptr && getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetPlugCategory:
        return getPlugCategory();
    case effSetSpeakerArrangement:
        return setSpeakerArrangement(reinterpret_cast<void*>(value), ptr) ? 1 : 0;
    // The two values are checked separately: a block size of 0 is ignored while a valid rate in
    // the same request still takes effect.
    case effSetBlockSizeAndSampleRate:
        setBlockSize(static_cast<int32_t>(value));
        setSampleRate(opt);
        return 0;
    case effSetBypass:
        return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName:
        return ptr && getEffectName(text(ptr)) ? 1 : 0;
    case effGetErrorText:
        return ptr && getErrorText(text(ptr)) ? 1 : 0;
    case effGetVendorString:
        return ptr && getVendorString(text(ptr)) ? 1 : 0;
    case effGetProductString:
        return ptr && getProductString(text(ptr)) ? 1 : 0;
    case effGetVendorVersion:
        return getVendorVersion();
    case effVendorSpecific:
        return vendorSpecific(index, value, ptr, opt);
    case effCanDo:
        return ptr ? canDo(text(ptr)) : 0;
    case effGetTailSize:
        return getGetTailSize();
    case effGetParameterProperties:
        return ptr && getParameterProperties(index, static_cast<VstParameterProperties*>(ptr)) ? 1 : 0;
    case effGetVstVersion:
        return getVstVersion();
    case effEditKeyDown:
    case effEditKeyUp: {
        if (!editor) return 0;
        // The modifier bits travel as a float; anything that is not a small whole number
        // (NaN from a confused host among them) means no modifier.
        const int32_t modifiers = opt >= 0.0f && opt < 256.0f ? static_cast<int32_t>(opt) : 0;
        const VstKeyCode key{index, static_cast<int32_t>(value), modifiers};
        const bool used = opcode == effEditKeyDown ? editor->onKeyDown(key) : editor->onKeyUp(key);
        return used ? 1 : 0;
    }
    case effSetEditKnobMode:
        return editor && editor->setKnobMode(static_cast<int32_t>(value)) ? 1 : 0;
    case effGetCurrentMidiProgram:
        return getCurrentMidiProgram(index, ptr);
    case effBeginSetProgram:
        return beginSetProgram() ? 1 : 0;
    case effEndSetProgram:
        return endSetProgram() ? 1 : 0;
    case effStartProcess:
        return startProcess();
    case effStopProcess:
        return stopProcess();
    default:
        return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

int32_t AudioEffectX::getPlugCategory() {
    return (cEffect.flags & effFlagsIsSynth) ? kPlugCategSynth : kPlugCategUnknown;
}

VstTimeInfo* AudioEffectX::getTimeInfo(int32_t filter) {
    return reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, filter));
}

bool AudioEffectX::wantEvents(int32_t filter) {
    return callHost(audioMasterWantMidi, 0, filter) != 0;
}

float AudioEffectX::updateSampleRate() {
    // The load comes after the request so that it includes a rate the host sets while handling it.
    callHost(audioMasterGetSampleRate);
    return sampleRate.load();
}

}  // namespace quelmar
