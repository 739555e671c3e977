/*
 * Loads a VST 2.x plug-in from a shared library, drives it block by block and answers its calls
 * back to the host. load opens the library, calls the entry point and checks the returned record;
 * start sizes the buffers, opens the plug-in and switches it on. For each block sendMidi comes
 * before process, and stop and unload take things down again. Most questions and settings go
 * through dispatch, which gives 0 when no plug-in is loaded. Calls from the plug-in reach a static
 * function that finds the object through a thread-local pointer or the record.
 */
#include "host/PluginHost.h"

#include "vst2/QuelmarExtensions.h"

#include <ostream>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace quelmar {

namespace {

// The loader of the platform: dlopen on Linux, LoadLibrary on Windows. Each returns null and
// a reason when it fails.
#ifdef _WIN32
constexpr const char* kPathSeparators = "/\\";

void* openLibrary(const std::string& path, std::string& why) {
    // Dependent DLLs are looked for beside the plug-in first, as hosts on Windows do.
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) why = "Windows error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(module);
}

void* findSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
#else
constexpr const char* kPathSeparators = "/";

void* openLibrary(const std::string& path, std::string& why) {
    // RTLD_NOW makes an unresolved function fail here, with a reason, rather than in the middle of
    // processing. RTLD_LOCAL keeps the plug-in's symbols from being used to resolve those of
    // libraries loaded later.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* text = dlerror();
        why = text ? text : "unknown error";
    }
    return library;
}

void* findSymbol(void* library, const char* name) { return dlsym(library, name); }

void closeLibrary(void* library) { dlclose(library); }
#endif

// The host being created on this thread: plug-ins may call back from inside the entry point,
// before the record exists (effect == null) or before its resvd1 holds our pointer.
thread_local PluginHost* hostInEntry = nullptr;

// Sanity limits for the counts a record declares; anything beyond is a broken plug-in.
constexpr int32_t kMaxChannels = 256;
constexpr int32_t kMaxCount = 1 << 20;

constexpr std::size_t kTextBufferSize = 256;

// size counts the terminator and must be at least 1: with 64, at most 63 characters are copied.
// strncpy leaves a text that fills the space unterminated, hence the explicit zero, and it pads a
// shorter one with zeros, so the destination must really have size bytes.
void copyText(void* destination, std::size_t size, const char* text) {
    auto* out = static_cast<char*>(destination);
    std::strncpy(out, text, size - 1);
    out[size - 1] = '\0';
}

}  // namespace

PluginHost::PluginHost() = default;

PluginHost::~PluginHost() {
    unload();
}

bool PluginHost::load(const std::string& path) {
    unload();
    error_.clear();
    path_ = path;
    const auto slash = path.find_last_of(kPathSeparators);
    // "/opt/synth/a.so" gives "/opt/synth". The string is a member because audioMasterGetDirectory
    // hands its characters to the plug-in, which may read them after that call returns.
    folder_ = slash == std::string::npos ? std::string(".") : path.substr(0, slash);

    // A bare file name means the file in the current folder, as on a command line; the loader
    // alone would search its library path for it (and might find another library of that name).
    std::string loadPath = path;
    if (slash == std::string::npos) {
        std::error_code code;
        const auto here = std::filesystem::current_path(code);
        if (!code) loadPath = (here / path).string();
    }
    std::string why;
    library_ = openLibrary(loadPath, why);
    if (!library_) {
        error_ = "cannot load " + path + ": " + why;
        return false;
    }
    void* entry = findSymbol(library_, "VSTPluginMain");
    if (!entry) entry = findSymbol(library_, "main");
    if (!entry) {
        error_ = path + " is no VST 2.x plug-in: it exports neither VSTPluginMain nor main";
        unload();
        return false;
    }

    // Set only for the duration of the entry call. hostCallback prefers this pointer to the one in
    // the record, so if it stayed set, callbacks from another plug-in on this thread would land in
    // this object.
    hostInEntry = this;
    AEffect* effect = reinterpret_cast<VstEntryProc>(entry)(&PluginHost::hostCallback);
    hostInEntry = nullptr;

    if (!effect) {
        error_ = path + ": the plug-in refused to start (its entry point returned no instance)";
        unload();
        return false;
    }
    // effect_ is still null at this point, so unload closes the library without sending effClose
    // through the rejected record.
    if (effect->magic != kEffectMagic || !effect->dispatcher) {
        error_ = path + ": the entry point returned a record without the VST magic";
        unload();  // not ours to close: we cannot trust its dispatcher
        return false;
    }
    // From here callbacks find this object by its address, so it must stay where it is in memory
    // while the plug-in is loaded. Because effect_ is set before the counts are checked, a failure
    // below also sends effClose.
    effect->resvd1 = reinterpret_cast<intptr_t>(this);
    effect_ = effect;
    // start turns the channel counts into vector sizes, where a negative number would become an
    // enormous unsigned one.
    const bool countsSane = effect->numInputs >= 0 && effect->numInputs <= kMaxChannels &&
                            effect->numOutputs >= 0 && effect->numOutputs <= kMaxChannels &&
                            effect->numParams >= 0 && effect->numParams <= kMaxCount &&
                            effect->numPrograms >= 0 && effect->numPrograms <= kMaxCount;
    if (!countsSane) {
        error_ = path + ": the record declares impossible channel, parameter or program counts";
        unload();
        return false;
    }
    return true;
}

