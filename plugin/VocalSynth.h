#pragma once
// The Quelmar instrument as the host sees it: identity and capabilities, the 64 parameters,
// the bank of 64 programs, suspend and resume, MIDI events and audio blocks for the engine.
// VocalSynthEdit adds the editor window on top.
//
// Threads: the host calls from its audio thread (processEvents, process, processReplacing,
// and setProgram for a MIDI program change), its GUI thread (editor, parameter edits) and any
// other thread. Everything the audio thread reads is atomic or fixed in place; the audio path
// takes no lock and allocates nothing.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/MidiDispatcher.h"
#include "engine/ParameterValues.h"
#include "engine/RenderLoop.h"
#include "engine/SoundEngine.h"
#include "patches/FileOperations.h"
#include "patches/PathRules.h"
#include "plugin/AudioEffectX.h"
#include "plugin/Program.h"

namespace quelmar {

inline constexpr int32_t kQuelmarUniqueId = fourCharCode('t', 'l', 'Q', 'r');
// Size of the buffer the char* forms of saveBank and savePatch write the full path back into:
// a full path of up to 1,023 bytes and its zero.
inline constexpr std::size_t kFileNameBufferBytes = kPathBufferBytes;

class VocalSynth : public AudioEffectX, private MidiDispatcherOwner, private TempoSource {
public:
    explicit VocalSynth(audioMasterCallback audioMaster);
    ~VocalSynth() override;

    // --- Parameters. Any thread.
    // Indices outside 0..63 and ignored parameters change nothing. Applied and stored ones go
    // into the current program and the current values, applied ones also to the engine. The value
    // goes through acceptedParameterValue: above 1 is stored and sounds as 1, below 0 as 0, NaN
    // changes nothing. Ends by marking the editor for redrawing.
    void setParameter(int32_t index, float value) override;
    // The current value; 0 outside 0..63.
    float getParameter(int32_t index) override;
    // Name, label and display text (float2string) for 0..63; text is left alone otherwise.
    // text must hold at least 10 bytes.
    void getParameterName(int32_t index, char* text) override;
    void getParameterLabel(int32_t index, char* text) override;
    void getParameterDisplay(int32_t index, char* text) override;

    // --- Programs.
    // Selects program 0..63 (others are ignored) and pushes its 64 values through the virtual
    // setParameter. Any thread, the audio thread included (MIDI program change).
    void setProgram(int32_t program) override;
    // Renames the current program; at most 23 characters of text are read. Not the audio thread.
    void setProgramName(const char* name) override;
    // The current program's name; a program named exactly "Init" is shown as "Init N",
    // N = index + 1. Writes at most 24 bytes. Not the audio thread.
    void getProgramName(char* name) override;
    // Program index's name unchanged; false (text untouched) outside 0..63. Writes at most
    // 24 bytes. Not the audio thread.
    bool getProgramNameIndexed(int32_t category, int32_t index, char* text) override;

    // --- Audio thread.
    // Both overwrite the outputs with the block; while suspended they return at once and leave
    // the buffers untouched.
    void process(float** inputs, float** outputs, int32_t sampleFrames) override;
    void processReplacing(float** inputs, float** outputs, int32_t sampleFrames) override;
    // Hands the block's MIDI events to the engine; returns 1.
    int32_t processEvents(VstEvents* events) override;
    // Returns the level and resets it to 0 (nothing raises it, so always 0).
    float getVu() override;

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

    // --- File operations of the editor and of construction.
    // Threads: the editor's (GUI) thread or another host thread, one operation at a time; never
    // the audio thread (they allocate and block on the disk). A MIDI program change, selection
    // or parameter change may run meanwhile on other threads: programs are replaced in place,
    // never freed, so a reader sees old or new values, never freed storage.
    //
    // name is what the user typed: a full path, or a bare name that is looked for in the folder
    // last used (remembered in qeldefault.cfg in the install folder, read anew each time; see
    // patches/FileOperations.h). Each returns whether it succeeded and shows nothing itself.
    // Names from files are cut to 23 characters.

    // Replaces all 64 programs from a bank file, then selects the current program again
    // (through the virtual setProgram). What the file leaves out keeps each program's value
    // and name. False, with no program changed and nothing selected, when the file cannot be
    // read completely or a bare name is given before any folder is remembered.
    virtual bool loadBank(const char* name);
    // Replaces the current program from the first patch of a patch or bank file, then selects
    // it again. What the file leaves out comes from program 0. False as for loadBank.
    virtual bool loadPatch(const char* name);
    // Write all 64 programs to a bank file, or the current program to a single-patch file.
    // The full path used is written back into name (at most nameBytes bytes with the zero;
    // a path that does not fit leaves the name, which finds the same file). False, with any
    // previous file left as it was, when the file cannot be written completely.
    virtual bool saveBank(char* name, std::size_t nameBytes);
    virtual bool savePatch(char* name, std::size_t nameBytes);
    // The editor's form: name is its file-name buffer of kFileNameBufferBytes bytes.
    bool saveBank(char* name) { return saveBank(name, kFileNameBufferBytes); }
    bool savePatch(char* name) { return savePatch(name, kFileNameBufferBytes); }
    // Replaces all 64 programs from the bank file at the full path, starting from the default
    // programs ("Quelmar 1".."Quelmar 64" with default values) for whatever the file leaves
    // out, then selects the current program again. False, with no program changed, when path
    // is null or the file is missing or malformed. Used by the constructor.
    virtual bool loadDefaultBank(const char* path);
    // What the last of the four file operations above tried and why it failed, for the
    // editor's status line (fileOutcomeMessage words it). Same thread as the operations.
    const FileOutcome& lastFileOutcome() const { return lastFileOutcome_; }
    // Whether construction found the default bank, and in which folder (defaultBankMessage
    // words it). Set once in the constructor; any thread may read it afterwards.
    const DefaultBankStatus& defaultBankStatus() const { return defaultBank_; }

