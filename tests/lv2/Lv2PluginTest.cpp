// Quelmar as an LV2 host sees it, through lilv with LV2_PATH set to the build folder: what the
// bundle describes, the presets, the sound compared with the VST 2.x plug-in playing the same
// events and values, and state carried from one instance to another.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/PluginHost.h"
#include "lv2/Instrument.h"
#include "lv2/Uris.h"
#include "patches/BankFile.h"
#include "parameters/ParameterTable.h"
#include "tests/lv2/Lv2Rig.h"
#include "tests/support/RealtimeGuard.h"

namespace quelmar::test {
namespace {

// At 48 kHz a 10-ms step is 480 frames, so blocks of 300 start at 0, 300, 120, 420, 240, 60, 360
// and 180 frames into a step before the pattern repeats.
constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 300;  // not a multiple of the 10-ms step

// Searches the port list by symbol. An unknown symbol throws, so a misspelt one in a test stops
// that test instead of being ignored. The reference points into the list itself.
const lv2::PortParameter& portOf(const std::string& symbol) {
    for (const lv2::PortParameter& port : lv2::portParameters())
        if (port.symbol == symbol) return port;
    throw std::runtime_error("no port " + symbol);
}

// Index 0 holds program 1. A bank that cannot be read throws, so no test goes on with an empty
// list to compare against.
std::vector<lv2::BankProgram> factoryBank() {
    std::vector<lv2::BankProgram> bank;
    if (!lv2::readBank(QUELMAR_FACTORY_BANK, bank)) throw std::runtime_error("factory bank");
    return bank;
}

// --- What the bundle tells a host

TEST(Lv2Bundle, DescribesAnInstrumentWithMidiInTwoOutputsAndAControlPerParameterThatActs) {
    // The world owns the nodes that world.uri() returns, so they are not freed here. Collections
    // and nodes obtained from lilv's own getters below are freed by hand where the caller owns
    // them.
    Lv2World world;
    const LilvPlugin* plugin = world.plugin();
    ASSERT_NE(plugin, nullptr) << "Quelmar not found on LV2_PATH";

    const std::vector<lv2::PortParameter>& ports = lv2::portParameters();
    // Control ports follow the fixed ports in the order of portParameters(). The count is asserted
    // because the loop below takes entry i to be port kFirstControlPort + i.
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), lv2::kFirstControlPort + ports.size());
    EXPECT_TRUE(lilv_world_ask(world.world(), lilv_plugin_get_uri(plugin), world.uri(LILV_NS_RDF "type"),
                               world.uri(LV2_CORE__InstrumentPlugin)));
    // The count and the membership check together mean that the URID map is the sole required
    // feature. One more requirement would shut out hosts that lack it.
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    EXPECT_EQ(lilv_nodes_size(required), 1u);
    EXPECT_TRUE(lilv_nodes_contains(required, world.uri(LV2_URID__map)));
    lilv_nodes_free(required);
    EXPECT_TRUE(lilv_plugin_has_extension_data(plugin, world.uri(LV2_STATE__interface)));

    const LilvPort* events = lilv_plugin_get_port_by_index(plugin, lv2::kEventsPort);
    EXPECT_TRUE(lilv_port_is_a(plugin, events, world.uri(LV2_ATOM__AtomPort)));
    EXPECT_TRUE(lilv_port_is_a(plugin, events, world.uri(LV2_CORE__InputPort)));
    EXPECT_TRUE(lilv_port_supports_event(plugin, events, world.uri(LV2_MIDI__MidiEvent)));
    EXPECT_TRUE(lilv_port_supports_event(plugin, events, world.uri(LV2_TIME__Position)));
    for (uint32_t index : {lv2::kLeftPort, lv2::kRightPort}) {
        const LilvPort* out = lilv_plugin_get_port_by_index(plugin, index);
        EXPECT_TRUE(lilv_port_is_a(plugin, out, world.uri(LV2_CORE__AudioPort)));
        EXPECT_TRUE(lilv_port_is_a(plugin, out, world.uri(LV2_CORE__OutputPort)));
    }

