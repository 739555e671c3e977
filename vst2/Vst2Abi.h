#pragma once
// The VST 2.x binary interface between a host and a plug-in: the records, function signatures,
// opcodes, flags and constants both sides exchange. Layouts and values are fixed by the binary
// interface; the identifiers follow the customary names so logs and host messages can be matched.
// Used by the plug-in shell (vst2/) and by quelmar-host (host/); holds declarations only.
#include <cstddef>
#include <cstdint>

// Calling convention of the entry point and of every function pointer in both directions.
#if defined(_WIN32) && !defined(_WIN64)
#define QUELMAR_VST_CALL __cdecl
#else
#define QUELMAR_VST_CALL
#endif

namespace quelmar {

struct AEffect;

// Function pointers of the record and the host callback. Float arguments are single precision.
using audioMasterCallback = intptr_t(QUELMAR_VST_CALL*)(AEffect* effect, int32_t opcode, int32_t index,
                                                         intptr_t value, void* ptr, float opt);
using AEffectDispatcherProc = intptr_t(QUELMAR_VST_CALL*)(AEffect* effect, int32_t opcode, int32_t index,
                                                           intptr_t value, void* ptr, float opt);
using AEffectProcessProc = void(QUELMAR_VST_CALL*)(AEffect* effect, float** inputs, float** outputs,
                                                    int32_t sampleFrames);
using AEffectProcessDoubleProc = void(QUELMAR_VST_CALL*)(AEffect* effect, double** inputs, double** outputs,
                                                          int32_t sampleFrames);
using AEffectSetParameterProc = void(QUELMAR_VST_CALL*)(AEffect* effect, int32_t index, float value);
using AEffectGetParameterProc = float(QUELMAR_VST_CALL*)(AEffect* effect, int32_t index);

// The entry point's signature: one call creates one instance; null means failure.
using VstEntryProc = AEffect*(QUELMAR_VST_CALL*)(audioMasterCallback host);

// Packs four characters, the first in the most significant byte ("VstP", "tlQr").
constexpr int32_t fourCharCode(char a, char b, char c, char d) {
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<unsigned char>(a)) << 24) |
                                (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 16) |
                                (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8) |
                                static_cast<uint32_t>(static_cast<unsigned char>(d)));
}

inline constexpr int32_t kEffectMagic = fourCharCode('V', 's', 't', 'P');  // 0x56737450

// The record a plug-in allocates and owns, returned by the entry point.
struct AEffect {
    int32_t magic;                       // kEffectMagic
    AEffectDispatcherProc dispatcher;    // opcode entry
    AEffectProcessProc process;          // deprecated: adds into the outputs
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;                       // effFlags... bits
    intptr_t resvd1;                     // reserved for the host: never touched by the plug-in
    intptr_t resvd2;                     // reserved for the host: never touched by the plug-in
    int32_t initialDelay;                // latency in samples
    int32_t realQualities;               // deprecated
    int32_t offQualities;                // deprecated
    float ioRatio;                       // deprecated
    void* object;                        // the plug-in's own instance
    void* user;                          // not guaranteed to survive; unused
    int32_t uniqueID;
    int32_t version;
    AEffectProcessProc processReplacing; // overwrites the outputs
    AEffectProcessDoubleProc processDoubleReplacing;  // valid only with effFlagsCanDoubleReplacing
    char future[56];
};

// Records built by plug-ins from shorter declarations end right after processReplacing;
// a host reads no further unless effFlagsCanDoubleReplacing is set.
inline constexpr std::size_t kShortEffectRecordSize = offsetof(AEffect, processDoubleReplacing);

// AEffect::flags
enum : int32_t {
    effFlagsHasEditor = 1 << 0,
    effFlagsHasClip = 1 << 1,
    effFlagsHasVu = 1 << 2,
    effFlagsCanMono = 1 << 3,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsExtIsAsync = 1 << 10,
    effFlagsExtHasBuffer = 1 << 11,
    effFlagsCanDoubleReplacing = 1 << 12,
};

