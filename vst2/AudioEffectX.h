#pragma once
// The thin plug-in base: owns the AEffect record, routes every host opcode to a virtual
// operation with the usual defaults, and carries the plug-in's requests to the host.
// A plug-in derives from AudioEffectX, overrides what it answers, and calls the set-up
// functions (setUniqueID, isSynth, ...) in its constructor: the record, counts, flags and
// unique ID are final when the entry point returns. No sound is made here.
#include <atomic>
#include <cstdint>

#include "vst2/Vst2Abi.h"

namespace quelmar {

class AudioEffect;

// A key as the host hands it over with effEditKeyDown / effEditKeyUp.
struct VstKeyCode {
    int32_t character;   // ASCII character, 0 for none
    int32_t virtualKey;  // VKEY_... value, 0 for none
    int32_t modifiers;   // MODIFIER_... bits
};

// The plug-in's editor window. The plug-in owns it and deletes it with itself; the window
// exists only between open and close. Host GUI thread, except where a function says otherwise.
// Every default answers "not handled".
class AEffEditor {
public:
    explicit AEffEditor(AudioEffect* effect) : effect(effect) {}
    virtual ~AEffEditor() = default;
    AEffEditor(const AEffEditor&) = delete;
    AEffEditor& operator=(const AEffEditor&) = delete;

    // Stores a pointer to the editor's own rectangle (valid after the call); false when none.
    virtual bool getRect(ERect** rect) {
        (void)rect;
        return false;
    }
    // Opens the window inside the host's parent window (an X11 Window id on Linux).
    virtual bool open(void* parentWindow) {
        (void)parentWindow;
        return false;
    }
    virtual void close() {}
    // Periodic tick from the host while the window is open.
    virtual void idle() {}
    // 0 circular, 1 circular-relative, 2 linear knob dragging.
    virtual bool setKnobMode(int32_t mode) {
        (void)mode;
        return false;
    }
    virtual bool onKeyDown(const VstKeyCode& key) {
        (void)key;
        return false;
    }
    virtual bool onKeyUp(const VstKeyCode& key) {
        (void)key;
        return false;
    }

protected:
    AudioEffect* effect;
};

// The base of every plug-in object: the VST 1.0 operations.
class AudioEffect {
public:
    // Sample rates outside this range are no audio rates; setSampleRate keeps the last valid one.
    static constexpr float kMinSampleRateHz = 1000.0f;
    static constexpr float kMaxSampleRateHz = 1536000.0f;

    AudioEffect(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams);
    virtual ~AudioEffect();  // deletes the editor
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    // The record handed to the host; it lives as long as this object.
    AEffect* getAeffect() { return &cEffect; }
    // The object behind a record built by this class; null for any other record.
    static AudioEffect* fromAeffect(AEffect* effect);

    // Routes one host request to the operations below; effClose is handled by the caller of
    // this function (the record's dispatcher entry), which also deletes the object.
    virtual intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

    // --- Host requests. Which thread calls which is the host's choice.
    virtual void open() {}
    virtual void close() {}
    virtual void suspend() {}
    virtual void resume() {}
    // Keeps the rate when it is finite and within kMinSampleRateHz..kMaxSampleRateHz;
    // otherwise the last valid rate stays (44100 until the host sets one).
    virtual void setSampleRate(float rate);
    // Keeps positive sizes; otherwise the last one stays.
    virtual void setBlockSize(int32_t maxFrames);
    virtual void setProgram(int32_t program) { curProgram.store(program); }
    virtual int32_t getProgram() { return curProgram.load(); }
    virtual void setProgramName(const char* name) { (void)name; }
    virtual void getProgramName(char* name) { *name = 0; }
    virtual void getParameterLabel(int32_t index, char* label) {
        (void)index;
        *label = 0;
    }
    virtual void getParameterDisplay(int32_t index, char* text) {
        (void)index;
        *text = 0;
    }
    virtual void getParameterName(int32_t index, char* text) {
        (void)index;
        *text = 0;
    }
    virtual void setParameter(int32_t index, float value) {
        (void)index;
        (void)value;
    }
    virtual float getParameter(int32_t index) {
        (void)index;
        return 0.0f;
    }
    // Level 0..1 (above 1 = clipping); the dispatcher hands the host level x 32767.
    virtual float getVu() { return 0.0f; }
    virtual int32_t getChunk(void** data, bool isPreset) {
        (void)data;
        (void)isPreset;
        return 0;
    }
    virtual int32_t setChunk(void* data, int32_t byteSize, bool isPreset) {
        (void)data;
        (void)byteSize;
        (void)isPreset;
        return 0;
    }
    // Audio thread. process adds into the outputs by convention, processReplacing overwrites.
    virtual void process(float** inputs, float** outputs, int32_t sampleFrames) {
        (void)inputs;
        (void)outputs;
        (void)sampleFrames;
    }
    virtual void processReplacing(float** inputs, float** outputs, int32_t sampleFrames) {
        (void)inputs;
        (void)outputs;
        (void)sampleFrames;
    }

    // --- Requests to the host.
    // Runs setParameter, then tells the host the value changed (audioMasterAutomate).
    virtual void setParameterAutomated(int32_t index, float value);
    // A user gesture on parameter index starts / ends (audioMasterBeginEdit, audioMasterEndEdit):
    // hosts record touch automation between the two. The editor's thread.
    void beginEdit(int32_t index);
    void endEdit(int32_t index);
    // The host's VST version (audioMasterVersion); 0 for a VST 1 host or without a host.
    int32_t getMasterVersion();
    // Yields time to the host (audioMasterIdle), e.g. while a control is dragged.
    void masterIdle();