    // Every parameter that changes the sound has its port; the rest have none.
    std::set<int> withPort;
    // Collects the symbols met so far, since hosts and presets address a port by its symbol and
    // two ports must not share one.
    std::set<std::string> symbols;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        SCOPED_TRACE(ports[i].symbol);
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, lv2::kFirstControlPort + static_cast<uint32_t>(i));
        EXPECT_TRUE(lilv_port_is_a(plugin, port, world.uri(LV2_CORE__ControlPort)));
        EXPECT_TRUE(lilv_port_is_a(plugin, port, world.uri(LV2_CORE__InputPort)));
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), ports[i].symbol.c_str());
        LilvNode* name = lilv_port_get_name(plugin, port);
        EXPECT_STREQ(lilv_node_as_string(name), ports[i].name.c_str());
        lilv_node_free(name);
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        // lilv hands back new nodes for the default, minimum and maximum, and the caller frees all
        // three.
        lilv_port_get_range(plugin, port, &def, &min, &max);
        EXPECT_EQ(lilv_node_as_float(min), 0.0f);
        EXPECT_EQ(lilv_node_as_float(max), 1.0f);
        // portValueOf() must return the default unchanged. A default lying between two steps of a
        // stepped control would come back as a different number and fail here.
        EXPECT_EQ(lv2::portValueOf(ports[i], lilv_node_as_float(def)), lilv_node_as_float(def)) << "a value the control can show";
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
        EXPECT_EQ(lilv_port_has_property(plugin, port, world.uri(LV2_CORE__toggled)), ports[i].kind == lv2::PortKind::toggle);
        EXPECT_EQ(lilv_port_has_property(plugin, port, world.uri(LV2_CORE__enumeration)),
                  ports[i].kind == lv2::PortKind::enumeration);
        // Each scale point is read by the instrument as its own step, in order.
        LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
        // Copied into pairs of value and label so that they can be sorted. The label is copied as
        // a string because the points are freed before it is compared.
        std::vector<std::pair<float, std::string>> read;
        LILV_FOREACH (scale_points, it, points) {
            const LilvScalePoint* point = lilv_scale_points_get(points, it);
            read.emplace_back(lilv_node_as_float(lilv_scale_point_get_value(point)),
                              lilv_node_as_string(lilv_scale_point_get_label(point)));
        }
        lilv_scale_points_free(points);
        // lilv promises no order for scale points. Sorted by value, entry k should be step k of
        // the parameter.
        std::sort(read.begin(), read.end());
        // Asserted, not just expected, because the loop below indexes the table's points with k.
        ASSERT_EQ(read.size(), ports[i].points.size());
        for (std::size_t k = 0; k < read.size(); ++k) {
            EXPECT_EQ(read[k].second, ports[i].points[k].label);
            EXPECT_EQ(ports[i].stepOf(read[k].first), static_cast<int>(k));
        }
        EXPECT_TRUE(symbols.insert(ports[i].symbol).second) << "symbols are unique";
        withPort.insert(ports[i].index);
    }
    // Checks both directions over parameters 0 to 63: an applied one without a port fails, and so
    // does a port for one of any other kind.
    for (int index = 0; index < 64; ++index)
        EXPECT_EQ(withPort.count(index) == 1, findParameter(index)->kind == ParameterKind::applied) << "parameter " << index;
}

