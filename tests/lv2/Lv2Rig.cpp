/*
 * Plays the part of an LV2 host for the tests. The world loads the installed bundles through lilv,
 * finds the plug-in and supplies the URID map that the instances, the event writer and the saved
 * states share. An instance connects every port to its own buffers; controls are set directly,
 * while MIDI and tempo wait in a queue until writeEvents() turns them into the atom sequence that
 * the next run reads. The world must outlive its instances.
 */
#include "tests/lv2/Lv2Rig.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "lv2/Uris.h"

namespace quelmar::test {

Lv2World::Lv2World() {
    world_ = lilv_world_new();
    lilv_world_load_all(world_);
    // Leaves plugin_ null if no bundle on the path has this URI; the tests and the instance
    // constructor check for that.
    LilvNode* pluginUri = uri(lv2::kPluginUri);
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), pluginUri);

    // The features keep the address of this object, so it must stay where it was built: a copy or
    // a move would leave them pointing at the old one.
    map_.handle = this;
    map_.map = [](LV2_URID_Map_Handle self, const char* text) { return static_cast<Lv2World*>(self)->map(text); };
    unmap_.handle = this;
    unmap_.unmap = [](LV2_URID_Unmap_Handle self, LV2_URID id) { return static_cast<Lv2World*>(self)->unmap(id); };
    mapFeature_ = {LV2_URID__map, &map_};
    unmapFeature_ = {LV2_URID__unmap, &unmap_};
    featureList_[0] = &mapFeature_;
    featureList_[1] = &unmapFeature_;
    featureList_[2] = nullptr;
}

// Nodes belong to the world they were made in, so they are freed before it.
Lv2World::~Lv2World() {
    for (LilvNode* node : nodes_) lilv_node_free(node);
    lilv_world_free(world_);
}

// Keeps every node until the world is destroyed, so callers must not free the result. Asking twice
// for the same text makes two nodes.
LilvNode* Lv2World::uri(const char* text) {
    nodes_.push_back(lilv_new_uri(world_, text));
    return nodes_.back();
}

// Numbers count from 1, since 0 is not a valid URID. The first text is stored at uris_[0] and gets
// 1; asking again returns the same number.
LV2_URID Lv2World::map(const char* uri) {
    const auto found = ids_.find(uri);
    if (found != ids_.end()) return found->second;
    uris_.emplace_back(uri);
    const auto id = static_cast<LV2_URID>(uris_.size());
    ids_.emplace(uri, id);
    return id;
}

const char* Lv2World::unmap(LV2_URID id) const {
    return id >= 1 && id <= uris_.size() ? uris_[id - 1].c_str() : nullptr;
}

// A missing plug-in or a failed instantiation leaves instance_ null, and the destructor then does
// nothing.
Lv2Instance::Lv2Instance(Lv2World& world, double sampleRateHz)
    : world_(world), eventBuffer_(8192), left_(kMaxBlock), right_(kMaxBlock) {
    const LilvPlugin* plugin = world.plugin();
    if (plugin == nullptr) return;
    instance_ = lilv_plugin_instantiate(plugin, sampleRateHz, world.features());
    if (instance_ == nullptr) return;

    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    // Sized once for all ports and never resized, because the plug-in keeps pointers to the
    // elements connected below. Entries of ports that are not controls stay unused.
    controls_.assign(ports, 0.0f);
    std::vector<float> defaults(ports, 0.0f);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    LilvNode* controlClass = world.uri(LV2_CORE__ControlPort);
    for (uint32_t i = 0; i < ports; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        if (!lilv_port_is_a(plugin, port, controlClass)) continue;
        controlIndex_[lilv_node_as_string(lilv_port_get_symbol(plugin, port))] = i;
        controls_[i] = defaults[i];
        lilv_instance_connect_port(instance_, i, &controls_[i]);
    }
    lilv_instance_connect_port(instance_, lv2::kEventsPort, eventBuffer_.data());
    lilv_instance_connect_port(instance_, lv2::kLeftPort, left_.data());
    lilv_instance_connect_port(instance_, lv2::kRightPort, right_.data());
    lilv_instance_activate(instance_);
}

Lv2Instance::~Lv2Instance() {
    if (instance_ == nullptr) return;
    lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);
}

// Takes effect at the next run, which reads the value through the connected pointer. An unknown
// symbol throws.
void Lv2Instance::setControl(const std::string& symbol, float value) {
    controls_.at(controlIndex_.at(symbol)) = value;
}

