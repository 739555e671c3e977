#pragma once
// quelmar-host render: plays a Standard MIDI File through a VST 2.x plug-in offline and writes
// the result as a WAV file. Events land on their exact sample: each one is handed to the plug-in
// with the block that contains its sample and its offset within that block, so the block size
// changes nothing but the cutting. The plug-in's time query is answered with the tempo the file
// has at the start of each block. Also renders every program of a plug-in (or of a bank file)
// playing one short phrase into a WAV file each, with its peak level.
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "host/MidiFile.h"
#include "host/WavWriter.h"

namespace quelmar {

class PluginHost;

struct RenderSettings {
    float sampleRate = 44100.0f;
    int32_t blockSize = 512;
    std::optional<int32_t> program;  // selected after the bank, if any, is sent
    std::string bankPath;            // a Quelmar bank or patch file to send first, or empty
    double tailSeconds = 2.0;        // rendered after the song's end (releases, echoes)
};

// What came out of a render.
struct RenderStats {
    int64_t frames = 0;
    float peak = 0.0f;       // largest |sample| of both channels
    double rms = 0.0;        // over both channels
    bool finite = true;      // no NaN or infinity anywhere
};

// Receives each rendered block: left and right, frames samples each. Returns false to stop.
using BlockSink = std::function<bool(const float* left, const float* right, int32_t frames)>;
// Told how far the render got, in seconds of audio.
using RenderProgress = std::function<void(double doneSeconds, double totalSeconds)>;

// Reads a bank or patch file with our patch reader and sends it to a loaded, started plug-in
// through the binary interface, as a host restoring its state does: for each program, select
// it, set every parameter (what the file leaves out keeps the plug-in's value) and the program
// name. False with a message when the file cannot be read.
bool sendBankFile(PluginHost& host, const std::string& path, std::string* error);

// Renders song through a loaded, started plug-in (settings.sampleRate and blockSize must be the
// ones it was started with): the song's duration plus the tail. A plug-in with one output has it
// copied to both sides. Returns the statistics; nothing when the sink stopped the render.
std::optional<RenderStats> renderSong(PluginHost& host, const MidiSong& song, const RenderSettings& settings,
                                      const BlockSink& sink, const RenderProgress& progress = {});

// The phrase the per-program render plays: a chord, then a short rising line above it
// (about 3 seconds, keys 48 to 79, so no performance key of Quelmar).
MidiSong programPhrase();

// A level in dBFS; -inf for 0.
double toDbfs(double level);

// Renders longer than this (an hour of audio, about 1.3 GB of float WAV) need --max-seconds.
inline constexpr double kDefaultMaxRenderSeconds = 3600.0;
// A peak below this counts as silence (-120 dBFS).
inline constexpr double kSilenceLevel = 1e-6;

struct RenderOptions {
    std::string plugin;
    std::string song;             // may be empty with eachProgramFolder (the phrase is played)
    std::string output;           // the WAV file
    std::string eachProgramFolder;  // renders every program into this folder instead
    int32_t firstProgram = 0;       // the programs rendered into eachProgramFolder
    int32_t lastProgram = -1;       // -1: up to the plug-in's last
    RenderSettings settings;
    WavSampleFormat format = WavSampleFormat::Float32;
    double maxSeconds = kDefaultMaxRenderSeconds;  // longest render (song + tail) allowed, per file
};

// Whether the song holds a note to play (a note-on of velocity above 0).
bool songHasNotes(const MidiSong& song);

// The whole command. Refuses (exit status 1, one line on err): an output that is one of the
// inputs or no regular file, a program the plug-in does not have, a bank for a plug-in that is
// not Quelmar, and a render longer than maxSeconds (saying how long it would be). Warns on err
// of a song without notes and of a silent result (peak below -120 dBFS). SIGINT or SIGTERM
// stop it at the next block, leave any previous output file as it was, and give 128 + the
// signal's number. Otherwise 0, or 1 with a message on err.
int runRenderCommand(const RenderOptions& options, std::ostream& out, std::ostream& err);
int runRenderCommand(const RenderOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quelmar