    float getSampleRate() const { return sampleRate.load(); }
    int32_t getBlockSize() const { return blockSize.load(); }
    int32_t getNumPrograms() const { return numPrograms; }
    int32_t getNumParams() const { return numParams; }
    AEffEditor* getEditor() const { return editor; }

    // --- Set-up, for the constructor only.
    // Takes ownership of the editor and declares it to the host (effFlagsHasEditor).
    void setEditor(AEffEditor* newEditor);
    void setUniqueID(int32_t id) { cEffect.uniqueID = id; }
    void setNumInputs(int32_t inputs) { cEffect.numInputs = inputs; }
    void setNumOutputs(int32_t outputs) { cEffect.numOutputs = outputs; }
    void setInitialDelay(int32_t samples) { cEffect.initialDelay = samples; }
    void hasVu(bool state = true) { setFlag(effFlagsHasVu, state); }
    void hasClip(bool state = true) { setFlag(effFlagsHasClip, state); }
    void canMono(bool state = true) { setFlag(effFlagsCanMono, state); }
    void canProcessReplacing(bool state = true) { setFlag(effFlagsCanReplacing, state); }
    void programsAreChunks(bool state = true) { setFlag(effFlagsProgramChunks, state); }

protected:
    void setFlag(int32_t flag, bool state);
    intptr_t callHost(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);

    audioMasterCallback audioMaster;
    AEffEditor* editor = nullptr;              // owned; created in the constructor
    std::atomic<float> sampleRate{44100.0f};   // written by the host, read by the audio thread
    std::atomic<int32_t> blockSize{1024};      // largest block the host will ask for
    const int32_t numPrograms;
    const int32_t numParams;
    std::atomic<int32_t> curProgram{0};        // current program; the audio thread may set it
    AEffect cEffect;
};

// The VST 2.x operations: events, pins, identity, capabilities, program names by index.
class AudioEffectX : public AudioEffect {
public:
    AudioEffectX(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams);

    intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override;

    // --- Host requests.
    // Audio thread, right before a process call; the list is valid only during the call.
    virtual int32_t processEvents(VstEvents* events) {
        (void)events;
        return 0;
    }
    virtual bool canParameterBeAutomated(int32_t index) {
        (void)index;
        return true;
    }
    virtual bool string2parameter(int32_t index, char* text) {
        (void)index;
        (void)text;
        return false;
    }
    virtual int32_t getNumCategories() { return 1; }
    virtual bool getProgramNameIndexed(int32_t category, int32_t index, char* text) {
        (void)category;
        (void)index;
        (void)text;
        return false;
    }
    virtual bool copyProgram(int32_t destination) {
        (void)destination;
        return false;
    }
    virtual void inputConnected(int32_t index, bool state) {
        (void)index;
        (void)state;
    }
    virtual void outputConnected(int32_t index, bool state) {
        (void)index;
        (void)state;
    }
    virtual bool getInputProperties(int32_t index, VstPinProperties* properties) {
        (void)index;
        (void)properties;
        return false;
    }
    virtual bool getOutputProperties(int32_t index, VstPinProperties* properties) {
        (void)index;
        (void)properties;
        return false;
    }
    // Synth when the is-synth flag is set, unknown otherwise.
    virtual int32_t getPlugCategory();
    virtual bool setSpeakerArrangement(void* inputs, void* outputs) {
        (void)inputs;
        (void)outputs;
        return false;
    }
    virtual bool setBypass(bool onOff) {
        (void)onOff;
        return false;
    }
    virtual bool getEffectName(char* name) {
        (void)name;
        return false;
    }
    virtual bool getErrorText(char* text) {
        (void)text;
        return false;
    }
    virtual bool getVendorString(char* text) {
        (void)text;
        return false;
    }
    virtual bool getProductString(char* text) {
        (void)text;
        return false;
    }
    virtual int32_t getVendorVersion() { return 0; }
    virtual intptr_t vendorSpecific(int32_t index, intptr_t value, void* ptr, float opt) {
        (void)index;
        (void)value;
        (void)ptr;
        (void)opt;
        return 0;
    }
    // 1 yes, 0 don't know, -1 no.
    virtual int32_t canDo(const char* text) {
        (void)text;
        return 0;
    }
    virtual int32_t getGetTailSize() { return 0; }
    virtual bool getParameterProperties(int32_t index, VstParameterProperties* properties) {
        (void)index;
        (void)properties;
        return false;
    }
    virtual int32_t getVstVersion() { return 2200; }
    virtual int32_t getCurrentMidiProgram(int32_t channel, void* currentProgram) {
        (void)channel;
        (void)currentProgram;
        return -1;
    }
    virtual bool beginSetProgram() { return false; }
    virtual bool endSetProgram() { return false; }
    virtual int32_t startProcess() { return 0; }
    virtual int32_t stopProcess() { return 0; }

    // --- Requests to the host.
    // The host's time information with the wanted ...Valid bits; null when the host has none.
    // Audio thread, inside a process call.
    VstTimeInfo* getTimeInfo(int32_t filter);
    // Asks the host for MIDI events (audioMasterWantMidi).
    bool wantEvents(int32_t filter = 1);
    // Asks the host for its sample rate (audioMasterGetSampleRate). The reply is not used: the
    // rate stays the one the host last set through the dispatcher. Returns that rate.
    float updateSampleRate();

    // --- Set-up, for the constructor only.
    void isSynth(bool state = true) { setFlag(effFlagsIsSynth, state); }
    void noTail(bool state = true) { setFlag(effFlagsNoSoundInStop, state); }
};

}  // namespace quelmar