void PluginHost::start(float sampleRateHz, int32_t blockSize) {
    if (!effect_) return;
    // A running plug-in is switched off first, so it gets the new sample rate and block size while
    // it is suspended.
    if (started_) stop();
    sampleRate_ = sampleRateHz;
    blockSize_ = std::max<int32_t>(1, blockSize);

    const auto frames = static_cast<std::size_t>(blockSize_);
    inputs_.assign(static_cast<std::size_t>(effect_->numInputs), std::vector<float>(frames, 0.0f));
    outputs_.assign(static_cast<std::size_t>(effect_->numOutputs), std::vector<float>(frames, 0.0f));
    // The pointers are collected only after both assign calls, since assigning may move the sample
    // buffers. They stay valid until the next start or unload.
    inputPointers_.clear();
    outputPointers_.clear();
    for (auto& channel : inputs_) inputPointers_.push_back(channel.data());
    for (auto& channel : outputs_) outputPointers_.push_back(channel.data());

    // effOpen goes out once per load, so a restart with other settings does not open the plug-in
    // twice. Rate and block size follow before effMainsChanged, which lets the plug-in prepare for
    // them when it is switched on.
    if (!opened_) dispatch(effOpen);
    opened_ = true;
    dispatch(effSetSampleRate, 0, 0, nullptr, sampleRate_);
    dispatch(effSetBlockSize, 0, blockSize_);
    dispatch(effMainsChanged, 0, 1);
    dispatch(effStartProcess);
    started_ = true;
}

// Mirrors the end of start in reverse order. started_ turns a second call into a no-op, so unload
// can call this without checking.
void PluginHost::stop() {
    if (!effect_ || !started_) return;
    dispatch(effStopProcess);
    dispatch(effMainsChanged, 0, 0);
    started_ = false;
}

// Copes with a load that got only part of the way, because record and library are tested
// separately. The library goes last: stop and effClose still run code inside it, and effect_
// points to a record that the plug-in owns.
void PluginHost::unload() {
    if (effect_) {
        stop();
        dispatch(effClose);  // the record is dead after this
        effect_ = nullptr;
        opened_ = false;
    }
    if (library_) {
        closeLibrary(library_);
        library_ = nullptr;
    }
    inputs_.clear();
    outputs_.clear();
    inputPointers_.clear();
    outputPointers_.clear();
    wantsMidi_ = false;
    samplePosition_ = 0.0;
}

intptr_t PluginHost::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    return effect_ ? effect_->dispatcher(effect_, opcode, index, value, ptr, opt) : 0;
}

// The buffer starts as zeros, so an opcode the plug-in ignores yields an empty string. The last
// byte is zeroed again afterwards in case the plug-in filled all 256.
std::string PluginHost::readText(int32_t opcode, int32_t index, intptr_t value) {
    char text[kTextBufferSize] = {};
    dispatch(opcode, index, value, text);
    text[kTextBufferSize - 1] = '\0';
    return text;
}

