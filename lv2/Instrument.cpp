// The instrument for the LV2 shell: today's plug-in object (VocalSynth) driven through its own
// operations, with a private host callback that answers the few requests it sends: the
// version, and the tempo that the shell received from the host's time position.
#include "lv2/Instrument.h"

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "engine/FormantFilter.h"
#include "engine/Oscillator.h"
#include "patches/BankFile.h"
#include "plugin/ParameterTable.h"
#include "editor/VocalSynthEditor.h"
#include "plugin/VocalSynth.h"

namespace quelmar::lv2 {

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
    for (const Spelling& s : kSpellings)
        if (word == s.word) return s.text;
    std::string text(word);
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

std::string displayName(std::string_view key) {
    std::string name;
    while (!key.empty()) {
        const std::size_t space = key.find(' ');
        if (!name.empty()) name += ' ';
        name += spelledOut(key.substr(0, space));
        key = space == std::string_view::npos ? std::string_view{} : key.substr(space + 1);
    }
    return name;
}

std::string symbolOf(std::string_view key) {
    std::string symbol(key);
    for (char& c : symbol)
        if (c == ' ') c = '_';
    return symbol;
}

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The steps of the oscillator shape, each at the value the oscillator reads as that shape.
std::vector<ScalePoint> shapePoints() {
    static constexpr const char* kShapeNames[] = {"Dist", "Puls", "Saw", "Sqre"};
    std::vector<ScalePoint> points;
    for (int k = 0; k < 4; ++k) points.push_back({kShapeNames[k], static_cast<float>(k) / 3.0f});
    return points;
}

std::vector<ScalePoint> formantTypePoints() {
    std::vector<ScalePoint> points;
    for (int k = 0; k < kNumFormantTypes; ++k) {
        std::string_view name = kFormantTypes[static_cast<std::size_t>(k)].name;
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        points.push_back({std::string(name), static_cast<float>(k) / (kNumFormantTypes - 1)});
    }
    return points;
}

std::vector<PortParameter> buildPortParameters() {
    std::vector<PortParameter> ports;
    for (int index = 0; index < kNumParameters; ++index) {
        const ParameterInfo* info = findParameter(index);
        // The parameters the editor shows are the applied ones, and a bank file keeps exactly
        // these, under their keys.
        const char* key = bankParameterName(parameterAtPosition(index));
        if (info == nullptr || info->kind != ParameterKind::applied || key == nullptr) continue;
        PortParameter port{index, symbolOf(key), displayName(key), PortKind::continuous, {}, nullptr};
        if (endsWith(key, " shape")) {
            port.kind = PortKind::enumeration;
            port.points = shapePoints();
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

// --- The plug-in object's host

// The plug-in object with its editor, the tempo it answers its own time requests with, and
// the listener its editor's parameter changes go to.
class Synth : public VocalSynthEdit {
public:
    Synth() : VocalSynthEdit(&Synth::hostCallback) {}

    void setTempo(double beatsPerMinute) {
        timeInfo_.tempo = beatsPerMinute;
        tempoKnown_ = true;
    }

    Instrument::EditListener listener = nullptr;
    void* listenerContext = nullptr;

private:
    static intptr_t QUELMAR_VST_CALL hostCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t, void*,
                                                  float opt) {
        switch (opcode) {
        case audioMasterVersion: return 2400;
        case audioMasterAutomate: {
            // The editor's change of a parameter; its own action tags are no parameters.
            auto* self = dynamic_cast<Synth*>(AudioEffect::fromAeffect(effect));
            if (self && self->listener && findParameter(index)) self->listener(self->listenerContext, index, opt);
            return 0;
        }
        case audioMasterGetTime: {
            // Only after construction, when the record leads back to the whole object.
            auto* self = dynamic_cast<Synth*>(AudioEffect::fromAeffect(effect));
            return self && self->tempoKnown_ ? reinterpret_cast<intptr_t>(&self->timeInfo_) : 0;
        }
        default: return 0;
        }
    }

    VstTimeInfo timeInfo_{};
    bool tempoKnown_ = false;
};

// A MIDI batch in the plug-in's event-list form, on the instance (no allocation in render).
constexpr int kBatchEvents = 64;
struct EventBatch {
    int32_t numEvents = 0;
    intptr_t reserved = 0;
    VstEvent* slots[kBatchEvents] = {};
};
static_assert(offsetof(EventBatch, slots) == offsetof(VstEvents, events));

std::string_view nameOf(const NameField& field) {
    return {field.data(), strnlen(field.data(), field.size())};
}

}  // namespace

const std::vector<PortParameter>& portParameters() {
    static const std::vector<PortParameter> ports = buildPortParameters();
    return ports;
}

float portValueOf(const PortParameter& port, float value) {
    switch (port.kind) {
    case PortKind::toggle: return value != 0.0f ? 1.0f : 0.0f;
    case PortKind::enumeration: return port.points[static_cast<std::size_t>(port.stepOf(value))].value;
    default: return value;
    }
}

bool readBank(const char* path, std::vector<BankProgram>& programs) {
    auto image = std::make_unique<BankImage>();
    fillDefaultBankImage(*image);
    if (!readBankFile(path, *image)) return false;
    programs.assign(kNumPrograms, {});
    for (int n = 0; n < kNumPrograms; ++n) {
        programs[n].name = nameOf(image->names[n]);
        for (int position = 0; position < kNumParameters; ++position)
            programs[n].values[parameterAtPosition(position)] = image->values[n][position];
    }
    return true;
}

// --- Instrument

struct Instrument::Parts {
    Synth synth;
    VstMidiEvent events[kBatchEvents]{};
    EventBatch batch;

    void flush() {
        if (batch.numEvents == 0) return;
        synth.processEvents(reinterpret_cast<VstEvents*>(&batch));
        batch.numEvents = 0;
    }
};

Instrument::Instrument(double sampleRateHz, const char* bundleFolder) : parts_(std::make_unique<Parts>()) {
    // The plug-in object finds its folder itself: the folder of the binary it is linked into,
    // which is the bundle the host loaded.
    (void)bundleFolder;
    parts_->synth.setSampleRate(static_cast<float>(sampleRateHz));
    for (int i = 0; i < kBatchEvents; ++i) parts_->batch.slots[i] = reinterpret_cast<VstEvent*>(&parts_->events[i]);
}

Instrument::~Instrument() = default;

float Instrument::parameter(int index) const {
    return parts_->synth.getParameter(index);
}

void Instrument::setParameter(int index, float value) {
    parts_->synth.setParameter(index, value);
}

void Instrument::midi(uint32_t frame, const uint8_t* bytes, uint32_t size) {
    if (size < 1 || size > 3) return;
    if (parts_->batch.numEvents == kBatchEvents) parts_->flush();
    VstMidiEvent& event = parts_->events[parts_->batch.numEvents++];
    event = makeMidiEvent(bytes[0], size > 1 ? bytes[1] : 0, size > 2 ? bytes[2] : 0, static_cast<int32_t>(frame));
}

void Instrument::setTempo(double beatsPerMinute) {
    if (std::isfinite(beatsPerMinute) && beatsPerMinute > 0.0) parts_->synth.setTempo(beatsPerMinute);
}

void Instrument::render(float* left, float* right, uint32_t frames) {
    parts_->flush();
    float* outputs[2] = {left, right};
    parts_->synth.processReplacing(nullptr, outputs, static_cast<int32_t>(frames));
}

int Instrument::program() const {
    return parts_->synth.getProgram();
}

std::string Instrument::programName(int program) const {
    char name[kProgramNameSize] = {};
    if (ProgramBank::inRange(program)) parts_->synth.programs()[program].copyName(name);
    return name;
}

void Instrument::selectProgram(int program) {
    parts_->synth.setProgram(program);
}

std::string Instrument::bankText() const {
    auto image = std::make_unique<BankImage>();
    const ProgramBank& programs = parts_->synth.programs();
    for (int n = 0; n < kNumPrograms; ++n) {
        image->values[n] = programs[n].values();
        char name[kProgramNameSize];
        programs[n].copyName(name);
        setNameField(image->names[n], name);
    }
    return formatBankText(*image);
}

bool Instrument::restoreBank(std::string_view text, int program) {
    if (!ProgramBank::inRange(program)) return false;
    ProgramBank& programs = parts_->synth.programs();
    auto image = std::make_unique<BankImage>();
    for (int n = 0; n < kNumPrograms; ++n) {
        image->values[n] = programs[n].values();
        char name[kProgramNameSize];
        programs[n].copyName(name);
        setNameField(image->names[n], name);
    }
    if (!readBankText(text, *image)) return false;
    for (int n = 0; n < kNumPrograms; ++n) programs[n].assign(image->values[n], nameOf(image->names[n]));
    parts_->synth.setProgram(program);
    return true;
}

namespace {
VocalSynthEditor* editorOf(Synth& synth) {
    return dynamic_cast<VocalSynthEditor*>(synth.getEditor());
}
}  // namespace

int Instrument::editorWidth() const {
    return resources::kWindowWidth;
}

int Instrument::editorHeight() const {
    return resources::kWindowHeight;
}

bool Instrument::openEditor(uintptr_t parent) {
    VocalSynthEditor* editor = editorOf(parts_->synth);
    return editor && editor->open(reinterpret_cast<void*>(parent));
}

uintptr_t Instrument::editorWindow() const {
    VocalSynthEditor* editor = editorOf(parts_->synth);
    return editor ? editor->windowHandle() : 0;
}

void Instrument::idleEditor() {
    if (VocalSynthEditor* editor = editorOf(parts_->synth)) editor->idle();
}

void Instrument::closeEditor() {
    if (VocalSynthEditor* editor = editorOf(parts_->synth)) editor->close();
}

void Instrument::setEditListener(EditListener listener, void* context) {
    parts_->synth.listener = listener;
    parts_->synth.listenerContext = context;
}

}  // namespace quelmar::lv2
