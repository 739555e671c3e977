#pragma once
// A host as small as a test needs: creates a plug-in instance through the entry function with
// a host callback that records every request, and talks to it through its AEffect record, as a
// real host does. The library is linked statically, so no dlopen is involved.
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

}  // namespace quelmar::test
