// The long run: the plug-in with its factory bank plays a dense random performance for a few
// minutes of audio (QUELMAR_SOAK_SECONDS, 180 by default) at 44.1 kHz in 512-frame blocks, as
// fast as it can: chords and runs, sustain pedal, pitch bend, mod wheel, automation of any
// parameter, MIDI program changes and host program selection. Then all notes off and the tail.
//
// Counters:
//   audio_s, realtime_x      seconds of audio rendered and how many times faster than real time
//   realtime_x_cpu           the same for the thread's processor time (steady on a busy machine)
//   peak_voices              the most voices sounding at once
//   rss_peak_before_MB/after  peak resident memory (getrusage) after start-up and at the end
//   heap_idle_kB/heap_after_kB  heap in use (mallinfo2) when idle before and after the run
//   voices_after_tail        voices still sounding once the tail has ended (must be 0)
// The run fails (exit status 1, the benchmark marked as an error) when a sample is not finite,
// a voice still sounds after the tail, or the heap has not come back to its idle level.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "vst2/PluginEntry.h"
#include "vst2/VocalSynth.h"
#include "vst2/Vst2Abi.h"

namespace quelmar {
namespace {

bool gFailed = false;

intptr_t hostCallback(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    static VstTimeInfo time = [] {
        VstTimeInfo t{};
        t.sampleRate = 44100.0;
        t.tempo = 128.0;
        t.flags = kVstTempoValid;
        return t;
    }();
    switch (opcode) {
        case audioMasterVersion: return 2400;
        case audioMasterGetTime: return reinterpret_cast<intptr_t>(&time);
        default: return 0;
    }
}

double peakRssMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kB on Linux
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double heapInUseKilobytes() { return static_cast<double>(mallinfo2().uordblks) / 1024.0; }

double soakSeconds() {
    if (const char* text = std::getenv("QUELMAR_SOAK_SECONDS")) {
        const double value = std::strtod(text, nullptr);
        if (value > 0.0) return value;
    }
    return 180.0;
}

// The host side of the performance: one event list, rebuilt for every block.
class Performer {
public:
    static constexpr int kFrames = 512;
    static constexpr int kMaxEvents = 32;

    explicit Performer(AEffect* effect) : effect_(effect), left_(kFrames), right_(kFrames) {
        list_.resize(offsetof(VstEvents, events) + kMaxEvents * sizeof(VstEvent*));
    }

    void add(uint8_t status, uint8_t data1, uint8_t data2, int32_t offset) {
        if (count_ == kMaxEvents) return;
        events_[count_++] = makeMidiEvent(status, data1, data2, offset);
    }

