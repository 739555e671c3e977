#pragma once
// A small LV2 host for tests, built on lilv as hosts are: one world loaded from LV2_PATH, a
// URID map, and instances of Quelmar whose ports the test drives block by block (control
// values, MIDI and time:Position atoms at frame offsets, two output buffers), plus state
// snapshots through lilv's own save and restore.
#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quelmar::test {

// The LV2 world: every bundle on LV2_PATH, and the URIDs shared by all instances.
class Lv2World {
public:
    Lv2World();
    ~Lv2World();
    Lv2World(const Lv2World&) = delete;
    Lv2World& operator=(const Lv2World&) = delete;

    LilvWorld* world() const { return world_; }
    // Quelmar's plug-in, or null when the bundle was not found.
    const LilvPlugin* plugin() const { return plugin_; }
    LilvNode* uri(const char* text);  // owned by the world object

    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID id) const;
    LV2_URID_Map* mapFeature() { return &map_; }
    LV2_URID_Unmap* unmapFeature() { return &unmap_; }
    // urid:map and urid:unmap, null-terminated.
    const LV2_Feature* const* features() const { return featureList_; }

private:
    LilvWorld* world_ = nullptr;
    const LilvPlugin* plugin_ = nullptr;
    std::vector<LilvNode*> nodes_;
    std::vector<std::string> uris_;
    std::map<std::string, LV2_URID> ids_;
    LV2_URID_Map map_{};
    LV2_URID_Unmap unmap_{};
    LV2_Feature mapFeature_{};
    LV2_Feature unmapFeature_{};
    const LV2_Feature* featureList_[3] = {};
};

// One instance with its port buffers. Control ports start at the defaults of Quelmar.ttl.
class Lv2Instance {
public:
    static constexpr uint32_t kMaxBlock = 4096;

    Lv2Instance(Lv2World& world, double sampleRateHz);
    ~Lv2Instance();
    Lv2Instance(const Lv2Instance&) = delete;
    Lv2Instance& operator=(const Lv2Instance&) = delete;

    bool ok() const { return instance_ != nullptr; }
    LilvInstance* instance() const { return instance_; }

    // The host's value of the control port of a symbol (the port must exist).
    void setControl(const std::string& symbol, float value);
    float control(const std::string& symbol) const;

    // Events for the next block, in frame order.
    void midi(uint32_t frame, uint8_t status, uint8_t data1, uint8_t data2);
    void tempo(uint32_t frame, float beatsPerMinute);
    // Runs one block (at most kMaxBlock frames) with the events queued since the last one.
    void run(uint32_t frames);
    // The two halves of run: the host's work of writing the event port, and the plug-in's run.
    void writeEvents();
    void runPlugin(uint32_t frames);
    const float* left() const { return left_.data(); }
    const float* right() const { return right_.data(); }

    // A snapshot as a host takes it for its project: port values and the plug-in's state,
    // written to Turtle text and read back (so it passes through the form a project stores).
    LilvState* saveState();
    // Restores a snapshot as a host does: the plug-in's state, then the port values. Null: nothing.
    void restoreState(const LilvState* state);

private:
    struct Event {
        uint32_t frame;
        bool isMidi;
        uint8_t bytes[3];
        float tempo;
    };
    static void setPortValue(const char* symbol, void* self, const void* value, uint32_t size, uint32_t type);
    static const void* portValue(const char* symbol, void* self, uint32_t* size, uint32_t* type);

    Lv2World& world_;
    LilvInstance* instance_ = nullptr;
    std::map<std::string, uint32_t> controlIndex_;
    std::vector<float> controls_;
    std::vector<uint64_t> eventBuffer_;
    std::vector<Event> events_;
    std::vector<float> left_, right_;
};

}  // namespace quelmar::test
