#pragma once
// A host as small as a test needs: creates a plug-in instance through the entry function with
// a host callback that records every request, and talks to it through its AEffect record, as a
// real host does. The library is linked statically, so no dlopen is involved.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vst2/Vst2Abi.h"

namespace quelmar::test {

struct HostRequest {
    int32_t opcode;
    int32_t index;
    intptr_t value;
    float opt;
    bool withEffect;  // false when the plug-in called before its record existed
};

class FakeHost {
public:
    // versionReply is what the host answers to audioMasterVersion (0: a VST 1 host).
    explicit FakeHost(intptr_t versionReply = 2400);
    ~FakeHost();  // effClose
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    AEffect* effect() const { return effect_; }
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);
    // A text request into a 256-byte buffer that starts filled with '#' and a final zero.
    std::string text(int32_t opcode, int32_t index = 0, intptr_t value = 0);
    float getParameter(int32_t index);
    void setParameter(int32_t index, float value);

    const std::vector<HostRequest>& requests() const { return requests_; }
    int count(int32_t opcode) const;
    void clearRequests() { requests_.clear(); }

    // The untouched content of a text buffer: what text() returns when the plug-in wrote nothing.
    static const std::string& untouched();

private:
    static intptr_t callback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    intptr_t versionReply_;
    AEffect* effect_ = nullptr;
    std::vector<HostRequest> requests_;
};

// An event list of MIDI messages {offset, status, data1, data2}, built ahead as a host keeps it.
class MidiEventList {
public:
    explicit MidiEventList(const std::vector<std::array<int, 4>>& messages);
    // The list as effProcessEvents takes it (the plug-in only reads it).
    VstEvents* list() const { return reinterpret_cast<VstEvents*>(const_cast<intptr_t*>(storage_.data())); }

private:
    std::vector<VstMidiEvent> events_;
    std::vector<intptr_t> storage_;  // the list's header and its pointer slots
};

// Hands MIDI messages {status, data1, data2}, all at offset 0, to the plug-in for its next block.
void sendMidi(AEffect* effect, const std::vector<std::array<int, 3>>& messages);

}  // namespace quelmar::test
