#pragma once
// What an editor sees of the instrument: values, program names and selection, the file actions,
// and the edits it makes, bracketed the way hosts record automation. An editor depends on this
// interface only; it never sees a plug-in format. It learns of changes through an
// InstrumentListener and never writes instrument state except through these calls.
#include <cstddef>
#include <string>

namespace quelmar {

// Notifications of the instrument for whoever shows its state (an editor, a format shell).
class InstrumentListener {
public:
    virtual ~InstrumentListener() = default;
    // A parameter (0..63) was set, by the host, the editor or a program selection. Any thread,
    // the audio thread included (a MIDI program change): must neither block nor allocate.
    virtual void parameterChanged(int index, float value) = 0;
    // A program was selected (before its values are set). Any thread, the audio thread
    // included: must neither block nor allocate.
    virtual void programSelected(int program) = 0;
    // Program names or whole programs changed (a rename, a load, restored state). Not the
    // audio thread.
    virtual void programsChanged() = 0;
};

class EditorModel {
public:
    // Size of the buffer programName writes: 23 characters and the zero.
    static constexpr std::size_t kProgramNameBytes = 24;
    // Size of the file-name buffer of saveBank and savePatch: a full path of up to 1,023 bytes.
    static constexpr std::size_t kFileNameBytes = 1024;

    virtual ~EditorModel() = default;

    // --- Any thread, lock-free.
    // The current value of parameter 0..63; 0 for other indices.
    virtual float parameter(int index) const = 0;
    // The sample rate the instrument renders at, in Hz.
    virtual float sampleRate() const = 0;
    // The selected program, 0..63.
    virtual int currentProgram() const = 0;

    // --- The editor's (GUI) thread.
    // One user gesture on a parameter control (a drag, a click, a wheel notch): beginEdit,
    // then editParameter for each value the control reports, then endEdit. editParameter sets
    // the value as the host would and tells the host of it.
    virtual void beginEdit(int index) = 0;
    virtual void editParameter(int index, float value) = 0;
    virtual void endEdit(int index) = 0;

    // Selects program 0..63 (others are ignored) and sets its values.
    virtual void selectProgram(int program) = 0;
    // The name of program 0..63 as stored; writes at most kProgramNameBytes bytes (an empty
    // text outside 0..63).
    virtual void programName(int program, char* text) const = 0;
    // Renames the current program to the first 23 characters of name.
    virtual void renameCurrentProgram(const char* name) = 0;

    // File actions on the bank and on the current program. name is what the user typed (a full
    // path, or a bare name looked for in the folder last used); a save writes the full path it
    // used back into name (at most nameBytes bytes with the zero). A load selects the current
    // program once afterwards. Each returns whether it succeeded.
    virtual bool loadBank(const char* name) = 0;
    virtual bool loadPatch(const char* name) = 0;
    virtual bool saveBank(char* name, std::size_t nameBytes) = 0;
    virtual bool savePatch(char* name, std::size_t nameBytes) = 0;
    // Why the last of those file actions failed, as one line naming the path it tried and the
    // reason ("Cannot load bank /home/me/typo.qeb: no such file"); empty after a success or when
    // the instrument cannot say. load and bank say which action it was, typedName what the user
    // typed (shown when no path was built).
    virtual std::string fileActionProblem(bool load, bool bank, const char* typedName) const {
        (void)load, (void)bank, (void)typedName;
        return {};
    }
    // Why the instrument may be silent, shown when the window opens (the default bank was missing
    // or unreadable, naming the folder it looked in); empty when all is well.
    virtual std::string openingProblem() const { return {}; }

    // The listener told of changes, or null. Set it while no other thread uses the instrument
    // (right after construction, or from the editor's constructor and destructor).
    virtual void setListener(InstrumentListener* listener) = 0;
};

}  // namespace quelmar