std::string PluginHost::effectName() { return readText(effGetEffectName); }
std::string PluginHost::vendorString() { return readText(effGetVendorString); }
std::string PluginHost::productString() { return readText(effGetProductString); }
int32_t PluginHost::vendorVersion() { return static_cast<int32_t>(dispatch(effGetVendorVersion)); }
int32_t PluginHost::vstVersion() { return static_cast<int32_t>(dispatch(effGetVstVersion)); }
int32_t PluginHost::category() { return static_cast<int32_t>(dispatch(effGetPlugCategory)); }

// The dispatcher takes a non-const pointer, so the plug-in gets a writable, terminated copy rather
// than the caller's string.
int32_t PluginHost::canDo(const std::string& feature) {
    std::vector<char> text(feature.begin(), feature.end());
    text.push_back('\0');
    return static_cast<int32_t>(dispatch(effCanDo, 0, 0, text.data()));
}

std::string PluginHost::parameterName(int32_t index) { return readText(effGetParamName, index); }
std::string PluginHost::parameterLabel(int32_t index) { return readText(effGetParamLabel, index); }
std::string PluginHost::parameterDisplay(int32_t index) { return readText(effGetParamDisplay, index); }

float PluginHost::parameter(int32_t index) {
    return effect_ && effect_->getParameter ? effect_->getParameter(effect_, index) : 0.0f;
}

void PluginHost::setParameter(int32_t index, float value) {
    if (effect_ && effect_->setParameter) effect_->setParameter(effect_, index, value);
}

int32_t PluginHost::program() { return static_cast<int32_t>(dispatch(effGetProgram)); }
void PluginHost::setProgram(int32_t index) { dispatch(effSetProgram, 0, index); }
std::string PluginHost::programName() { return readText(effGetProgramName); }

void PluginHost::setProgramName(const std::string& name) {
    char text[kTextBufferSize] = {};
    // The limit allows kVstMaxProgNameLen characters plus the terminator; a longer name is cut.
    copyText(text, kVstMaxProgNameLen + 1, name.c_str());
    dispatch(effSetProgramName, 0, 0, text);
}

// Asks for the name directly where the plug-in reports VST 2 or later and answers the indexed
// request. Otherwise it really selects the program, reads the current name and selects the old
// program again, so the plug-in's state changes for a moment.
std::string PluginHost::programNameAt(int32_t index) {
    char text[kTextBufferSize] = {};
    if (vstVersion() >= 2 && dispatch(effGetProgramNameIndexed, index, 0, text) != 0) {
        text[kTextBufferSize - 1] = '\0';
        return text;
    }
    const int32_t current = program();
    setProgram(index);
    std::string name = programName();
    setProgram(current);
    return name;
}

std::optional<VstPinProperties> PluginHost::outputProperties(int32_t pin) {
    VstPinProperties properties{};
    // An answer of 0 means the plug-in did not describe this pin. The labels are terminated here
    // because the plug-in filled them in.
    if (dispatch(effGetOutputProperties, pin, 0, &properties) == 0) return std::nullopt;
    properties.label[sizeof properties.label - 1] = '\0';
    properties.shortLabel[sizeof properties.shortLabel - 1] = '\0';
    return properties;
}

std::optional<VstPinProperties> PluginHost::inputProperties(int32_t pin) {
    VstPinProperties properties{};
    if (dispatch(effGetInputProperties, pin, 0, &properties) == 0) return std::nullopt;
    properties.label[sizeof properties.label - 1] = '\0';
    properties.shortLabel[sizeof properties.shortLabel - 1] = '\0';
    return properties;
}

