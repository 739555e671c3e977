#pragma once
// What the LV2 shell and the bundle generator need of the instrument, and nothing else: the
// parameters a host sees as control ports, the factory bank as presets, and one instance that
// takes parameter values, MIDI at sample positions and the tempo, renders stereo blocks, and
// saves and restores its bank. This is the only file of the LV2 side that knows the
// instrument's own classes.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar::lv2 {

inline constexpr int kParameterCount = 64;
inline constexpr int kProgramCount = 64;

// How a host should show a control port.
enum class PortKind : uint8_t {
    continuous,   // a knob or slider over 0..1
    toggle,       // off (0) or on (1)
    enumeration,  // one of the scale points only
};

struct ScalePoint {
    std::string label;
    float value;  // a value the instrument reads as exactly this step
};

// One parameter a host sees. Parameters the instrument ignores, and those stored with a
// program but acting on nothing, have no port: a host control for them would do nothing.
struct PortParameter {
    int index;                       // the parameter's index in the instrument
    std::string symbol;              // a C identifier, unique among the ports
    std::string name;                // what a host shows
    PortKind kind;
    std::vector<ScalePoint> points;  // the steps of an enumeration, in order; empty otherwise
    int (*stepOf)(float value);      // an enumeration's step (index into points) of any value
};

// The value a host control shows for value: a toggle's 0 or 1 (the instrument takes every
// value but 0 as on), an enumeration's scale point of the same step, else value itself.
float portValueOf(const PortParameter& port, float value);

// The ports' parameters in port order (ascending parameter index). Built once; any thread.
const std::vector<PortParameter>& portParameters();

// One program of a bank, with every parameter by index.
struct BankProgram {
    std::string name;
    std::array<float, kParameterCount> values{};
};

// Reads a bank file as the instrument does when it loads its default bank: what the file
// leaves out keeps the default values and the names "Quelmar 1".."Quelmar 64". False when the
// file is missing or malformed. Not the audio thread.
bool readBank(const char* path, std::vector<BankProgram>& programs);

// One running instrument. Construction and the state calls run on a host thread that is not
// the audio thread and never concurrently with render; the rest is the audio thread's.
class Instrument {
public:
    // Finds the waveform file and the default bank in bundleFolder, the folder the host loaded
    // the plug-in from. Throws std::bad_alloc when out of memory.
    Instrument(double sampleRateHz, const char* bundleFolder);
    ~Instrument();
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    // --- Audio thread.
    // The current value of a parameter (0 outside 0..63).
    float parameter(int index) const;
    // A host's change: goes into the current program and the sound, like host automation.
    void setParameter(int index, float value);
    // One MIDI message due frame samples into the next render call (in time order). Only
    // messages of one to three bytes are taken; others are skipped.
    void midi(uint32_t frame, const uint8_t* bytes, uint32_t size);
    // The host's tempo, for the tempo-synchronised delays; ignored unless finite and positive.
    void setTempo(double beatsPerMinute);
    // Overwrites left and right with the next frames samples, playing the queued MIDI.
    void render(float* left, float* right, uint32_t frames);

    // --- Host thread (not the audio thread).
    // The selected program, 0..63.
    int program() const;
    std::string programName(int program) const;
    // Selects a program as a MIDI program change would.
    void selectProgram(int program);
    // The whole bank (64 programs with their names) as bank-file text.
    std::string bankText() const;
    // Replaces the bank from bank-file text and selects program. False, with nothing changed,
    // when the text does not parse or program is outside 0..63.
    bool restoreBank(std::string_view text, int program);

    // --- The editor, on the host's GUI thread (the thread that opens it).
    // The window's size in pixels.
    int editorWidth() const;
    int editorHeight() const;
    // Opens the editor inside parent (an X11 window id); false when it cannot. Its window id,
    // 0 while closed.
    bool openEditor(uintptr_t parent);
    uintptr_t editorWindow() const;
    // Handles the window's input and shows what changed; call it often while open.
    void idleEditor();
    void closeEditor();
    // Where the editor reports each parameter the user changes (after the instrument has taken
    // it), on the GUI thread; null for nowhere.
    using EditListener = void (*)(void* context, int index, float value);
    void setEditListener(EditListener listener, void* context);

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace quelmar::lv2
