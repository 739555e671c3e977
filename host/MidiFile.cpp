/*
 * Reads a Standard MIDI File into one list of channel messages in time order, with their times in
 * seconds. readMidiFile loads the bytes and parseMidiFile works in two passes: readTrack first
 * collects events and tempo changes by tick, track after track, then both lists are merged and the
 * tempo map turns ticks into seconds. The second pass has to wait for all the tracks, since a
 * tempo change in one governs the others too. Failures travel up as false or an empty optional,
 * with the reason in error if the caller passed one.
 */
#include "host/MidiFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace quelmar {
namespace {

constexpr uint32_t kDefaultTempo = 500000;  // 120 bpm
constexpr std::size_t kMaxFileBytes = 64u << 20;

// A bounds-checked reader over one span.
class ByteReader {
public:
    // The reader keeps a view, not a copy, so the bytes must outlive it. pos_ stays at or below
    // the size, which keeps remaining from wrapping below zero. A fixed-size read that fails moves
    // nothing and leaves its output untouched.
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    std::size_t remaining() const { return bytes_.size() - pos_; }
    bool atEnd() const { return pos_ >= bytes_.size(); }

    bool u8(uint8_t& out) {
        if (remaining() < 1) return false;
        out = bytes_[pos_++];
        return true;
    }
    bool peek(uint8_t& out) const {
        if (remaining() < 1) return false;
        out = bytes_[pos_];
        return true;
    }
    bool u16(uint16_t& out) {
        if (remaining() < 2) return false;
        out = static_cast<uint16_t>(bytes_[pos_] << 8 | bytes_[pos_ + 1]);
        pos_ += 2;
        return true;
    }
    bool u32(uint32_t& out) {
        if (remaining() < 4) return false;
        out = uint32_t{bytes_[pos_]} << 24 | uint32_t{bytes_[pos_ + 1]} << 16 |
              uint32_t{bytes_[pos_ + 2]} << 8 | uint32_t{bytes_[pos_ + 3]};
        pos_ += 4;
        return true;
    }
    // A variable-length quantity: at most four bytes, seven bits each.
    bool vlq(uint32_t& out) {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b;
            if (!u8(b)) return false;
            // The bytes 81 48 give 1 << 7 | 0x48 = 200. Four bytes reach at most 268435455; a
            // fourth byte with its top bit set makes the read fail, with the bytes already
            // consumed.
            out = out << 7 | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        return false;
    }
    bool take(std::size_t n, std::span<const uint8_t>& out) {
        // Compared this way round because pos_ + n could overflow for a huge n.
        if (remaining() < n) return false;
        out = bytes_.subspan(pos_, n);
        pos_ += n;
        return true;
    }
    bool skip(std::size_t n) {
        if (remaining() < n) return false;
        pos_ += n;
        return true;
    }

private:
    std::span<const uint8_t> bytes_;
    std::size_t pos_ = 0;
};

bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

std::nullopt_t failed(std::string* error, std::string message) {
    fail(error, std::move(message));
    return std::nullopt;
}

struct TrackResult {
    uint64_t endTick = 0;
};

struct RawTempo {
    uint64_t tick;
    int track;
    std::size_t order;
    uint32_t microsecondsPerQuarter;
};

// Reads one track chunk's events. Channel messages go to `events` (times filled in later),
// tempo changes to `tempos`.
bool readTrack(std::span<const uint8_t> data, int track, std::vector<MidiFileEvent>& events,
               std::vector<RawTempo>& tempos, TrackResult& result, std::string* error) {
    ByteReader in(data);
    uint64_t tick = 0;
    uint8_t runningStatus = 0;
    const std::string where = "track " + std::to_string(track + 1) + ": ";
    while (!in.atEnd()) {
        uint32_t delta;
        if (!in.vlq(delta)) return fail(error, where + "truncated or bad delta time");
        // Deltas count from the previous event of whatever kind, so meta and system-exclusive
        // events advance tick too.
        tick += delta;
        uint8_t first;
        // Peeked, not read, because under running status this byte is already the first data byte.
        // After 90 3C 40, the bytes 10 3E 40 mean a delta of 16 and another 0x90 message with data
        // 3E 40.
        if (!in.peek(first)) return fail(error, where + "truncated event");

        if (first == 0xFF) {  // meta event
            in.skip(1);
            uint8_t type;
            uint32_t length;
            std::span<const uint8_t> body;
            if (!in.u8(type) || !in.vlq(length) || !in.take(length, body))
                return fail(error, where + "truncated meta event");
            if (type == 0x51) {
                if (length != 3) return fail(error, where + "bad tempo event");
                // The bytes 07 A1 20 give 500000, which is 120 bpm. Zero is refused below, since
                // ticks would then have no length.
                const uint32_t usPerQuarter = uint32_t{body[0]} << 16 | uint32_t{body[1]} << 8 | body[2];
                if (usPerQuarter == 0) return fail(error, where + "tempo of zero microseconds");
                tempos.push_back({tick, track, tempos.size(), usPerQuarter});
            } else if (type == 0x2F) {
                result.endTick = tick;
                return true;  // anything after the end of track is ignored
            }
            continue;
        }
        if (first == 0xF0 || first == 0xF7) {  // system exclusive (or an escape): skipped
            in.skip(1);
            uint32_t length;
            if (!in.vlq(length) || !in.skip(length))
                return fail(error, where + "truncated system-exclusive event");
            continue;
        }

        uint8_t status;
        if (first & 0x80) {
            in.skip(1);
            // F0, F7 and FF were handled above, so this refuses the other statuses from F1 to FE.
            if (first >= 0xF0) return fail(error, where + "system message not allowed in a file");
            status = first;
            runningStatus = status;
        } else {
            if (runningStatus == 0) return fail(error, where + "data byte without a status");
            status = runningStatus;
        }
        const uint8_t type = status & 0xF0;
        // Program change and channel pressure carry one data byte, the other channel messages two.
        const int dataBytes = (type == 0xC0 || type == 0xD0) ? 1 : 2;
        MidiFileEvent event;
        event.tick = tick;
        event.track = track;
        event.status = status;
        event.size = static_cast<uint8_t>(1 + dataBytes);
        // data2 is not read for a one-byte message and keeps its default from MidiFileEvent, which
        // must have the top bit clear to pass the next check.
        if (!in.u8(event.data1) || (dataBytes == 2 && !in.u8(event.data2)))
            return fail(error, where + "truncated channel message");
        if ((event.data1 | event.data2) & 0x80) return fail(error, where + "bad data byte");
        events.push_back(event);
    }
    // No end-of-track event: tolerated, the track ends with its last event.
    result.endTick = tick;
    return true;
}

}  // namespace

