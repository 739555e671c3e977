/*
 * Checks the MIDI file reader on files built byte by byte in memory, so each expected tick, time
 * and error follows from bytes visible here. A small builder wraps track bodies in header and
 * track chunks; the parsed song is then compared event by event with a table. Two of these songs
 * are shared: they are parsed intact, cut at each length and randomly corrupted, so changing their
 * bytes affects several tests. The last tests cover reading from disk and the conversion from
 * seconds to sample numbers.
 */
#include "host/MidiFile.h"

#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quelmar::test {
namespace {

using Bytes = std::vector<uint8_t>;

void append32(Bytes& out, uint32_t v) {
    // Most significant byte first, as MIDI files store numbers: 0x01020304 becomes 01 02 03 04.
    // The cast keeps only the low eight bits of each shifted value.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A whole file: header chunk plus one MTrk chunk per track body.
Bytes smf(uint16_t format, uint16_t division, const std::vector<Bytes>& tracks) {
    Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    out.push_back(static_cast<uint8_t>(format >> 8));
    out.push_back(static_cast<uint8_t>(format));
    out.push_back(0);
    // The high byte of the track count is fixed at 0, so this builder can describe at most 255
    // tracks.
    out.push_back(static_cast<uint8_t>(tracks.size()));
    out.push_back(static_cast<uint8_t>(division >> 8));
    out.push_back(static_cast<uint8_t>(division));
    for (const auto& body : tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        // The length is taken from the real body, so a broken body given to this builder is wrong
        // inside the track while the chunk around it stays consistent.
        append32(out, static_cast<uint32_t>(body.size()));
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

// A failed parse is recorded with the reader's message, and an empty song is returned so that the
// caller has something to compare.
MidiSong parseOk(const Bytes& file) {
    std::string error;
    auto song = parseMidiFile(file, &error);
    EXPECT_TRUE(song) << error;
    return song ? *song : MidiSong{};
}

struct Expected { uint64_t tick; double seconds; uint8_t status, data1, data2; int track; };

void expectEvents(const MidiSong& song, const std::vector<Expected>& expected) {
    // A fatal check, since the loop below indexes both lists with the same counter. It leaves only
    // this helper, not the test that called it.
    ASSERT_EQ(song.events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& e = song.events[i];
        const auto& x = expected[i];
        EXPECT_EQ(e.tick, x.tick) << "event " << i;
        EXPECT_NEAR(e.seconds, x.seconds, 1e-12) << "event " << i;
        EXPECT_EQ(e.status, x.status) << "event " << i;
        EXPECT_EQ(e.data1, x.data1) << "event " << i;
        EXPECT_EQ(e.data2, x.data2) << "event " << i;
        EXPECT_EQ(e.track, x.track) << "event " << i;
    }
}

// Format 0 at 96 ticks per quarter and the default 120 bpm: a quarter is 0.5 s.
const Bytes kRunningStatusSong = smf(0, 96, {{
    0x00, 0x90, 0x3C, 0x64,  // note on C4
    0x60, 0x3E, 0x64,        // running status: note on D4, one quarter later
    0x60, 0x80, 0x3C, 0x40,  // note off C4
    0x00, 0x3E, 0x40,        // running status: note off D4
    0x00, 0xF0, 0x03, 0x7E, 0x09, 0xF7,  // system exclusive: skipped
    0x00, 0xFF, 0x01, 0x02, 'h', 'i',    // text: skipped
    0x00, 0xC0, 0x05,        // program change: one data byte
    0x10, 0x06,              // running status with one data byte
    0x00, 0xFF, 0x2F, 0x00,
}});

TEST(MidiFile, ReadsRunningStatusAndSkipsSysexAndText) {
    const auto song = parseOk(kRunningStatusSong);
    EXPECT_EQ(song.format, 0);
    EXPECT_EQ(song.trackCount, 1);
    // The delta 0x60 is 96 ticks, one quarter, so the notes fall at 0, 0.5 and 1.0 s. The last
    // delta, 0x10, adds 16 ticks: 16 * 0.5 / 96 is about 0.083 s. Program changes carry one data
    // byte, and data2 is then 0.
    expectEvents(song, {
        {0, 0.0, 0x90, 0x3C, 0x64, 0},
        {96, 0.5, 0x90, 0x3E, 0x64, 0},
        {192, 1.0, 0x80, 0x3C, 0x40, 0},
        {192, 1.0, 0x80, 0x3E, 0x40, 0},
        {192, 1.0, 0xC0, 0x05, 0x00, 0},
        {208, 1.0 + 16 * 0.5 / 96, 0xC0, 0x06, 0x00, 0},
    });
    // The size counts the status byte: two for a program change, three for a note.
    EXPECT_EQ(song.events[4].size, 2);
    EXPECT_EQ(song.events[0].size, 3);
    EXPECT_NEAR(song.durationSeconds, 1.0 + 16 * 0.5 / 96, 1e-12);
    EXPECT_DOUBLE_EQ(song.tempoAt(0.7), 120.0);
}

TEST(MidiFile, TempoChangeMidFileTimesLaterEventsByTheNewTempo) {
    const auto song = parseOk(smf(0, 480, {{
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,        // 500,000 us: 120 bpm
        0x83, 0x60, 0x90, 0x40, 0x50,                    // tick 480: 0.5 s
        0x83, 0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  // tick 960 (1.0 s): 60 bpm
        0x83, 0x60, 0x80, 0x40, 0x00,                    // tick 1440: a 1-s quarter later
        0x00, 0xFF, 0x2F, 0x00,
    }}));
    // The bytes 0x83 0x60 encode 3 * 128 + 96 = 480 ticks. The last event lies 480 ticks after the
    // change at 1.0 s, and a quarter now takes 1,000,000 us, which gives 2.0 s; the old tempo
    // would give 1.5 s.
    expectEvents(song, {{480, 0.5, 0x90, 0x40, 0x50, 0}, {1440, 2.0, 0x80, 0x40, 0x00, 0}});
    // The tempo set at tick 0 is itself the first entry; no separate default entry stands before
    // it.
    ASSERT_EQ(song.tempoMap.size(), 2u);
    EXPECT_EQ(song.tempoMap[0].tick, 0u);
    EXPECT_EQ(song.tempoMap[1].tick, 960u);
    EXPECT_DOUBLE_EQ(song.tempoMap[1].seconds, 1.0);
    // A change counts from its own instant: 0.99 s is still 120 bpm, 1.0 s is already 60, and the
    // last tempo holds without end.
    const struct { double seconds, bpm; } tempos[] = {{0.0, 120}, {0.99, 120}, {1.0, 60}, {9.0, 60}};
    for (const auto& t : tempos) EXPECT_DOUBLE_EQ(song.tempoAt(t.seconds), t.bpm) << t.seconds;
}

// Format 1: the tempo map lives in the first track and governs the notes of the second; events
// of both tracks at one tick come in track order.
const Bytes kTwoTrackSong = smf(1, 96, {
    {
        0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0,  // 600,000 us: 100 bpm
        0x60, 0xB0, 0x07, 0x64,                    // tick 96: volume controller
        0x60, 0xFF, 0x51, 0x03, 0x06, 0x1A, 0x80,  // tick 192: 400,000 us, 150 bpm
        0x00, 0xFF, 0x2F, 0x00,
    },
    {
        0x00, 0x91, 0x30, 0x40,  // tick 0, channel 2
        0x60, 0x81, 0x30, 0x00,  // tick 96
        0x00, 0xE1, 0x00, 0x40,  // pitch bend centre
        0x81, 0x40, 0x91, 0x32, 0x40,  // tick 288
        0x00, 0xFF, 0x2F, 0x00,
    },
});

TEST(MidiFile, MergesTwoTracksThroughTheTempoMapOfTheFirst) {
    const auto song = parseOk(kTwoTrackSong);
    EXPECT_EQ(song.format, 1);
    EXPECT_EQ(song.trackCount, 2);
    // At 100 bpm tick 96 is 0.6 s and tick 192 is 1.2 s; the remaining 96 ticks at 150 bpm add 0.4
    // s. At tick 96 the controller of track 0 precedes both events of track 1, which keep their
    // order within the track.
    expectEvents(song, {
        {0, 0.0, 0x91, 0x30, 0x40, 1},
        {96, 0.6, 0xB0, 0x07, 0x64, 0},
        {96, 0.6, 0x81, 0x30, 0x00, 1},
        {96, 0.6, 0xE1, 0x00, 0x40, 1},
        {288, 1.2 + 0.4, 0x91, 0x32, 0x40, 1},
    });
    EXPECT_DOUBLE_EQ(song.tempoAt(0.0), 100.0);
    EXPECT_DOUBLE_EQ(song.tempoAt(1.5), 150.0);
    EXPECT_NEAR(song.durationSeconds, 1.6, 1e-12);
}

TEST(MidiFile, SmpteDivisionCountsRealTimeTicks) {
    // 25 frames per second, 40 ticks per frame: 1,000 ticks per second whatever the tempo says.
    const auto song = parseOk(smf(0, 0xE728, {{
        0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,
        0x87, 0x68, 0x90, 0x3C, 0x40,  // tick 1000
        0x00, 0xFF, 0x2F, 0x00,
    }}));
    expectEvents(song, {{1000, 1.0, 0x90, 0x3C, 0x40, 0}});
}

TEST(MidiFile, MalformedFilesFailWithAReason) {
    // The first two files are written out by hand because the builder always emits a correct
    // header. The text beside each file only labels a failure; it is not compared with the
    // reader's message.
    const struct { Bytes file; const char* why; } cases[] = {
        {{'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}, "not a MIDI file"},
        {{'M', 'T', 'h', 'd', 0, 0, 0, 5, 0, 0, 0, 1, 0}, "header too short"},
        {smf(2, 96, {{0x00, 0xFF, 0x2F, 0x00}}), "format 2"},
        {smf(0, 0, {{0x00, 0xFF, 0x2F, 0x00}}), "division 0"},
        {smf(0, 96, {}), "no tracks"},
        {smf(0, 96, {{0x00, 0xFF, 0x2F, 0x00}, {0x00, 0xFF, 0x2F, 0x00}}), "format 0, two tracks"},
        {smf(0, 96, {{0x00, 0x3C, 0x40}}), "data byte before any status"},
        {smf(0, 96, {{0x81, 0x82, 0x83, 0x84, 0x05, 0x90, 0x3C, 0x40}}), "five-byte delta time"},
        {smf(0, 96, {{0x00, 0xFF, 0x01, 0x10, 'x'}}), "meta longer than its track"},
        {smf(0, 96, {{0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1}}), "tempo of two bytes"},
        {smf(0, 96, {{0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00}}), "tempo of zero"},
        {smf(0, 96, {{0x00, 0xF0, 0x7F, 0x01}}), "sysex longer than its track"},
        {smf(0, 96, {{0x00, 0xF8}}), "real-time message in a file"},
        {smf(0, 96, {{0x00, 0x90, 0x3C}}), "note on cut short"},
        {smf(0, 96, {{0x00, 0x90, 0x3C, 0x90}}), "status byte where data belongs"},
        {smf(0, 0xE700, {{0x00, 0xFF, 0x2F, 0x00}}), "SMPTE with no ticks per frame"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parseMidiFile(c.file, &error)) << c.why;
        EXPECT_FALSE(error.empty()) << c.why;
    }
}

TEST(MidiFile, EveryTruncationFailsCleanly) {
    // Both songs end with the end-of-track event of their last track, so every shorter prefix,
    // including the empty one, lacks something the headers promise.
    for (const Bytes* file : {&kRunningStatusSong, &kTwoTrackSong})
        for (size_t n = 0; n < file->size(); ++n) {
            const Bytes prefix(file->begin(), file->begin() + n);
            std::string error;
            EXPECT_FALSE(parseMidiFile(prefix, &error)) << "first " << n << " bytes";
            EXPECT_FALSE(error.empty()) << "first " << n << " bytes";
        }
}

TEST(MidiFile, RandomCorruptionNeverReadsOutOfBoundsOrMisordersEvents) {
    // The fixed seed repeats the same corruptions on each run, so a failing round can be
    // reproduced.
    std::mt19937 rng(5);
    int parsed = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes file = round % 2 ? kTwoTrackSong : kRunningStatusSong;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int f = 0; f < flips; ++f) file[rng() % file.size()] = static_cast<uint8_t>(rng());
        const auto song = parseMidiFile(file);
        // Rejecting a damaged file is a valid outcome; only accepted songs must have ordered,
        // finite times.
        if (!song) continue;
        ++parsed;
        for (size_t i = 1; i < song->events.size(); ++i) {
            // Equal times are allowed, since several events may share a tick.
            ASSERT_LE(song->events[i - 1].seconds, song->events[i].seconds);
            ASSERT_TRUE(std::isfinite(song->events[i].seconds));
        }
    }
    // Guards against a loop in which every file was rejected and the order checks never ran.
    EXPECT_GT(parsed, 0);
}

TEST(MidiFile, ReadsFromDiskAndReportsAMissingFile) {
    // The process id keeps test processes running at the same time from sharing a file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("quelmar-midi-test-" + std::to_string(::getpid()) + ".mid");
    {
        // The inner scope closes the stream, so all bytes are written out before the file is read.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(kTwoTrackSong.data()),
                  static_cast<std::streamsize>(kTwoTrackSong.size()));
    }
    std::string error;
    const auto song = readMidiFile(path.string(), &error);
    // Removed before the assertion, so a failed read leaves nothing behind; the same path then
    // serves as the missing file below.
    std::filesystem::remove(path);
    ASSERT_TRUE(song) << error;
    EXPECT_EQ(song->events.size(), 5u);
    EXPECT_FALSE(readMidiFile(path.string(), &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
}

TEST(SamplePosition, RoundsTimeToTheNearestSample) {
    // Products such as 0.6 * 48000 may land just beside the whole number in floating point, so
    // cutting off the fraction could lose a sample. Negative and NaN times give sample 0.
    const struct { double seconds, rate; int64_t sample; } cases[] = {
        {1.5, 44100.0, 66150},
        {0.6, 48000.0, 28800},
        {1.0 / 3.0, 44100.0, 14700},
        {1.0 + 16 * 0.5 / 96, 44100.0, 47775},
        {0.0, 96000.0, 0},
        {-1.0, 44100.0, 0},
        {std::nan(""), 44100.0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(samplePosition(c.seconds, c.rate), c.sample) << c.seconds << " s at " << c.rate;
}

}  // namespace
}  // namespace quelmar::test
