#pragma once
// The VST 2.x shell of the Quelmar instrument: what the host sees (identity, capabilities,
// parameter texts, programs, the state chunk, audio and MIDI), each answer mapped onto the
// instrument core (instrument/InstrumentCore.h). No sound and no file format live here.
// VocalSynthEdit adds the editor window.
//
// Threads: the host calls from its audio thread (processEvents, process, processReplacing,
// and setProgram for a MIDI program change), its GUI thread (editor, parameter edits, chunks)
// and any other thread; the instrument states what each of its calls allows.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "instrument/InstrumentCore.h"
#include "patches/PathRules.h"
#include "vst2/AudioEffectX.h"

namespace quelmar {

inline constexpr int32_t kQuelmarUniqueId = fourCharCode('t', 'l', 'Q', 'r');
// Size of the buffer the char* forms of saveBank and savePatch write the full path back into:
// a full path of up to 1,023 bytes and its zero.
inline constexpr std::size_t kFileNameBufferBytes = kPathBufferBytes;
static_assert(kFileNameBufferBytes == EditorModel::kFileNameBytes);

class VocalSynth : public AudioEffectX, private TempoSource, private HostEdits {
public:
    // Builds the instrument from the install folder (patches/InstallPath.h) and declares a
    // stereo synth without inputs, with a VU, replacing processing and programs as chunks.
    explicit VocalSynth(audioMasterCallback audioMaster);
    ~VocalSynth() override;

    // --- Parameters (InstrumentCore::setParameter and the parameter table). Any thread.
    void setParameter(int32_t index, float value) override;
    float getParameter(int32_t index) override;  // 0 outside 0..63
    // Name, label and display text (float2string) for 0..63; text is left alone otherwise.
    // text must hold at least 10 bytes.
    void getParameterName(int32_t index, char* text) override;
    void getParameterLabel(int32_t index, char* text) override;
    void getParameterDisplay(int32_t index, char* text) override;

    // --- Programs.
    // Selects program 0..63 (others are ignored). Any thread, the audio thread included.
    void setProgram(int32_t program) override;
    int32_t getProgram() override;
    // Renames the current program; at most 23 characters of name are read. Not the audio thread.
    void setProgramName(const char* name) override;
    // The current program's name; a program named exactly "Init" is shown as "Init N",
    // N = index + 1. Writes at most 24 bytes. Not the audio thread.
    void getProgramName(char* name) override;
    // Program index's name unchanged; false (text untouched) outside 0..63. Not the audio thread.
    bool getProgramNameIndexed(int32_t category, int32_t index, char* text) override;

    // --- State chunk: the whole bank with the selection (isPreset false) or the current
    // program (isPreset true) as bank text (InstrumentCore::getState). The data stays valid until
    // the next getChunk. setChunk answers 1, or 0 with nothing changed when the data does not
    // parse. Not the audio thread.
    int32_t getChunk(void** data, bool isPreset) override;
    int32_t setChunk(void* data, int32_t byteSize, bool isPreset) override;

    // --- Audio thread.
    // Both overwrite the outputs with the block; while suspended they return at once and leave
    // the buffers untouched.
    void process(float** inputs, float** outputs, int32_t sampleFrames) override;
    void processReplacing(float** inputs, float** outputs, int32_t sampleFrames) override;
    // Hands the block's MIDI events, with their sample positions, to the instrument; returns 1.
    int32_t processEvents(VstEvents* events) override;
    // Returns the level and resets it to 0 (nothing raises it, so always 0).
    float getVu() override;

    void setSampleRate(float rate) override;
    void suspend() override;
    // Asks the host for MIDI, then lets rendering run.
    void resume() override;

    // --- Identity and capabilities.
    bool getOutputProperties(int32_t index, VstPinProperties* properties) override;
    bool getEffectName(char* name) override;      // "Quelmar"
    bool getVendorString(char* text) override;    // "Tollen"
    bool getProductString(char* text) override;   // "Tollen Quelmar 1.0"
    int32_t getVendorVersion() override;          // 10
    // 1 for "receiveVstEvents" and "receiveVstMidiEvent", -1 for anything else.
    int32_t canDo(const char* text) override;

    // The instrument: programs, files, engine (tests, the editor).
    InstrumentCore& instrument() { return instrument_; }
    const InstrumentCore& instrument() const { return instrument_; }
    bool isSuspended() const { return suspended_.load(); }

private:
    // TempoSource: the tempo of the host's time information (audio thread).
    std::optional<double> hostTempo() override;
    // HostEdits: the editor's gestures and values, passed to the host.
    void beginEdit(int index) override;
    void automate(int index, float value) override;
    void endEdit(int index) override;

    InstrumentCore instrument_;
    std::string chunk_;  // the data of the last getChunk
    std::atomic<bool> suspended_{false};
    std::atomic<float> vuLevel_{0.0f};
};

// The instrument with its editor window.
class VocalSynthEdit : public VocalSynth {
public:
    explicit VocalSynthEdit(audioMasterCallback audioMaster);
    ~VocalSynthEdit() override;

    // Answers Quelmar's private requests (vst2/QuelmarExtensions.h): kQuelmarSnapshotRequest,
    // the editor drawn offscreen into the caller's pixels; kQuelmarStatusRequest, the line about
    // the default bank. 0 for every other request.
    intptr_t vendorSpecific(int32_t index, intptr_t value, void* ptr, float opt) override;

    // True when the editor could not be created; the entry point then gives the host nothing.
    bool outOfMemory() const { return outOfMemory_; }
    // The editor window object, or null when it could not be created.
    class VocalSynthEditor* window() const;

protected:
    // Replaces the editor window by one that sees the instrument through model (a test's
    // stand-in for parts of it); model must outlive the window (destroy it with setEditor(nullptr)).
    // The constructor's thread, before the host uses the editor.
    void useEditorModel(EditorModel& model);

private:
    bool outOfMemory_ = false;
};

}  // namespace quelmar