TEST(Lv2Bundle, ListsTheFactoryProgramsAsPresetsWithTheirNamesAndValues) {
    Lv2World world;
    ASSERT_NE(world.plugin(), nullptr);
    const auto bank = factoryBank();
    // Finds the presets that name this plug-in. Their labels and port values are read only after
    // lilv_world_load_resource() has loaded each one below.
    LilvNodes* presets = lilv_plugin_get_related(world.plugin(), world.uri(LV2_PRESETS__Preset));
    ASSERT_EQ(lilv_nodes_size(presets), 64u);
    for (int n = 0; n < 64; ++n) {
        // Preset URIs count from 1 while the bank counts from 0: n = 0 gives the suffix "1" and is
        // compared with bank[0].
        const std::string uri = lv2::kPresetUriPrefix + std::to_string(n + 1);
        SCOPED_TRACE(uri);
        LilvNode* node = world.uri(uri.c_str());
        EXPECT_TRUE(lilv_nodes_contains(presets, node));
        lilv_world_load_resource(world.world(), node);
        LilvState* state = lilv_state_new_from_world(world.world(), world.mapFeature(), node);
        ASSERT_NE(state, nullptr);
        EXPECT_STREQ(lilv_state_get_label(state), bank[n].name.c_str());
        // lilv takes a plain function pointer, so the lambda below cannot capture. The expected
        // program and the counter travel through its user pointer in this struct.
        struct Seen {
            const lv2::BankProgram* program;
            int count = 0;
        } seen{&bank[n]};
        // Calls the lambda once for each port value in the preset. The program's stored value goes
        // through portValueOf() first, because the preset holds what the port shows, which can
        // differ for stepped parameters.
        lilv_state_emit_port_values(
            state,
            [](const char* symbol, void* user, const void* value, uint32_t, uint32_t) {
                auto& s = *static_cast<Seen*>(user);
                const lv2::PortParameter& port = portOf(symbol);
                EXPECT_EQ(*static_cast<const float*>(value), lv2::portValueOf(port, s.program->values[port.index])) << symbol;
                ++s.count;
            },
            &seen);
        // The lambda checks only values that are present. The count catches a preset that leaves a
        // port out, which would otherwise pass unnoticed.
        EXPECT_EQ(seen.count, static_cast<int>(lv2::portParameters().size()));
        lilv_state_free(state);
    }
    lilv_nodes_free(presets);
}

// --- Sound: the same events and values through both formats

struct Step {
    // Index of the block, counted from the start of one rendering call. A step whose block lies
    // beyond the rendered length is never sent.
    uint32_t block;
    // Control steps have no frame: both renderers set them before the block runs, as an LV2
    // control port holds one value for a whole run.
    enum { Midi, Control, Tempo } kind;
    uint32_t frame;     // Midi, Tempo
    uint8_t bytes[3];   // Midi
    const char* symbol; // Control
    float value;        // Control, Tempo
};

// Takes any channel message, not just notes: the cases also pass controllers (0xB0), program
// changes (0xC0, third byte unused) and pitch bend (0xE0).
Step note(uint32_t block, uint32_t frame, uint8_t status, uint8_t key, uint8_t velocity) {
    return {block, Step::Midi, frame, {status, key, velocity}, nullptr, 0.0f};
}
// The value is in the port's 0 to 1 range, and the same number goes to the VST parameter found
// through the symbol.
Step control(uint32_t block, const char* symbol, float value) {
    return {block, Step::Control, 0, {}, symbol, value};
}
// The frame reaches the LV2 side only. The VST side sets the tempo at the start of the block, so a
// case that compares both must use frame 0.
Step tempo(uint32_t block, uint32_t frame, float bpm) {
    return {block, Step::Tempo, frame, {}, nullptr, bpm};
}

// The text in why labels failures through SCOPED_TRACE. A case without steps renders whatever the
// instance is still playing.
struct SoundCase {
    const char* why;
    std::vector<Step> steps;
};

