// The factory bank of the bundle folder, played: the plug-in starts with it, every program
// answers a four-note chord at velocity 100 audibly and without clipping, and keeps below full
// scale when played hard with a melody over the chord, at 44.1 and at 48 kHz; and a held note
// changes program without a click.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "patches/BankFile.h"
#include "vst2/VocalSynth.h"
#include "tests/support/FakeHost.h"
#include "tests/support/Measure.h"
#include "tests/support/PluginTestSupport.h"
#include "tests/support/Stereo.h"

namespace quelmar::test {
namespace {

const std::filesystem::path kBundle = QUELMAR_BUNDLE_DIR;

// A host at 120 beats per minute, so the tempo-synchronised delays have their length.
VstTimeInfo timeInfo{};
double hostRate = 44100.0;
intptr_t tempoHost(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    if (opcode == audioMasterVersion) return 2400;
    if (opcode == audioMasterGetTime) {
        timeInfo = VstTimeInfo{};
        timeInfo.tempo = 120.0;
        timeInfo.sampleRate = hostRate;
        timeInfo.flags = kVstTempoValid;
        return reinterpret_cast<intptr_t>(&timeInfo);
    }
    return 0;
}

// The plug-in installed in the bundle folder, as a host loads it from there.
std::unique_ptr<VocalSynth> bundledSynth() {
    const test::ScopedInstallFolder folder(kBundle.string());
    return std::make_unique<VocalSynth>(&tempoHost);
}

void renderInto(AEffect* effect, test::Stereo& out, int frames) {
    const std::size_t start = out.left.size();
    out.left.resize(start + frames);
    out.right.resize(start + frames);
    for (int done = 0; done < frames; done += 512) {
        float* channels[2] = {out.left.data() + start + done, out.right.data() + start + done};
        effect->processReplacing(effect, nullptr, channels, std::min(512, frames - done));
    }
}

double dbfs(float level) { return 20.0 * std::log10(std::max(level, 1e-12f)); }

// Every program of the bundle's bank, in a plug-in of its own: C3 E3 G3 C4 at velocity 100 held
// for a second, then released for a quarter of a second. The peak stays below -1 dBFS and above
// -30 dBFS (no program is silent).
TEST(FactoryBankInTheBundle, EveryProgramPlaysAChordAudiblyWithoutClipping) {
    auto bank = std::make_unique<BankImage>();
    ASSERT_TRUE(readBankFile((kBundle / "QuelmarDefault.qeb").string().c_str(), *bank));
    constexpr int kChord[] = {48, 52, 55, 60};
    for (int n = 0; n < kBankProgramCount; ++n) {
        const auto synth = bundledSynth();
        AEffect* effect = synth->getAeffect();
        effect->dispatcher(effect, effSetProgram, 0, n, nullptr, 0.0f);
        const std::string name = synth->instrument().programs()[n].name();
        ASSERT_EQ(name, std::string(bank->names[n].data())) << "the plug-in plays the bundle's factory bank";

        test::Stereo out;
        std::vector<std::array<int, 3>> on, off;
        for (int key : kChord) {
            on.push_back({0x90, key, 100});
            off.push_back({0x80, key, 0});
        }
        sendMidi(effect, on);
        renderInto(effect, out, 44100);
        sendMidi(effect, off);
        renderInto(effect, out, 11025);

        ASSERT_TRUE(out.finite()) << n << " " << name;
        const double peak = dbfs(out.peak());
        EXPECT_LT(peak, -1.0) << "program " << n << " \"" << name << "\" clips";
        EXPECT_GT(peak, -30.0) << "program " << n << " \"" << name << "\" is nearly silent";
    }
}

// Played hard: C3 E3 G3 C4 at velocity 127 held 2 s, and over it eight melody notes at 127 (G3 up
// to E5 and back), 0.3 s each, one every 0.2 s, so each still sounds, then rings out in its
// release, while the next ones start. Two seconds of tail follow. No program reaches full scale,
// at 44.1 kHz nor at 48 kHz.
TEST(FactoryBankInTheBundle, EveryProgramPlayedHardWithAMelodyStaysBelowFullScale) {
    struct Note { int key; double on, off; };
    std::vector<Note> notes;
    for (int key : {48, 52, 55, 60}) notes.push_back({key, 0.0, 2.0});
    constexpr int kMelody[] = {55, 60, 64, 67, 72, 76, 72, 67};
    for (int i = 0; i < 8; ++i) notes.push_back({kMelody[i], 0.4 + 0.2 * i, 0.7 + 0.2 * i});
    struct Event { double seconds; std::array<int, 3> message; };
    std::vector<Event> events;
    for (const Note& n : notes) {
        events.push_back({n.on, {0x90, n.key, 127}});
        events.push_back({n.off, {0x80, n.key, 0}});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.seconds < b.seconds; });

