#pragma once
// What the plug-in must do with any sequence of host calls through its AEffect record: answer
// every dispatcher opcode (string, index, structure and unknown ones) with any index, value and
// option, any parameter index and value, any event list (MIDI with any offsets and bytes, other
// event types) and blocks of any length - without writing past the host's buffers (each is
// allocated at exactly the size the plug-in may use, so the address sanitizer sees one byte
// more), leaving every text terminated, every block of audio finite and below +36 dBFS, and
// nothing leaked after effClose. Used by the dispatcher fuzzer and by the unit test that replays its corpus.
//
// Script: one-byte operations, each followed by its arguments.
//   op % 8: 0-2 a dispatcher call: an opcode number 0..79, then index, value and option; a
//           known opcode (kOpcodes) gets its pointer argument as hosts shape it, any other a
//           zeroed 256-byte buffer; 3 the same with any opcode number -128..127;
//           4 setParameter; 5 getParameter; 6 an event list; 7 a block (processReplacing, or
//           the accumulating process for odd op >> 3).
//   effClose ends the script's instance at the end, never in between; effEditOpen needs a
//   window and is left out.
//
// Built only once the plug-in shell provides vst2/PluginEntry.h (pluginMain).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz/FuzzBytes.h"
#include "vst2/PluginEntry.h"
#include "vst2/VocalSynth.h"
#include "vst2/Vst2Abi.h"

