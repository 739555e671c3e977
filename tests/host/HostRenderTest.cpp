// Offline rendering with quelmar-host: a MIDI file through the built Quelmar.so (and through
// amsynth) into WAV files, the same audio whatever the block size, the file's tempo answered to
// the plug-in's time query, a bank sent through the binary interface, and one file per program.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/PluginHost.h"
#include "host/RenderCommand.h"
#include "patches/BankFile.h"
#include "tests/support/TempFolder.h"

namespace quelmar::test {
namespace {

// --- A small Standard MIDI File, written byte by byte.

void putVlq(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t groups[5];
    int count = 0;
    do {
        groups[count++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1) out.push_back(static_cast<uint8_t>(groups[--count] | 0x80));
    out.push_back(groups[0]);
}

struct TrackWriter {
    std::vector<uint8_t> body;
    uint32_t last = 0;
    void event(uint32_t tick, std::initializer_list<uint8_t> bytes) {
        putVlq(body, tick - last);
        last = tick;
        body.insert(body.end(), bytes);
    }
};

std::vector<uint8_t> smf(const std::vector<TrackWriter>& tracks, int ticksPerQuarter) {
    std::vector<uint8_t> out{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, static_cast<uint8_t>(tracks.size()),
                             static_cast<uint8_t>(ticksPerQuarter >> 8), static_cast<uint8_t>(ticksPerQuarter)};
    for (TrackWriter track : tracks) {
        track.body.insert(track.body.end(), {0x00, 0xFF, 0x2F, 0x00});
        const auto n = static_cast<uint32_t>(track.body.size());
        out.insert(out.end(), {'M', 'T', 'r', 'k', static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
        out.insert(out.end(), track.body.begin(), track.body.end());
    }
    return out;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// Notes, chords, a second voice of one key and the sustain pedal at times that fall anywhere in
// the blocks (480 ticks per quarter at 100 bpm: one tick is 55.125 samples at 44.1 kHz).
std::vector<uint8_t> notesSong() {
    TrackWriter tempo;
    tempo.event(0, {0xFF, 0x51, 3, 0x09, 0x27, 0xC0});  // 600,000 us per quarter
    TrackWriter music;
    music.event(7, {0x90, 48, 90});
    music.event(7, {55, 90});  // running status
    music.event(7, {60, 90});
    music.event(480, {0xB0, 64, 127});
    music.event(801, {0x80, 48, 0});
    music.event(801, {0x90, 55, 0});
    music.event(803, {60, 0});
    music.event(961, {0x90, 67, 110});
    music.event(1113, {67, 0});
    music.event(1299, {72, 100});
    music.event(1301, {72, 80});
    music.event(1500, {0xB0, 64, 0});
    music.event(1733, {0x80, 72, 0});
    return smf({tempo, music}, 480);
}

// Every kind of event the instrument takes - program changes, bend, mod wheel, the sustain
// pedal, all-notes-off and the performance keys - beside notes, at times on the 10-ms grid
// (multiples of 8 ticks: 480 ticks per quarter at 100 bpm make 8 ticks 10 ms) and off it.
std::vector<uint8_t> controlsSong() {
    TrackWriter tempo;
    tempo.event(0, {0xFF, 0x51, 3, 0x09, 0x27, 0xC0});  // 600,000 us per quarter
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> events;
    const auto at = [&](uint32_t tick, std::initializer_list<uint8_t> bytes) { events.push_back({tick, bytes}); };
    at(0, {0xC0, 3});                          // on the grid
    for (uint8_t key : {48, 55, 60}) at(7, {0x90, key, 100});
    at(16, {0xB0, 1, 100});                    // the wheel up while the chord sounds
    for (uint32_t t = 100, v = 64; t < 300; t += 13, v += 4)
        at(t, {0xE0, 0, static_cast<uint8_t>(std::min<uint32_t>(v, 127))});
    at(240, {0xB0, 64, 127});                  // pedal down on the grid
    at(250, {0x80, 55, 0});                    // held by the pedal
    at(333, {0x90, 30, 90});                   // a performance key
    at(341, {0x80, 30, 0});
    at(400, {0x90, 67, 110});                  // starts with the wheel up
    at(401, {0x90, 24, 90});                   // the lowest performance key
    at(480, {0xB0, 64, 0});                    // pedal up on the grid
    at(483, {0xC0, 10});                       // off the grid
    at(500, {0x90, 72, 90});
    at(500, {0xB0, 1, 0});
    at(560, {0xE0, 0, 64});                    // bend back to the centre
    at(640, {0xB0, 123, 0});                   // all-notes-off on the grid
    at(645, {0x90, 64, 100});
    at(701, {0xB0, 64, 127});
    at(703, {0x80, 64, 0});
    at(800, {0x90, 65, 100});
    at(810, {0x80, 65, 0});
    at(960, {0xB0, 64, 0});
    at(961, {0xC0, 0});
    at(962, {0x90, 60, 120});
    at(1000, {0x90, 35, 100});                 // the split key: back to the top
    at(1100, {0x80, 60, 0});
    at(1101, {0xB0, 123, 0});                  // all-notes-off off the grid
    std::stable_sort(events.begin(), events.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    TrackWriter music;
    for (const auto& [tick, bytes] : events) {
        putVlq(music.body, tick - music.last);
        music.last = tick;
        music.body.insert(music.body.end(), bytes.begin(), bytes.end());
    }
    return smf({tempo, music}, 480);
}

// --- Running quelmar-host and reading what it wrote.

struct HostRun {
    int status = -1;
    std::string output;
};

// A sanitizer build checks leaks of our code only: a third-party plug-in's are not reported.
HostRun runHost(const std::string& arguments, bool thirdParty = false) {
    HostRun run;
    std::string environment;
    if (thirdParty) {
        const char* options = std::getenv("ASAN_OPTIONS");
        environment = std::string("ASAN_OPTIONS='") + (options ? options : "") + ":detect_leaks=0' ";
    }
    FILE* pipe = popen((environment + QUELMAR_HOST_PATH + " " + arguments + " 2>&1").c_str(), "r");
    if (!pipe) return run;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) run.output.append(chunk, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

struct Wav {
    int rate = 0;
    std::vector<float> samples;  // interleaved stereo
    float peak() const {
        float p = 0.0f;
        for (float x : samples) p = std::max(p, std::fabs(x));
        return p;
    }
};

Wav readWav(const std::string& path) {
    Wav wav;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return wav;
    wav.rate = info.samplerate;
    wav.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, wav.samples.data(), info.frames);
    sf_close(file);
    return wav;
}

bool installed(const char* path) { return access(path, R_OK) == 0; }

// The bundle folder holds the factory bank and the waveforms.
const std::string kPlugin = QUELMAR_PLUGIN_PATH;

TEST(Render, TheSameAudioWithBlocksOf64And4096) {
    test::TempFolder folder;
    writeBytes(folder / "notes.mid", notesSong());
    std::vector<Wav> renders;
    for (int block : {64, 4096}) {
        const std::string wav = folder / ("block" + std::to_string(block) + ".wav");
        const HostRun run = runHost("render " + kPlugin + " " + (folder / "notes.mid") + " -o " + wav +
                                    " --block " + std::to_string(block) + " --program 30 --tail 1");
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find(wav + ": "), std::string::npos) << run.output;
        renders.push_back(readWav(wav));
    }
    ASSERT_EQ(renders[0].rate, 44100);
    ASSERT_EQ(renders[0].samples.size(), renders[1].samples.size());
    EXPECT_NEAR(static_cast<double>(renders[0].samples.size()) / 2.0, (1733.0 / 480.0 * 0.6 + 1.0) * 44100.0, 1.0);
    const float peak = renders[1].peak();
    ASSERT_GT(peak, 1e-3f);
    float difference = 0.0f;
    for (std::size_t i = 0; i < renders[0].samples.size(); ++i)
        difference = std::max(difference, std::fabs(renders[0].samples[i] - renders[1].samples[i]));
    EXPECT_LT(difference, 1e-6f * peak);
}

// RMS of a - b over RMS of b.
double relativeRms(const std::vector<float>& a, const std::vector<float>& b) {
    double difference = 0.0, level = 0.0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        difference += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
        level += static_cast<double>(b[i]) * b[i];
    }
    return level > 0.0 ? std::sqrt(difference / level) : INFINITY;
}

TEST(Render, EveryKindOfEventSoundsTheSameWhateverTheBlocks) {
    test::TempFolder folder;
    writeBytes(folder / "controls.mid", controlsSong());
    for (const char* rate : {"44100", "96000"}) {
        std::vector<Wav> renders;
        for (int block : {4096, 32, 64, 100, 441, 512}) {
            const std::string wav = folder / ("block" + std::to_string(block) + ".wav");
            const HostRun run = runHost("render " + kPlugin + " " + (folder / "controls.mid") + " -o " + wav +
                                        " --rate " + rate + " --block " + std::to_string(block) + " --tail 1");
            ASSERT_EQ(run.status, 0) << run.output;
            renders.push_back(readWav(wav));
            ASSERT_EQ(renders.back().samples.size(), renders[0].samples.size()) << rate << " Hz, blocks of " << block;
            EXPECT_LE(relativeRms(renders.back().samples, renders[0].samples), 1e-5) << rate << " Hz, blocks of " << block;
        }
        ASSERT_GT(renders[0].peak(), 1e-2f) << rate;
    }
}

// The demo song, as the README's first command renders it: audible, finite and below -1 dBFS
// with the factory bank, so the voicing of the bank and the score's velocities stay in step.
TEST(Render, TheDemoSongStaysBelowFullScale) {
    test::TempFolder folder;
    const std::string wav = folder / "demo.wav";
    const HostRun run = runHost("render " + kPlugin + " " + QUELMAR_DEMO_SONG + " -o " + wav + " --tail 4");
    ASSERT_EQ(run.status, 0) << run.output;
    const Wav demo = readWav(wav);
    ASSERT_FALSE(demo.samples.empty());
    EXPECT_TRUE(std::all_of(demo.samples.begin(), demo.samples.end(), [](float x) { return std::isfinite(x); }));
    EXPECT_LT(demo.peak(), 0.891f) << "the demo reaches -1 dBFS";
    EXPECT_GT(demo.peak(), 0.1f) << "the demo is too quiet";
}

TEST(Render, AnswersTheTimeQueryWithTheFilesTempo) {
    // A delay synced to a half note (time 0.8) with only its echo heard: at 90 bpm four beats
    // are 117,600 samples, so the echo comes 58,799 samples after the note.
    PluginHost host;
    ASSERT_TRUE(host.load(kPlugin)) << host.error();
    host.start(44100.0f, 512);
    struct Setting {
        int index;
        float value;
    };
    for (const Setting s : {Setting{15, 0.0f}, Setting{59, 0.0f}, Setting{49, 0.8f}, Setting{50, 1.0f}, Setting{51, 0.0f},
                            Setting{52, 1.0f}, Setting{54, 0.0f}}) {
        host.setParameter(s.index, s.value);
    }
    MidiSong song;
    song.ticksPerQuarter = 480;
    song.tempoMap.push_back({0, 0.0, 666'667});  // 90 bpm
    MidiFileEvent on;
    on.status = 0x90;
    on.data1 = 64;
    on.data2 = 110;
    on.size = 3;
    MidiFileEvent off = on;
    off.status = 0x80;
    off.seconds = 0.05;
    song.events = {on, off};
    song.durationSeconds = 1.5;
    RenderSettings settings;
    settings.tailSeconds = 0.0;
    std::vector<float> left;
    const auto stats = renderSong(host, song, settings, [&](const float* l, const float*, int32_t frames) {
        left.insert(left.end(), l, l + frames);
        return true;
    });
    ASSERT_TRUE(stats.has_value());
    EXPECT_TRUE(stats->finite);
    int first = -1;
    for (std::size_t i = 0; i < left.size(); ++i)
        if (std::fabs(left[i]) > 1e-6f) {
            first = static_cast<int>(i);
            break;
        }
    EXPECT_GE(first, 58'799);
    EXPECT_LT(first, 58'799 + 64) << "the echo of the note's first samples";
}

TEST(Render, SendsABankThroughTheBinaryInterface) {
    test::TempFolder folder;
    writeBytes(folder / "notes.mid", notesSong());
    auto bank = std::make_unique<BankImage>();
    fillDefaultBankImage(*bank);
    for (int n = 0; n < kBankProgramCount; ++n) {
        bank->values[n][3] = 1.0f;  // oscillator 1 audible
        bank->values[n][63] = n == 5 ? 0.75f : 0.0f;  // only program 5 is heard
        setNameField(bank->names[n], ("Sent " + std::to_string(n)).c_str());
    }
    ASSERT_TRUE(writeBankFile((folder / "test.qeb").c_str(), *bank));

    for (int program : {4, 5}) {
        const std::string wav = folder / "out.wav";
        const HostRun run = runHost("render " + kPlugin + " " + (folder / "notes.mid") + " -o " + wav + " --bank " +
                                    (folder / "test.qeb") + " --program " + std::to_string(program));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("program " + std::to_string(program) + " \"Sent " + std::to_string(program) + "\""),
                  std::string::npos)
            << run.output;
        const float peak = readWav(wav).peak();
        if (program == 5) {
            EXPECT_GT(peak, 1e-2f);
        } else {
            EXPECT_LT(peak, 1e-6f) << "volume 0";
        }
    }
    const HostRun missing = runHost("render " + kPlugin + " " + (folder / "notes.mid") + " -o " + (folder / "x.wav") +
                                    " --bank " + (folder / "notes.mid"));
    EXPECT_EQ(missing.status, 1) << "a MIDI file is no bank";
}

TEST(Render, EveryProgramIntoAFileOfItsOwnWithItsPeak) {
    test::TempFolder folder;
    writeBytes(folder / "notes.mid", notesSong());
    const HostRun run = runHost("render " + kPlugin + " " + (folder / "notes.mid") + " --tail 0.2 --each-program " +
                                (folder / "programs") + " --programs 2-4");
    ASSERT_EQ(run.status, 0) << run.output;
    std::istringstream lines(run.output);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        ++count;
        EXPECT_NE(line.find("peak -"), std::string::npos) << line;
        const std::string path = line.substr(line.rfind("  ") + 2);
        EXPECT_TRUE(std::filesystem::exists(path)) << line;
        EXPECT_GT(readWav(path).peak(), 1e-4f) << line;
    }
    EXPECT_EQ(count, 3) << run.output;
}

// The factory bank keeps its headroom on the phrase --each-program plays without a song (a
// chord, then a rising line): no program peaks above -1 dBFS. A change of the engine can move a
// program's peaks; this is where it shows. The levels do not depend on the sanitizers, whose
// builds leave this long render out.
TEST(Render, EveryFactoryProgramPlaysThePhraseBelowMinusOneDbfs) {
#if QUELMAR_SANITIZED_BUILD
    GTEST_SKIP() << "levels are checked in the plain build";
#endif
    test::TempFolder folder;
    const HostRun run = runHost("render " + kPlugin + " --each-program " + (folder / "programs"));
    ASSERT_EQ(run.status, 0) << run.output;
    std::istringstream lines(run.output);
    int programs = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(" peak ");
        if (at == std::string::npos) continue;
        ++programs;
        EXPECT_LT(std::stod(line.substr(at + 6)), -1.0) << line;
    }
    EXPECT_EQ(programs, 64) << run.output;
}

TEST(Render, PlaysAmsynthToo) {
    if (!installed(AMSYNTH_PLUGIN_PATH)) GTEST_SKIP() << "amsynth is not installed";
    test::TempFolder folder;
    writeBytes(folder / "notes.mid", notesSong());
    const std::string wav = folder / "amsynth.wav";
    const HostRun run = runHost("render " AMSYNTH_PLUGIN_PATH " " + (folder / "notes.mid") + " -o " + wav, true);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_GT(readWav(wav).peak(), 1e-2f);
}

TEST(Render, RefusesWhatItCannotRead) {
    test::TempFolder folder;
    writeBytes(folder / "broken.mid", {'M', 'T', 'h', 'd', 0, 0});
    EXPECT_EQ(runHost("render " + kPlugin + " " + (folder / "broken.mid") + " -o " + (folder / "x.wav")).status, 1);
    writeBytes(folder / "notes.mid", notesSong());
    EXPECT_EQ(runHost("render " + kPlugin + " " + (folder / "notes.mid")).status, 1) << "no output file";
    EXPECT_EQ(runHost("render " + (folder / "notes.mid") + " " + (folder / "notes.mid") + " -o " + (folder / "x.wav")).status, 1)
        << "no plug-in";
}

}  // namespace
}  // namespace quelmar::test