// Within a block the MIDI steps are listed by rising frame, since vstSound() passes them on in
// list order without sorting. Note-on with velocity 0 ends a note, as MIDI defines it. The bend
// bytes 0 and 100 make 100 * 128 = 12800, above the centre of 8192.
const SoundCase kSoundCases[] = {
    {"ports at their defaults leave program 1 as it is; notes start and end at their frames",
     {note(0, 17, 0x90, 60, 100), note(0, 299, 0x90, 67, 90), note(2, 5, 0x80, 60, 0), note(4, 150, 0x90, 67, 0)}},
    {"the host's control changes reach the sound",
     {control(0, "amp_attack", 0.0f), control(0, "osc1_shape", 1.0f), control(0, "fenv_function", 7.0f / 19.0f), control(0, "q", 0.8f),
      note(0, 40, 0x90, 57, 110), control(2, "volume", 0.3f), control(3, "fenv_invert", 1.0f), note(5, 10, 0x80, 57, 0)}},
    {"bend, mod wheel and the pedal act at their frames",
     {control(0, "amp_attack", 0.0f), note(0, 0, 0x90, 64, 100), note(1, 100, 0xE0, 0, 100), note(2, 7, 0xB0, 1, 90), note(2, 200, 0xB0, 64, 127),
      note(3, 3, 0x80, 64, 0), note(5, 250, 0xB0, 64, 0)}},
    {"the synced delays follow the host's tempo",
     {control(0, "amp_attack", 0.0f), tempo(0, 0, 96.0f), control(0, "ldel_sync", 1.0f), control(0, "rdel_sync", 1.0f), control(0, "ldel_mix", 0.9f),
      note(0, 10, 0x90, 72, 120), note(1, 20, 0x80, 72, 0)}},
    {"a MIDI program change inside the plug-in is not undone by the host's unchanged controls",
     {note(0, 0, 0xC0, 12, 0), note(0, 50, 0x90, 60, 100), note(3, 0, 0x80, 60, 0), control(4, "amp_attack", 0.1f),
      note(4, 30, 0x90, 62, 100)}},
};

// 40 blocks of 300 frames are 12000 frames, a quarter of a second at 48 kHz. With two channels a
// rendering holds 24000 samples.
constexpr uint32_t kSoundBlocks = 40;

// Renders a case through the VST 2.x plug-in: [left..., right...] per block of kBlock frames,
// concatenated, as the LV2 side lays it out. The host's own blocks are vstBlock frames (a
// divisor of kBlock), so each event lands at the same sample in a differently cut block.
std::vector<float> vstSound(const SoundCase& c, uint32_t vstBlock = kBlock) {
    PluginHost host;
    if (!host.load(QUELMAR_BUNDLE_DIR "/Quelmar.so")) throw std::runtime_error(host.error());
    host.start(static_cast<float>(kRate), static_cast<int32_t>(vstBlock));
    // Starting tempo for the cases without a Tempo step. A Tempo step replaces it before the first
    // process call of its block.
    host.setTempo(120.0);
    std::vector<float> sound;
    for (uint32_t block = 0; block < kSoundBlocks; ++block) {
        std::vector<float> left, right;
        for (uint32_t start = 0; start < kBlock; start += vstBlock) {
            std::vector<MidiMessage> midi;
            for (const Step& s : c.steps) {
                if (s.block != block) continue;
                // Controls and tempo are applied once per kBlock, ahead of its first cut, so that
                // they take effect at the same sample as on the LV2 side, where they are set
                // before the run.
                if (start == 0 && s.kind == Step::Control) host.setParameter(portOf(s.symbol).index, s.value);
                if (start == 0 && s.kind == Step::Tempo) host.setTempo(s.value);
                // The window is half open, so each event falls into exactly one cut. With cuts of
                // 100, frame 299 goes into the one starting at 200, at offset 99; frame 100 goes
                // into the second at offset 0.
                if (s.kind == Step::Midi && s.frame >= start && s.frame < start + vstBlock)
                    midi.push_back({static_cast<int32_t>(s.frame - start), {s.bytes[0], s.bytes[1], s.bytes[2]}});
            }
            host.sendMidi(midi);
            host.process(static_cast<int32_t>(vstBlock));
            left.insert(left.end(), host.output(0).begin(), host.output(0).begin() + vstBlock);
            right.insert(right.end(), host.output(1).begin(), host.output(1).begin() + vstBlock);
        }
        // The cuts were gathered per channel first, so that a block comes out as 300 left samples
        // and then 300 right ones whatever vstBlock is.
        sound.insert(sound.end(), left.begin(), left.end());
        sound.insert(sound.end(), right.begin(), right.end());
    }
    return sound;
}

