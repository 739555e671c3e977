// The LV2 plug-in: maps the host's calls onto the instrument (lv2/Instrument.h). The bundle's
// Quelmar.ttl, generated from the same port list, describes what is mapped here.
//
// The editor is the plug-in's X11 UI in the same binary. It reaches the instrument through
// instance access, because it shows and acts on the whole instrument (program names, stepping,
// bank and patch files), not only on port values; every parameter the user changes in it
// reaches the host as a write to that parameter's control port, so the host records it.
//
// Control ports belong to the host. A port's value reaches the instrument only when the host
// changes it, so programs selected inside the plug-in (MIDI program change, the editor) keep
// their values until the host moves that control. The host keeps showing its own values.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "lv2/Instrument.h"
#include "lv2/Uris.h"

namespace quelmar::lv2 {
namespace {

struct Urids {
    LV2_URID midiEvent, atomObject, atomBlank, atomFloat, atomDouble, atomInt, atomLong, atomString;
    LV2_URID timePosition, timeBeatsPerMinute;
    LV2_URID bankState, programState, portsState;

    explicit Urids(const LV2_URID_Map& map) {
        auto id = [&](const char* uri) { return map.map(map.handle, uri); };
        midiEvent = id(LV2_MIDI__MidiEvent);
        atomObject = id(LV2_ATOM__Object);
        atomBlank = id(LV2_ATOM__Blank);
        atomFloat = id(LV2_ATOM__Float);
        atomDouble = id(LV2_ATOM__Double);
        atomInt = id(LV2_ATOM__Int);
        atomLong = id(LV2_ATOM__Long);
        atomString = id(LV2_ATOM__String);
        timePosition = id(LV2_TIME__Position);
        timeBeatsPerMinute = id(LV2_TIME__beatsPerMinute);
        bankState = id(kBankStateUri);
        programState = id(kProgramStateUri);
        portsState = id(kPortsStateUri);
    }
};

// A value that differs from every port value, the host's first included: the next run applies it.
constexpr float kNotSeen = std::numeric_limits<float>::quiet_NaN();

struct Plugin {
    Plugin(double rate, const char* bundle, const LV2_URID_Map& map)
        : urids(map), instrument(rate, bundle), controls(portParameters().size(), nullptr),
          seen(new std::atomic<float>[portParameters().size()]) {
        // The host's ports start at the defaults of Quelmar.ttl, which are the values the
        // instrument starts with.
        for (std::size_t i = 0; i < controls.size(); ++i) seen[i] = instrument.parameter(portParameters()[i].index);
    }

    Urids urids;
    Instrument instrument;
    const LV2_Atom_Sequence* events = nullptr;
    float* left = nullptr;
    float* right = nullptr;
    std::vector<const float*> controls;
    // Per control port, the host's value last applied; written by run, read by save.
    std::unique_ptr<std::atomic<float>[]> seen;
};

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char* bundlePath, const LV2_Feature* const* features) {
    const LV2_URID_Map* map = nullptr;
    for (int i = 0; features && features[i]; ++i)
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0) map = static_cast<const LV2_URID_Map*>(features[i]->data);
    if (map == nullptr) return nullptr;
    try {
        return new Plugin(rate, bundlePath, *map);
    } catch (...) {
        return nullptr;  // nothing may cross into the host
    }
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    auto& plugin = *static_cast<Plugin*>(handle);
    switch (port) {
    case kEventsPort: plugin.events = static_cast<const LV2_Atom_Sequence*>(data); break;
    case kLeftPort: plugin.left = static_cast<float*>(data); break;
    case kRightPort: plugin.right = static_cast<float*>(data); break;
    default:
        if (port - kFirstControlPort < plugin.controls.size())
            plugin.controls[port - kFirstControlPort] = static_cast<const float*>(data);
    }
}

// The tempo of a time:Position object, if it carries one.
void takeTempo(Plugin& plugin, const LV2_Atom_Object* object) {
    const Urids& u = plugin.urids;
    if (object->body.otype != u.timePosition) return;
    const LV2_Atom* bpm = nullptr;
    lv2_atom_object_get(object, u.timeBeatsPerMinute, &bpm, 0);
    if (bpm == nullptr) return;
    if (bpm->type == u.atomFloat) plugin.instrument.setTempo(reinterpret_cast<const LV2_Atom_Float*>(bpm)->body);
    else if (bpm->type == u.atomDouble) plugin.instrument.setTempo(reinterpret_cast<const LV2_Atom_Double*>(bpm)->body);
    else if (bpm->type == u.atomInt) plugin.instrument.setTempo(reinterpret_cast<const LV2_Atom_Int*>(bpm)->body);
    else if (bpm->type == u.atomLong) plugin.instrument.setTempo(static_cast<double>(reinterpret_cast<const LV2_Atom_Long*>(bpm)->body));
}

