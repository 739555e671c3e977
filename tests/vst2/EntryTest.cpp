// The plug-in as a host first meets it: the entry point, the record, identity, capabilities,
// pins and the set-up requests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/ParameterValues.h"
#include "vst2/AudioEffectX.h"
#include "vst2/PluginEntry.h"
#include "tests/support/FakeHost.h"

namespace quelmar::test {
namespace {

TEST(Entry, HostWithoutVst2GetsNoPlugin) {
    FakeHost vst1Host(0);
    EXPECT_EQ(vst1Host.effect(), nullptr);
    // Exactly one request is expected: the entry asks for the version before it has a record to
    // pass along, hence withEffect is false, and gives up on the answer 0.
    ASSERT_EQ(vst1Host.requests().size(), 1u);
    EXPECT_EQ(vst1Host.requests()[0].opcode, audioMasterVersion);
    EXPECT_FALSE(vst1Host.requests()[0].withEffect);

    EXPECT_EQ(pluginMain(nullptr), nullptr);
}

TEST(Entry, RecordIsFinalWhenTheEntryReturns) {
    FakeHost host;
    AEffect* e = host.effect();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->magic, 0x56737450);
    EXPECT_EQ(e->numPrograms, 64);
    EXPECT_EQ(e->numParams, 64);
    EXPECT_EQ(e->numInputs, 0);
    EXPECT_EQ(e->numOutputs, 2);
    // has-editor, has-VU, can-process-replacing, programs as chunks and is-synth; no clip, no mono.
    EXPECT_EQ(e->flags,
              effFlagsHasEditor | effFlagsHasVu | effFlagsCanReplacing | effFlagsProgramChunks | effFlagsIsSynth);
    // The same flags as a number, so a changed constant would show too: 0x1 + 0x4 + 0x10 + 0x20 +
    // 0x100 = 0x135.
    EXPECT_EQ(e->flags, 0x135);
    EXPECT_EQ(e->uniqueID, 0x746C5172);
    // The first character lands in the highest byte: 't' is 0x74, 'l' 0x6C, 'Q' 0x51 and 'r' 0x72.
    EXPECT_EQ(e->uniqueID, fourCharCode('t', 'l', 'Q', 'r'));
    EXPECT_EQ(e->version, 1);
    EXPECT_EQ(e->initialDelay, 0);
    EXPECT_EQ(e->resvd2, 0);
    EXPECT_NE(e->object, nullptr);
    EXPECT_NE(e->dispatcher, nullptr);
    EXPECT_NE(e->process, nullptr);
    EXPECT_NE(e->processReplacing, nullptr);
    EXPECT_NE(e->setParameter, nullptr);
    EXPECT_NE(e->getParameter, nullptr);
    // Null matches the flags above, which do not announce double-precision processing.
    EXPECT_EQ(e->processDoubleReplacing, nullptr);

