#pragma once
// The Quelmar instrument, whatever plug-in format carries it: the 64 current values, the bank of
// 64 programs, the engine with its render loop, MIDI in, the file actions and the state as bank
// text. A format shell (vst2/) maps its host's calls onto these; the editor uses the
// EditorModel part.
//
// Threads: the host's audio thread calls processMidi and render (and selectProgram through a
// MIDI program change); any other thread may set parameters and select programs meanwhile.
// Everything the audio thread reads is atomic or fixed in place; the audio path takes no lock
// and allocates nothing. File actions and state run on one non-audio thread at a time.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/MidiDispatcher.h"
#include "engine/ParameterValues.h"
#include "engine/RenderLoop.h"
#include "engine/SoundEngine.h"
#include "instrument/EditorModel.h"
#include "instrument/Program.h"
#include "patches/FileOperations.h"

namespace quelmar {

// Where the instrument's parameter edits go beyond it: the host of the format shell, which
// records them as automation. Called on the editor's thread.
class HostEdits {
public:
    virtual ~HostEdits() = default;
    virtual void beginEdit(int index) = 0;
    // After the value is set in the instrument.
    virtual void automate(int index, float value) = 0;
    virtual void endEdit(int index) = 0;
};

class InstrumentCore : public EditorModel, private MidiDispatcherOwner, private TempoSource {
public:
    // Builds the engine, fills its oscillator tables from the install folder's waveform file,
    // loads the folder's default bank (else 64 default programs "Quelmar 1".."Quelmar 64") and
    // selects program 0. installFolder is where the default bank, the waveform file and the
    // remembered-folder file live; empty when none was found. Renders at 44100 Hz until told.
    explicit InstrumentCore(std::string installFolder);
    ~InstrumentCore() override;
    InstrumentCore(const InstrumentCore&) = delete;
    InstrumentCore& operator=(const InstrumentCore&) = delete;

    const std::string& installFolder() const { return installFolder_; }

    // --- Parameters. Any thread, never blocks.
    // The one entry point for values: indices outside 0..63 and ignored parameters change
    // nothing; applied and stored ones go into the current program and the current values,
    // applied ones also to the engine, after acceptedParameterValue (above 1 counts as 1, below
    // 0 as 0, NaN changes nothing). Tells the listener of every index 0..63.
    void setParameter(int index, float value);
    float parameter(int index) const override { return values_.get(index); }
    // The 64 current values; read them lock-free from any thread.
    const ParameterValues& parameterValues() const { return values_; }

    // --- Programs.
    // Selects program 0..63 (others are ignored): resets the performance target and sets the
    // program's 64 values through setParameter. Any thread, the audio thread included.
    void selectProgram(int program) override;
    int currentProgram() const override { return currentProgram_.load(); }
    // The current program's index / 64, as the editor's program-number display shows it.
    float programPosition() const { return static_cast<float>(currentProgram()) / kNumPrograms; }
    void programName(int program, char* text) const override;
    void renameCurrentProgram(const char* name) override;
    ProgramBank& programs() { return programs_; }
    const ProgramBank& programs() const { return programs_; }
    Program& currentProgramRef() { return programs_[currentProgram()]; }

    // --- Audio.
    // Rates outside 1000..1536000 Hz (or not finite) are ignored. Any thread.
    void setSampleRate(float rateHz);
    float sampleRate() const override { return sampleRate_.load(); }
    // Where the render loop asks for the host's tempo when it needs one (tempo-synced delays);
    // null: a fixed tempo set by setTempo, if any. Set it before rendering starts.
    void setTempoSource(TempoSource* source);
    // A fixed tempo in beats per minute, for formats that hand the tempo over rather than being
    // asked; used while no tempo source is set. Any thread.
    void setTempo(double beatsPerMinute);
    // Audio thread: the MIDI events of the next block, deltaFrames being each one's sample
    // position in the block, in order. Returns 1.
    int32_t processMidi(const MidiEvent* events, int32_t count);
    // Audio thread: renders frames samples into left and right (overwriting them).
    void render(float* left, float* right, int32_t frames);

    // --- File actions (see EditorModel). Not the audio thread; never throws.
    bool loadBank(const char* name) override;
    bool loadPatch(const char* name) override;
    bool saveBank(char* name, std::size_t nameBytes) override;
    bool savePatch(char* name, std::size_t nameBytes) override;
    // Replaces all 64 programs from the bank file at the full path, starting from the default
    // programs for what the file leaves out, then selects the current program again. False,
    // with no program changed, when path is null or the file is missing or malformed.
    bool loadDefaultBank(const char* path);
    // What the last load or save tried and why it failed (fileOutcomeMessage words it). Same
    // thread as the file actions.
    const FileOutcome& lastFileOutcome() const { return lastFileOutcome_; }
    std::string fileActionProblem(bool load, bool bank, const char* typedName) const override;
    // Whether construction found the default bank, and in which folder (defaultBankMessage
    // words it). Set once by the constructor; any thread may read it afterwards.
    const DefaultBankStatus& defaultBankStatus() const { return defaultBank_; }
    std::string openingProblem() const override;

    // Every program's values and name as a bank image (about 20 KB, so on the heap). Not the
    // audio thread.
    std::unique_ptr<struct BankImage> bankImage() const;
    // Replaces all 64 programs with the image's, tells the listener, and selects program
    // (0..63; others leave the selection). Not the audio thread.
    void replaceBank(const struct BankImage& image, int program);

    // --- State: the whole bank with every value, every name and the selection (wholeBank), or
    // the current program alone, as bank text. Not the audio thread.
    std::string getState(bool wholeBank) const;
    // Restores what getState wrote: the bank form replaces every program and selects the
    // saved one; the program form replaces the current program and selects it again. Text that
    // does not parse completely changes nothing and gives false. Never throws.
    bool setState(std::string_view text, bool wholeBank);

    // --- Notifications and edits.
    void setListener(InstrumentListener* listener) override { listener_.store(listener); }
    void setHostEdits(HostEdits* edits) { hostEdits_.store(edits); }
    void beginEdit(int index) override;
    void editParameter(int index, float value) override;
    void endEdit(int index) override;

    // --- For tests and diagnostics: the engine and its render loop.
    EngineHolder& engine() { return *engine_; }
    RenderLoop& renderLoop() { return *renderLoop_; }

private:
    // MidiDispatcherOwner: a MIDI program change of the audio thread.
    void programChangeFromMidi(int32_t program) override;
    // TempoSource: the source set, else the fixed tempo, else none.
    std::optional<double> hostTempo() override;
    void applyToEngine(int index, float value);
    void notifyProgramsChanged();

    std::string installFolder_;
    ParameterValues values_;
    ProgramBank programs_;
    std::unique_ptr<EngineHolder> engine_;
    std::unique_ptr<RenderLoop> renderLoop_;  // reads engine_ and values_
    std::atomic<int> currentProgram_{0};
    std::atomic<float> sampleRate_{44100.0f};
    std::atomic<TempoSource*> tempoSource_{nullptr};
    std::atomic<double> fixedTempo_{0.0};  // 0: none
    std::atomic<InstrumentListener*> listener_{nullptr};
    std::atomic<HostEdits*> hostEdits_{nullptr};
    FileOutcome lastFileOutcome_;
    DefaultBankStatus defaultBank_;
};

}  // namespace quelmar