// Dispatcher opcodes (host to plug-in).
enum : int32_t {
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effGetVu = 9,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditDraw = 16,
    effEditMouse = 17,
    effEditKey = 18,
    effEditIdle = 19,
    effEditTop = 20,
    effEditSleep = 21,
    effIdentify = 22,
    effGetChunk = 23,
    effSetChunk = 24,
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetNumProgramCategories = 28,
    effGetProgramNameIndexed = 29,
    effCopyProgram = 30,
    effConnectInput = 31,
    effConnectOutput = 32,
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effGetPlugCategory = 35,
    effGetCurrentPosition = 36,
    effGetDestinationBuffer = 37,
    effOfflineNotify = 38,
    effOfflinePrepare = 39,
    effOfflineRun = 40,
    effProcessVarIo = 41,
    effSetSpeakerArrangement = 42,
    effSetBlockSizeAndSampleRate = 43,
    effSetBypass = 44,
    effGetEffectName = 45,
    effGetErrorText = 46,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effVendorSpecific = 50,
    effCanDo = 51,
    effGetTailSize = 52,
    effIdle = 53,
    effGetIcon = 54,
    effSetViewPosition = 55,
    effGetParameterProperties = 56,
    effKeysRequired = 57,
    effGetVstVersion = 58,
    effEditKeyDown = 59,
    effEditKeyUp = 60,
    effSetEditKnobMode = 61,
    effGetMidiProgramName = 62,
    effGetCurrentMidiProgram = 63,
    effGetMidiProgramCategory = 64,
    effHasMidiProgramsChanged = 65,
    effGetMidiKeyName = 66,
    effBeginSetProgram = 67,
    effEndSetProgram = 68,
    effGetSpeakerArrangement = 69,
    effShellGetNextPlugin = 70,
    effStartProcess = 71,
    effStopProcess = 72,
    effSetTotalSampleToProcess = 73,
    effSetPanLaw = 74,
    effBeginLoadBank = 75,
    effBeginLoadProgram = 76,
    effSetProcessPrecision = 77,
    effGetNumMidiInputChannels = 78,
    effGetNumMidiOutputChannels = 79,
};

// Host callback opcodes (plug-in to host).
enum : int32_t {
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    audioMasterPinConnected = 4,
    audioMasterWantMidi = 6,
    audioMasterGetTime = 7,
    audioMasterProcessEvents = 8,
    audioMasterSetTime = 9,
    audioMasterTempoAt = 10,
    audioMasterGetNumAutomatableParameters = 11,
    audioMasterGetParameterQuantization = 12,
    audioMasterIOChanged = 13,
    audioMasterNeedIdle = 14,
    audioMasterSizeWindow = 15,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetInputLatency = 18,
    audioMasterGetOutputLatency = 19,
    audioMasterGetPreviousPlug = 20,
    audioMasterGetNextPlug = 21,
    audioMasterWillReplaceOrAccumulate = 22,
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetAutomationState = 24,
    audioMasterOfflineStart = 25,
    audioMasterOfflineRead = 26,
    audioMasterOfflineWrite = 27,
    audioMasterOfflineGetCurrentPass = 28,
    audioMasterOfflineGetCurrentMetaPass = 29,
    audioMasterSetOutputSampleRate = 30,
    audioMasterGetOutputSpeakerArrangement = 31,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterVendorSpecific = 35,
    audioMasterSetIcon = 36,
    audioMasterCanDo = 37,
    audioMasterGetLanguage = 38,
    audioMasterOpenWindow = 39,
    audioMasterCloseWindow = 40,
    audioMasterGetDirectory = 41,
    audioMasterUpdateDisplay = 42,
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44,
    audioMasterOpenFileSelector = 45,
    audioMasterCloseFileSelector = 46,
    audioMasterEditFile = 47,
    audioMasterGetChunkFile = 48,
    audioMasterGetInputSpeakerArrangement = 49,
};

// effIdentify's answer.
inline constexpr int32_t kEffectIdentify = fourCharCode('N', 'v', 'E', 'f');

// Plug-in categories (effGetPlugCategory).
enum : int32_t {
    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
    kPlugCategSynth = 2,
    kPlugCategAnalysis = 3,
    kPlugCategMastering = 4,
    kPlugCategSpacializer = 5,
    kPlugCategRoomFx = 6,
    kPlugSurroundFx = 7,
    kPlugCategRestoration = 8,
    kPlugCategOfflineProcess = 9,
    kPlugCategShell = 10,
    kPlugCategGenerator = 11,
};

// String limits in characters, without the terminating zero.
inline constexpr int kVstMaxProgNameLen = 24;
inline constexpr int kVstMaxParamStrLen = 8;
inline constexpr int kVstMaxVendorStrLen = 64;
inline constexpr int kVstMaxProductStrLen = 64;
inline constexpr int kVstMaxEffectNameLen = 32;
inline constexpr int kVstMaxNameLen = 64;
inline constexpr int kVstMaxLabelLen = 64;
inline constexpr int kVstMaxShortLabelLen = 8;
inline constexpr int kVstMaxCategLabelLen = 24;
inline constexpr int kVstMaxFileNameLen = 100;

// Events (effProcessEvents, audioMasterProcessEvents).
enum : int32_t {
    kVstMidiType = 1,
    kVstSysExType = 6,
};
enum : int32_t {
    kVstMidiEventIsRealtime = 1,
};

// The generic event: a 16-byte header and 16 bytes of payload.
struct VstEvent {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;  // offset inside the next process call
    int32_t flags;
    char data[16];
};

