// The instrument for the LV2 shell: the instrument core (instrument/InstrumentCore.h) with the
// editor over it, MIDI handed over in batches with their sample positions, and the editor's
// parameter edits passed to the shell's listener.
#include "lv2/Instrument.h"

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "engine/FormantFilter.h"
#include "engine/Oscillator.h"
#include "editor/VocalSynthEditor.h"
#include "instrument/InstrumentCore.h"
#include "parameters/ParameterTable.h"
#include "patches/BankFile.h"
#include "patches/InstallPath.h"

namespace quelmar::lv2 {

// The header spells out both counts itself to stay free of the instrument's headers. readBank
// fills arrays sized by one pair in loops bounded by the other, so they must agree.
static_assert(kParameterCount == kNumParameters && kProgramCount == kNumPrograms);

namespace {

// --- Ports

// Words of the bank-file keys spelled out for a host's list of controls.
std::string spelledOut(std::string_view word) {
    struct Spelling {
        const char* word;
        const char* text;
    };
    static constexpr Spelling kSpellings[] = {
        {"osc1", "Osc 1"},    {"osc2", "Osc 2"},          {"osc3", "Osc 3"},          {"fenv", "Formant"},
        {"ldel", "Left Delay"}, {"rdel", "Right Delay"},  {"feed", "Feedback"},       {"vol", "Volume"},
        {"q", "Formant Q"},   {"perf", "Performance"},    {"porta", "Glide"},         {"amp", "Amp"},
        {"function", "Type"}, {"mod", "Mod"},
    };
    // A word missing from the table only gets a capital first letter, so a new key word still
    // yields a readable name.
    for (const Spelling& s : kSpellings)
        if (word == s.word) return s.text;
    std::string text(word);
    // toupper is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char first.
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// Translates the key word by word and joins the results with single spaces: "osc1 shape" becomes
// "Osc 1 Shape".
std::string displayName(std::string_view key) {
    std::string name;
    while (!key.empty()) {
        const std::size_t space = key.find(' ');
        if (!name.empty()) name += ' ';
        name += spelledOut(key.substr(0, space));
        // The last word needs its own case: npos + 1 wraps to 0, so key would never get shorter
        // and the loop would not end.
        key = space == std::string_view::npos ? std::string_view{} : key.substr(space + 1);
    }
    return name;
}

// "osc1 shape" becomes "osc1_shape". Nothing else is altered, so the symbols are valid and unique
// only as far as the keys allow it.
std::string symbolOf(std::string_view key) {
    std::string symbol(key);
    for (char& c : symbol)
        if (c == ' ') c = '_';
    return symbol;
}

bool endsWith(std::string_view text, std::string_view tail) {
    // The size test must come first: with a shorter text the unsigned subtraction would wrap and
    // substr would throw.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The steps of the oscillator shape, each at the value the oscillator reads as that shape.
std::vector<ScalePoint> shapePoints() {
    static constexpr const char* kShapeNames[] = {"Dist", "Puls", "Saw", "Sqre"};
    std::vector<ScalePoint> points;
    // Gives 0, 1/3, 2/3 and 1. The order of the names matters, because portValueOf uses the step
    // from oscillatorShape as an index into these points.
    for (int k = 0; k < 4; ++k) points.push_back({kShapeNames[k], static_cast<float>(k) / 3.0f});
    return points;
}

std::vector<ScalePoint> formantTypePoints() {
    std::vector<ScalePoint> points;
    for (int k = 0; k < kNumFormantTypes; ++k) {
        std::string_view name = kFormantTypes[static_cast<std::size_t>(k)].name;
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        // Spreads the types evenly from 0 for the first to 1 for the last, in table order, since
        // formantTypeIndex later serves as the index into this list.
        points.push_back({std::string(name), static_cast<float>(k) / (kNumFormantTypes - 1)});
    }
    return points;
}

// Derives each port's kind from the last word of its bank key, so renaming a key can change how a
// host shows the control. Walking the indices upwards gives the ascending port order.
std::vector<PortParameter> buildPortParameters() {
    std::vector<PortParameter> ports;
    for (int index = 0; index < kNumParameters; ++index) {
        const ParameterInfo* info = findParameter(index);
        // The parameters the editor shows are the applied ones, and a bank file keeps exactly
        // these, under their keys.
        const char* key = info ? bankParameterName(info->filePosition) : nullptr;
        if (info == nullptr || info->kind != ParameterKind::applied || key == nullptr) continue;
        // Starts as a continuous port with no points and a null stepOf. Only the two enumeration
        // branches fill these in, so stepOf may be called for enumerations alone.
        PortParameter port{index, symbolOf(key), displayName(key), PortKind::continuous, {}, nullptr};
        if (endsWith(key, " shape")) {
            port.kind = PortKind::enumeration;
            port.points = shapePoints();
            // The lambda captures nothing, which lets it convert to the plain function pointer
            // that stepOf is.
            port.stepOf = [](float v) { return static_cast<int>(oscillatorShape(v)); };
        } else if (endsWith(key, " function")) {
            port.kind = PortKind::enumeration;
            port.points = formantTypePoints();
            port.stepOf = [](float v) { return static_cast<int>(formantTypeIndex(v)); };
        } else if (endsWith(key, " sync") || endsWith(key, " invert")) {
            port.kind = PortKind::toggle;
        }
        ports.push_back(std::move(port));
    }
    return ports;
}

// A MIDI batch on the instance (no allocation in render).
constexpr int kBatchEvents = 64;

}  // namespace

const std::vector<PortParameter>& portParameters() {
    // Built on the first call; the language guarantees a single initialisation even when threads
    // race for it. Later calls return the same vector, so references to its ports stay valid.
    static const std::vector<PortParameter> ports = buildPortParameters();
    return ports;
}

float portValueOf(const PortParameter& port, float value) {
    switch (port.kind) {
    case PortKind::toggle: return value != 0.0f ? 1.0f : 0.0f;
    // Snaps to the step's own point: a shape value that stepOf puts in step 1 comes back as 1/3.
    // stepOf must stay within the points, as the index is not checked.
    case PortKind::enumeration: return port.points[static_cast<std::size_t>(port.stepOf(value))].value;
    default: return value;
    }
}

bool readBank(const char* path, std::vector<BankProgram>& programs) {
    auto image = std::make_unique<BankImage>();
    // The defaults go in before the file is read, so entries the file lacks keep them.
    fillDefaultBankImage(*image);
    if (!readBankFile(path, *image)) return false;
    // Reached only after a successful read, so a failed one leaves the caller's programs as they
    // were.
    programs.assign(kNumPrograms, {});
    for (int n = 0; n < kNumPrograms; ++n) {
        programs[n].name = nameFieldText(image->names[n]);
        // The image holds values in file order while BankProgram is indexed by parameter, so each
        // position is translated on the way.
        for (int position = 0; position < kNumParameters; ++position)
            programs[n].values[parameterAtFilePosition(position)] = image->values[n][position];
    }
    return true;
}

// --- Instrument

struct Instrument::Parts : HostEdits {
    // The plug-in finds its folder as the VST 2 shell does: the folder of the binary it is
    // linked into, which is the bundle the host loaded.
    InstrumentCore core{readInstallPath()};
    VocalSynthEditor editor{core};  // after the core, so it goes first
    MidiEvent events[kBatchEvents]{};
    int32_t count = 0;
    Instrument::EditListener listener = nullptr;
    void* listenerContext = nullptr;

    // Hands the queued events to the core and empties the queue, so the fixed array can be filled
    // again without allocating.
    void flush() {
        core.processMidi(events, count);
        count = 0;
    }

    // HostEdits: the editor's change of a parameter, after the core has taken it.
    void beginEdit(int) override {}
    void automate(int index, float value) override {
        if (listener) listener(listenerContext, index, value);
    }
    void endEdit(int) override {}
};

Instrument::Instrument(double sampleRateHz, const char* bundleFolder) : parts_(std::make_unique<Parts>()) {
    (void)bundleFolder;
    parts_->core.setSampleRate(static_cast<float>(sampleRateHz));
    // The core keeps a raw pointer to the Parts that contains it. Parts sits on the heap and is
    // never moved, so the address holds for the core's whole life.
    parts_->core.setHostEdits(parts_.get());
}

Instrument::~Instrument() = default;

float Instrument::parameter(int index) const {
    return parts_->core.parameter(index);
}

void Instrument::setParameter(int index, float value) {
    parts_->core.setParameter(index, value);
}

void Instrument::midi(uint32_t frame, const uint8_t* bytes, uint32_t size) {
    // bytes[0] is read unconditionally below, so an empty message has to be turned away here.
    if (size < 1 || size > 3) return;
    // A 65th message before the next render sends the first 64 to the core early instead of
    // dropping anything; their frame positions still refer to the coming block.
    if (parts_->count == kBatchEvents) parts_->flush();
    // Bytes the message lacks are passed as 0, so a two-byte program change arrives with a zero
    // third byte.
    parts_->events[parts_->count++] = {static_cast<int32_t>(frame), bytes[0], size > 1 ? bytes[1] : uint8_t{0},
                                       size > 2 ? bytes[2] : uint8_t{0}};
}

void Instrument::setTempo(double beatsPerMinute) {
    // A rejected tempo leaves the previous one in force. Zero must not get through, since the core
    // takes a fixed tempo of 0 to mean none.
    if (std::isfinite(beatsPerMinute) && beatsPerMinute > 0.0) parts_->core.setTempo(beatsPerMinute);
}

void Instrument::render(float* left, float* right, uint32_t frames) {
    // Must precede the core's render: the queued positions count from the start of the block about
    // to be rendered.
    parts_->flush();
    parts_->core.render(left, right, static_cast<int32_t>(frames));
}

int Instrument::program() const {
    return parts_->core.currentProgram();
}

std::string Instrument::programName(int program) const {
    // Zeroed beforehand, so the result is an empty string if the core writes nothing for this
    // index.
    char name[kProgramNameSize] = {};
    parts_->core.programName(program, name);
    return name;
}

void Instrument::selectProgram(int program) {
    parts_->core.selectProgram(program);
}

std::string Instrument::bankText() const {
    return formatBankText(*parts_->core.bankImage());
}

bool Instrument::restoreBank(std::string_view text, int program) {
    // Checked before anything else because replaceBank would still replace the programs for an
    // index outside the range and merely leave the selection alone.
    if (!ProgramBank::inRange(program)) return false;
    // What the text leaves out keeps the programs' own values.
    auto image = parts_->core.bankImage();
    // Parses into a copy of the bank, so text that fails halfway never reaches the live programs.
    if (!readBankText(text, *image)) return false;
    parts_->core.replaceBank(*image, program);
    return true;
}

int Instrument::editorWidth() const {
    return resources::kWindowWidth;
}

int Instrument::editorHeight() const {
    return resources::kWindowHeight;
}

bool Instrument::openEditor(uintptr_t parent) {
    // The window id travels as the pointer's numeric value; it is not an address to be
    // dereferenced here.
    return parts_->editor.open(reinterpret_cast<void*>(parent));
}

uintptr_t Instrument::editorWindow() const {
    return parts_->editor.windowHandle();
}

void Instrument::idleEditor() {
    parts_->editor.idle();
}

void Instrument::closeEditor() {
    parts_->editor.close();
}

void Instrument::setEditListener(EditListener listener, void* context) {
    // Two plain fields without a lock: automate reads both on the editor's thread, so they have to
    // be set on that same thread.
    parts_->listener = listener;
    parts_->listenerContext = context;
}

}  // namespace quelmar::lv2
