// PluginHost drives plug-in binaries through dlopen and the binary interface only.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "engine/ParameterValues.h"
#include "host/PluginHost.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUELMAR_LEAK_CHECKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUELMAR_LEAK_CHECKS 1
#endif
#ifdef QUELMAR_LEAK_CHECKS
#include <sanitizer/lsan_interface.h>
#endif

namespace quelmar::test {
namespace {

bool installed(const char* path) {
    return access(path, R_OK) == 0;
}

// Where the system's loader finds a library of this name.
std::string systemLibraryPath(const char* name) {
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library) return name;
    link_map* map = nullptr;
    std::string path = dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map ? map->l_name : name;
    dlclose(library);
    return path;
}

// What a third-party plug-in leaks is not ours to report (amsynth keeps its parameter objects).
struct ThirdPartyLeaksIgnored {
#ifdef QUELMAR_LEAK_CHECKS
    ThirdPartyLeaksIgnored() { __lsan_disable(); }
    ~ThirdPartyLeaksIgnored() { __lsan_enable(); }
#endif
};

// Records every request the plug-in makes, then answers as the plain host does.
class RecordingHost : public PluginHost {
public:
    std::vector<int32_t> opcodes;
    std::vector<std::pair<int32_t, float>> automated;

protected:
    intptr_t onHostCallback(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override {
        opcodes.push_back(opcode);
        return PluginHost::onHostCallback(opcode, index, value, ptr, opt);
    }
    void onAutomate(int32_t index, float value) override { automated.emplace_back(index, value); }
};

TEST(PluginHost, DrivesQuelmarAsADawDoes) {
    RecordingHost host;
    ASSERT_TRUE(host.load(QUELMAR_PLUGIN_PATH)) << host.error();
    // The version request came from inside the entry point and reached this host.
    ASSERT_FALSE(host.opcodes.empty());
    EXPECT_EQ(host.opcodes.front(), audioMasterVersion);

    host.start(48000.0f, 256);
    EXPECT_TRUE(host.wantsMidi()) << "resume asked for MIDI";
    EXPECT_EQ(host.effectName(), "Quelmar");
    EXPECT_EQ(host.vendorString(), "Tollen");
    EXPECT_EQ(host.productString(), "Tollen Quelmar 1.0");
    EXPECT_EQ(host.vstVersion(), 2200);
    EXPECT_EQ(host.category(), kPlugCategSynth);
    EXPECT_EQ(host.canDo("receiveVstMidiEvent"), 1);
    EXPECT_EQ(host.effect()->uniqueID, fourCharCode('t', 'l', 'Q', 'r'));
    ASSERT_EQ(host.numOutputs(), 2);
    EXPECT_EQ(host.outputProperties(1)->shortLabel, std::string("QLM R"));
    EXPECT_FALSE(host.outputProperties(2).has_value());

    host.setParameter(kVolume, 0.25f);
    EXPECT_EQ(host.parameter(63), 0.25f);
    EXPECT_EQ(host.parameterDisplay(63), "0.250000");
    EXPECT_EQ(host.parameterName(57), "ProcFunct");
    host.setProgram(4);
    EXPECT_EQ(host.program(), 4);
    host.setProgramName("Init");
    EXPECT_EQ(host.programName(), "Init 5");
    EXPECT_EQ(host.programNameAt(4), "Init");
    EXPECT_EQ(host.programNameAt(63), "Quelmar 64");

    std::fill(host.output(0).begin(), host.output(0).end(), 3.0f);
    std::fill(host.output(1).begin(), host.output(1).end(), 3.0f);
    host.sendMidi({{10, {0x90, 60, 100}}, {0, {0xB0, 1, 64}}});
    host.process(256);
    // The default programs are silent (every oscillator at volume 0): only the engine's
    // anti-denormal residue, far below any audible level, overwrites the marker.
    const auto silent = [](float s) { return std::fabs(s) < 1e-15f; };
    EXPECT_TRUE(std::all_of(host.output(0).begin(), host.output(0).end(), silent));
    EXPECT_TRUE(std::all_of(host.output(1).begin(), host.output(1).end(), silent));

    host.unload();
    EXPECT_FALSE(host.isLoaded());
}

TEST(PluginHost, RefusesWhatIsNoPlugin) {
    PluginHost host;
    EXPECT_FALSE(host.load("/nonexistent/NoSuch.so"));
    EXPECT_NE(host.error().find("/nonexistent/NoSuch.so"), std::string::npos) << host.error();
    EXPECT_FALSE(host.isLoaded());

    // A shared object without either entry symbol.
    EXPECT_FALSE(host.load(systemLibraryPath("libm.so.6")));
    EXPECT_NE(host.error().find("neither VSTPluginMain nor main"), std::string::npos) << host.error();
    EXPECT_FALSE(host.isLoaded());
}

// A name without a folder is a file in the current folder, as on a command line: the loader's
// own search (which would find a system library of that name) is never asked.
TEST(PluginHost, BareNamesAreFilesInTheCurrentFolder) {
    const std::filesystem::path before = std::filesystem::current_path();
    const std::filesystem::path plugin(QUELMAR_PLUGIN_PATH);
    std::filesystem::current_path(plugin.parent_path());
    PluginHost host;
    EXPECT_TRUE(host.load(plugin.filename().string())) << host.error();
    EXPECT_EQ(host.effectName(), "Quelmar");
    host.unload();
    EXPECT_FALSE(host.load("libm.so.6")) << "not in the current folder, so not loaded from the system";
    EXPECT_NE(host.error().find("cannot load libm.so.6"), std::string::npos) << host.error();
    std::filesystem::current_path(before);
}

TEST(PluginHost, PlaysANoteOnAmsynth) {
    if (!installed(AMSYNTH_PLUGIN_PATH)) GTEST_SKIP() << AMSYNTH_PLUGIN_PATH << " is not installed";
    [[maybe_unused]] const ThirdPartyLeaksIgnored ignoreLeaks;
    PluginHost host;
    ASSERT_TRUE(host.load(AMSYNTH_PLUGIN_PATH)) << host.error();
    host.start(44100.0f, 512);
    EXPECT_EQ(host.effectName(), "amsynth");
    EXPECT_EQ(host.category(), kPlugCategSynth);
    ASSERT_EQ(host.numOutputs(), 2);

    // A note through our event list must come out as sound.
    host.sendMidi({{100, {0x90, 57, 110}}});
    float peak = 0.0f;
    for (int block = 0; block < 20; ++block) {
        host.process(512);
        for (float s : host.output(0)) peak = std::max(peak, std::fabs(s));
    }
    EXPECT_GT(peak, 0.01f);
    EXPECT_LT(peak, 10.0f);
    host.sendMidi({{0, {0x80, 57, 0}}});
    host.process(512);
}

}  // namespace
}  // namespace quelmar::test