    // Sends the queued events and renders one block; false when a sample is not finite.
    bool block() {
        auto* list = reinterpret_cast<VstEvents*>(list_.data());
        list->numEvents = count_;
        for (int i = 0; i < count_; ++i) list->events[i] = reinterpret_cast<VstEvent*>(&events_[i]);
        if (count_ > 0) effect_->dispatcher(effect_, effProcessEvents, 0, 0, list, 0.0f);
        count_ = 0;
        float* outputs[2] = {left_.data(), right_.data()};
        effect_->processReplacing(effect_, nullptr, outputs, kFrames);
        float sum = 0.0f;
        for (int i = 0; i < kFrames; ++i) sum += (left_[i] - left_[i]) + (right_[i] - right_[i]);
        return sum == 0.0f;
    }

private:
    AEffect* effect_;
    std::vector<float> left_, right_;
    VstMidiEvent events_[kMaxEvents]{};
    std::vector<uint8_t> list_;
    int count_ = 0;
};

void Soak(benchmark::State& state) {
    ::setenv("QUELMAR_PATH", QUELMAR_BUNDLE_DIR, 1);  // the factory bank and the sample tables
    AEffect* effect = pluginMain(&hostCallback);
    if (effect == nullptr) {
        gFailed = true;
        state.SkipWithError("the plug-in did not start");
        return;
    }
    auto& synth = *dynamic_cast<VocalSynth*>(AudioEffect::fromAeffect(effect));
    auto voices = [&] { return synth.instrument().engine().voices->voiceCount + synth.instrument().engine().voices->fadingCount; };
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    effect->dispatcher(effect, effSetBlockSize, 0, Performer::kFrames, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    Performer performer(effect);
    for (int i = 0; i < 100; ++i) performer.block();  // warm: every page touched once

    const double rssBefore = peakRssMegabytes();
    const double heapIdle = heapInUseKilobytes();
    const double seconds = soakSeconds();
    const long blocks = static_cast<long>(seconds * 44100.0 / Performer::kFrames);
    std::mt19937 rng(20261215);
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    int peakVoices = 0;
    bool finite = true;
    int heldKeys[128] = {};  // blocks until each key's note-off, 0 when silent
    double wallSeconds = 0.0;
    double cpuSeconds = 0.0;
    long tailBlocks = 0;

    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        const double cpuBegan = threadCpuSeconds();
        for (long b = 0; b < blocks && finite; ++b) {
            // Notes: a few new ones per block, each held for 2 to 200 blocks (up to 2.3 s).
            const int notes = static_cast<int>(below(100) < 30 ? below(4) : 0);
            for (int n = 0; n < notes; ++n) {
                const auto key = static_cast<uint8_t>(36 + below(60));
                performer.add(0x90, key, static_cast<uint8_t>(20 + below(108)), static_cast<int32_t>(below(512)));
                heldKeys[key] = 2 + static_cast<int>(below(200));
            }
            for (int key = 0; key < 128; ++key)
                if (heldKeys[key] > 0 && --heldKeys[key] == 0)
                    performer.add(0x80, static_cast<uint8_t>(key), 0, static_cast<int32_t>(below(512)));
            if (below(170) == 0) performer.add(0xB0, 64, below(2) ? 127 : 0, 0);          // pedal, ~every 2 s
            if (below(8) == 0) performer.add(0xE0, 0, static_cast<uint8_t>(below(128)), 0);  // bend
            if (below(12) == 0) performer.add(0xB0, 1, static_cast<uint8_t>(below(128)), 0);  // mod wheel
            if (below(2000) == 0) performer.add(0xC0, static_cast<uint8_t>(below(64)), 0, 0);
            if (below(3000) == 0) effect->dispatcher(effect, effSetProgram, 0, below(64), nullptr, 0.0f);
            if (below(4) == 0) effect->setParameter(effect, static_cast<int32_t>(below(64)), static_cast<float>(below(1001)) / 1000.0f);
            finite = performer.block();
            peakVoices = std::max(peakVoices, voices());
        }
        // All notes off, the pedal up, then the tail (releases and echoes) until every voice
        // is gone, at most a minute.
        performer.add(0xB0, 64, 0, 0);
        performer.add(0xB0, 123, 0, 0);
        for (tailBlocks = 0; tailBlocks < 60L * 44100 / Performer::kFrames && voices() > 0; ++tailBlocks)
            finite = performer.block() && finite;
        wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        cpuSeconds = threadCpuSeconds() - cpuBegan;
    }

    const double heapAfter = heapInUseKilobytes();
    const double audioSeconds = static_cast<double>(blocks + tailBlocks) * Performer::kFrames / 44100.0;
    state.counters["audio_s"] = audioSeconds;
    state.counters["realtime_x"] = audioSeconds / wallSeconds;
    state.counters["realtime_x_cpu"] = audioSeconds / cpuSeconds;  // what a busy machine does not blur
    state.counters["peak_voices"] = peakVoices;
    state.counters["tail_s"] = static_cast<double>(tailBlocks) * Performer::kFrames / 44100.0;
    state.counters["rss_peak_before_MB"] = rssBefore;
    state.counters["rss_peak_after_MB"] = peakRssMegabytes();
    state.counters["heap_idle_kB"] = heapIdle;
    state.counters["heap_after_kB"] = heapAfter;
    state.counters["voices_after_tail"] = voices();

    std::string fault;
    if (!finite) fault = "a sample was not finite";
    else if (voices() != 0) fault = std::to_string(voices()) + " voices still sound after the tail";
    else if (heapAfter > heapIdle + 64.0) fault = "the heap grew from " + std::to_string(heapIdle) + " kB to " + std::to_string(heapAfter) + " kB";
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    if (!fault.empty()) {
        gFailed = true;
        std::fprintf(stderr, "SOAK FAILED: %s\n", fault.c_str());
        state.SkipWithError(fault.c_str());
    }
}
BENCHMARK(Soak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace quelmar

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return quelmar::gFailed ? 1 : 0;
}
