// quelmar-host bench: how fast a plug-in renders many held voices, alone or side by side with
// another plug-in in the same run.
#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

#include "host/CommandLine.h"
#include "host/Commands.h"
#include "host/PluginHost.h"
#include "host/RenderCommand.h"

namespace quelmar {

namespace {

// CPU time of the calling thread: what the rendering itself cost, whatever else the machine runs.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The first held key and how many keys are used: every voice gets a key of its own while there
// are enough (a plug-in may retrigger a sounding key instead of adding a voice). Keys start above
// Quelmar's performance keys (35 and below).
constexpr int kFirstKey = 36;
constexpr int kKeyCount = 92;  // 36 .. 127

struct Subject {
    std::string path;
    PluginHost host;
    std::string name;
    double cpuSeconds = 0.0;
    int64_t frames = 0;
    double lastRms = 0.0;  // of the last measured stretch: the voices are still sounding

    // Renders frames samples in blocks; returns the CPU time it took.
    double render(int64_t count, int32_t block, bool measureLevel) {
        double sumSquares = 0.0;
        const double begin = threadSeconds();
        for (int64_t done = 0; done < count; done += block) {
            const auto frames = static_cast<int32_t>(std::min<int64_t>(block, count - done));
            host.process(frames);
            if (measureLevel) {
                for (int c = 0; c < std::min(host.numOutputs(), 2); ++c)
                    for (int32_t i = 0; i < frames; ++i) sumSquares += static_cast<double>(host.output(c)[i]) * host.output(c)[i];
            }
        }
        const double spent = threadSeconds() - begin;
        if (measureLevel) lastRms = std::sqrt(sumSquares / std::max<double>(1.0, 2.0 * static_cast<double>(count)));
        return spent;
    }
};

struct BenchOptions {
    std::string plugin;
    std::string other;
    int voices = 64;
    double seconds = 10.0;
    float sampleRate = 44100.0f;
    int32_t blockSize = 512;
    std::optional<int32_t> program;
};

int runBenchCommand(const BenchOptions& options, std::ostream& out, std::ostream& err) {
    std::vector<std::unique_ptr<Subject>> subjects;
    for (const std::string& path : {options.plugin, options.other}) {
        if (path.empty()) continue;
        auto subject = std::make_unique<Subject>();
        subject->path = path;
        if (!subject->host.load(path)) {
            err << subject->host.error() << "\n";
            return 1;
        }
        if (subject->host.effect()->numOutputs == 0) {
            err << path << ": the plug-in has no audio outputs\n";
            return 1;
        }
        if (!checkProgramExists(subject->host, "bench", options.program, err)) return 1;
        subject->host.start(options.sampleRate, options.blockSize);
        if (options.program) subject->host.setProgram(*options.program);
        subject->name = subject->host.effectName();
        if (subject->name.empty()) subject->name = path;

        // Every voice starts in the first block and is held to the end.
        std::vector<MidiMessage> notes;
        for (int v = 0; v < options.voices; ++v) {
            MidiMessage note;
            note.bytes[0] = 0x90;
            note.bytes[1] = static_cast<uint8_t>(kFirstKey + v % kKeyCount);
            note.bytes[2] = 100;
            notes.push_back(note);
        }
        subject->host.sendMidi(notes);
        subjects.push_back(std::move(subject));
    }

    const int32_t block = options.blockSize;
    const auto total = static_cast<int64_t>(options.seconds * options.sampleRate);
    // Past the attacks first; then the subjects take turns in short stretches, so a change in
    // the machine's load falls on both alike.
    for (auto& subject : subjects) subject->render(static_cast<int64_t>(options.sampleRate / 2), block, false);
    const int64_t stretch = std::max<int64_t>(block, static_cast<int64_t>(options.sampleRate / 4) / block * block);
    for (int64_t done = 0; done < total; done += stretch) {
        const int64_t count = std::min(stretch, total - done);
        const bool last = done + count >= total;
        for (auto& subject : subjects) {
            subject->cpuSeconds += subject->render(count, block, last);
            subject->frames += count;
        }
    }

    char line[512];
    std::snprintf(line, sizeof line, "%d held voices, %.1f s of audio at %d Hz in blocks of %d (CPU time of the rendering thread)",
                  options.voices, options.seconds, static_cast<int>(options.sampleRate), block);
    out << line << "\n";
    std::vector<double> nsPerVoiceSample;
    for (const auto& subject : subjects) {
        const double audioSeconds = static_cast<double>(subject->frames) / options.sampleRate;
        const double realTime = subject->cpuSeconds > 0.0 ? audioSeconds / subject->cpuSeconds : INFINITY;
        const double ns = 1e9 * subject->cpuSeconds / (static_cast<double>(subject->frames) * std::max(options.voices, 1));
        nsPerVoiceSample.push_back(ns);
        std::snprintf(line, sizeof line, "  %-10s %8.1fx real time  %8.2f ns per voice-sample  output %s  (%s)",
                      subject->name.c_str(), realTime, ns,
                      subject->lastRms > 0.0 ? (std::to_string(static_cast<int>(std::lround(toDbfs(subject->lastRms)))) + " dBFS rms").c_str()
                                             : "silent",
                      subject->path.c_str());
        out << line << "\n";
    }
    if (nsPerVoiceSample.size() == 2 && nsPerVoiceSample[0] > 0.0) {
        std::snprintf(line, sizeof line, "  %s renders %.2f times the voices of %s in the same time", subjects[0]->name.c_str(),
                      nsPerVoiceSample[1] / nsPerVoiceSample[0], subjects[1]->name.c_str());
        out << line << "\n";
    }
    return 0;
}

}  // namespace

void addBenchCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<BenchOptions>();
    CLI::App* command = app.add_subcommand(
        "bench", "Measure how fast a plug-in renders held voices, alone or side by side with another plug-in");
    command->add_option("plugin", options->plugin, "the plug-in binary (.so, .dll)")->required()->check(CLI::ExistingFile);
    command->add_option("--vs", options->other, "a second plug-in measured in the same run")->check(CLI::ExistingFile);
    command->add_option("--voices", options->voices, "held notes (default 64)")->check(wholeNumber(1, 128));
    command->add_option("--seconds", options->seconds, "seconds of audio measured (default 10)")
        ->check(finiteNumber(0.1, 3600.0));
    command->add_option("--rate", options->sampleRate, "sample rate in Hz (default 44100)")
        ->check(finiteNumber(1000.0, 384000.0));
    command->add_option("--block", options->blockSize, "block size in samples (default 512)")->check(wholeNumber(1, 65536));
    command->add_option("--program", options->program, "program of both plug-ins (default: their current)")
        ->check(wholeNumber(0, INT32_MAX));
    command->callback([options, &exitCode] { exitCode = runBenchCommand(*options, std::cout, std::cerr); });
}

}  // namespace quelmar