// Renders on an instance the caller keeps, so notes, controls and time carry over from one call to
// the next, while block numbers in the steps start at 0 again with each call.
std::vector<float> lv2Sound(Lv2Instance& instance, const SoundCase& c, uint32_t blocks = kSoundBlocks) {
    constexpr uint32_t blockFrames = kBlock;
    std::vector<float> sound;
    for (uint32_t block = 0; block < blocks; ++block) {
        for (const Step& s : c.steps) {
            if (s.block != block) continue;
            if (s.kind == Step::Control) instance.setControl(s.symbol, s.value);
            if (s.kind == Step::Tempo) instance.tempo(s.frame, s.value);
            if (s.kind == Step::Midi) instance.midi(s.frame, s.bytes[0], s.bytes[1], s.bytes[2]);
        }
        // Writes the queued events into the port buffer and then runs the plug-in, so the block's
        // steps must all be queued by now.
        instance.run(blockFrames);
        sound.insert(sound.end(), instance.left(), instance.left() + blockFrames);
        sound.insert(sound.end(), instance.right(), instance.right() + blockFrames);
    }
    return sound;
}

// Largest absolute sample value, 0 for an empty rendering. Tests use it to make sure that two
// silent renderings do not count as a match.
double peak(const std::vector<float>& sound) {
    double p = 0.0;
    for (float v : sound) p = std::max(p, std::fabs(static_cast<double>(v)));
    return p;
}

// Allows a difference of 1e-6 per sample and prints the first three that exceed it, while all of
// them are counted. Dividing by 2 * kBlock = 600 gives the block: sample 1300 is in block 2, at
// frame 100 of the left channel.
void expectSameSound(const std::vector<float>& a, const std::vector<float>& b) {
    ASSERT_EQ(a.size(), b.size());
    int differing = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::fabs(a[i] - b[i]) > 1e-6f && differing++ < 3)
            ADD_FAILURE() << "sample " << i << " (block " << i / (2 * kBlock) << "): " << a[i] << " vs " << b[i];
    EXPECT_EQ(differing, 0);
}

TEST(Lv2Sound, EqualsTheVst2PluginForTheSameEventsAndValues) {
    Lv2World world;
    ASSERT_NE(world.plugin(), nullptr);
    for (const SoundCase& c : kSoundCases) {
        SCOPED_TRACE(c.why);
        // A new instance for each case, since programs, controls and sounding notes would
        // otherwise leak from one case into the next. vstSound() loads its plug-in anew for the
        // same reason.
        Lv2Instance instance(world, kRate);
        ASSERT_TRUE(instance.ok());
        // The VST 2.x host runs blocks of 100 frames: each event meets its sample in a
        // differently cut block.
        const auto vst = vstSound(c, 100);
        EXPECT_GT(peak(vst), 0.001) << "the case is heard";
        expectSameSound(lv2Sound(instance, c), vst);
    }
}

