// Standard MIDI Files that are broken, hostile or merely extreme. Broken ones are refused with a
// reason; extreme ones load with finite, ordered times; nothing reads outside the file. Every
// case also goes through the fuzzer's check of the reader's promises.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "fuzz/MidiFileCheck.h"
#include "host/MidiFile.h"

namespace quelmar::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes ints so that callers can mix characters, hex bytes and expressions in one list. Each value
// keeps only its low eight bits: 0x1E0 would go out as 0xE0.
void append(Bytes& out, std::initializer_list<int> bytes) {
    for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
}
// Most significant byte first, the order Standard MIDI Files use: 480 becomes 00 00 01 E0.
void appendU32(Bytes& out, uint32_t v) {
    append(out, {int(v >> 24), int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)});
}

// Six bytes follow the length field whatever length says, so 5 or 0xFFFFFFFF gives a header that
// lies about itself. division is split as raw bytes: 480 becomes 01 E0, while 0xE928 becomes E9,
// the SMPTE frame rate -23 as a signed byte, and 28, which is 40 ticks per frame.
Bytes header(int format, int tracks, int division, uint32_t length = 6) {
    Bytes out = {'M', 'T', 'h', 'd'};
    appendU32(out, length);
    append(out, {format >> 8, format & 255, tracks >> 8, tracks & 255, division >> 8, division & 255});
    return out;
}
// Works on its own copy of file and returns it, so calls can nest to add several chunks and the
// caller's bytes stay as they were. id must have at least four characters.
Bytes withChunk(Bytes file, const char* id, const Bytes& body, int64_t declaredLength = -1) {
    file.insert(file.end(), id, id + 4);
    // A negative declaredLength stands for the true size. The parameter is 64 bits wide so that a
    // declared 0xFFFFFFFF stays positive and is not taken for the -1 default.
    appendU32(file, declaredLength >= 0 ? static_cast<uint32_t>(declaredLength)
                                        : static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}
// The events bring their own delta times. Pass false for endOfTrack when the body has to stop in
// the middle of an event: after 00 90 3C, the first appended 00 would be read as the missing
// velocity and complete the message.
Bytes track(std::initializer_list<int> events, bool endOfTrack = true) {
    Bytes body;
    append(body, events);
    if (endOfTrack) append(body, {0x00, 0xFF, 0x2F, 0x00});
    return body;
}
Bytes format0(const Bytes& body, int division = 480) {
    return withChunk(header(0, 1, division), "MTrk", body);
}

// loads is the expected verdict on file. A case that does not load must also yield an error text.
struct MidiCase {
    const char* why;
    Bytes file;
    bool loads;
};

// Refused files come first, then those that load. Header and chunk cases that need a track share
// the valid body in note, so that a refusal comes from what surrounds it.
std::vector<MidiCase> midiCases() {
    const Bytes note = track({0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0});
    Bytes longDeltas, manyTempos, manyNotes, afterEnd;
    // FF FF FF 7F is the largest four-byte delta time, 2^28 - 1 = 268,435,455 ticks. Ten thousand
    // of them add up to about 2.7 * 10^12 ticks, far more than 32 bits hold.
    for (int i = 0; i < 10000; ++i) append(longDeltas, {0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, i & 127});
    append(longDeltas, {0x00, 0xFF, 0x2F, 0x00});
    // The fixed high byte 01 keeps every tempo above zero, even for i = 0, since a zero tempo is
    // refused: the values run from 65,536 to 75,535 microseconds per quarter. All deltas are 0, so
    // the changes share one tick.
    for (int i = 0; i < 10000; ++i) append(manyTempos, {0x00, 0xFF, 0x51, 0x03, 0x01, i >> 8 & 255, i & 255});
    append(manyTempos, {0x00, 0xFF, 0x2F, 0x00});
    append(manyNotes, {0x00, 0x90, 36, 100});
    // Only the first message carries the status byte 0x90; these are delta, key and velocity
    // alone. Keys stay within 36 to 95, and velocity 0, used for odd i, means note-off in a
    // note-on message.
    for (int i = 1; i < 100000; ++i) append(manyNotes, {i % 3, 36 + i % 60, i % 2 ? 0 : 100});
    append(manyNotes, {0x00, 0xFF, 0x2F, 0x00});
    // The F1 behind the inner end of track would get the file refused if it were read, so loading
    // shows that reading stopped at the end event. The false avoids a second end event.
    afterEnd = track({0x00, 0x90, 60, 100, 0x00, 0xFF, 0x2F, 0x00, 0x00, 0x90, 61, 100, 0x00, 0xF1}, false);

    return {
        {"an empty file", {}, false},
        {"only the chunk name", {'M', 'T', 'h', 'd'}, false},
        {"a header length of 4 GB", withChunk(header(0, 1, 480, 0xFFFFFFFF), "MTrk", note), false},
        {"a header length of 5", withChunk(header(0, 1, 480, 5), "MTrk", note), false},
        {"format 2", withChunk(header(2, 1, 480), "MTrk", note), false},
        {"format 65535", withChunk(header(0xFFFF, 1, 480), "MTrk", note), false},
        {"no tracks", header(1, 0, 480), false},
        {"a time division of 0", format0(note, 0), false},
        {"SMPTE at -23 frames", format0(note, 0xE928), false},
        {"SMPTE with 0 ticks per frame", format0(note, 0xE700), false},
        {"a track length of 4 GB", withChunk(header(0, 1, 480), "MTrk", note, 0xFFFFFFFF), false},
        {"65,535 tracks declared, one present", withChunk(header(1, 65535, 480), "MTrk", note), false},
        {"format 0 with two tracks",
         withChunk(withChunk(header(0, 2, 480), "MTrk", note), "MTrk", note), false},
        {"only an unknown chunk", withChunk(header(0, 1, 480), "XFIH", note), false},
        {"a data byte before any status", format0(track({0x00, 60, 100})), false},
        {"a data byte above 127", format0(track({0x00, 0x90, 60, 0x80})), false},
        {"a delta time of five bytes", format0(track({0x80, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 1})), false},
        {"a meta event longer than its track", format0(track({0x00, 0xFF, 0x01, 0x7F, 'a'}, false)), false},
        {"a meta length of five bytes", format0(track({0x00, 0xFF, 0x01, 0x80, 0x80, 0x80, 0x80, 0x01}, false)), false},
        {"a tempo event of two bytes", format0(track({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1})), false},
        {"a tempo of zero", format0(track({0x00, 0xFF, 0x51, 0x03, 0, 0, 0})), false},
        {"a system-exclusive event longer than its track", format0(track({0x00, 0xF0, 0x7F, 1, 2}, false)), false},
        {"a system message inside a track", format0(track({0x00, 0xF1, 0x00})), false},
        {"a message cut off by the end of the track", format0(track({0x00, 0x90, 60}, false)), false},

        {"10,000 delta times of the largest size", format0(longDeltas), true},
        {"the slowest tempo at one tick per quarter",
         format0(track({0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 1}), 1), true},
        {"10,000 tempo changes at one tick", format0(manyTempos), true},
        {"100,000 notes in running status", format0(manyNotes), true},
        {"whatever follows the end of the track is ignored", format0(afterEnd), true},
        {"a track without an end", format0(track({0x00, 0x90, 60, 100}, false)), true},
        {"SMPTE at 29.97 frames", format0(note, 0xE350), true},
        {"an unknown chunk between tracks",
         withChunk(withChunk(withChunk(header(1, 2, 96), "MTrk", note), "JUNK", {1, 2, 3}), "MTrk", note), true},
    };
}

TEST(BadMidiFiles, BrokenFilesAreRefusedWithAReasonExtremeOnesLoad) {
    for (const MidiCase& c : midiCases()) {
        SCOPED_TRACE(c.why);
        std::string error;
        const auto song = parseMidiFile(c.file, &error);
        // Expectations, not assertions, so one wrong verdict does not hide the cases after it. The
        // error text is printed to tell why a file that should load was refused.
        EXPECT_EQ(song.has_value(), c.loads) << error;
        if (!song) {
            EXPECT_FALSE(error.empty());
        }
        // Runs for refused and loaded files alike; an empty string means no complaint.
        EXPECT_EQ(fuzz::checkMidiFile(c.file), "");
    }
}

// Random track bodies behind a good header, and random damage to a good file: never a crash or
// a read outside the buffer (the sanitizer builds see that), always the reader's promises.
TEST(BadMidiFiles, RandomGarbageKeepsTheReadersPromises) {
    // The fixed seed makes a failing round repeatable. The raw generator output with % is the same
    // on every standard library, which the standard distributions do not promise.
    std::mt19937 rng(2024);
    // Mixes many event kinds so that damage can reach each: tempos 07 A1 20 (500,000 microseconds)
    // and, 480 ticks later, 03 D0 90 (250,000), then notes in running status, system exclusive,
    // pitch bend and program change.
    const Bytes good = withChunk(
        withChunk(header(1, 2, 96), "MTrk", track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x83, 0x60, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90})),
        "MTrk", track({0x00, 0x90, 60, 100, 0x10, 64, 90, 0x00, 0xF0, 0x02, 0x7E, 0xF7, 0x20, 0xE0, 0, 64, 0x10, 0xC0, 5}));
    for (int round = 0; round < 300; ++round) {
        // From 0 to 511 bytes, so an empty track can occur too.
        Bytes body(rng() % 512);
        for (auto& b : body) b = static_cast<uint8_t>(rng());
        // The header and chunk length are valid, so the random bytes are reached as events; the
        // format alternates between 0 and 1.
        const Bytes garbage = withChunk(header(round % 2, 1, 96), "MTrk", body);
        ASSERT_EQ(fuzz::checkMidiFile(garbage), "") << "garbage round " << round;

        // A fresh copy each round, so damage does not pile up.
        Bytes damaged = good;
        // Flips one to four bits anywhere, chunk names and lengths included. The same bit can be
        // drawn twice and flip back, so a round may leave the file whole; that is why no refusal
        // is demanded here.
        for (int flips = 1 + static_cast<int>(rng() % 4); flips > 0; --flips)
            damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        ASSERT_EQ(fuzz::checkMidiFile(damaged), "") << "damage round " << round;
    }
}

}  // namespace
}  // namespace quelmar::test