// A host activates the plug-in before its first run and again after deactivating it: notes
// held when it stopped are released (an all-notes-off, controller 123, at the next block).
void activate(LV2_Handle handle) {
    constexpr uint8_t kAllNotesOff[] = {0xB0, 123, 0};
    static_cast<Plugin*>(handle)->instrument.midi(0, kAllNotesOff, sizeof kAllNotesOff);
}

void run(LV2_Handle handle, uint32_t frames) {
    auto& plugin = *static_cast<Plugin*>(handle);
    const std::vector<PortParameter>& ports = portParameters();
    for (std::size_t i = 0; i < plugin.controls.size(); ++i) {
        if (plugin.controls[i] == nullptr) continue;
        const float value = *plugin.controls[i];
        if (std::isnan(value) || value == plugin.seen[i].load(std::memory_order_relaxed)) continue;
        plugin.seen[i].store(value, std::memory_order_relaxed);
        plugin.instrument.setParameter(ports[i].index, std::clamp(value, 0.0f, 1.0f));
    }
    if (plugin.events != nullptr) {
        const Urids& u = plugin.urids;
        LV2_ATOM_SEQUENCE_FOREACH(plugin.events, event) {
            const auto frame = static_cast<uint32_t>(std::clamp<int64_t>(event->time.frames, 0, frames ? frames - 1 : 0));
            if (event->body.type == u.midiEvent)
                plugin.instrument.midi(frame, static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&event->body)), event->body.size);
            else if (event->body.type == u.atomObject || event->body.type == u.atomBlank)
                takeTempo(plugin, reinterpret_cast<const LV2_Atom_Object*>(&event->body));
        }
    }
    if (plugin.left != nullptr && plugin.right != nullptr) plugin.instrument.render(plugin.left, plugin.right, frames);
}

void cleanup(LV2_Handle handle) {
    delete static_cast<Plugin*>(handle);
}

// --- State: the bank text, the program, and the port values seen, as "v v v ..." text.

std::string seenText(const Plugin& plugin) {
    std::string text;
    for (std::size_t i = 0; i < plugin.controls.size(); ++i) {
        char number[32];
        const auto end = std::to_chars(number, number + sizeof number, plugin.seen[i].load(std::memory_order_relaxed)).ptr;
        if (i > 0) text += ' ';
        text.append(number, end);
    }
    return text;
}