    // effOpen and the start-up requests change nothing of it.
    AEffect before;
    // Copied as raw bytes, padding included, because the memcmp below compares padding as well; a
    // plain assignment need not preserve it.
    std::memcpy(&before, e, sizeof before);
    host.dispatch(effOpen);
    host.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    host.dispatch(effSetBlockSize, 0, 256);
    host.dispatch(effMainsChanged, 0, 1);
    EXPECT_EQ(std::memcmp(&before, e, sizeof before), 0);
}

TEST(Entry, IdentityAnswers) {
    FakeHost host;
    EXPECT_EQ(host.text(effGetEffectName), "Quelmar");
    // Checks the return value as well as the text. The temporary string lives until the end of the
    // full expression, so its 64 bytes stay valid during the dispatch.
    EXPECT_EQ(host.dispatch(effGetEffectName, 0, 0, std::string(64, '\0').data()), 1);
    EXPECT_EQ(host.text(effGetVendorString), "Tollen");
    EXPECT_EQ(host.text(effGetProductString), "Tollen Quelmar 1.0");
    EXPECT_EQ(host.dispatch(effGetVendorVersion), 10);
    EXPECT_EQ(host.dispatch(effGetVstVersion), 2200);
    EXPECT_EQ(host.dispatch(effGetPlugCategory), kPlugCategSynth);
    EXPECT_EQ(host.dispatch(effIdentify), fourCharCode('N', 'v', 'E', 'f'));
    EXPECT_EQ(host.dispatch(effGetNumProgramCategories), 1);
    EXPECT_EQ(host.dispatch(effCanBeAutomated, 5), 1);
    EXPECT_EQ(host.dispatch(effGetTailSize), 0);
}

TEST(Entry, CanDo) {
    struct Case {
        const char* feature;
        intptr_t answer;
    };
    // Names must match as a whole. "receiveVstMidiEvents" and "receiveVstEventsX" each add one
    // letter to a supported name and must get -1, so a prefix comparison would fail here. In VST
    // 2, -1 is a definite no, while 0 would mean "don't know".
    const Case cases[] = {
        {"receiveVstEvents", 1},     {"receiveVstMidiEvent", 1}, {"sendVstMidiEvent", -1},
        {"sendVstEvents", -1},       {"receiveVstTimeInfo", -1}, {"receiveVstMidiEvents", -1},
        {"bypass", -1},              {"", -1},                   {"receiveVstEventsX", -1},
    };
    FakeHost host;
    for (const Case& c : cases) {
        // The request takes a non-const pointer, so the feature name is copied into a writable
        // string.
        std::string feature = c.feature;
        EXPECT_EQ(host.dispatch(effCanDo, 0, 0, feature.data()), c.answer) << c.feature;
    }
}

TEST(Entry, OutputPins) {
    FakeHost host;
    struct Case {
        int32_t pin;
        const char* label;
        const char* shortLabel;
    };
    for (const Case& c : {Case{0, "Quelmar L", "QLM L"}, Case{1, "Quelmar R", "QLM R"}}) {
        VstPinProperties pin;
        // The fill pattern exposes fields that the plug-in leaves alone: an untouched 32-bit field
        // reads 0x5a5a5a5a.
        std::memset(&pin, 0x5a, sizeof pin);
        ASSERT_EQ(host.dispatch(effGetOutputProperties, c.pin, 0, &pin), 1);
        EXPECT_STREQ(pin.label, c.label);
        EXPECT_STREQ(pin.shortLabel, c.shortLabel);
        EXPECT_EQ(pin.flags, kVstPinIsActive | kVstPinIsStereo);
        EXPECT_EQ(pin.arrangementType, 0x5a5a5a5a) << "the arrangement type is not written";
    }
    // Only pins 0 and 1 exist. 2 is the first index past the end, and -1 catches a check that
    // tests the upper bound alone. A refused request must return 0 and leave every byte of the
    // caller's structure as it was.
    for (int32_t pin : {2, -1, 1000}) {
        VstPinProperties properties, unchanged;
        std::memset(&properties, 0x5a, sizeof properties);
        std::memcpy(&unchanged, &properties, sizeof properties);
        EXPECT_EQ(host.dispatch(effGetOutputProperties, pin, 0, &properties), 0) << pin;
        EXPECT_EQ(std::memcmp(&properties, &unchanged, sizeof properties), 0) << pin;
    }
    // With numInputs at 0, even input pin 0 is refused.
    VstPinProperties input{};
    EXPECT_EQ(host.dispatch(effGetInputProperties, 0, 0, &input), 0);
}

TEST(Entry, VuIsAlwaysZero) {
    FakeHost host;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(host.dispatch(effGetVu), 0);
}

TEST(Entry, SetUpRequestsBeforeOpenAreAccepted) {
    FakeHost host;
    // Gets the C++ object behind the record, so the test can read the rate and block size the
    // plug-in has stored.
    auto* synth = AudioEffect::fromAeffect(host.effect());
    ASSERT_NE(synth, nullptr);
    // The values in force before the host has sent any: 44100 Hz and 1024 frames.
    EXPECT_EQ(synth->getSampleRate(), 44100.0f);
    EXPECT_EQ(synth->getBlockSize(), 1024);

    host.dispatch(effIdentify);
    host.dispatch(effSetProcessPrecision, 0, 0);
    // One request carries both settings, the block size in the value argument and the rate in the
    // float argument.
    host.dispatch(effSetBlockSizeAndSampleRate, 0, 128, nullptr, 88200.0f);
    EXPECT_EQ(synth->getSampleRate(), 88200.0f);
    EXPECT_EQ(synth->getBlockSize(), 128);
    host.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    host.dispatch(effSetBlockSize, 0, 256);
    host.dispatch(effConnectOutput, 0, 1);
    host.dispatch(effOpen);
    // The later single requests win over the combined one, and effOpen does not put the defaults
    // back.
    EXPECT_EQ(synth->getSampleRate(), 48000.0f);
    EXPECT_EQ(synth->getBlockSize(), 256);
}

TEST(Entry, InvalidSampleRatesKeepTheLastValidOne) {
    FakeHost host;
    auto* synth = AudioEffect::fromAeffect(host.effect());
    // Deliberately different from the default of 44100, so that a plug-in which fell back to its
    // default on a bad rate would fail the checks below.
    host.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    const float invalid[] = {0.0f,
                             -44100.0f,
                             50.0f,  // would give a sub-block of 0 samples
                             std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             1e30f};
    for (float rate : invalid) {
        host.dispatch(effSetSampleRate, 0, 0, nullptr, rate);
        EXPECT_EQ(synth->getSampleRate(), 48000.0f) << rate;
    }
    // Zero and negative block sizes are refused in the same way. No valid size was sent in this
    // test, so the default of 1024 remains.
    host.dispatch(effSetBlockSize, 0, 0);
    host.dispatch(effSetBlockSize, 0, -5);
    EXPECT_EQ(synth->getBlockSize(), 1024);
    // The host's answer to audioMasterGetSampleRate (96000 here) is asked for but not used.
    EXPECT_GE(host.count(audioMasterGetSampleRate), 1);
    EXPECT_EQ(synth->getSampleRate(), 48000.0f);
}

TEST(Entry, HostFieldsAndUnknownRequestsAreHarmless) {
    FakeHost host;
    AEffect* e = host.effect();
    // Both fields are filled with recognisable values before the requests; resvd2 is compared
    // again at the end.
    e->resvd2 = 0x1234;  // some hosts keep their pointer here
    e->user = reinterpret_cast<void*>(0x5678);
    // Unknown numbers and known requests are mixed here. With a null pointer all of them must
    // return 0, including the chunk and editor requests that would normally need one.
    for (int32_t opcode : std::initializer_list<int32_t>{-1, 80, 1000, effGetChunk, effSetChunk, effEditGetRect, effEditOpen, effEditIdle,
                           effEditClose, effEditKeyDown, effString2Parameter, effGetParameterProperties})
        EXPECT_EQ(host.dispatch(opcode, 3, 4, nullptr, 0.5f), 0) << opcode;
    // Text requests without a buffer are ignored.
    for (int32_t opcode : std::initializer_list<int32_t>{effGetParamName, effGetParamLabel, effGetParamDisplay, effGetProgramName,
                           effSetProgramName, effGetEffectName, effGetVendorString, effCanDo,
                           effGetProgramNameIndexed, effGetOutputProperties, effProcessEvents})
        EXPECT_EQ(host.dispatch(opcode, 0, 0, nullptr), 0) << opcode;
    // The record must come through all these requests intact: resvd1 still holds the address of
    // this FakeHost and resvd2 the value written above.
    EXPECT_EQ(e->resvd1, reinterpret_cast<intptr_t>(&host));
    EXPECT_EQ(e->resvd2, 0x1234);
    // An ordinary request still gets its normal answer afterwards.
    EXPECT_EQ(host.text(effGetEffectName), "Quelmar");
}

TEST(Entry, InstancesAreIndependent) {
    // Both instances are alive at the same time, so a current program kept in a static variable
    // would make the second one answer 7 as well.
    FakeHost first, second;
    first.setParameter(kVolume, 0.25f);
    first.dispatch(effSetProgram, 0, 7);
    EXPECT_EQ(second.getParameter(63), 0.5f);
    EXPECT_EQ(second.dispatch(effGetProgram), 0);
    EXPECT_EQ(first.dispatch(effGetProgram), 7);
}

}  // namespace
}  // namespace quelmar::test