namespace quelmar::fuzz {

namespace dispatcher {

// How a host passes the pointer argument of an opcode.
enum class Shape {
    None,       // no pointer
    OutText,    // a zeroed text buffer of `bytes`, which the plug-in fills and terminates
    InText,     // a terminated text of any length from the script
    OutRecord,  // a zeroed record of `bytes` for the plug-in to fill
    RectSlot,   // effEditGetRect: a slot for a pointer to the plug-in's own ERect
    ChunkSlot,  // effGetChunk: a slot for a pointer to the plug-in's data, `return` bytes long
    ChunkIn,    // effSetChunk: bytes from the script, value = their count
};

struct Opcode {
    int32_t opcode;
    Shape shape;
    int bytes;  // for OutText and OutRecord
};

// Parameter texts: at most nine characters and the terminator. Program names: 24 bytes with
// the terminator. The other limits are the binary interface's, plus the terminator.
inline constexpr Opcode kOpcodes[] = {
    {effOpen, Shape::None, 0},
    {effSetProgram, Shape::None, 0},
    {effGetProgram, Shape::None, 0},
    {effSetProgramName, Shape::InText, 0},
    {effGetProgramName, Shape::OutText, kVstMaxProgNameLen + 1},
    {effGetParamLabel, Shape::OutText, 10},
    {effGetParamDisplay, Shape::OutText, 10},
    {effGetParamName, Shape::OutText, 10},
    {effGetVu, Shape::None, 0},
    {effSetSampleRate, Shape::None, 0},
    {effSetBlockSize, Shape::None, 0},
    {effMainsChanged, Shape::None, 0},
    {effEditGetRect, Shape::RectSlot, 0},
    {effEditClose, Shape::None, 0},
    {effEditIdle, Shape::None, 0},
    {effIdentify, Shape::None, 0},
    {effGetChunk, Shape::ChunkSlot, 0},
    {effSetChunk, Shape::ChunkIn, 0},
    {effCanBeAutomated, Shape::None, 0},
    {effString2Parameter, Shape::InText, 0},
    {effGetNumProgramCategories, Shape::None, 0},
    {effGetProgramNameIndexed, Shape::OutText, kVstMaxProgNameLen + 1},
    {effCopyProgram, Shape::None, 0},
    {effConnectInput, Shape::None, 0},
    {effConnectOutput, Shape::None, 0},
    {effGetInputProperties, Shape::OutRecord, static_cast<int>(sizeof(VstPinProperties))},
    {effGetOutputProperties, Shape::OutRecord, static_cast<int>(sizeof(VstPinProperties))},
    {effGetPlugCategory, Shape::None, 0},
    {effSetBlockSizeAndSampleRate, Shape::None, 0},
    {effSetBypass, Shape::None, 0},
    {effGetEffectName, Shape::OutText, kVstMaxEffectNameLen + 1},
    {effGetErrorText, Shape::OutText, 257},
    {effGetVendorString, Shape::OutText, kVstMaxVendorStrLen + 1},
    {effGetProductString, Shape::OutText, kVstMaxProductStrLen + 1},
    {effGetVendorVersion, Shape::None, 0},
    {effCanDo, Shape::InText, 0},
    {effGetTailSize, Shape::None, 0},
    {effIdle, Shape::None, 0},
    {effGetParameterProperties, Shape::OutRecord, static_cast<int>(sizeof(VstParameterProperties))},
    {effKeysRequired, Shape::None, 0},
    {effGetVstVersion, Shape::None, 0},
    {effEditKeyDown, Shape::None, 0},
    {effEditKeyUp, Shape::None, 0},
    {effSetEditKnobMode, Shape::None, 0},
    {effBeginSetProgram, Shape::None, 0},
    {effEndSetProgram, Shape::None, 0},
    {effShellGetNextPlugin, Shape::OutText, kVstMaxNameLen + 1},
    {effStartProcess, Shape::None, 0},
    {effStopProcess, Shape::None, 0},
    {effSetTotalSampleToProcess, Shape::None, 0},
    {effSetPanLaw, Shape::None, 0},
    {effBeginLoadBank, Shape::OutRecord, 64},
    {effBeginLoadProgram, Shape::OutRecord, 64},
    {effSetProcessPrecision, Shape::None, 0},
    {effGetNumMidiInputChannels, Shape::None, 0},
    {effGetNumMidiOutputChannels, Shape::None, 0},
};

// How a host shapes the call of an opcode; anything not listed gets a zeroed 256-byte buffer,
// which the plug-in must not overrun either.
inline Opcode shapeOf(int32_t opcode) {
    for (const Opcode& known : kOpcodes)
        if (known.opcode == opcode) return known;
    return {opcode, Shape::OutText, 256};
}

inline constexpr int kMaxFrames = 8192;
inline constexpr int kHugeFrames = 100000;

// Indices and values as hosts send them: mostly small, sometimes anything.
inline int32_t anyIndex(FuzzBytes& in) {
    const uint8_t b = in.u8();
    if (b < 160) return b % 80;  // parameters, programs, pins and a little beyond
    if (b < 200) return -static_cast<int32_t>(b - 159);
    return static_cast<int32_t>(in.u32());
}
inline intptr_t anyValue(FuzzBytes& in) {
    const uint8_t b = in.u8();
    if (b < 200) return b % 100;
    return static_cast<intptr_t>(static_cast<int64_t>(in.u32()) << (b % 32)) * (b % 2 ? -1 : 1);
}
inline float anyOpt(FuzzBytes& in) {
    const uint8_t b = in.u8();
    constexpr float kRates[] = {44100.0f, 48000.0f, 96000.0f, 384000.0f, 100.0f, 0.0f, -48000.0f};
    if (b < 128) return kRates[b % std::size(kRates)];
    return in.f32();
}

// The host side: answers the version query and the time query, nothing else.
struct FakeHost {
    static inline VstTimeInfo time{};
    static intptr_t callback(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
        switch (opcode) {
            case audioMasterVersion: return 2400;
            case audioMasterGetTime: return reinterpret_cast<intptr_t>(&time);
            case audioMasterGetSampleRate: return 44100;
            case audioMasterGetBlockSize: return 1024;
            default: return 0;
        }
    }
};

struct Instance {
    AEffect* effect = nullptr;
    ~Instance() {
        if (effect != nullptr) effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    }
};

inline std::string call(AEffect* e, const Opcode& op, FuzzBytes& in) {
    const int32_t index = anyIndex(in);
    intptr_t value = anyValue(in);
    const float opt = anyOpt(in);
    const std::string what = "opcode " + std::to_string(op.opcode) + " index " + std::to_string(index);
    switch (op.shape) {
        case Shape::None:
            e->dispatcher(e, op.opcode, index, value, nullptr, opt);
            return {};
        case Shape::OutText: {
            auto text = std::make_unique<char[]>(op.bytes);  // exactly the bytes it may use
            std::memset(text.get(), 0, op.bytes);
            e->dispatcher(e, op.opcode, index, value, text.get(), opt);
            if (text[op.bytes - 1] != '\0') return what + ": text not terminated";
            return {};
        }
        case Shape::InText: {
            const std::size_t length = in.u8() < 200 ? in.u8() % 40 : in.u16();
            std::vector<char> text(length + 1, '\0');
            for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(in.u8() | 1);
            e->dispatcher(e, op.opcode, index, value, text.data(), opt);
            return {};
        }
        case Shape::OutRecord: {
            auto record = std::make_unique<char[]>(op.bytes);
            std::memset(record.get(), 0, op.bytes);
            e->dispatcher(e, op.opcode, index, value, record.get(), opt);
            return {};
        }
        case Shape::RectSlot: {
            ERect* rect = nullptr;
            const intptr_t answer = e->dispatcher(e, op.opcode, index, value, &rect, opt);
            if (answer != 0 && rect == nullptr) return what + ": no rectangle";
            if (rect != nullptr && (rect->right < rect->left || rect->bottom < rect->top))
                return what + ": an inside-out rectangle";
            return {};
        }
        case Shape::ChunkSlot: {
            void* data = nullptr;
            const intptr_t bytes = e->dispatcher(e, op.opcode, index, value, &data, opt);
            if (bytes > 0 && data == nullptr) return what + ": a chunk size without data";
            if (bytes > 0) {
                volatile uint8_t sum = 0;  // every byte must be readable
                for (intptr_t i = 0; i < bytes; ++i) sum = sum + static_cast<const uint8_t*>(data)[i];
            }
            return {};
        }
        case Shape::ChunkIn: {
            const auto bytes = in.take(in.u8());
            std::vector<uint8_t> data(bytes.begin(), bytes.end());
            data.push_back(0);
            value = static_cast<intptr_t>(bytes.size());
            e->dispatcher(e, op.opcode, index, value, data.data(), opt);
            return {};
        }
    }
    return {};
}

// What one input may ask for in all, so that inputs stay quick (a few milliseconds under the
// sanitizers) however they repeat the big cases: the work of rendering, counted in frames times
// (1 + sounding voices), since the voices cost far more than the effects; and events sent.
// Enough for one block of 100,000 frames, or a few thousand frames with every voice sounding.
// The plug-in's answers to such blocks at length are the bad-input tests' matter.
struct Budget {
    int64_t work = 150000;
    int64_t events = 1000;
};

// Many note-ons in one block: more than the voice list and the pedal's held list take.
inline constexpr int kManyNotes = 300;

// The voices sounding now (the voice list and the voices fading after a takeover).
inline int64_t soundingVoices(AEffect* e) {
    auto* synth = dynamic_cast<VocalSynth*>(AudioEffect::fromAeffect(e));
    if (synth == nullptr) return 0;
    return synth->instrument().engine().voices->voiceCount + synth->instrument().engine().voices->fadingCount;
}

inline void sendEvents(AEffect* e, FuzzBytes& in, Budget& budget) {
    const uint8_t b = in.u8();
    int count = b < 250 ? b % 24 : kManyNotes;  // sometimes hundreds of note-ons in one block
    if (count > budget.events) count = 0;
    budget.events -= count;
    std::vector<VstMidiEvent> events(count);
    for (int i = 0; i < count; ++i) {
        VstMidiEvent& m = events[i];
        const uint8_t kind = count > 24 ? 0 : in.u8();
        m.type = kind < 240 ? kVstMidiType : static_cast<int32_t>(kind % 8);
        m.byteSize = sizeof(VstMidiEvent);
        m.deltaFrames = count > 24 ? i % 512 : (kind < 200 ? in.u8() * 4 : static_cast<int32_t>(in.u32()));
        m.midiData[0] = static_cast<char>(count > 24 ? 0x90 : in.u8());
        m.midiData[1] = static_cast<char>(count > 24 ? 36 + i % 60 : in.u8());
        m.midiData[2] = static_cast<char>(count > 24 ? 100 : in.u8());
    }
    // A list of `count` pointer slots after the header, as hosts allocate it.
    std::vector<uint8_t> storage(offsetof(VstEvents, events) + sizeof(VstEvent*) * (count + 1));
    auto* list = reinterpret_cast<VstEvents*>(storage.data());
    list->numEvents = count;
    VstEvent** slots = list->events;
    for (int i = 0; i < count; ++i) slots[i] = reinterpret_cast<VstEvent*>(&events[i]);
    e->dispatcher(e, effProcessEvents, 0, 0, list, 0.0f);
}

// x - x is 0 for every finite x and NaN otherwise; one comparison for the whole block.
inline bool allFinite(const float* samples, int count) {
    float sum = 0.0f;
    for (int i = 0; i < count; ++i) sum += samples[i] - samples[i];
    return sum == 0.0f;
}

// +36 dBFS: above the ceiling of the output's safety stage, which no sample may reach whatever
// the controls and MIDI do; far below the bursts that out-of-range values once caused. Any
// sample at or above it in magnitude is a fault.
inline constexpr float kLoudestSample = 64.0f;
inline float peakOf(const float* samples, int count) {
    float peak = 0.0f;
    for (int i = 0; i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

inline std::string render(AEffect* e, FuzzBytes& in, bool accumulate, Budget& budget) {
    // Mostly the short blocks hosts send; now and then up to 8192 frames, or 100,000.
    const uint8_t b = in.u8();
    int frames = b < 16    ? b
                 : b < 192 ? b * 4
                 : b < 255 ? static_cast<int>(in.u16() % (kMaxFrames + 1))
                           : kHugeFrames;
    const int64_t perFrame = 1 + soundingVoices(e);
    if (frames * perFrame > budget.work) frames = b % 16;
    budget.work -= frames * perFrame;
    // Buffers of exactly the block's size, so the address sanitizer sees any write past them;
    // the rare huge blocks share one pair with a guard sample after the block (fresh pages for
    // them on every input would cost more than the plug-in's work).
    static std::vector<float> hugeLeft(kHugeFrames + 1), hugeRight(kHugeFrames + 1);
    std::vector<float> ownLeft, ownRight;
    const bool huge = frames > kMaxFrames;
    if (!huge) {
        ownLeft.assign(frames, 0.0f);
        ownRight.assign(frames, 0.0f);
    } else {
        std::fill(hugeLeft.begin(), hugeLeft.end(), 0.0f);
        std::fill(hugeRight.begin(), hugeRight.end(), 0.0f);
    }
    std::vector<float>& left = huge ? hugeLeft : ownLeft;
    std::vector<float>& right = huge ? hugeRight : ownRight;
    float* outputs[2] = {left.data(), right.data()};
    FakeHost::time.tempo = b % 2 ? 120.0 : static_cast<double>(anyOpt(in));
    FakeHost::time.sampleRate = 44100.0;
    FakeHost::time.flags = kVstTempoValid;
    if (accumulate && e->process != nullptr) e->process(e, nullptr, outputs, frames);
    else e->processReplacing(e, nullptr, outputs, frames);
    if (!allFinite(left.data(), frames) || !allFinite(right.data(), frames))
        return "a sample of " + std::to_string(frames) + " not finite";
    if (const float peak = std::max(peakOf(left.data(), frames), peakOf(right.data(), frames)); peak >= kLoudestSample)
        return "a sample of " + std::to_string(frames) + " at " + std::to_string(peak);
    if (huge && (left[frames] != 0.0f || right[frames] != 0.0f)) return "wrote past the block";
    return {};
}

}  // namespace dispatcher

// Empty when all is well, otherwise what went wrong.
inline std::string checkDispatcher(std::span<const uint8_t> data) {
    using namespace dispatcher;
    FuzzBytes in(data);
    Instance instance;
    instance.effect = pluginMain(&FakeHost::callback);
    AEffect* e = instance.effect;
    if (e == nullptr) return "the plug-in did not start";
    if (e->magic != kEffectMagic) return "bad magic";
    Budget budget;

    for (int step = 0; step < 64 && !in.empty(); ++step) {
        const uint8_t op = in.u8();
        std::string fault;
        switch (op % 8) {
            case 0: case 1: case 2: case 3: {
                const int32_t opcode = op % 8 == 3 ? static_cast<int8_t>(in.u8()) : in.u8() % 80;
                if (opcode == effClose || opcode == effEditOpen) break;
                fault = call(e, shapeOf(opcode), in);
                break;
            }
            case 4: {
                const int32_t index = anyIndex(in);
                e->setParameter(e, index, in.u8() < 128 ? in.u8() / 255.0f : in.f32());
                break;
            }
            case 5: (void)e->getParameter(e, anyIndex(in)); break;
            case 6: sendEvents(e, in, budget); break;
            default: fault = render(e, in, (op >> 3) % 2 == 1, budget); break;
        }
        if (!fault.empty()) return "step " + std::to_string(step) + ": " + fault;
    }
    return {};
}

}  // namespace quelmar::fuzz