double MidiSong::tempoAt(double seconds) const {
    // The map must be in time order, since the loop stops at the first later change. A change
    // exactly at the asked time already counts.
    double bpm = 60'000'000.0 / kDefaultTempo;
    for (const auto& change : tempoMap) {
        if (change.seconds > seconds) break;
        bpm = change.bpm();
    }
    return bpm;
}

std::optional<MidiSong> parseMidiFile(std::span<const uint8_t> bytes, std::string* error) {
    ByteReader in(bytes);
    std::span<const uint8_t> id;
    uint32_t headerLength;
    if (!in.take(4, id) || std::memcmp(id.data(), "MThd", 4) != 0)
        return failed(error, "not a Standard MIDI File");
    uint16_t format, declaredTracks, division;
    // The length is tested before 6 is subtracted, as the unsigned result would wrap. A longer
    // header is accepted and its extra bytes are skipped.
    if (!in.u32(headerLength) || headerLength < 6 || !in.u16(format) ||
        !in.u16(declaredTracks) || !in.u16(division) || !in.skip(headerLength - 6))
        return failed(error, "truncated or bad header");
    if (format > 1) return failed(error, "only formats 0 and 1 are supported");
    if (declaredTracks == 0) return failed(error, "the file has no tracks");

    MidiSong song;
    song.format = format;
    if (division & 0x8000) {
        // The high byte holds the negated frame rate. For 0xE728 it is -25, giving 25 frames a
        // second of 40 ticks, so a tick lasts 0.001 s.
        const int framesPerSecond = -static_cast<int8_t>(division >> 8);
        const int ticksPerFrame = division & 0xFF;
        if (ticksPerFrame == 0 || (framesPerSecond != 24 && framesPerSecond != 25 &&
                                   framesPerSecond != 29 && framesPerSecond != 30))
            return failed(error, "bad SMPTE time division");
        const double fps = framesPerSecond == 29 ? 30000.0 / 1001.0 : framesPerSecond;
        song.secondsPerTickSmpte = 1.0 / (fps * ticksPerFrame);
    } else {
        if (division == 0) return failed(error, "time division of zero");
        song.ticksPerQuarter = division;
    }

    std::vector<RawTempo> tempos;
    uint64_t endTick = 0;
    // Stops at the declared count, so bytes after the last declared track are not looked at. A
    // skipped chunk does not count as a track.
    while (!in.atEnd() && song.trackCount < declaredTracks) {
        uint32_t length;
        std::span<const uint8_t> data;
        if (!in.take(4, id) || !in.u32(length)) return failed(error, "truncated chunk header");
        if (!in.take(length, data)) return failed(error, "truncated chunk");
        if (std::memcmp(id.data(), "MTrk", 4) != 0) continue;  // unknown chunks are skipped
        TrackResult result;
        if (!readTrack(data, song.trackCount, song.events, tempos, result, error)) return std::nullopt;
        endTick = std::max(endTick, result.endTick);
        ++song.trackCount;
    }
    if (song.trackCount < declaredTracks)
        return failed(error, "file ends before its last track");
    if (format == 0 && song.trackCount != 1)
        return failed(error, "a format 0 file must have one track");

    // Merge: by tick; at one tick, by track, then by order in the track (stable).
    std::stable_sort(song.events.begin(), song.events.end(), [](const auto& a, const auto& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
    });
    std::stable_sort(tempos.begin(), tempos.end(), [](const auto& a, const auto& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
    });

    // The tempo map: 120 bpm from tick 0 unless the file says otherwise; of several changes at
    // one tick the last one holds.
    song.tempoMap.push_back({0, 0.0, kDefaultTempo});
    const auto secondsPerTick = [&](uint32_t usPerQuarter) {
        // At 480 ticks per quarter and 500000 microseconds a tick lasts about 0.00104 s. With an
        // SMPTE division the tick length is fixed, and tempo changes do not affect it.
        return song.ticksPerQuarter > 0 ? usPerQuarter / (1e6 * song.ticksPerQuarter)
                                        : song.secondsPerTickSmpte;
    };
    for (const auto& t : tempos) {
        auto& last = song.tempoMap.back();
        // A change at tick 0 lands here and replaces the default entry. Merging equal ticks keeps
        // the ticks in the map strictly increasing.
        if (t.tick == last.tick) {
            last.microsecondsPerQuarter = t.microsecondsPerQuarter;
            continue;
        }
        // At 480 ticks per quarter and the default tempo, a change to 250000 at tick 960 falls at
        // 1.0 s, and an event at tick 1440 then falls at 1.25 s. The time is worked out before
        // push_back, which may move the vector's storage and leave last dangling.
        const double seconds =
            last.seconds + (t.tick - last.tick) * secondsPerTick(last.microsecondsPerQuarter);
        song.tempoMap.push_back({t.tick, seconds, t.microsecondsPerQuarter});
    }
    const auto timeOf = [&](uint64_t tick) {
        // The last change at or before tick (the map is short; events come in order).
        auto it = std::upper_bound(song.tempoMap.begin(), song.tempoMap.end(), tick,
                                   [](uint64_t t, const MidiTempoChange& c) { return t < c.tick; });
        // The map's first entry is at tick 0, so upper_bound cannot return begin and it - 1 is
        // valid.
        const auto& change = *(it - 1);
        return change.seconds + (tick - change.tick) * secondsPerTick(change.microsecondsPerQuarter);
    };
    for (auto& event : song.events) event.seconds = timeOf(event.tick);
    // Taken from the track that ends last, so silence after the last note belongs to the duration.
    song.durationSeconds = timeOf(endTick);
    return song;
}

std::optional<MidiSong> readMidiFile(const std::string& path, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return failed(error, "cannot open " + path);
    std::vector<uint8_t> bytes;
    char buffer[65536];
    // The last, partly filled block makes read fail but leaves its size in gcount, so it is still
    // appended.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + file.gcount());
        // Tested after each block, so a huge file is given up at most 64 KiB past the limit.
        if (bytes.size() > kMaxFileBytes) return failed(error, path + " is too large");
    }
    // Reaching the end sets eof and fail, which is normal here; bad means a real read error.
    if (file.bad()) return failed(error, "cannot read " + path);
    return parseMidiFile(bytes, error);
}

int64_t samplePosition(double seconds, double sampleRate) {
    const double position = std::round(seconds * sampleRate);
    // Written as a negation so that NaN gives 0 as well as negative times.
    if (!(position > 0.0)) return 0;
    // 9.0e18 lies below INT64_MAX, about 9.22e18, so the cast below stays in range; casting a
    // larger double would be undefined.
    if (position > 9.0e18) return INT64_MAX;
    return static_cast<int64_t>(position);
}

}  // namespace quelmar