TEST(Lv2Sound, APresetSoundsLikeTheProgramItNames) {
    Lv2World world;
    ASSERT_NE(world.plugin(), nullptr);
    const SoundCase notes{"", {note(0, 0, 0x90, 60, 100), note(0, 100, 0x90, 64, 100), note(6, 0, 0x80, 60, 0)}};
    // Programs counted from 0, as a MIDI program change sends them; the preset URI adds 1, so 4 is
    // compared with preset 5.
    for (int program : {4, 37, 63}) {
        SCOPED_TRACE(program);
        Lv2Instance instance(world, kRate);
        LilvNode* uri = world.uri((lv2::kPresetUriPrefix + std::to_string(program + 1)).c_str());
        lilv_world_load_resource(world.world(), uri);
        LilvState* preset = lilv_state_new_from_world(world.world(), world.mapFeature(), uri);
        ASSERT_NE(preset, nullptr);
        // Also writes the preset's port values into the rig's controls, so the first run already
        // sees them. The state can be freed straight afterwards.
        instance.restoreState(preset);
        lilv_state_free(preset);

        SoundCase selected = notes;
        // Placed before the notes because the first note is also at frame 0. It must sound with
        // the selected program, not with the one loaded at the start.
        selected.steps.insert(selected.steps.begin(), note(0, 0, 0xC0, static_cast<uint8_t>(program), 0));
        const auto vst = vstSound(selected);
        EXPECT_GT(peak(vst), 0.001);
        expectSameSound(lv2Sound(instance, notes), vst);
    }
}

TEST(Lv2Sound, ANoteHeldWhenTheHostDeactivatesIsReleasedWhenItActivatesAgain) {
    Lv2World world;
    ASSERT_NE(world.plugin(), nullptr);
    Lv2Instance instance(world, kRate);
    // The note has no note-off, so it is still held when the first ten blocks end.
    const SoundCase held{"", {control(0, "amp_attack", 0.0f), note(0, 0, 0x90, 60, 100)}};
    auto sound = lv2Sound(instance, held, 10);
    lilv_instance_deactivate(instance.instance());
    lilv_instance_activate(instance.instance());
    // An empty case adds no events, so anything heard here is the tail of the held note. 10 blocks
    // and then 30 give the 40 that vstSound() renders.
    const auto after = lv2Sound(instance, SoundCase{}, kSoundBlocks - 10);
    sound.insert(sound.end(), after.begin(), after.end());

    SoundCase released = held;
    // Controller 123 is All Notes Off. At block 10, frame 0, it falls on the sample where the LV2
    // instance was activated again.
    released.steps.push_back(note(10, 0, 0xB0, 123, 0));
    expectSameSound(sound, vstSound(released));
}

// --- State

// The bank property of a saved state, as the plug-in stored it.
std::string bankOf(Lv2World& world, Lv2Instance& instance) {
    // Calls the plug-in's save function directly, without lilv, to get the stored bytes
    // themselves. The result stays empty if the bank property is never stored.
    auto* iface = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(instance.instance(), LV2_STATE__interface));
    struct Store {
        Lv2World* world;
        std::string bank;
    } store{&world, {}};
    iface->save(
        lilv_instance_get_handle(instance.instance()),
        [](LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t, uint32_t) {
            auto& s = *static_cast<Store*>(handle);
            // Copies exactly size bytes, as the value need not outlive the callback. Other
            // properties are accepted and ignored, so saving runs to its end.
            if (key == s.world->map(lv2::kBankStateUri)) s.bank.assign(static_cast<const char*>(value), size);
            return LV2_STATE_SUCCESS;
        },
        &store, 0, nullptr);
    return store.bank;
}

// Restores the plug-in's state directly from properties; returns the plug-in's answer.
LV2_State_Status restoreProperties(Lv2World& world, Lv2Instance& instance, const std::string& bank, int32_t program) {
    auto* iface = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(instance.instance(), LV2_STATE__interface));
    // Lives on this function's stack. The pointers handed to the plug-in stay valid for the whole
    // restore call, but not after it.
    struct Source {
        Lv2World* world;
        const std::string* bank;
        int32_t program;
    } source{&world, &bank, program};
    return iface->restore(
        lilv_instance_get_handle(instance.instance()),
        [](LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
            auto& s = *static_cast<Source*>(handle);
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            if (key == s.world->map(lv2::kBankStateUri)) {
                *size = s.bank->size() + 1;
                *type = s.world->map(LV2_ATOM__String);
                // The size above counts the terminating null, as an LV2 string atom does: a text
                // of 10 characters is passed with size 11.
                return s.bank->c_str();
            }
            if (key == s.world->map(lv2::kProgramStateUri)) {
                *size = sizeof(int32_t);
                *type = s.world->map(LV2_ATOM__Int);
                return &s.program;
            }
            // Null tells the plug-in that the state has no such property.
            return nullptr;
        },
        &source, 0, nullptr);
}