// Call this before the process call for the block the messages belong to, as deltaFrames counts
// from that block's start. Events and list live in members, so the pointers handed over remain
// valid after the return, until the next non-empty sendMidi replaces them.
void PluginHost::sendMidi(const std::vector<MidiMessage>& messages) {
    if (!effect_ || messages.empty()) return;
    midiEvents_.assign(messages.size(), VstMidiEvent{});
    for (std::size_t i = 0; i < messages.size(); ++i) {
        VstMidiEvent& event = midiEvents_[i];
        event.type = kVstMidiType;
        event.byteSize = sizeof(VstMidiEvent);
        // Keeps each event inside the block: with 512 frames, an offset of 600 becomes 511 and -3
        // becomes 0.
        event.deltaFrames = std::clamp<int32_t>(messages[i].deltaFrames, 0, blockSize_ - 1);
        for (int b = 0; b < 3; ++b) event.midiData[b] = static_cast<char>(messages[i].bytes[b]);
    }
    // Stability matters for messages on the same frame, such as a note-off followed by a note-on
    // for the same key, which must not swap. The slots below are filled after sorting because
    // sorting moves the events.
    std::stable_sort(midiEvents_.begin(), midiEvents_.end(),
                     [](const VstMidiEvent& a, const VstMidiEvent& b) { return a.deltaFrames < b.deltaFrames; });

    // The list is a header followed by as many pointer slots as there are events.
    const std::size_t bytes =
        std::max(sizeof(VstEvents), offsetof(VstEvents, events) + midiEvents_.size() * sizeof(VstEvent*));
    // Storage is counted in pointer-sized words to give the list proper alignment, and the extra
    // word makes up for the division rounding down. With 8-byte words, 44 bytes need 44 / 8 + 1 =
    // 6 words.
    eventList_.assign(bytes / sizeof(intptr_t) + 1, 0);
    auto* list = reinterpret_cast<VstEvents*>(eventList_.data());
    list->numEvents = static_cast<int32_t>(midiEvents_.size());
    auto** slots = reinterpret_cast<VstEvent**>(reinterpret_cast<char*>(list) + offsetof(VstEvents, events));
    for (std::size_t i = 0; i < midiEvents_.size(); ++i) slots[i] = reinterpret_cast<VstEvent*>(&midiEvents_[i]);
    dispatch(effProcessEvents, 0, 0, list);
}

void PluginHost::process(int32_t frames) {
    // The sizes differ when start has not yet made buffers for the outputs, or when the plug-in
    // has changed numOutputs since; it would then index past the pointer array.
    if (!effect_ || outputs_.size() != static_cast<std::size_t>(effect_->numOutputs)) return;
    // The buffers hold blockSize_ frames, so a longer request is shortened and the caller has to
    // split it.
    frames = std::clamp<int32_t>(frames, 0, blockSize_);
    if (frames == 0) return;
    // Silent inputs, every block: a plug-in working in place may have written into them.
    for (auto& channel : inputs_) std::fill(channel.begin(), channel.begin() + frames, 0.0f);
    float** inputs = inputPointers_.empty() ? nullptr : inputPointers_.data();
    float** outputs = outputPointers_.empty() ? nullptr : outputPointers_.data();
    if ((effect_->flags & effFlagsCanReplacing) && effect_->processReplacing) {
        effect_->processReplacing(effect_, inputs, outputs, frames);
    } else if (effect_->process) {
        // The older process call adds to what the outputs hold, so the previous block must be
        // cleared first. processReplacing overwrites them and needs no clearing.
        for (auto& channel : outputs_) std::fill(channel.begin(), channel.begin() + frames, 0.0f);
        effect_->process(effect_, inputs, outputs, frames);
    }
    // Advances after the block, so a time query made during processing gets the position of the
    // block's first frame.
    samplePosition_ += frames;
}

// Rebuilds the record on each request and returns a pointer to the member, which the next request
// overwrites.
VstTimeInfo* PluginHost::fillTimeInfo() {
    timeInfo_ = VstTimeInfo{};
    timeInfo_.samplePos = samplePosition_;
    timeInfo_.sampleRate = sampleRate_;
    timeInfo_.tempo = tempo_;
    // Seconds times beats per minute over 60 gives quarter notes. At 48000 Hz and 120 bpm, sample
    // 120000 is 2.5 s, so ppqPos is 5; with four quarters to the bar, the bar start is 4 *
    // int(1.25) = 4.
    timeInfo_.ppqPos = samplePosition_ / sampleRate_ * tempo_ / 60.0;
    timeInfo_.barStartPos = 4.0 * static_cast<double>(static_cast<int64_t>(timeInfo_.ppqPos / 4.0));
    timeInfo_.timeSigNumerator = 4;
    timeInfo_.timeSigDenominator = 4;
    timeInfo_.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid;
    return &timeInfo_;
}

