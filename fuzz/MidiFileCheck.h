#pragma once
// What the Standard MIDI File reader must do with any input at all: return, with a reason when
// it refuses; and when it accepts, a song whose events are channel messages in time order with
// finite times inside the song, and a tempo map that starts at 0 and moves forward.
// Used by the fuzzer and by the unit test that replays the seed corpus and saved crashers.
#include <cmath>
#include <cstdint>
#include <span>
#include <string>

#include "host/MidiFile.h"

namespace quelmar::fuzz {

// Empty when all is well, otherwise what went wrong.
inline std::string checkMidiFile(std::span<const uint8_t> data) {
    std::string error;
    const auto song = parseMidiFile(data, &error);
    if (!song) return error.empty() ? "refused without a reason" : std::string();

    if (song->format != 0 && song->format != 1) return "format " + std::to_string(song->format);
    if ((song->ticksPerQuarter > 0) == (song->secondsPerTickSmpte > 0.0))
        return "neither or both of metrical and SMPTE time";
    if (!std::isfinite(song->durationSeconds) || song->durationSeconds < 0.0)
        return "duration " + std::to_string(song->durationSeconds);

    const auto& tempo = song->tempoMap;
    if (tempo.empty() || tempo.front().tick != 0 || tempo.front().seconds != 0.0)
        return "tempo map does not start at 0";
    for (std::size_t i = 0; i < tempo.size(); ++i) {
        if (tempo[i].microsecondsPerQuarter == 0) return "tempo of zero";
        if (!std::isfinite(tempo[i].seconds)) return "tempo change at a non-finite time";
        if (i > 0 && (tempo[i].tick <= tempo[i - 1].tick || tempo[i].seconds < tempo[i - 1].seconds))
            return "tempo map out of order at " + std::to_string(i);
    }

    const auto& events = song->events;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const MidiFileEvent& e = events[i];
        const std::string where = "event " + std::to_string(i) + ": ";
        if (e.status < 0x80 || e.status > 0xEF) return where + "status " + std::to_string(e.status);
        const int type = e.status & 0xF0;
        const int expectedSize = (type == 0xC0 || type == 0xD0) ? 2 : 3;
        if (e.size != expectedSize) return where + "size " + std::to_string(e.size);
        if (e.data1 > 0x7F || e.data2 > 0x7F) return where + "data byte above 127";
        if (expectedSize == 2 && e.data2 != 0) return where + "second data byte in a short message";
        if (e.track < 0 || e.track >= song->trackCount) return where + "track out of range";
        if (!std::isfinite(e.seconds) || e.seconds < 0.0) return where + "time not finite";
        if (e.seconds > song->durationSeconds) return where + "after the end of the song";
        if (i > 0) {
            const MidiFileEvent& p = events[i - 1];
            if (e.tick < p.tick || e.seconds < p.seconds) return where + "out of time order";
            if (e.tick == p.tick && e.track < p.track) return where + "tracks out of order";
        }
    }
    const double bpm = song->tempoAt(song->durationSeconds);
    if (!(bpm > 0.0) || !std::isfinite(bpm)) return "tempo at the end " + std::to_string(bpm);
    return {};
}

}  // namespace quelmar::fuzz
