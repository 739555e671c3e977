#include "tests/support/FakeHost.h"

#include <cstring>

#include "vst2/PluginEntry.h"

namespace quelmar::test {

namespace {
thread_local FakeHost* hostInEntry = nullptr;
constexpr std::size_t kBufferSize = 256;
}  // namespace

FakeHost::FakeHost(intptr_t versionReply) : versionReply_(versionReply) {
    hostInEntry = this;
    effect_ = pluginMain(&FakeHost::callback);
    hostInEntry = nullptr;
    if (effect_) effect_->resvd1 = reinterpret_cast<intptr_t>(this);
}

FakeHost::~FakeHost() {
    if (effect_) effect_->dispatcher(effect_, effClose, 0, 0, nullptr, 0.0f);
}

intptr_t FakeHost::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

const std::string& FakeHost::untouched() {
    static const std::string text(kBufferSize - 1, '#');
    return text;
}

std::string FakeHost::text(int32_t opcode, int32_t index, intptr_t value) {
    char buffer[kBufferSize];
    std::memset(buffer, '#', kBufferSize - 1);
    buffer[kBufferSize - 1] = '\0';
    dispatch(opcode, index, value, buffer);
    return buffer;
}

float FakeHost::getParameter(int32_t index) {
    return effect_->getParameter(effect_, index);
}

void FakeHost::setParameter(int32_t index, float value) {
    effect_->setParameter(effect_, index, value);
}

int FakeHost::count(int32_t opcode) const {
    int n = 0;
    for (const auto& request : requests_) n += request.opcode == opcode;
    return n;
}

intptr_t FakeHost::callback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    (void)ptr;
    FakeHost* self = hostInEntry ? hostInEntry : effect ? reinterpret_cast<FakeHost*>(effect->resvd1) : nullptr;
    if (!self) return 0;
    self->requests_.push_back({opcode, index, value, opt, effect != nullptr});
    switch (opcode) {
    case audioMasterVersion:
        return self->versionReply_;
    case audioMasterGetSampleRate:
        return 96000;  // never used by the plug-in: it keeps the rate set through the dispatcher
    default:
        return 0;
    }
}

}  // namespace quelmar::test