// Answers the plug-in's requests; an opcode without a case gets 0, the usual reply for something
// unsupported. This can run inside a dispatch or process call that the host itself has made.
intptr_t PluginHost::onHostCallback(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    (void)value;
    switch (opcode) {
    case audioMasterAutomate:
        onAutomate(index, opt);
        return 0;
    case audioMasterVersion:
        return kHostVstVersion;
    case audioMasterWantMidi:
        wantsMidi_ = true;
        return 1;
    case audioMasterGetTime:
        return reinterpret_cast<intptr_t>(fillTimeInfo());
    case audioMasterGetSampleRate:
        // The answer is an integer, so any fraction of the rate is dropped here; fillTimeInfo
        // passes it on in full.
        return static_cast<intptr_t>(sampleRate_);
    case audioMasterGetBlockSize:
        return blockSize_;
    case audioMasterGetCurrentProcessLevel:
        return 0;  // unknown
    case audioMasterGetAutomationState:
        return 1;  // off
    case audioMasterGetVendorString:
        if (ptr) copyText(ptr, kVstMaxVendorStrLen, "Quelmar");
        return ptr ? 1 : 0;
    case audioMasterGetProductString:
        if (ptr) copyText(ptr, kVstMaxProductStrLen, "quelmar-host");
        return ptr ? 1 : 0;
    case audioMasterGetVendorVersion:
        return 1000;
    case audioMasterCanDo: {
        if (!ptr) return 0;
        const char* feature = static_cast<const char*>(ptr);
        for (const char* known : {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "startStopProcess"})
            if (std::strcmp(feature, known) == 0) return 1;
        return 0;
    }
    case audioMasterGetLanguage:
        return 1;  // English
    case audioMasterGetDirectory:
        return reinterpret_cast<intptr_t>(folder_.c_str());
    default:
        return 0;
    }
}

intptr_t QUELMAR_VST_CALL PluginHost::hostCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                                   void* ptr, float opt) {
    // The thread-local pointer comes first because during the entry call the record may be null or
    // its resvd1 not yet filled in.
    PluginHost* self = hostInEntry;
    if (!self && effect) self = reinterpret_cast<PluginHost*>(effect->resvd1);
    // The version is answered even when no host object is found, since plug-ins commonly ask for
    // it first and give up on 0.
    if (!self) return opcode == audioMasterVersion ? kHostVstVersion : 0;
    return self->onHostCallback(opcode, index, value, ptr, opt);
}

std::optional<QuelmarStatus> askQuelmarStatus(PluginHost& host) {
    char line[1024] = {};
    // The buffer size travels in value so the plug-in can know how much it may write. Only the two
    // expected answers count as a reply; any other value, including 0, yields nothing and the text
    // is not read.
    const intptr_t answer = host.dispatch(effVendorSpecific, kQuelmarStatusRequest, sizeof line, line);
    if (answer != kQuelmarDefaultBankLoaded && answer != kQuelmarDefaultBankMissing) return std::nullopt;
    line[sizeof line - 1] = '\0';
    return QuelmarStatus{answer == kQuelmarDefaultBankLoaded, line};
}

// On failure the reason goes to err, but a plug-in that did load stays loaded until the caller
// unloads or destroys the host.
bool startForEditor(PluginHost& host, const std::string& path, std::optional<int> program,
                    std::ostream& err) {
    if (!host.load(path)) {
        err << "quelmar-host: " << host.error() << '\n';
        return false;
    }
    AEffect* effect = host.effect();
    if (!(effect->flags & effFlagsHasEditor)) {
        err << "quelmar-host: " << path << " has no editor\n";
        return false;
    }
    // Started before the program is chosen, so that effSetProgram reaches a plug-in that has
    // already been opened.
    host.start(44100.0f, 512);
    if (program) {
        // With 128 programs, 0 to 127 are accepted; a plug-in with none rejects every number.
        if (*program < 0 || *program >= effect->numPrograms) {
            err << "quelmar-host: program " << *program << " does not exist (0 to "
                << effect->numPrograms - 1 << ")\n";
            return false;
        }
        host.setProgram(*program);
    }
    return true;
}

}  // namespace quelmar
