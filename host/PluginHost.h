#pragma once
// Loads one VST 2.x plug-in binary and drives one instance of it the way a DAW does: dlopen,
// the entry point (VSTPluginMain, else main) with our host callback, open, sample rate, block
// size, resume, then queries, MIDI events and audio blocks, and finally suspend, close and
// unload. Works with any VST 2.x plug-in, ours or not; talks to it only through the binary
// interface. One thread drives one PluginHost; the plug-in may call back from any thread.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "vst2/Vst2Abi.h"

namespace quelmar {

// One short MIDI message for the next process call.
struct MidiMessage {
    int32_t deltaFrames = 0;  // sample offset inside the next block
    uint8_t bytes[3] = {0, 0, 0};
};

class PluginHost {
public:
    // What the host answers to audioMasterVersion.
    static constexpr int32_t kHostVstVersion = 2400;

    PluginHost();
    // Stops, closes and unloads whatever is loaded.
    virtual ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Loads the binary and creates one instance: dlopen, entry lookup, entry call, a check of
    // the record. A path without a folder names a file in the current folder (never one the
    // loader's search path would find). False with a message in error() when any step fails;
    // nothing stays loaded.
    bool load(const std::string& path);
    const std::string& error() const { return error_; }
    bool isLoaded() const { return effect_ != nullptr; }
    const std::string& path() const { return path_; }
    // The instance's record; null when nothing is loaded.
    AEffect* effect() const { return effect_; }

    // Start-up as hosts do it: effOpen (the first time only), effSetSampleRate, effSetBlockSize,
    // effMainsChanged(1), effStartProcess; allocates the audio buffers. blockSize is the largest
    // block process takes. Calling it again restarts with new settings.
    void start(float sampleRateHz, int32_t blockSize);
    // effStopProcess and effMainsChanged(0); start may follow again.
    void stop();
    // Stops if needed, closes the instance (effClose) and unloads the binary.
    void unload();

    // --- Requests to the plug-in.
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);
    // Texts are read into zero-filled 256-byte buffers whose last byte is forced to zero.
    std::string effectName();
    std::string vendorString();
    std::string productString();
    int32_t vendorVersion();
    int32_t vstVersion();
    int32_t category();
    int32_t canDo(const std::string& feature);
    std::string parameterName(int32_t index);
    std::string parameterLabel(int32_t index);
    std::string parameterDisplay(int32_t index);
    float parameter(int32_t index);
    void setParameter(int32_t index, float value);
    int32_t program();
    void setProgram(int32_t index);
    std::string programName();
    void setProgramName(const std::string& name);
    // The name of program index: effGetProgramNameIndexed when the plug-in answers it, else by
    // selecting the program and asking its name (the current program is then selected again).
    std::string programNameAt(int32_t index);
    std::optional<VstPinProperties> outputProperties(int32_t pin);
    std::optional<VstPinProperties> inputProperties(int32_t pin);

    // --- Audio, after start.
    // Hands the events to the plug-in for the next process call (effProcessEvents).
    void sendMidi(const std::vector<MidiMessage>& messages);
    // Runs one block of frames (clamped to the block size) through processReplacing, or through
    // process on cleared outputs when the plug-in lacks it. Inputs are silent. Advances the
    // time information's sample position.
    void process(int32_t frames);
    // Output channel buffers (block size samples each); may be filled before process.
    std::vector<float>& output(int channel) { return outputs_[static_cast<std::size_t>(channel)]; }
    int numOutputs() const { return static_cast<int>(outputs_.size()); }

    // --- What the host tells the plug-in.
    float sampleRate() const { return sampleRate_; }
    int32_t blockSize() const { return blockSize_; }
    // Answered to audioMasterGetTime: position, tempo (120 until set) and time signature.
    void setTempo(double beatsPerMinute) { tempo_ = beatsPerMinute; }
    bool wantsMidi() const { return wantsMidi_; }

protected:
    // Every request of the plug-in. The defaults answer as a plain VST 2.4 host without
    // windows; a subclass may add answers and fall back to this one.
    virtual intptr_t onHostCallback(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    // The plug-in reported a parameter change from its editor (audioMasterAutomate).
    virtual void onAutomate(int32_t index, float value) {
        (void)index;
        (void)value;
    }

private:
    static intptr_t QUELMAR_VST_CALL hostCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                                  void* ptr, float opt);
    std::string readText(int32_t opcode, int32_t index = 0, intptr_t value = 0);
    VstTimeInfo* fillTimeInfo();

    std::string path_;
    std::string folder_;
    std::string error_;
    void* library_ = nullptr;
    AEffect* effect_ = nullptr;
    bool opened_ = false;
    bool started_ = false;
    bool wantsMidi_ = false;
    float sampleRate_ = 44100.0f;
    int32_t blockSize_ = 512;
    double tempo_ = 120.0;
    double samplePosition_ = 0.0;
    VstTimeInfo timeInfo_{};
    std::vector<std::vector<float>> inputs_, outputs_;
    std::vector<float*> inputPointers_, outputPointers_;
    std::vector<VstMidiEvent> midiEvents_;
    std::vector<intptr_t> eventList_;  // storage of the VstEvents header and its pointer slots
};

// What Quelmar tells of itself through its private status request (vst2/QuelmarExtensions.h):
// whether it found its default bank, and one line about it. Nothing from any other plug-in,
// which is how the host tells Quelmar from the rest.
struct QuelmarStatus {
    bool defaultBankLoaded = false;
    std::string line;
};
std::optional<QuelmarStatus> askQuelmarStatus(PluginHost& host);

// Loads the plug-in at `path` for its editor: fails (with a message on `err`) when it does not
// load or has no editor; otherwise starts it at 44.1 kHz with blocks of 512 and selects
// `program` when one is given and it exists.
bool startForEditor(PluginHost& host, const std::string& path, std::optional<int> program,
                    std::ostream& err);

}  // namespace quelmar