float Lv2Instance::control(const std::string& symbol) const {
    return controls_.at(controlIndex_.at(symbol));
}

void Lv2Instance::midi(uint32_t frame, uint8_t status, uint8_t data1, uint8_t data2) {
    events_.push_back({frame, true, {status, data1, data2}, 0.0f});
}

void Lv2Instance::tempo(uint32_t frame, float beatsPerMinute) {
    events_.push_back({frame, false, {}, beatsPerMinute});
}

void Lv2Instance::run(uint32_t frames) {
    writeEvents();
    runPlugin(frames);
}

// The audio buffers hold kMaxBlock frames, so a longer request is cut to that. Calling this again
// without writeEvents() would present the old events a second time.
void Lv2Instance::runPlugin(uint32_t frames) {
    lilv_instance_run(instance_, std::min(frames, kMaxBlock));
}

void Lv2Instance::writeEvents() {
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, world_.mapFeature());
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(eventBuffer_.data()), eventBuffer_.size() * sizeof(uint64_t));
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&forge, &sequence, 0);
    // A sequence must be in time order. The sort is stable, so events at one frame keep the order
    // they were queued in, such as a program change ahead of its first note.
    std::stable_sort(events_.begin(), events_.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
    for (const Event& event : events_) {
        lv2_atom_forge_frame_time(&forge, event.frame);
        if (event.isMidi) {
            // A program change has one data byte, so it is written as two bytes whatever its
            // channel: 0xC5 & 0xF0 is 0xC0. Everything else queued here is written as three.
            const uint32_t size = (event.bytes[0] & 0xF0) == 0xC0 ? 2 : 3;
            lv2_atom_forge_atom(&forge, size, world_.map(LV2_MIDI__MidiEvent));
            lv2_atom_forge_write(&forge, event.bytes, size);
        } else {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object(&forge, &object, 0, world_.map(LV2_TIME__Position));
            lv2_atom_forge_key(&forge, world_.map(LV2_TIME__beatsPerMinute));
            lv2_atom_forge_float(&forge, event.tempo);
            lv2_atom_forge_pop(&forge, &object);
        }
    }
    lv2_atom_forge_pop(&forge, &sequence);
    // The events are in the buffer now; clearing the queue keeps them out of the next block. With
    // no events the buffer holds an empty sequence, which is still valid for the plug-in.
    events_.clear();
}

void Lv2Instance::setPortValue(const char* symbol, void* self, const void* value, uint32_t size, uint32_t type) {
    auto& instance = *static_cast<Lv2Instance*>(self);
    if (size != sizeof(float) || type != instance.world_.map(LV2_ATOM__Float)) throw std::runtime_error("port value type");
    instance.setControl(symbol, *static_cast<const float*>(value));
}

// lilv calls this for each port while saving. Null means that there is no value for the symbol.
const void* Lv2Instance::portValue(const char* symbol, void* self, uint32_t* size, uint32_t* type) {
    auto& instance = *static_cast<Lv2Instance*>(self);
    const auto found = instance.controlIndex_.find(symbol);
    if (found == instance.controlIndex_.end()) return nullptr;
    *size = sizeof(float);
    *type = instance.world_.map(LV2_ATOM__Float);
    return &instance.controls_[found->second];
}

// Writes the state out as text and reads it back, so that nothing survives merely by staying in
// memory. Returns null if a step fails; otherwise the caller frees the result.
LilvState* Lv2Instance::saveState() {
    LilvState* state = lilv_state_new_from_instance(world_.plugin(), instance_, world_.mapFeature(), nullptr, nullptr,
                                                    nullptr, nullptr, portValue, this, 0, nullptr);
    if (state == nullptr) return nullptr;
    char* text = lilv_state_to_string(world_.world(), world_.mapFeature(), world_.unmapFeature(), state,
                                      "urn:test:quelmar-project", nullptr);
    lilv_state_free(state);
    if (text == nullptr) return nullptr;
    LilvState* reread = lilv_state_new_from_string(world_.world(), world_.mapFeature(), text);
    lilv_free(text);
    return reread;
}

// Port values come back through setPortValue() into the controls, and the plug-in's own properties
// through its state interface. A null state leaves the instance as it is.
void Lv2Instance::restoreState(const LilvState* state) {
    if (state != nullptr) lilv_state_restore(state, instance_, setPortValue, this, 0, nullptr);
}

}  // namespace quelmar::test
