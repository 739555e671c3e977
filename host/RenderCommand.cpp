/*
 * Plays a MIDI song, or a built-in phrase, through a plug-in offline and writes the sound to WAV
 * files. The command line fills a RenderOptions, and runRenderCommand checks it, loads the song
 * and renders either one file or one per program. Both routes go through startPlugin, which loads,
 * checks and starts the host and sends a bank if one is given, and then through renderToFile,
 * which connects renderSong's block loop to a WAV writer. The program is selected after
 * startPlugin, so that it sounds with the bank's contents. The level figures gathered on the way
 * decide the closing report and the exit status.
 */
#include "host/RenderCommand.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "host/CommandLine.h"
#include "host/Commands.h"
#include "host/OutputFile.h"
#include "host/StopSignals.h"
#include "host/PluginHost.h"
#include "parameters/ParameterTable.h"
#include "patches/BankFile.h"

namespace quelmar {

namespace {

// A name fit for a file name: letters, digits, '-' and '_' kept, everything else '_'.
std::string fileNamePart(const std::string& text) {
    // "Warm Pad #2!" becomes "Warm_Pad__2": trailing underscores are dropped, and a name with
    // nothing left becomes "program".
    std::string out;
    // The unsigned char matters: std::isalnum is undefined for negative values, which bytes above
    // 127 would be in a signed char.
    for (unsigned char c : text) out += std::isalnum(c) || c == '-' ? static_cast<char>(c) : '_';
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out.empty() ? "program" : out;
}

}  // namespace

// Full scale 1.0 gives 0 dB and 0.5 about -6.0. Zero, negative and NaN levels fail the comparison
// and give minus infinity.
double toDbfs(double level) {
    return level > 0.0 ? 20.0 * std::log10(level) : -INFINITY;
}

// Works through the host's program and parameter calls alone, so the host must be loaded and
// started. The counts are capped at both the plug-in's and the image's sizes, which keeps the
// indexes valid on each side. The program selected on entry is selected again on both exits.
bool sendBankFile(PluginHost& host, const std::string& path, std::string* error) {
    const int32_t numPrograms = std::min(host.effect()->numPrograms, kBankProgramCount);
    const int32_t numParams = std::min(host.effect()->numParams, kProgramValueCount);
    const int32_t current = host.program();

    // What the file leaves out keeps what the plug-in holds now.
    auto image = std::make_unique<BankImage>();
    // Parameters and names are read from the selected program, hence the setProgram first. File
    // position k and the plug-in's parameter index can differ, so parameterAtFilePosition
    // translates here and again when sending.
    for (int32_t n = 0; n < numPrograms; ++n) {
        host.setProgram(n);
        for (int k = 0; k < numParams; ++k) image->values[n][k] = host.parameter(parameterAtFilePosition(k));
        setNameField(image->names[n], host.programName().c_str());
    }
    // Up to here the plug-in has only been read, so a file that fails to load leaves its values
    // and names unchanged.
    if (!readBankFile(path.c_str(), *image)) {
        host.setProgram(current);
        if (error) *error = "cannot read the bank file " + path;
        return false;
    }
    for (int32_t n = 0; n < numPrograms; ++n) {
        host.setProgram(n);
        for (int k = 0; k < numParams; ++k) host.setParameter(parameterAtFilePosition(k), image->values[n][k]);
        host.setProgramName(image->names[n].data());
    }
    host.setProgram(current);
    return true;
}

// Runs the song block by block at the host's current program and hands each block to sink. Returns
// nothing if the sink refuses a block or the plug-in has no output. The host must already be
// started with the same sample rate and with a block size no smaller than the one in settings,
// because process clamps longer requests.
std::optional<RenderStats> renderSong(PluginHost& host, const MidiSong& song, const RenderSettings& settings,
                                      const BlockSink& sink, const RenderProgress& progress) {
    const double rate = settings.sampleRate;
    const int32_t block = std::max<int32_t>(settings.blockSize, 1);
    // A negative tail counts as none. A 3 s song with a 2 s tail at 44100 Hz gives 220500 samples:
    // 430 blocks of 512 and a last one of 340.
    const int64_t total = samplePosition(song.durationSeconds + std::max(settings.tailSeconds, 0.0), rate);

    // Every event on its sample, in the song's order.
    struct Placed {
        int64_t sample;
        MidiMessage message;
    };
    std::vector<Placed> events;
    events.reserve(song.events.size());
    for (const MidiFileEvent& e : song.events) {
        MidiMessage message;
        message.bytes[0] = e.status;
        message.bytes[1] = e.data1;
        // Two-byte messages, such as a program change, get a zero third byte.
        message.bytes[2] = e.size >= 3 ? e.data2 : 0;
        events.push_back({samplePosition(e.seconds, rate), message});
    }
    // The sort must be stable: events on the same sample keep the song's order, so a note-off
    // followed by a note-on of the same key is not swapped.
    std::stable_sort(events.begin(), events.end(), [](const Placed& a, const Placed& b) { return a.sample < b.sample; });

    const int outputs = host.numOutputs();
    RenderStats stats;
    double sumSquares = 0.0;
    std::vector<MidiMessage> batch;
    std::size_t next = 0;
    for (int64_t start = 0; start < total; start += block) {
        const auto frames = static_cast<int32_t>(std::min<int64_t>(block, total - start));
        batch.clear();
        // Takes the events that fall inside this block; next only moves forward, so each is sent
        // once. With blocks of 512, an event on sample 1000 belongs to the block starting at 512
        // and gets deltaFrames 488. Events at or after total are not reached.
        for (; next < events.size() && events[next].sample < start + frames; ++next) {
            MidiMessage message = events[next].message;
            message.deltaFrames = static_cast<int32_t>(std::max<int64_t>(events[next].sample - start, 0));
            batch.push_back(message);
        }
        // The tempo is taken at the block's first sample, so a change inside a block takes effect
        // with the next one. Tempo and events must both be set before process, which consumes
        // them.
        host.setTempo(song.tempoAt(static_cast<double>(start) / rate));
        if (!batch.empty()) host.sendMidi(batch);
        host.process(frames);

        // A plug-in with a single output is heard on both sides.
        const float* left = outputs > 0 ? host.output(0).data() : nullptr;
        const float* right = outputs > 1 ? host.output(1).data() : left;
        if (left == nullptr) return std::nullopt;
        for (int32_t i = 0; i < frames; ++i) {
            for (float x : {left[i], right[i]}) {
                // NaN and infinite samples are flagged but kept out of peak and sum, since one of
                // them would spoil the RMS for the whole render. They still reach the sink.
                if (!std::isfinite(x)) {
                    stats.finite = false;
                    continue;
                }
                stats.peak = std::max(stats.peak, std::fabs(x));
                sumSquares += static_cast<double>(x) * x;
            }
        }
        stats.frames += frames;
        if (!sink(left, right, frames)) return std::nullopt;
        if (progress) progress(static_cast<double>(stats.frames) / rate, static_cast<double>(total) / rate);
    }
    // The 2 counts both channels, so a constant 0.5 on left and right gives an RMS of 0.5. A
    // render of no frames gives 0 instead of dividing by zero.
    stats.rms = stats.frames > 0 ? std::sqrt(sumSquares / (2.0 * static_cast<double>(stats.frames))) : 0.0;
    return stats;
}

// Builds the song in memory in the same form a parsed MIDI file has, so renderSong treats both
// alike.
MidiSong programPhrase() {
    MidiSong song;
    song.format = 0;
    song.trackCount = 1;
    song.ticksPerQuarter = 480;
    song.tempoMap.push_back(MidiTempoChange{});
    const auto add = [&](double seconds, uint8_t status, uint8_t key, uint8_t velocity) {
        MidiFileEvent e;
        e.seconds = seconds;
        // Two quarters a second times 480 ticks gives 960 ticks a second; 1.5 s is tick 1440.
        e.tick = static_cast<uint64_t>(seconds * 960.0);  // 120 bpm, 480 per quarter
        e.status = status;
        e.data1 = key;
        e.data2 = velocity;
        e.size = 3;
        song.events.push_back(e);
    };
    // A C minor chord for 1.5 s, then a rising line over its last note.
    for (uint8_t key : {48, 55, 60, 63}) add(0.0, 0x90, key, 100);
    for (uint8_t key : {48, 55, 60, 63}) add(1.5, 0x80, key, 0);
    const uint8_t line[] = {67, 70, 72, 75, 79};
    // Notes start every 0.25 s and last 0.22 s, leaving a short gap before the next; the last is
    // held for 0.6 s.
    for (int i = 0; i < 5; ++i) {
        add(1.5 + 0.25 * i, 0x90, line[i], 110);
        add(1.5 + 0.25 * i + (i == 4 ? 0.6 : 0.22), 0x80, line[i], 0);
    }
    // Being stable, this keeps the chord's note-offs at 1.5 s ahead of the line's first note at
    // the same time.
    std::stable_sort(song.events.begin(), song.events.end(),
                     [](const MidiFileEvent& a, const MidiFileEvent& b) { return a.seconds < b.seconds; });
    song.durationSeconds = 3.0;
    return song;
}

namespace {

// Progress on standard error once a render has taken more than a second: a line that rewrites
// itself on a terminal (five times a second), a line per tenth of the song otherwise.
RenderProgress progressReporter(std::ostream& err) {
    using Clock = std::chrono::steady_clock;
    // lastShown starts at the clock's epoch and lastTenth at -1, so that neither holds back the
    // first report.
    struct State {
        Clock::time_point began = Clock::now();
        Clock::time_point lastShown{};
        int lastTenth = -1;
        bool shown = false;
    };
#ifdef _WIN32
    const bool terminal = _isatty(2) != 0;
#else
    const bool terminal = isatty(STDERR_FILENO) != 0;
#endif
    // Shared, so copies of the returned callback go on counting from the same state.
    auto state = std::make_shared<State>();
    return [&err, terminal, state](double done, double total) {
        const auto now = Clock::now();
        // The one-second wait is measured from the creation of the reporter; the test on total
        // guards the division below.
        if (now - state->began < std::chrono::seconds(1) || total <= 0.0) return;
        const int percent = static_cast<int>(100.0 * done / total);
        if (terminal) {
            // The final report is exempt from the 200 ms limit, because it shows 100% and ends the
            // line that "\r" keeps rewriting.
            if (now - state->lastShown < std::chrono::milliseconds(200) && done < total) return;
            state->lastShown = now;
            err << "\rrendering: " << percent << "% (" << static_cast<int>(done) << " of " << static_cast<int>(total)
                << " s)" << (done >= total ? "\n" : "") << std::flush;
        } else if (percent / 10 != state->lastTenth) {
            // 45 s of 120 s is 37%, tenth 3; nothing more is printed until 40%.
            state->lastTenth = percent / 10;
            err << "rendering: " << percent << "%\n";
        }
    };
}

// Leaves the host started and ready to render, or returns false after a message on err. The checks
// that need only the loaded plug-in come before start. The program is merely checked here;
// selecting it is left to the caller.
bool startPlugin(PluginHost& host, const RenderOptions& options, std::optional<int32_t> program, std::ostream& err) {
    if (!host.load(options.plugin)) {
        err << host.error() << "\n";
        return false;
    }
    if (host.effect()->numOutputs == 0) {
        err << options.plugin << ": the plug-in has no audio outputs\n";
        return false;
    }
    if (!checkProgramExists(host, "render", program, err)) return false;
    if (!options.settings.bankPath.empty() && !askQuelmarStatus(host)) {
        err << "render: --bank takes a Quelmar bank, and " << options.plugin << " is not Quelmar\n";
        return false;
    }
    // The bank is sent after start, because start is what opens the instance with effOpen.
    host.start(options.settings.sampleRate, options.settings.blockSize);
    if (!options.settings.bankPath.empty()) {
        std::string error;
        if (!sendBankFile(host, options.settings.bankPath, &error)) {
            err << error << "\n";
            return false;
        }
    }
    return true;
}

// Interrupted is separate from Failed because callers then exit with StopSignals::exitStatus() and
// not with 1.
enum class RenderEnd { Done, Failed, Interrupted };

// Renders song into a WAV file; prints nothing itself but the reason of a failure.
RenderEnd renderToFile(PluginHost& host, const MidiSong& song, const RenderSettings& settings, const std::string& path,
                       WavSampleFormat format, std::ostream& err, const RenderProgress& progress, RenderStats& stats) {
    WavWriter writer;
    std::string error;
    if (!writer.open(path, static_cast<int>(settings.sampleRate), format, &error)) {
        err << "cannot write " << path << ": " << error << "\n";
        return RenderEnd::Failed;
    }
    // Set by the sink below, which also stops the render once a stop signal has arrived. Either
    // case makes renderSong return nothing.
    bool written = true;
    auto result = renderSong(host, song, settings, [&](const float* left, const float* right, int32_t frames) {
        written = writer.write(left, right, frames);
        return written && !StopSignals::stopRequested();
    }, progress);
    // Tested before the write result, since an interrupted render also has no result and would
    // otherwise be reported as a write failure. A stop that arrives after the last block discards
    // the file too.
    if (StopSignals::stopRequested()) {
        writer.abandon();
        err << "\nrender: interrupted; " << path << " is left as it was\n";
        return RenderEnd::Interrupted;
    }
    if (!written || !result) {
        writer.abandon();
        err << "cannot write " << path << ": the file could not be written completely (is the disk full?)\n";
        return RenderEnd::Failed;
    }
    if (!writer.close(&error)) {
        err << "cannot write " << path << ": " << error << "\n";
        return RenderEnd::Failed;
    }
    // The caller's stats are filled in only on success.
    stats = *result;
    return RenderEnd::Done;
}

// Each option's file, for the check that an output is none of them.
std::vector<NamedInput> inputsOf(const RenderOptions& options) {
    return {{options.plugin, "the plug-in"}, {options.song, "the song"}, {options.settings.bankPath, "the bank file"}};
}

// "2 h 5 min 3 s"
std::string durationText(double seconds) {
    // Rounded up to whole seconds before splitting: 59.2 becomes "1 min 0 s", and 7503 becomes "2
    // h 5 min 3 s".
    const auto whole = static_cast<long long>(std::ceil(seconds));
    std::string text;
    if (whole >= 3600) text += std::to_string(whole / 3600) + " h ";
    if (whole >= 60) text += std::to_string(whole / 60 % 60) + " min ";
    return text + std::to_string(whole % 60) + " s";
}

// Refuses a render longer than the limit, saying how long and how big it would be.
bool checkLength(const RenderOptions& options, const MidiSong& song, std::ostream& err) {
    const double seconds = song.durationSeconds + options.settings.tailSeconds;
    if (seconds <= options.maxSeconds) return true;
    // Bytes per stereo frame: two channels of 4 bytes as float, or of 3 as 24-bit PCM. 4000 s of
    // float at 44100 Hz is reported as 1.4 GB.
    const double bytes = seconds * options.settings.sampleRate * (options.format == WavSampleFormat::Float32 ? 8.0 : 6.0);
    char size[32];
    if (bytes >= 1e9)
        std::snprintf(size, sizeof size, "%.1f GB", bytes / 1e9);
    else
        std::snprintf(size, sizeof size, "%.0f MB", std::ceil(bytes / 1e6));
    err << "render: " << (options.song.empty() ? std::string("the phrase") : options.song) << " would render "
        << durationText(seconds) << " of audio (" << size << " of WAV), longer than --max-seconds "
        << options.maxSeconds << "; pass --max-seconds " << static_cast<long long>(std::ceil(seconds))
        << " to render it all\n";
    return false;
}

std::string levelText(double level) {
    char text[32];
    if (level > 0.0) {
        std::snprintf(text, sizeof text, "%.1f dBFS", toDbfs(level));
    } else {
        // Written out by hand because printf's text for infinity varies between C libraries.
        std::snprintf(text, sizeof text, "-inf dBFS");
    }
    return text;
}

// Renders the programs from firstProgram to lastProgram in turn, with a negative lastProgram
// meaning up to the plug-in's last. A load or write failure ends the whole run, while non-finite
// sound only turns the final status into 1.
int renderEachProgram(const RenderOptions& options, const MidiSong& song, std::ostream& out, std::ostream& err) {
    std::error_code code;
    // The error code is not examined: is_directory below decides, and a folder that already exists
    // is fine.
    std::filesystem::create_directories(options.eachProgramFolder, code);
    if (!std::filesystem::is_directory(options.eachProgramFolder)) {
        err << "cannot create the folder " << options.eachProgramFolder << "\n";
        return 1;
    }
    // Kept for the whole loop, as renderToFile polls for a stop during each program.
    const StopSignals signals;
    int32_t last = options.lastProgram;
    int status = 0;
    for (int32_t n = options.firstProgram; last < 0 || n <= last; ++n) {
        // A new instance per program: nothing of the previous one (a release, an echo) is heard.
        PluginHost host;
        // Only the first pass has the starting program checked; the same pass also checks last
        // below, which covers those in between.
        if (!startPlugin(host, options, n == options.firstProgram ? std::optional<int32_t>(n) : std::nullopt, err))
            return 1;
        const int32_t programs = std::max<int32_t>(host.effect()->numPrograms, 1);
        // The end is known only once a plug-in is loaded; later passes reuse it.
        if (last < 0) last = programs - 1;
        if (!checkProgramExists(host, "render", last, err)) return 1;
        host.setProgram(n);
        const std::string name = host.programName();
        char number[16];
        // Two digits keep the files in program order when sorted by name: program 7 gives "07-".
        std::snprintf(number, sizeof number, "%02d", n);
        const std::string path =
            (std::filesystem::path(options.eachProgramFolder) / (std::string(number) + "-" + fileNamePart(name) + ".wav"))
                .string();
        // Checked per program, because the path depends on the program's name.
        if (const auto conflict = outputConflict(path, inputsOf(options))) {
            err << "render: " << *conflict << "\n";
            return 1;
        }
        RenderStats stats;
        const RenderEnd end = renderToFile(host, song, options.settings, path, options.format, err, {}, stats);
        if (end == RenderEnd::Interrupted) return StopSignals::exitStatus();
        if (end == RenderEnd::Failed) return 1;
        char line[256];
        // NOT FINITE comes first because the peak leaves such samples out and could look normal or
        // silent. The path is streamed separately, so this buffer's limit cannot cut it.
        std::snprintf(line, sizeof line, "%2d  %-24s peak %-11s rms %-11s%s", n, ("\"" + name + "\"").c_str(),
                      levelText(stats.peak).c_str(), levelText(stats.rms).c_str(),
                      !stats.finite ? "  NOT FINITE" : stats.peak > 1.0f ? "  clips" : stats.peak < kSilenceLevel ? "  silent" : "");
        out << line << "  " << path << "\n";
        if (!stats.finite) status = 1;
    }
    return status;
}

}  // namespace

// The mask drops the channel, so 0x93 counts as a note-on. A note-on with velocity 0 is a note-off
// in MIDI and does not count.
bool songHasNotes(const MidiSong& song) {
    for (const MidiFileEvent& e : song.events)
        if ((e.status & 0xF0) == 0x90 && e.size >= 3 && e.data2 > 0) return true;
    return false;
}

// Returns the exit status: 0 on success, 1 on errors, or the signal's status when interrupted.
// Options, song and length are checked before the plug-in is loaded, so a mistake there costs no
// start-up.
int runRenderCommand(const RenderOptions& options, std::ostream& out, std::ostream& err) {
    MidiSong song;
    if (!options.song.empty()) {
        std::string error;
        auto parsed = readMidiFile(options.song, &error);
        if (!parsed) {
            err << options.song << ": " << error << "\n";
            return 1;
        }
        song = std::move(*parsed);
    } else if (options.eachProgramFolder.empty()) {
        err << "render: a MIDI file is needed (or --each-program FOLDER to play a phrase with every program)\n";
        return 1;
    } else {
        song = programPhrase();
    }
    if (!options.eachProgramFolder.empty()) {
        if (!options.output.empty()) {
            err << "render: -o and --each-program exclude each other\n";
            return 1;
        }
        if (!checkLength(options, song, err)) return 1;
        if (!options.song.empty() && !songHasNotes(song)) err << "warning: " << options.song << " has no notes\n";
        return renderEachProgram(options, song, out, err);
    }
    if (options.output.empty()) {
        err << "render: an output file is needed (-o OUT.wav)\n";
        return 1;
    }
    if (const auto conflict = outputConflict(options.output, inputsOf(options))) {
        err << "render: -o " << *conflict << "\n";
        return 1;
    }
    if (!checkLength(options, song, err)) return 1;

    PluginHost host;
    if (!startPlugin(host, options, options.settings.program, err)) return 1;
    // Must follow startPlugin, whose bank transfer ends by selecting the plug-in's earlier program
    // again.
    if (options.settings.program) host.setProgram(*options.settings.program);
    if (!songHasNotes(song)) err << "warning: " << options.song << " has no notes\n";
    const StopSignals signals;
    const auto began = std::chrono::steady_clock::now();
    RenderStats stats;
    const RenderEnd end =
        renderToFile(host, song, options.settings, options.output, options.format, err, progressReporter(err), stats);
    if (end == RenderEnd::Interrupted) return StopSignals::exitStatus();
    if (end == RenderEnd::Failed) return 1;
    const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double seconds = static_cast<double>(stats.frames) / options.settings.sampleRate;

    char line[512];
    std::snprintf(line, sizeof line, "%s: %.2f s at %d Hz, program %d \"%s\", peak %s, rms %s (rendered in %.2f s)",
                  options.output.c_str(), seconds, static_cast<int>(options.settings.sampleRate), host.program(),
                  host.programName().c_str(), levelText(stats.peak).c_str(), levelText(stats.rms).c_str(),
                  wallSeconds);
    out << line << "\n";
    // The WAV file is already complete at this point and stays; only the exit status reports the
    // trouble.
    if (!stats.finite) {
        err << "the plug-in produced NaN or infinite samples\n";
        return 1;
    }
    // Silence is a warning and still exits with 0. For Quelmar, a default bank that was not found
    // is mentioned as well.
    if (stats.peak < kSilenceLevel) {
        err << "warning: the output is silent (peak below -120 dBFS)\n";
        if (const auto status = askQuelmarStatus(host); status && !status->defaultBankLoaded)
            err << "warning: " << status->line << "\n";
    }
    return 0;
}

// Registers the subcommand; the work happens in the callback while app parses. exitCode is
// captured by reference and must outlive app's parsing.
void addRenderCommand(CLI::App& app, int& exitCode) {
    // Shared ownership keeps the option fields alive after this function returns, since CLI11
    // writes to them during parsing.
    auto options = std::make_shared<RenderOptions>();
    CLI::App* command = app.add_subcommand(
        "render", "Play a Standard MIDI File through a VST 2.x plug-in offline and write a WAV file");
    command->add_option("plugin", options->plugin, "the plug-in binary (.so, .dll)")->required()->check(CLI::ExistingFile);
    command->add_option("song", options->song, "the MIDI file (format 0 or 1)")->check(CLI::ExistingFile);
    command->add_option("-o,--output", options->output, "the WAV file to write");
    command->add_option("--rate", options->settings.sampleRate, "sample rate in Hz (default 44100)")
        ->check(finiteNumber(1000.0, 384000.0));
    command->add_option("--block", options->settings.blockSize, "block size in samples (default 512)")
        ->check(wholeNumber(1, 65536));
    command->add_option("--program", options->settings.program, "program to play (default: the plug-in's current)")
        ->check(wholeNumber(0, INT32_MAX));
    command->add_option("--bank", options->settings.bankPath, "a Quelmar bank (.qeb) or patch file to load first")
        ->check(CLI::ExistingFile);
    command->add_option("--tail", options->settings.tailSeconds, "seconds rendered after the song ends (default 2)")
        ->check(finiteNumber(0.0, 600.0));
    command->add_option("--max-seconds", options->maxSeconds,
                        "longest render allowed, song and tail, in seconds of audio (default 3600)")
        ->check(positiveNumber(1e9));
    command->add_option("--each-program", options->eachProgramFolder,
                        "render every program playing the song (or a short phrase) into this folder, one WAV each, "
                        "and print each one's peak");
    auto range = std::make_shared<std::string>();
    command->add_option("--programs", *range, "with --each-program: only the programs FIRST-LAST (e.g. 10-19) or N");
    auto pcm24 = std::make_shared<bool>(false);
    command->add_flag("--pcm24", *pcm24, "write 24-bit PCM (clipped to -1..1) instead of 32-bit float");
    command->callback([options, pcm24, range, &exitCode] {
        options->format = *pcm24 ? WavSampleFormat::Pcm24 : WavSampleFormat::Float32;
        if (!range->empty()) {
            int first = -1, last = -1;
            char extra = 0;
            // The trailing %c catches leftovers: "10-19" fills two fields, "10-19x" three and is
            // refused. "12" fills one, so first and last are both 12. "19-10" fails the order test
            // and "-5" the sign test.
            const int fields = std::sscanf(range->c_str(), "%d-%d%c", &first, &last, &extra);
            if (fields == 1) last = first;
            if ((fields != 1 && fields != 2) || first < 0 || last < first) {
                std::cerr << "render: --programs takes FIRST-LAST or N, e.g. 10-19, not " << *range << "\n";
                exitCode = 1;
                return;
            }
            options->firstProgram = first;
            options->lastProgram = last;
        }
        exitCode = runRenderCommand(*options, std::cout, std::cerr);
    });
}

}  // namespace quelmar
