// The plug-in under a careless or hostile host, through its AEffect record only: parameter
// values that are no numbers or far out of range, sample rates from 100 Hz to 384 kHz and
// nonsense ones, blocks of 0 to 100,000 frames and negative frame counts, event offsets before
// and beyond the block, 10,000 note-ons in one block, note-offs of notes that never began,
// 300 note-offs with the pedal down, program names of 1 MB through the host and through files,
// a folder where a bank file should be and a disk that fills up during a save. Expected every
// time: finite output, nothing written outside the host's buffers, a clear answer, the previous
// bank file intact, and every voice idle again after all-notes-off and the release.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/ParameterValues.h"
#include "patches/BankFile.h"
#include "patches/ProgramValues.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PluginHostRig.h"

namespace quelmar::test {
namespace {

namespace fs = std::filesystem;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kGuard = 12345.0f;  // what the host's buffers hold where the plug-in may not write
constexpr std::size_t kOneMegabyte = 1 << 20;

VstMidiEvent midi(uint8_t status, uint8_t data1, uint8_t data2, int32_t offset) {
    return makeMidiEvent(status, data1, data2, offset);
}

// The host around one instance: event lists of any length and blocks of any length in buffers
// with guard samples after them.
class Host {
public:
    Host() {
        rig.dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        rig.dispatch(effMainsChanged, 0, 1);
    }

    void send(const std::vector<VstMidiEvent>& events) {
        events_ = events;
        std::vector<uint8_t> storage(offsetof(VstEvents, events) + sizeof(VstEvent*) * (events_.size() + 1));
        auto* list = reinterpret_cast<VstEvents*>(storage.data());
        list->numEvents = static_cast<int32_t>(events_.size());
        for (std::size_t i = 0; i < events_.size(); ++i) list->events[i] = reinterpret_cast<VstEvent*>(&events_[i]);
        rig.dispatch(effProcessEvents, 0, 0, list);
    }

    // One block through processReplacing (or the accumulating process): every sample finite,
    // nothing written past the block (nor anywhere for a count of 0 or less).
    ::testing::AssertionResult render(int32_t frames, bool accumulate = false) {
        const std::size_t size = frames > 0 ? static_cast<std::size_t>(frames) : 0;
        left.assign(size + 16, kGuard);
        right.assign(size + 16, kGuard);
        if (accumulate) std::fill_n(left.begin(), size, 0.0f), std::fill_n(right.begin(), size, 0.0f);
        float* outputs[2] = {left.data(), right.data()};
        if (accumulate)
            rig.effect->process(rig.effect, nullptr, outputs, frames);
        else
            rig.effect->processReplacing(rig.effect, nullptr, outputs, frames);
        for (std::size_t i = 0; i < size; ++i)
            if (!std::isfinite(left[i]) || !std::isfinite(right[i]))
                return ::testing::AssertionFailure() << "sample " << i << " of " << frames << " not finite";
        for (std::size_t i = size; i < left.size(); ++i)
            if (left[i] != kGuard || right[i] != kGuard)
                return ::testing::AssertionFailure() << "wrote sample " << i << " of a block of " << frames;
        return ::testing::AssertionSuccess();
    }

    float peak() const {
        float most = 0.0f;
        for (std::size_t i = 0; i + 16 < left.size(); ++i) most = std::max({most, std::fabs(left[i]), std::fabs(right[i])});
        return most;
    }

    int voices() { return rig.synth().instrument().engine().voices->voiceCount + rig.synth().instrument().engine().voices->fadingCount; }