    for (const double rate : {44100.0, 48000.0}) {
        hostRate = rate;
        for (int n = 0; n < kBankProgramCount; ++n) {
            const auto synth = bundledSynth();
            AEffect* effect = synth->getAeffect();
            effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
            effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
            effect->dispatcher(effect, effSetProgram, 0, n, nullptr, 0.0f);
            const std::string name = synth->instrument().programs()[n].name();

            test::Stereo out;
            for (std::size_t i = 0; i < events.size();) {
                std::vector<std::array<int, 3>> due;
                const double at = events[i].seconds;
                for (; i < events.size() && events[i].seconds == at; ++i) due.push_back(events[i].message);
                renderInto(effect, out, static_cast<int>(std::lround(at * rate)) - static_cast<int>(out.left.size()));
                sendMidi(effect, due);
            }
            renderInto(effect, out, static_cast<int>(2.0 * rate));

            ASSERT_TRUE(out.finite()) << n << " " << name;
            EXPECT_LT(dbfs(out.peak()), 0.0) << "program " << n << " \"" << name << "\" at " << rate << " Hz";
        }
    }
    hostRate = 44100.0;
}


// A note held through a program change to the next program, for every program of the bank and a
// low, a middle and a high note (a high one has few harmonics of its own above 5 kHz, so a click
// stands out): the band above 5 kHz in the 30 ms around the change stays within +6 dB of its
// level before the change and once the new program sounds (20 to 100 ms after it).
TEST(FactoryBankInTheBundle, AProgramChangeUnderAHeldNoteMakesNoClick) {
    constexpr int kChangeMs = 500;
    for (const int key : {45, 57, 93})
        for (int n = 0; n < kBankProgramCount; ++n) {
            const int next = (n + 1) % kBankProgramCount;
            const auto synth = bundledSynth();
            AEffect* effect = synth->getAeffect();
            effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
            effect->dispatcher(effect, effSetProgram, 0, n, nullptr, 0.0f);
            test::Stereo out;
            sendMidi(effect, {{0x90, key, 100}});
            renderInto(effect, out, 44100 * kChangeMs / 1000);
            sendMidi(effect, {{0xC0, next, 0}});
            renderInto(effect, out, 44100 / 2);
            const std::vector<double> band =
                test::highBandLevels(std::vector<double>(out.left.begin(), out.left.end()), 44100.0);
            const auto loudest = [&](int fromMs, int toMs) {
                return *std::max_element(band.begin() + fromMs, band.begin() + toMs);
            };
            const double steady = std::max(loudest(kChangeMs - 100, kChangeMs - 10), loudest(kChangeMs + 20, kChangeMs + 100));
            const double burst = loudest(kChangeMs - 10, kChangeMs + 20);
            EXPECT_LT(20.0 * std::log10(burst / steady), 6.0)
                << "key " << key << ", program " << n << " to " << next << " \"" << synth->instrument().programs()[next].name() << "\"";
        }
}

}  // namespace
}  // namespace quelmar::test