// The factory bank as bank text with programs 3 and 40 renamed.
std::string renamedBank() {
    // Starts from the default image and reads the factory file over it. Names are indexed from 0,
    // so names[2] belongs to program 3 and names[39] to program 40. The state test looks for both
    // texts in the saved bank.
    auto image = std::make_unique<BankImage>();
    fillDefaultBankImage(*image);
    EXPECT_TRUE(readBankFile(QUELMAR_FACTORY_BANK, *image));
    setNameField(image->names[2], "Third, renamed");
    setNameField(image->names[39], "Forty's Choir");
    return formatBankText(*image);
}

TEST(Lv2State, AProjectBringsBackEveryProgramItsNameAndTheSelection) {
    Lv2World world;
    ASSERT_NE(world.plugin(), nullptr);
    // Programs 3 and 40 renamed, edited through the host's controls, and 40 selected by MIDI:
    // the host's controls keep the values they had, which are not program 40's. Every instance
    // then plays from the same time on (the pitch modulation runs with it), changes settled.
    constexpr uint32_t kSettleBlocks = 40;
    // Controls edit whichever program is selected at the time, so the order matters: program 3 is
    // selected in block 0 and edited in block 1, then program 40 is selected in block 2 and edited
    // in block 3.
    auto edited = [&] {
        auto instance = std::make_unique<Lv2Instance>(world, kRate);
        EXPECT_EQ(restoreProperties(world, *instance, renamedBank(), 0), LV2_STATE_SUCCESS);
        const SoundCase edits{"", {note(0, 0, 0xC0, 2, 0), control(1, "q", 0.9f), control(1, "volume", 0.35f),
                                   note(2, 0, 0xC0, 39, 0), control(3, "fenv_amount", 0.2f)}};
        lv2Sound(*instance, edits, kSettleBlocks);
        return instance;
    };
    // With a null project nothing is restored, which gives an unedited instance that has run the
    // same 40 blocks and can be compared sample by sample.
    auto fromProject = [&](const LilvState* project) {
        auto instance = std::make_unique<Lv2Instance>(world, kRate);
        instance->restoreState(project);
        lv2Sound(*instance, SoundCase{}, kSettleBlocks);
        return instance;
    };
    auto saved = edited();
    // The state has passed through text and been read again, so the comparison covers what a host
    // would write to its project file. It is freed at the end of the test.
    LilvState* project = saved->saveState();
    ASSERT_NE(project, nullptr);
    auto restored = fromProject(project);
    EXPECT_EQ(bankOf(world, *restored), bankOf(world, *saved));
    EXPECT_NE(bankOf(world, *saved).find("Forty's Choir"), std::string::npos);
    EXPECT_NE(bankOf(world, *saved).find("Third, renamed"), std::string::npos);

    // Program 40 as edited, the selected one.
    const SoundCase play{"", {note(0, 0, 0x90, 60, 100), note(4, 0, 0x80, 60, 0)}};
    // Both instances have run 40 blocks before this and play the same 12 now. Rendering anything
    // extra on just one of them would shift its modulation and break the match.
    const auto selected = lv2Sound(*restored, play, 12);
    expectSameSound(selected, lv2Sound(*saved, play, 12));
    auto fresh = fromProject(nullptr);
    EXPECT_NE(selected, lv2Sound(*fresh, play, 12)) << "the edits are heard";

    // Program 3 as edited: the bank above holds it; here it is heard after the restore.
    const SoundCase third{"", {note(0, 0, 0xC0, 2, 0), note(0, 10, 0x90, 62, 100), note(4, 0, 0x80, 62, 0)}};
    // Selects program 3 by MIDI on two new instances, one with the project and one without. The
    // renderings must differ somewhere, or the edits to the unselected program were lost.
    EXPECT_NE(lv2Sound(*fromProject(project), third, 12), lv2Sound(*fromProject(nullptr), third, 12));
    lilv_state_free(project);
}

