// The whole plug-in played as a host plays it: MIDI events in VstEvents lists, blocks through
// processReplacing, the host's time information, program changes from MIDI, hostile parameter
// values, and what construction leaves in the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <array>
#include <utility>
#include <vector>

#include "engine/ParameterMapping.h"
#include "patches/BankFile.h"
#include "parameters/ParameterTable.h"
#include "vst2/VocalSynth.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/FakeHost.h"
#include "tests/support/PluginTestSupport.h"
#include "tests/support/Stereo.h"
#include "tests/support/TempFolder.h"

namespace quelmar::test {
namespace {

// The host: answers the version, the sample rate and - when it has a tempo - the time query.
struct HostState {
    std::optional<double> tempo;
    int timeQueries = 0;
    VstTimeInfo info{};
};
HostState host;

intptr_t hostCallback(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    switch (opcode) {
    case audioMasterVersion:
        return 2400;
    case audioMasterGetTime:
        ++host.timeQueries;
        if (!host.tempo) return 0;
        host.info = VstTimeInfo{};
        host.info.tempo = *host.tempo;
        host.info.sampleRate = 44100.0;
        host.info.flags = kVstTempoValid;
        return reinterpret_cast<intptr_t>(&host.info);
    default:
        return 0;
    }
}

// Parameter indices the tests set.
enum : int {
    kShape1 = 0, kCoarse1 = 1, kFine1 = 2, kVolume1 = 3, kQ = 14, kEnsemble = 15,
    kGlide = 24, kLeftTime = 49, kLeftMix = 50, kLeftFeedback = 51, kLeftSync = 52,
    kRightTime = 53, kRightMix = 54, kRightSync = 56, kAmpAttack = 59, kAmpDecay = 60,
    kAmpSustain = 61, kAmpRelease = 62, kVolume = 63,
};

// A plain, steady patch in file order: one saw oscillator at full volume through a wide
// formant filter, envelopes holding a constant level, no ensemble, delays silent.
ProgramValues plainPatch() {
    ProgramValues values = defaultProgramValues();
    for (int k : {3, 7, 11, 12, 13, 15, 18, 19, 21, 24, 50, 51, 54, 55, 58, 59, 60, 62}) values[k] = 0.0f;
    values[kShape1] = 2.0f / 3.0f;
    values[kCoarse1] = 0.5f;
    values[kFine1] = 0.5f;
    values[kVolume1] = 1.0f;
    values[kQ] = 1.0f;
    values[20] = 1.0f;
    values[kAmpSustain] = 1.0f;
    values[kVolume] = 0.5f;
    return values;
}

// An install folder with the waveform file and a default bank whose every program is `patch`.
class InstallFolder {
public:
    explicit InstallFolder(const ProgramValues& patch) {
#ifdef _WIN32
        std::filesystem::copy_file(std::filesystem::path(QUELMAR_BUNDLE_DIR) / "Quelmar.dlx", folder_ / "Quelmar.dlx");
#else
        std::filesystem::create_symlink(std::filesystem::path(QUELMAR_BUNDLE_DIR) / "Quelmar.dlx", folder_ / "Quelmar.dlx");
#endif
        auto image = std::make_unique<BankImage>();
        for (int n = 0; n < kBankProgramCount; ++n) {
            image->values[n] = patch;
            setNameField(image->names[n], ("Test " + std::to_string(n)).c_str());
        }
        writeBankFile((folder_ / "QuelmarDefault.qeb").c_str(), *image);
    }
    const std::filesystem::path& path() const { return folder_.path(); }

private:
    test::TempFolder folder_;
    test::ScopedInstallFolder scoped_{folder_.path().string()};
};

using Block = test::Stereo;

// The plug-in with its host, driven through its record as a host drives it.
class Player {
public:
    explicit Player(const ProgramValues& patch = plainPatch()) : folder_(patch) {
        host = HostState{};
        synth_ = std::make_unique<VocalSynth>(&hostCallback);
        effect_ = synth_->getAeffect();
    }