    // All notes off and the pedal up, then blocks until every voice has finished (at most
    // `seconds` of audio); whether they all did.
    ::testing::AssertionResult releaseEverything(double seconds = 2.0) {
        send({midi(0xB0, 64, 0, 0), midi(0xB0, 123, 0, 0)});
        const double rate = rig.synth().getSampleRate();
        for (double rendered = 0.0; rendered < seconds; rendered += 2048.0 / rate) {
            if (auto finite = render(2048); !finite) return finite;
            if (voices() == 0) return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << voices() << " voices still sound after " << seconds << " s";
    }

    // A short release, so that tails end quickly.
    void shortRelease() { rig.setParameter(kAmpRelease, 0.0f); }

    test::PluginHostRig rig;
    std::vector<float> left, right;

private:
    std::vector<VstMidiEvent> events_;
};

std::vector<VstMidiEvent> chord(int32_t offset = 0) {
    return {midi(0x90, 48, 100, offset), midi(0x90, 55, 90, offset), midi(0x90, 64, 80, offset)};
}

// ---------------------------------------------------------------------------------------------

TEST(HostBadInput, ParameterValuesThatAreNoNumbersOrFarOutOfRange) {
    const float values[] = {kNaN, -kNaN, kInf, -kInf, -1.0f, -1e30f, 2.0f, 1e30f,
                            std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min()};
    for (const float value : values) {
        SCOPED_TRACE(testing::Message() << "every parameter at " << value);
        Host host;
        host.send(chord());
        for (int index = 0; index < 64; ++index) {
            host.rig.setParameter(index, value);
            char text[32];
            std::memset(text, 'x', sizeof text);
            host.rig.dispatch(effGetParamDisplay, index, 0, text);
            // Written or left alone, but never more than nine characters and the zero.
            if (text[0] != 'x') {
                EXPECT_NE(std::memchr(text, '\0', 10), nullptr) << "display of " << index;
            }
            EXPECT_EQ(std::string(text + 10, sizeof text - 10), std::string(sizeof text - 10, 'x'))
                << "display of " << index << " too long";
        }
        for (int block = 0; block < 4; ++block) ASSERT_TRUE(host.render(512));
        host.send(chord(100));
        ASSERT_TRUE(host.render(512));
        // A sane program afterwards plays finite audio again: nothing stays poisoned.
        host.rig.dispatch(effSetProgram, 0, 1);
        host.shortRelease();
        host.send(chord());
        for (int block = 0; block < 8; ++block) ASSERT_TRUE(host.render(512));
        EXPECT_GT(host.peak(), 0.0f);
        EXPECT_TRUE(host.releaseEverything());
    }
}

TEST(HostBadInput, SampleRatesFromHundredHertzToNonsense) {
    struct Case {
        float rate;
        float taken;  // the rate the plug-in plays at afterwards (48000: the previous one kept)
    };
    const Case cases[] = {{100.0f, 48000.0f},  // below the plug-in's lowest audio rate: kept
                          {1000.0f, 1000.0f},    {8000.0f, 8000.0f},     {22050.0f, 22050.0f},
                          {44100.0f, 44100.0f},  {96000.0f, 96000.0f},   {192000.0f, 192000.0f},
                          {384000.0f, 384000.0f}, {0.0f, 48000.0f},      {-44100.0f, 48000.0f},
                          {-0.0f, 48000.0f},     {kNaN, 48000.0f},       {kInf, 48000.0f},
                          {-kInf, 48000.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate);
        Host host;
        host.rig.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
        host.rig.dispatch(effSetSampleRate, 0, 0, nullptr, c.rate);
        EXPECT_EQ(host.rig.synth().getSampleRate(), c.taken);
        // Both delays on the host's tempo, a chord, a few blocks.
        host.rig.setParameter(kLeftDelaySync, 1.0f);
        host.rig.setParameter(kRightDelaySync, 1.0f);
        host.shortRelease();
        host.send(chord(7));
        for (int block = 0; block < 6; ++block) ASSERT_TRUE(host.render(1000));
        EXPECT_TRUE(host.releaseEverything());
    }
}

TEST(HostBadInput, BlocksOfAnyLengthAndNegativeFrameCounts) {
    const int32_t frames[] = {0, 1, 8192, 100000, -1, -512, INT_MIN};
    for (const bool accumulate : {false, true}) {
        for (const int32_t count : frames) {
            SCOPED_TRACE(testing::Message() << count << " frames" << (accumulate ? " (process)" : ""));
            Host host;
            host.rig.dispatch(effSetBlockSize, 0, count);  // kept or ignored, never trusted
            host.send(chord());
            ASSERT_TRUE(host.render(1));
            ASSERT_TRUE(host.render(count, accumulate));
            ASSERT_TRUE(host.render(512));
            EXPECT_GT(host.peak(), 0.0f) << "the chord still plays";
        }
    }
}

TEST(HostBadInput, EventListsHostsShouldNeverSend) {
    struct Case {
        const char* what;
        std::function<void(Host&)> send;
        bool sounds;  // whether something must be heard in the next blocks
    };
    auto offsets = [](std::initializer_list<int32_t> offsetList) {
        return [list = std::vector<int32_t>(offsetList)](Host& host) {
            std::vector<VstMidiEvent> events;
            uint8_t key = 40;
            for (int32_t offset : list) {
                events.push_back(midi(0x90, key, 100, offset));
                events.push_back(midi(0xE0, 0, 64, offset));
                events.push_back(midi(0xB0, 1, 90, offset));
                key = static_cast<uint8_t>(key + 5);
            }
            host.send(events);
        };
    };
    const Case cases[] = {
        {"note-ons with negative offsets", offsets({-1, -512, INT_MIN}), true},
        {"note-ons at and beyond the end of the block", offsets({512, 513, 100000, INT_MAX}), true},
        {"note-offs and all-notes-off beyond the block",
         [](Host& host) {
             host.send(chord());
             host.send({midi(0x80, 48, 0, INT_MAX), midi(0x80, 55, 0, -7), midi(0xB0, 123, 0, INT_MIN)});
         },
         true},
        {"10,000 note-ons in one block",
         [](Host& host) {
             std::vector<VstMidiEvent> events;
             for (int i = 0; i < 10000; ++i)
                 events.push_back(midi(0x90, static_cast<uint8_t>(36 + i % 60), 100, i % 512));
             host.send(events);
         },
         true},
        {"note-offs of notes that never began",
         [](Host& host) {
             std::vector<VstMidiEvent> events;
             for (int key = 0; key < 128; ++key) events.push_back(midi(0x80, static_cast<uint8_t>(key), 0, key));
             for (int key = 0; key < 128; ++key) events.push_back(midi(0x90, static_cast<uint8_t>(key), 0, key));
             host.send(events);
         },
         false},
        {"300 note-offs with the pedal down",
         [](Host& host) {
             std::vector<VstMidiEvent> events{midi(0xB0, 64, 127, 0)};
             for (int i = 0; i < 300; ++i) events.push_back(midi(0x90, static_cast<uint8_t>(36 + i % 90), 100, i));
             for (int i = 0; i < 300; ++i) events.push_back(midi(0x80, static_cast<uint8_t>(36 + i % 90), 0, i));
             for (int i = 0; i < 300; ++i) events.push_back(midi(0x80, static_cast<uint8_t>(i % 128), 0, 511));
             host.send(events);
         },
         true},
        {"events of other types, empty messages and running status",
         [](Host& host) {
             std::vector<VstMidiEvent> events = chord();
             events[1].type = 6;
             events[2].byteSize = 0;
             events.push_back(midi(0x00, 0, 0, 0));
             events.push_back(midi(0xFF, 0xFF, 0xFF, 0));
             host.send(events);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Host host;
        host.shortRelease();
        c.send(host);
        EXPECT_LE(host.voices(), 128 + 16);
        float loudest = 0.0f;
        for (int block = 0; block < 4; ++block) {
            ASSERT_TRUE(host.render(512));
            loudest = std::max(loudest, host.peak());
        }
        if (c.sounds)
            EXPECT_GT(loudest, 0.0f);
        else
            EXPECT_LT(loudest, 1e-6f) << "silence expected";
        EXPECT_TRUE(host.releaseEverything());
    }
}

// ---------------------------------------------------------------------------------------------
// Names and files

std::string programName(Host& host, int index) {
    char name[256] = {};
    EXPECT_EQ(host.rig.dispatch(effGetProgramNameIndexed, index, 0, name), 1);
    EXPECT_LE(std::strlen(name), 23u);
    return name;
}

std::string bankWithName(const std::string& name) {
    auto image = std::make_unique<BankImage>();
    fillDefaultBankImage(*image);
    std::string text = formatBankText(*image);
    const std::string first = "name=\"";
    const std::size_t at = text.find(first);
    const std::size_t end = text.find('"', at + first.size());
    return text.replace(at + first.size(), end - at - first.size(), name);
}

TEST(HostBadInput, ProgramNamesOfOneMegabyte) {
    Host host;
    const std::string huge(kOneMegabyte, 'N');
    host.rig.dispatch(effSetProgramName, 0, 0, const_cast<char*>(huge.c_str()));
    char name[kVstMaxProgNameLen + 1 + 16];
    std::memset(name, 'x', sizeof name);
    host.rig.dispatch(effGetProgramName, 0, 0, name);
    EXPECT_EQ(std::string(name), std::string(23, 'N'));
    EXPECT_EQ(programName(host, 0), std::string(23, 'N'));

    // The same through a bank and a patch file.
    const fs::path bank = host.rig.installFolder() / "huge.qeb";
    test::writeWholeFile(bank.string(), bankWithName(std::string(kOneMegabyte, 'B')));
    ASSERT_TRUE(host.rig.synth().instrument().loadBank(bank.string().c_str()));
    EXPECT_EQ(programName(host, 0), std::string(23, 'B'));
    test::writeWholeFile(bank.string(), bankWithName(std::string(kOneMegabyte, 'P')));
    host.rig.dispatch(effSetProgram, 0, 5);
    ASSERT_TRUE(host.rig.synth().instrument().loadPatch(bank.string().c_str()));
    EXPECT_EQ(programName(host, 5), std::string(23, 'P'));
    host.send(chord());
    EXPECT_TRUE(host.render(512));
}

class HostFileTrouble : public ::testing::Test {
protected:
    void SetUp() override {
        fs::permissions(host.rig.installFolder(), fs::perms::all);
        folder = host.rig.installFolder() / "files";
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::all);
        // The user's bank: saved once, before the trouble.
        bank = (folder / "mine.qeb").string();
        host.rig.dispatch(effSetProgramName, 0, 0, const_cast<char*>("Before"));
        ASSERT_TRUE(saveBank(bank));
        saved = test::readWholeFile(bank);
        host.rig.dispatch(effSetProgramName, 0, 0, const_cast<char*>("After"));
    }

    bool saveBank(const std::string& path) {
        std::vector<char> name(kFileNameBufferBytes, '\0');
        path.copy(name.data(), name.size() - 1);
        return host.rig.synth().instrument().saveBank(name.data(), name.size());
    }
    bool savePatch(const std::string& path) {
        std::vector<char> name(kFileNameBufferBytes, '\0');
        path.copy(name.data(), name.size() - 1);
        return host.rig.synth().instrument().savePatch(name.data(), name.size());
    }
    std::size_t filesIn(const fs::path& path) {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(path), fs::directory_iterator()));
    }