// Reads the seen values back; false, with nothing changed, unless the text holds one number per port.
bool readSeenText(Plugin& plugin, std::string_view text) {
    std::vector<float> values;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (at < end) {
        while (at < end && *at == ' ') ++at;
        if (at == end) break;
        float value = 0.0f;
        const auto [next, error] = std::from_chars(at, end, value);
        if (error != std::errc{}) return false;
        values.push_back(value);
        at = next;
    }
    if (values.size() != plugin.controls.size()) return false;
    for (std::size_t i = 0; i < values.size(); ++i) plugin.seen[i] = values[i];
    return true;
}

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t,
                      const LV2_Feature* const*) {
    auto& plugin = *static_cast<Plugin*>(handle);
    const Urids& u = plugin.urids;
    const uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    try {
        const std::string bank = plugin.instrument.bankText();
        const int32_t program = plugin.instrument.program();
        const std::string seen = seenText(plugin);
        LV2_State_Status status = store(state, u.bankState, bank.c_str(), bank.size() + 1, u.atomString, flags);
        if (status == LV2_STATE_SUCCESS) status = store(state, u.programState, &program, sizeof program, u.atomInt, flags);
        if (status == LV2_STATE_SUCCESS) status = store(state, u.portsState, seen.c_str(), seen.size() + 1, u.atomString, flags);
        return status;
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t,
                         const LV2_Feature* const*) {
    auto& plugin = *static_cast<Plugin*>(handle);
    const Urids& u = plugin.urids;
    auto text = [&](LV2_URID key) -> std::string_view {
        size_t size = 0;
        uint32_t type = 0;
        uint32_t flags = 0;
        const void* data = retrieve(state, key, &size, &type, &flags);
        if (data == nullptr || type != u.atomString) return {};
        const auto* chars = static_cast<const char*>(data);
        return {chars, strnlen(chars, size)};
    };
    size_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    const void* programData = retrieve(state, u.programState, &size, &type, &flags);
    int64_t program = 0;
    bool hasProgram = false;
    if (programData != nullptr && type == u.atomInt && size == sizeof(int32_t)) {
        int32_t value = 0;
        std::memcpy(&value, programData, sizeof value);
        program = value;
        hasProgram = true;
    } else if (programData != nullptr && type == u.atomLong && size == sizeof(int64_t)) {
        std::memcpy(&program, programData, sizeof program);
        hasProgram = true;
    }
    if (hasProgram && (program < 0 || program >= kProgramCount)) return LV2_STATE_ERR_UNKNOWN;
    try {
        const std::string_view bank = text(u.bankState);
        if (bank.empty()) {
            // A factory preset: its program is selected, and all of its port values apply.
            if (!hasProgram) return LV2_STATE_ERR_NO_PROPERTY;
            plugin.instrument.selectProgram(static_cast<int>(program));
            for (std::size_t i = 0; i < plugin.controls.size(); ++i) plugin.seen[i] = kNotSeen;
            return LV2_STATE_SUCCESS;
        }
        if (!plugin.instrument.restoreBank(bank, static_cast<int>(program))) return LV2_STATE_ERR_UNKNOWN;
        // The host sets its saved port values next; those it had at saving are no change.
        if (!readSeenText(plugin, text(u.portsState)))
            for (std::size_t i = 0; i < plugin.controls.size(); ++i) plugin.seen[i] = plugin.instrument.parameter(portParameters()[i].index);
        return LV2_STATE_SUCCESS;
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

const void* extensionData(const char* uri) {
    static const LV2_State_Interface kState = {save, restore};
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &kState;
    return nullptr;
}

const LV2_Descriptor kDescriptor = {kPluginUri, instantiate, connectPort, activate, run, nullptr, cleanup, extensionData};

// --- The editor

struct Editor {
    Plugin* plugin;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
};

// A parameter the user changed in the editor: a write to its control port, if it has one.
void editorChanged(void* context, int index, float value) {
    const auto& editor = *static_cast<Editor*>(context);
    const std::vector<PortParameter>& ports = portParameters();
    for (std::size_t i = 0; i < ports.size(); ++i)
        if (ports[i].index == index)
            editor.write(editor.controller, kFirstControlPort + static_cast<uint32_t>(i), sizeof value, 0, &value);
}

LV2UI_Handle instantiateUi(const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write,
                           LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
    void* parent = nullptr;
    Plugin* plugin = nullptr;
    const LV2UI_Resize* resize = nullptr;
    for (int i = 0; features && features[i]; ++i) {
        if (std::strcmp(features[i]->URI, LV2_UI__parent) == 0) parent = features[i]->data;
        if (std::strcmp(features[i]->URI, LV2_INSTANCE_ACCESS_URI) == 0) plugin = static_cast<Plugin*>(features[i]->data);
        if (std::strcmp(features[i]->URI, LV2_UI__resize) == 0) resize = static_cast<const LV2UI_Resize*>(features[i]->data);
    }
    if (parent == nullptr || plugin == nullptr || write == nullptr) return nullptr;
    Instrument& instrument = plugin->instrument;
    try {
        auto editor = std::make_unique<Editor>(Editor{plugin, write, controller});
        if (!instrument.openEditor(reinterpret_cast<uintptr_t>(parent))) return nullptr;
        instrument.setEditListener(editorChanged, editor.get());
        *widget = reinterpret_cast<LV2UI_Widget>(instrument.editorWindow());
        if (resize != nullptr) resize->ui_resize(resize->handle, instrument.editorWidth(), instrument.editorHeight());
        return editor.release();
    } catch (...) {
        instrument.closeEditor();
        return nullptr;
    }
}

void cleanupUi(LV2UI_Handle handle) {
    auto* editor = static_cast<Editor*>(handle);
    editor->plugin->instrument.setEditListener(nullptr, nullptr);
    editor->plugin->instrument.closeEditor();
    delete editor;
}

// The editor follows the instrument itself, whatever changed a value; port events add nothing.
void portEvent(LV2UI_Handle, uint32_t, uint32_t, uint32_t, const void*) {}

int idleUi(LV2UI_Handle handle) {
    auto* editor = static_cast<Editor*>(handle);
    editor->plugin->instrument.idleEditor();
    return 0;
}

const void* uiExtensionData(const char* uri) {
    static const LV2UI_Idle_Interface kIdle = {idleUi};
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &kIdle;
    return nullptr;
}

const LV2UI_Descriptor kUiDescriptor = {kUiUri, instantiateUi, cleanupUi, portEvent, uiExtensionData};

}  // namespace
}  // namespace quelmar::lv2

extern "C" __attribute__((visibility("default"))) const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &quelmar::lv2::kUiDescriptor : nullptr;
}

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &quelmar::lv2::kDescriptor : nullptr;
}