    // Hands the events (offset, status, data1, data2) to the plug-in for the next block.
    void midi(const std::vector<std::array<int, 4>>& messages) {
        const EventList list(messages);
        send(list);
    }

    // An event list built ahead, as a host keeps it.
    using EventList = MidiEventList;
    void send(const EventList& list) { effect_->dispatcher(effect_, effProcessEvents, 0, 0, list.list(), 0.0f); }

    // Renders into the given buffers in one block, allocating nothing.
    void renderInto(std::vector<float>& left, std::vector<float>& right) {
        float* channels[2] = {left.data(), right.data()};
        effect_->processReplacing(effect_, nullptr, channels, static_cast<int32_t>(left.size()));
    }

    // Renders frames samples in blocks of `block` through processReplacing.
    Block render(int frames, int block = 512) {
        Block out{std::vector<float>(frames), std::vector<float>(frames)};
        for (int start = 0; start < frames; start += block) {
            const int len = std::min(block, frames - start);
            float* channels[2] = {out.left.data() + start, out.right.data() + start};
            effect_->processReplacing(effect_, nullptr, channels, len);
        }
        return out;
    }

    void set(int index, float value) { effect_->setParameter(effect_, index, value); }
    VocalSynth& synth() { return *synth_; }

private:
    InstallFolder folder_;
    std::unique_ptr<VocalSynth> synth_;
    AEffect* effect_ = nullptr;
};

TEST(NotePlacement, OffsetsInABlockAreHonouredOnTheOutput) {
    Player reference;
    reference.midi({{0, 0x90, 60, 100}});
    const Block atZero = reference.render(1024, 1024);
    ASSERT_GT(atZero.peak(), 1e-3f);

    for (int offset : {300, 500}) {
        Player player;
        player.midi({{offset, 0x90, 60, 100}});
        const Block out = player.render(1024, 1024);
        float before = 0.0f, difference = 0.0f;
        for (int i = 0; i < offset; ++i) before = std::max(before, std::fabs(out.left[i]));
        for (int i = offset; i < 1024; ++i) difference = std::max(difference, std::fabs(out.left[i] - atZero.left[i - offset]));
        EXPECT_LT(before, 1e-15f) << offset << ": nothing before the note";
        EXPECT_LT(difference, 1e-6f * atZero.peak()) << offset << ": the same note, starting there";
    }
}

TEST(DelayEcho, ArrivesLengthMinusOneSamplesAfterItsInputFromConstructionOn) {
    // The left delay with mix 1 and no feedback plays only the echo: the dry output, later.
    struct Case {
        float time;
        int echoAfter;
        const char* why;
    };
    const Case cases[] = {
        {0.25f, 47'999, "48,000 samples"},
        {0.75f, 143'999, "144,000 samples: above 96,000, still on time"},
        {0.0f, 1, "length 0 returns the sample written one step earlier"},
    };
    for (const Case& c : cases) {
        ProgramValues dry = plainPatch();
        dry[kLeftTime] = c.time;
        ProgramValues wet = dry;
        wet[kLeftMix] = 1.0f;
        const int frames = c.echoAfter + 3000;
        Player a(dry), b(wet);
        for (Player* p : {&a, &b}) p->midi({{0, 0x90, 64, 100}});
        const Block input = a.render(frames, 4096), echo = b.render(frames, 4096);
        ASSERT_GT(input.peak(), 1e-3f);
        float early = 0.0f, difference = 0.0f;
        for (int i = 0; i < c.echoAfter; ++i) early = std::max(early, std::fabs(echo.left[i]));
        for (int i = c.echoAfter; i < frames; ++i)
            difference = std::max(difference, std::fabs(echo.left[i] - input.left[i - c.echoAfter]));
        EXPECT_LT(early, 1e-12f) << c.why << ": nothing before the echo";
        EXPECT_LT(difference, 1e-5f * input.peak()) << c.why;
        EXPECT_EQ(echo.right, input.right) << c.why << ": the right side is dry in both";
    }

    // Set later by the host, the same length echoes at the same time.
    ProgramValues dry = plainPatch();
    Player a(dry), b(dry);
    b.set(kLeftMix, 1.0f);
    for (Player* p : {&a, &b}) {
        p->render(5000);
        p->set(kLeftTime, 0.75f);
    }
    for (Player* p : {&a, &b}) p->midi({{0, 0x90, 64, 100}});
    const Block input = a.render(147'000, 4096), echo = b.render(147'000, 4096);
    float difference = 0.0f;
    for (int i = 143'999; i < 147'000; ++i) difference = std::max(difference, std::fabs(echo.left[i] - input.left[i - 143'999]));
    float early = 0.0f;
    for (int i = 0; i < 143'999; ++i) early = std::max(early, std::fabs(echo.left[i]));
    EXPECT_LT(early, 1e-12f);
    EXPECT_LT(difference, 1e-5f * input.peak());
}

TEST(SyncedDelay, LengthsFollowTheHostsTimeInformation) {
    struct Case {
        std::optional<double> tempo;
        float time;
        int32_t length;
    };
    const Case cases[] = {
        {120.0, 0.9f, 88'200}, {120.0, 0.8f, 44'100}, {120.0, 0.1f, 689},
        {30.0, 0.9f, 176'400}, {std::nullopt, 0.9f, 172'800},  // no answer: the free length
    };
    for (const Case& c : cases) {
        Player player;
        host.tempo = c.tempo;
        player.set(kLeftSync, 1.0f);
        player.set(kLeftTime, c.time);
        host.timeQueries = 0;
        player.render(4410, 441);
        EXPECT_EQ(host.timeQueries, 10) << "asked once per sub-block";
        EXPECT_EQ(player.synth().instrument().renderLoop().effects().delayLength(MasterEffects::Side::Left), c.length)
            << (c.tempo ? *c.tempo : 0.0) << " bpm, time " << c.time;
    }
    Player unsynced;
    host.tempo = 120.0;
    unsynced.render(4410, 441);
    EXPECT_EQ(host.timeQueries, 0) << "nothing follows the tempo: no time query";
}

TEST(Volume, RowsOfTheVolumeCurve) {
    struct Case {
        float value;
        float gain;
    };
    const Case cases[] = {{0.0f, 0.0f}, {0.5f, 16 * 0.015349f}, {0.75f, 16 * 0.124502f}, {1.0f, 16 * 0.997727f}};
    Player player;
    for (const Case& c : cases) {
        player.set(kVolume, c.value);
        player.render(441, 441);
        EXPECT_NEAR(player.synth().instrument().renderLoop().effects().mainGain(), c.gain, 2e-5f) << c.value;
    }
}

TEST(HostileValues, NaNAndOutOfRangeValuesKeepTheOutputFinite) {
    const float hostile[] = {std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY, -1.0f, 2.0f, 1e20f};
    for (float bad : hostile) {
        Player player;
        player.midi({{0, 0x90, 48, 127}, {10, 0x90, 72, 90}, {20, 0x90, 20, 100}});
        player.render(2048);
        for (int index = 0; index < 64; ++index) player.set(index, bad);
        player.midi({{0, 0x90, 60, 127}, {0, 0xE0, 127, 127}, {0, 0xB0, 1, 127}});
        const Block out = player.render(44'100);
        EXPECT_TRUE(out.finite()) << bad;
        EXPECT_LT(out.peak(), 20.0f) << bad << ": no louder than the controls at their ends";
    }
}

// The values a host may send outside 0..1, and the value each must count as: the range end,
// or for NaN (-1) the value the parameter held.
struct OddValue {
    float value;
    float counts;
};
constexpr float kKeeps = -1.0f;
const OddValue kOddValues[] = {
    {2.0f, 1.0f}, {1e30f, 1.0f}, {INFINITY, 1.0f}, {-1.0f, 0.0f}, {-1e30f, 0.0f}, {-INFINITY, 0.0f},
    {std::numeric_limits<float>::quiet_NaN(), kKeeps},
};

TEST(HostileValues, EveryParameterStoresAndDisplaysAnOddValueAsItsRangeEnd) {
    ProgramValues patch = plainPatch();
    for (int k = 0; k < kNumParameters; ++k) patch[k] = patch[k] == 0.0f ? 0.25f : patch[k];  // no value at an end
    Player player(patch);
    VocalSynth& synth = player.synth();
    for (int index = 0; index < kNumParameters; ++index) {
        for (const OddValue& odd : kOddValues) {
            const float before = synth.getParameter(index);
            player.set(index, odd.value);
            const bool ignored = findParameter(index)->kind == ParameterKind::ignored;
            const float expected = ignored || odd.counts == kKeeps ? before : odd.counts;
            EXPECT_EQ(synth.getParameter(index), expected) << index << " <- " << odd.value;
            if (!ignored) {
                EXPECT_EQ(synth.instrument().currentProgramRef().value(index), expected) << index << " <- " << odd.value;
            }
            char shown[16] = {}, wanted[16] = {};
            synth.getParameterDisplay(index, shown);
            float2string(expected, wanted);
            EXPECT_STREQ(shown, wanted) << index << " <- " << odd.value;
            player.set(index, before);

            // The same value kept in a program counts the same when the program is selected (NaN
            // keeps the value of the program selected before).
            const float kept = synth.instrument().programs()[7].value(index);
            synth.instrument().programs()[7].setValue(index, odd.value);
            synth.setProgram(7);
            EXPECT_EQ(synth.getParameter(index), expected) << index << " <- " << odd.value << " by program selection";
            synth.instrument().programs()[7].setValue(index, kept);
            synth.setProgram(0);
        }
    }
}

// A chord with the wheel up, released, and its tail: 0.25 s.
Block playChord(Player& player) {
    player.midi({{0, 0x90, 48, 110}, {0, 0x90, 55, 100}, {3, 0xB0, 1, 90}, {100, 0x90, 64, 90}});
    Block out = player.render(6615, 256);
    player.midi({{17, 0x80, 48, 0}, {17, 0x80, 55, 0}, {300, 0x80, 64, 0}});
    const Block tail = player.render(4410, 256);
    out.left.insert(out.left.end(), tail.left.begin(), tail.left.end());
    out.right.insert(out.right.end(), tail.right.begin(), tail.right.end());
    return out;
}

TEST(HostileValues, OddValuesSoundAsTheRangeEndOrLeaveTheSoundAsItWas) {
    // A patch that moves: three oscillators, formant motion, glide, pitch modulation, ensemble
    // and both delays, with every value inside the range.
    ProgramValues patch = plainPatch();
    for (int k = 0; k < kNumParameters; ++k) patch[k] = 0.2f + 0.6f * static_cast<float>((k * 37) % 64) / 64.0f;
    patch[kVolume] = 0.5f;

    // The oscillator and main volumes go separately: at 0 they silence everything else.
    const std::vector<int> levels = {3, 7, 11, kVolume};
    std::vector<int> others;
    for (int k = 0; k < kNumParameters; ++k)
        if (std::find(levels.begin(), levels.end(), k) == levels.end()) others.push_back(k);

    const auto render = [&](const std::vector<int>& indices, float value) {
        Player player(patch);
        for (int index : indices) player.set(index, value);
        return playChord(player);
    };
    const auto sameAudio = [](const Block& a, const Block& b) { return a.left == b.left && a.right == b.right; };
    Player untouched(patch);
    const Block asItWas = playChord(untouched);
    ASSERT_GT(asItWas.peak(), 1e-3f);

    for (const auto& [what, indices] : {std::pair{"every parameter but the volumes", others}, std::pair{"the volumes", levels}}) {
        const Block atOne = render(indices, 1.0f), atZero = render(indices, 0.0f);
        EXPECT_TRUE(atOne.finite());
        for (const OddValue& odd : kOddValues) {
            const Block out = render(indices, odd.value);
            const Block& expected = odd.counts == kKeeps ? asItWas : odd.counts == 1.0f ? atOne : atZero;
            EXPECT_TRUE(sameAudio(out, expected)) << what << " at " << odd.value;
        }
    }
}

TEST(ProgramChange, FromMidiSelectsTheProgramOnTheAudioThreadWithoutAllocating) {
    ProgramValues patch = plainPatch();
    Player player(patch);
    player.synth().instrument().programs()[6].setValue(kVolume, 0.75f);
    player.render(441);

    struct Case {
        int number;
        int program;
    };
    // A change at offset 100 of a 441-sample block acts at the next 10-ms boundary: the start
    // of the following block.
    std::vector<float> left(441), right(441);
    for (const Case c : {Case{70, 6}, Case{64, 0}, Case{6, 6}}) {
        player.midi({{0, 0x90, 30, 100}});  // a performance key moves the target away from 1
        const int before = player.synth().getProgram();
        const Player::EventList change({{100, 0xC0, c.number, 0}});
        const long allocations = test::allocationCount();
        player.send(change);
        player.renderInto(left, right);
        EXPECT_LT(player.synth().instrument().engine().midi->performance.target.load(), 1.0f);
        EXPECT_EQ(player.synth().getProgram(), before) << c.number << ": not before its sample";
        player.renderInto(left, right);
        EXPECT_EQ(test::allocationCount(), allocations) << c.number << ": the audio thread allocates nothing";
        EXPECT_EQ(player.synth().getProgram(), c.program) << c.number;
        EXPECT_FLOAT_EQ(player.synth().instrument().programPosition(), c.program / 64.0f);
        EXPECT_EQ(player.synth().getParameter(kVolume), c.program == 6 ? 0.75f : 0.5f);
        EXPECT_EQ(player.synth().instrument().engine().midi->performance.target.load(), 1.0f) << "selection resets the target";
    }
}

TEST(Construction, DerivesEveryEngineValueAsALaterSelectionDoes) {
    ProgramValues patch = plainPatch();
    patch[12] = 0.4f;   // pitch mod rate
    patch[13] = 0.75f;  // pitch mod depth: 0.5625 semitones through the shaper
    patch[kGlide] = 0.3f;
    patch[kLeftTime] = 0.25f;
    patch[kRightTime] = 0.5f;
    Player player(patch);
    RenderLoop& loop = player.synth().instrument().renderLoop();
    player.render(441);
    const float depth = loop.pitchModDepth(), glide = loop.glide();
    EXPECT_FLOAT_EQ(depth, 0.5625f);
    EXPECT_FLOAT_EQ(glide, 0.3f) << "the coefficient is the value: never below 0";
    EXPECT_EQ(loop.effects().delayLength(MasterEffects::Side::Left), 48'000) << "each side from its own time";
    EXPECT_EQ(loop.effects().delayLength(MasterEffects::Side::Right), 96'000);

    player.synth().setProgram(0);
    EXPECT_EQ(loop.pitchModDepth(), depth);
    EXPECT_EQ(loop.glide(), glide);
    EXPECT_EQ(player.synth().instrument().engine().midi->performance.splitKey, 35);
    EXPECT_EQ(player.synth().instrument().engine().midi->performance.position.load(), 1.0f);
}

TEST(Suspend, SkipsRenderingButKeepsTakingEvents) {
    Player player;
    player.synth().suspend();
    player.midi({{0, 0x90, 60, 100}});
    std::vector<float> left(512, 7.0f), right(512, 7.0f);
    float* channels[2] = {left.data(), right.data()};
    player.synth().process(nullptr, channels, 512);
    player.synth().processReplacing(nullptr, channels, 512);
    EXPECT_EQ(left, std::vector<float>(512, 7.0f));
    EXPECT_EQ(right, std::vector<float>(512, 7.0f));
    player.synth().resume();
    EXPECT_GT(player.render(1024).peak(), 1e-3f) << "the note taken while suspended plays";
}

}  // namespace
}  // namespace quelmar::test