    // --- For the engine, the files and the editor.
    // The 64 current values; read them lock-free from any thread.
    const ParameterValues& parameterValues() const { return values_; }
    ProgramBank& programs() { return programs_; }
    const ProgramBank& programs() const { return programs_; }
    Program& currentProgram() { return programs_[curProgram.load()]; }
    bool isSuspended() const { return suspended_.load(); }
    // The engine and its render loop (tests, diagnostics).
    EngineHolder& engine() { return *engine_; }
    RenderLoop& renderLoop() { return *renderLoop_; }

    // The current program's index / 64; set together with curProgram by setProgram. MIDI program
    // change and the editor's selector write it before selecting (index = int(position x 64 + 0.1)).
    std::atomic<float> programPosition{0.0f};

private:
    // The steps of construction and the engine side of the host's calls (VocalSynthEngine.cpp).
    // Builds the engine holder (the sound engine, its voice manager and its MIDI dispatcher)
    // and the render loop with its master effects.
    void buildEngine();
    // Finds the installation folder and loads its QuelmarDefault.qeb with loadDefaultBank.
    bool loadDefaultBankFromInstallFolder();
    // The index the file operations act on: programPosition x 64, truncated.
    int fileProgramIndex() const;
    // Derives the engine's state from one parameter value (any thread, never blocks).
    void applyToEngine(int index, float value);
    // Sets the render state to its starting values (sample counter 0, a sub-block about to
    // start; delay and ensemble lines are silent from construction) and links the tempo query.
    void resetRenderState();
    // Takes the current sample rate into the engine: its copy of the rate, the sub-block length.
    void applySampleRate();
    // Fills the 16 oscillator tables from Quelmar.dlx and by synthesis, with their play lengths.
    void prepareSampleTables();
    // Gives the MIDI dispatcher its reference back to this plug-in (for program changes).
    void linkMidiDispatcher();
    // Puts the performance keys in their starting state (split key 35, position 1.0).
    void resetPerformancePosition();
    // Sets the performance target and position back to 1.0 when a program is selected.
    void resetPerformanceTarget();
    // Passes the block's MIDI events to the MIDI dispatcher.
    int32_t dispatchMidi(const VstEvents* events);
    // MidiDispatcherOwner: a MIDI program change selects the program through the virtual
    // setProgram (audio thread; takes no lock).
    void programChangeFromMidi(int32_t program) override;
    // TempoSource: the tempo of the host's time information (audio thread).
    std::optional<double> hostTempo() override;
    // Renders one block into both outputs through the render loop, at the host's current
    // sample rate.
    void renderBlock(float** outputs, int32_t sampleFrames);

    ParameterValues values_;
    ProgramBank programs_;
    std::unique_ptr<EngineHolder> engine_;
    std::unique_ptr<RenderLoop> renderLoop_;  // reads engine_ and values_
    std::atomic<bool> suspended_{false};
    std::atomic<float> vuLevel_{0.0f};
    FileOutcome lastFileOutcome_;
    DefaultBankStatus defaultBank_;
};

// The instrument with its editor window: every parameter change also reaches the editor.
class VocalSynthEdit : public VocalSynth {
public:
    explicit VocalSynthEdit(audioMasterCallback audioMaster);
    ~VocalSynthEdit() override;

    // VocalSynth::setParameter, then the same call to the editor, for every index (the editor's
    // action tags 64..73 included). Any thread.
    void setParameter(int32_t index, float value) override;

    // Answers Quelmar's private requests (plugin/QuelmarExtensions.h): kQuelmarSnapshotRequest,
    // the editor drawn offscreen into the caller's pixels; kQuelmarStatusRequest, the line about
    // the default bank. 0 for every other request.
    intptr_t vendorSpecific(int32_t index, intptr_t value, void* ptr, float opt) override;

    // True when the editor could not be created; the entry point then gives the host nothing.
    bool outOfMemory() const { return outOfMemory_; }

private:
    // Creates the editor window object (a VocalSynthEditor) and makes it `editor`, which sets
    // the has-editor flag; raises outOfMemory_ when it cannot be allocated.
    void createEditor();

    bool outOfMemory_ = false;
};

}  // namespace quelmar