    Host host;
    fs::path folder;
    std::string bank;
    std::string saved;
};

TEST_F(HostFileTrouble, AFolderWhereTheBankFileShouldBe) {
    const fs::path dir = folder / "dir.qeb";
    fs::create_directory(dir);
    EXPECT_FALSE(host.rig.synth().instrument().loadBank(dir.string().c_str()));
    EXPECT_FALSE(host.rig.synth().instrument().loadPatch(dir.string().c_str()));
    EXPECT_EQ(programName(host, 0), "After") << "a failed load changes no program";
    EXPECT_FALSE(saveBank(dir.string()));
    EXPECT_FALSE(savePatch(dir.string()));
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(filesIn(dir), 0u);
    EXPECT_EQ(test::readWholeFile(bank), saved);
}

TEST_F(HostFileTrouble, TheDiskFillsUpDuringASave) {
    const std::size_t before = filesIn(folder);
    for (const long limit : {0L, 100L, 512L}) {
        SCOPED_TRACE(testing::Message() << "room for " << limit << " bytes");
        for (const bool patch : {false, true}) {
            const auto outcome = test::runInChild([&] { return patch ? savePatch(bank) : saveBank(bank); },
                                                  {.fileSizeLimitBytes = limit});
            ASSERT_TRUE(outcome.result.has_value()) << outcome.how;
            EXPECT_FALSE(*outcome.result) << "a save that could not be completed reports failure";
            EXPECT_EQ(test::readWholeFile(bank), saved) << "the previous bank file is intact";
            EXPECT_EQ(filesIn(folder), before) << "no temporary file is left behind";
        }
    }
    // The plug-in itself still loads the user's bank.
    ASSERT_TRUE(host.rig.synth().instrument().loadBank(bank.c_str()));
    EXPECT_EQ(programName(host, 0), "Before");
}

}  // namespace
}  // namespace quelmar::test