struct VstMidiEvent {
    int32_t type;         // kVstMidiType
    int32_t byteSize;     // not reliable: hosts write 24 or 32
    int32_t deltaFrames;
    int32_t flags;        // kVstMidiEventIsRealtime
    int32_t noteLength;   // frames, 0 if unknown
    int32_t noteOffset;   // frames into the note, 0 if unknown
    char midiData[4];     // 1 to 3 bytes, status first; byte 3 is 0
    char detune;          // cents
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

// A host's MIDI event of up to three bytes at deltaFrames into the next block.
inline VstMidiEvent makeMidiEvent(uint8_t status, uint8_t data1, uint8_t data2, int32_t deltaFrames) {
    VstMidiEvent event{};
    event.type = kVstMidiType;
    event.byteSize = sizeof(VstMidiEvent);
    event.deltaFrames = deltaFrames;
    event.midiData[0] = static_cast<char>(status);
    event.midiData[1] = static_cast<char>(data1);
    event.midiData[2] = static_cast<char>(data2);
    return event;
}

struct VstMidiSysexEvent {
    int32_t type;         // kVstSysExType
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t dumpBytes;
    intptr_t resvd1;
    char* sysexDump;
    intptr_t resvd2;
};

// The event list: declared with two slots, used as an array of numEvents pointers.
struct VstEvents {
    int32_t numEvents;
    intptr_t reserved;
    VstEvent* events[2];
};

// Event i (0 <= i < numEvents) of a list. Read the slots through this: indexing the declared
// two-slot array beyond slot 1 is flagged by bounds checkers although every host does it.
inline VstEvent* eventAt(const VstEvents& list, int32_t i) {
    VstEvent* const* slots = list.events;
    return slots[i];
}

// Host time information (audioMasterGetTime); the value argument asks for the ...Valid bits.
struct VstTimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;           // beats per minute
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    int32_t smpteOffset;
    int32_t smpteFrameRate;
    int32_t samplesToNextClock;
    int32_t flags;
};

enum : int32_t {
    kVstTransportChanged = 1,
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    kVstAutomationWriting = 1 << 6,
    kVstAutomationReading = 1 << 7,
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13,
    kVstSmpteValid = 1 << 14,
    kVstClockValid = 1 << 15,
};

// Pin properties (effGetInputProperties, effGetOutputProperties).
struct VstPinProperties {
    char label[kVstMaxLabelLen];
    int32_t flags;            // kVstPin... bits
    int32_t arrangementType;  // -1 empty, 0 mono, 1 stereo, ...
    char shortLabel[kVstMaxShortLabelLen];
    char future[48];
};

enum : int32_t {
    kVstPinIsActive = 1,
    kVstPinIsStereo = 1 << 1,
    kVstPinUseSpeaker = 1 << 2,
};

// Parameter properties (effGetParameterProperties).
struct VstParameterProperties {
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[kVstMaxLabelLen];
    int32_t flags;
    int32_t minInteger;
    int32_t maxInteger;
    int32_t stepInteger;
    int32_t largeStepInteger;
    char shortLabel[kVstMaxShortLabelLen];
    int16_t displayIndex;
    int16_t category;
    int16_t numParametersInCategory;
    int16_t reserved;
    char categoryLabel[kVstMaxCategLabelLen];
    char future[16];
};

// The editor's rectangle (effEditGetRect); owned by the plug-in.
struct ERect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

// Modifier bits and a few virtual keys of effEditKeyDown / effEditKeyUp.
enum : int32_t {
    MODIFIER_SHIFT = 1,
    MODIFIER_ALTERNATE = 2,
    MODIFIER_COMMAND = 4,
    MODIFIER_CONTROL = 8,
};
enum : int32_t {
    VKEY_BACK = 1,
    VKEY_TAB = 2,
    VKEY_RETURN = 4,
    VKEY_ESCAPE = 6,
    VKEY_SPACE = 7,
    VKEY_LEFT = 11,
    VKEY_UP = 12,
    VKEY_RIGHT = 13,
    VKEY_DOWN = 14,
    VKEY_ENTER = 19,
    VKEY_DELETE = 22,
};

// The layouts above are the binary interface: check them against the published offsets.
#if INTPTR_MAX == INT64_MAX
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, flags) == 56);
static_assert(offsetof(AEffect, resvd1) == 64);
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, ioRatio) == 92);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, processDoubleReplacing) == 128);
static_assert(sizeof(AEffect) == 192);
static_assert(offsetof(VstEvents, events) == 16);
static_assert(sizeof(VstMidiSysexEvent) == 48);
#elif INTPTR_MAX == INT32_MAX
static_assert(offsetof(AEffect, processReplacing) == 80);
static_assert(sizeof(AEffect) == 144);
static_assert(offsetof(VstEvents, events) == 8);
static_assert(sizeof(VstMidiSysexEvent) == 32);
#endif
static_assert(sizeof(VstEvent) == 32);
static_assert(sizeof(VstMidiEvent) == 32);
static_assert(offsetof(VstMidiEvent, midiData) == 24);
static_assert(sizeof(VstTimeInfo) == 88);
static_assert(offsetof(VstTimeInfo, flags) == 84);
static_assert(sizeof(VstPinProperties) == 128);
static_assert(offsetof(VstPinProperties, shortLabel) == 72);
static_assert(sizeof(VstParameterProperties) == 152);
static_assert(offsetof(VstParameterProperties, categoryLabel) == 112);
static_assert(sizeof(ERect) == 8);

}  // namespace quelmar