TEST(Lv2State, ABankThatDoesNotReadChangesNothing) {
    Lv2World world;
    ASSERT_NE(world.plugin(), nullptr);
    Lv2Instance instance(world, kRate);
    // Starts from a bank that differs from the factory one, with program 40 selected, so that
    // falling back to defaults would show up in the saved text.
    ASSERT_EQ(restoreProperties(world, instance, renamedBank(), 39), LV2_STATE_SUCCESS);
    const std::string before = bankOf(world, instance);
    const std::string good = renamedBank();
    // The last case passes a good bank with program 64, one above the highest valid number 63, so
    // the program number alone has to cause the refusal.
    const struct {
        const char* why;
        std::string bank;
        int32_t program;
    } cases[] = {
        {"text cut in the middle of a patch", good.substr(0, good.size() / 2), 0},
        {"not a bank at all", "garbage", 0},
        {"a program outside the bank", good, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The cases share one instance, and the bank is compared after each, so a refused restore
        // must also leave nothing behind for the next case.
        EXPECT_NE(restoreProperties(world, instance, c.bank, c.program), LV2_STATE_SUCCESS);
        EXPECT_EQ(bankOf(world, instance), before);
    }
}

// --- The audio thread

TEST(Lv2Realtime, RunNeitherAllocatesNorLocks) {
    // Without an active checker the test is reported as skipped instead of passing on a count that
    // nobody kept.
    if (!realtime::checkerActive()) GTEST_SKIP() << realtime::kInactiveReason;
    Lv2World world;
    ASSERT_NE(world.plugin(), nullptr);
    Lv2Instance instance(world, kRate);
    instance.setControl("ldel_sync", 1.0f);
    instance.tempo(0, 130.0f);
    instance.run(kBlock);
    realtime::Violations seen;
    {
        // Violations are counted from here to the end of the scope. The instance was created and
        // run once before, so setting it up is not counted.
        realtime::AudioThreadScope audio;
        for (uint32_t block = 0; block < 400; ++block) {
            {
                // Queuing and writing events is the host's work and may allocate, so it is exempt.
                // That is why writeEvents() and runPlugin() are called separately here instead of
                // run().
                realtime::NotAudioWork host;
                // Keys go from 40 to 79 and start over. The note-off names the key begun three
                // blocks earlier: block 10 starts 50 and ends 47. In blocks 40 to 42 it names 37
                // to 39, which were never started, so keys 77 to 79 stay held.
                const auto key = static_cast<uint8_t>(40 + block % 40);
                instance.midi(block % kBlock, 0x90, key, 100);
                instance.midi((block * 7) % kBlock, 0x80, static_cast<uint8_t>(key - 3), 0);
                // Selects programs 0 to 7, at blocks 0, 50 and so on up to 350, while notes are
                // sounding.
                if (block % 50 == 0) instance.midi(0, 0xC0, static_cast<uint8_t>(block / 50), 0);
                if (block % 30 == 0) instance.tempo(10, 90.0f + static_cast<float>(block % 7));
                // Moves one control per block, going round the whole port list, to one of 0, 0.25,
                // 0.5, 0.75 or 1.
                instance.setControl(lv2::portParameters()[block % lv2::portParameters().size()].symbol,
                                    static_cast<float>(block % 5) / 4.0f);
                instance.writeEvents();
            }
            instance.runPlugin(kBlock);
        }
        // Taken while the scope is still open; the result is judged only after it has closed, so
        // gtest's own work is not counted.
        seen = audio.violations();
    }
    EXPECT_TRUE(seen.none()) << seen.describe();
}

}  // namespace
}  // namespace quelmar::test
