// The 64 parameters as the host sees them: names, labels, display texts, values, and what
// setParameter does with applied, stored, ignored and out-of-range indices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "vst2/AudioEffectX.h"
#include "parameters/ParameterTable.h"
#include "vst2/VocalSynth.h"
#include "tests/support/FakeHost.h"

namespace quelmar::test {
namespace {

// Steps back from the C record the host holds to the C++ object, so a test can look at programs
// and listeners that the host calls do not expose. The effect must be a VocalSynth, because the
// result of the cast is dereferenced at once.
VocalSynth& synthOf(FakeHost& host) {
    return *dynamic_cast<VocalSynth*>(AudioEffect::fromAeffect(host.effect()));
}

TEST(Parameters, NamesLabelsAndDefaults) {
    struct Case {
        int32_t index;
        const char* name;
        const char* label;
        float value;  // right after construction
    };
    // Spaces are part of the texts; one row for each kind of text in the table.
    const Case cases[] = {
        {0, "Wave1   ", " amount ", 0.0f},      {1, "Coarse1 ", " amount ", 0.0f},
        {14, "Q", " amount ", 0.0f},            {15, "dontuse", " amount ", 0.0f},
        {16, "FltrSstn", " amount ", 0.5f},     {24, "Osci1pan", " amount ", 0.5f},
        {27, "not used", " amount ", 0.0f},     {28, "TotNumOs", " num  ", 0.5f},
        {29, "DetuneOs", "amount", 0.5f},       {30, "PrcInvrt", " on/off ", 0.0f},
        {33, "dontuse", "dontuse", 1.0f},       {35, "dontuse", "dontuse", 0.3f},
        {40, "ChorRate", "ch rate ", 0.0f},     {41, "ChorDpth", "ch depth", 0.0f},
        {42, "FiltRate", " rate   ", 0.5f},     {43, "FiltDpth", " depth  ", 1.0f},
        {46, "FiltCut ", " freq   ", 0.5f},     {48, "not used", "not used", 0.0f},
        {49, "Ldelay  ", " time   ", 0.5f},     {50, "LdelMix ", " mix    ", 0.5f},
        {51, "LdelFdbk", "feedback", 0.5f},     {52, "Sync    ", " on/off ", 0.0f},
        {57, "ProcFunct", "Func", 0.0f},        {58, "ProcAmoun", " Amount ", 0.5f},
        {59, "Attack", " Min/Max", 0.0f},       {62, "Releas", " Min/Max", 0.5f},
        {63, "Main Vol", " Min/Max", 0.5f},
    };
    // One host serves all rows because nothing here sets a parameter; a write added to this loop
    // would spoil the construction values the later rows expect. The values are compared exactly,
    // without a tolerance.
    FakeHost host;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(host.text(effGetParamName, c.index), c.name);
        EXPECT_EQ(host.text(effGetParamLabel, c.index), c.label);
        EXPECT_EQ(host.getParameter(c.index), c.value);
    }
}

// A refused index must leave the text buffer as it was, which is a stricter demand than an empty
// string, while the value query still has to return a number and gives 0.
TEST(Parameters, OutOfRangeIndicesAnswerNothing) {
    FakeHost host;
    // 64 is the first index past the end and -1 the last one before the start. The smallest
    // int32_t has no positive counterpart, so an index check that negates its argument would
    // overflow on it.
    for (int32_t index : {64, 72, 73, 1000, -1, std::numeric_limits<int32_t>::min()}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(host.text(effGetParamName, index), FakeHost::untouched());
        EXPECT_EQ(host.text(effGetParamLabel, index), FakeHost::untouched());
        EXPECT_EQ(host.text(effGetParamDisplay, index), FakeHost::untouched());
        EXPECT_EQ(host.getParameter(index), 0.0f);
    }
}

// The name limit is 9 because "ProcFunct" has nine characters. The display has to be exactly 8
// long: values from 0 to 1 give one digit, the point and six decimals, as in "0.500000".
TEST(Parameters, EveryTextFitsTheHostLimits) {
    FakeHost host;
    for (int32_t index = 0; index < 64; ++index) {
        SCOPED_TRACE(index);
        EXPECT_LE(host.text(effGetParamName, index).size(), 9u);
        EXPECT_GE(host.text(effGetParamName, index).size(), 1u);
        EXPECT_LE(host.text(effGetParamLabel, index).size(), 8u);
        EXPECT_EQ(host.text(effGetParamDisplay, index).size(), 8u);
    }
}

// The text is cut after eight characters, counting sign and point, and never rounded: 123.25 gives
// three digits, the point and four decimals, "123.2500". Whole digits are not cut, so 12345678
// keeps all eight and its point, nine characters in all.
TEST(Parameters, Float2String) {
    struct Case {
        float value;
        const char* text;  // nullptr: the buffer stays as it was
        const char* why;
    };
    // NaN compares false with every limit, so a range check of the form "value > limit" would let
    // it through; it needs its own row beside the infinities.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // Floats near 100 million are 8 apart, so 99999999 cannot be held and becomes 100000000, which
    // is refused. On the negative side the sign takes one place, so the limit comes a digit
    // earlier.
    const Case cases[] = {
        {0.0f, "0.000000", "zero"},
        {-0.0f, "0.000000", "negative zero has no sign"},
        {0.5f, "0.500000", "exact half"},
        {1.0f, "1.000000", "one"},
        {0.25f, "0.250000", "exact quarter"},
        {0.7f, "0.699999", "nearest float below 0.7: truncated, not rounded"},
        {0.9f, "0.899999", "nearest float below 0.9"},
        {0.3f, "0.300000", "nearest float above 0.3"},
        {1e-7f, "0.000000", "below the last decimal"},
        {0.9999999f, "0.999999", "just below one"},
        {9.5f, "9.500000", "largest single integer digit"},
        {10.5f, "10.50000", "two integer digits leave five decimals"},
        {123.25f, "123.2500", "three integer digits"},
        {1234567.0f, "1234567.", "seven integer digits leave no decimal"},
        {12345678.0f, "12345678.", "eight integer digits are all kept"},
        {99999999.0f, nullptr, "the float is 100000000: too large"},
        {1e9f, nullptr, "too large"},
        {-0.5f, "-0.50000", "the minus sign counts toward the eight"},
        {-12.5f, "-12.5000", "negative with two digits"},
        {-9999999.0f, "-9999999.", "most negative value written"},
        {-10000000.0f, nullptr, "too negative"},
        {nan, nullptr, "not a number"},
        {infinity, nullptr, "infinite"},
        {-infinity, nullptr, "negative infinite"},
    };
    for (const Case& c : cases) {
        char text[16];
        // The filler shows two things: a refused value leaves all 15 marks standing, and a written
        // text must bring its own terminator, or the marks behind it would show up in the
        // comparison.
        std::memset(text, '#', sizeof text - 1);
        text[sizeof text - 1] = '\0';
        float2string(c.value, text);
        EXPECT_STREQ(text, c.text ? c.text : "###############") << c.why;
    }
}

// Values outside 0 to 1 are stored as the nearer end, so 1.5 and 42 become 1 and -0.25 becomes 0,
// and the display is made from the stored value rather than the one sent.
TEST(Parameters, DisplayShowsTheValueTheParameterTook) {
    struct Case {
        float value;
        float stored;
        const char* display;
    };
    // The host is shared on purpose and the row order matters: NaN keeps the value already there,
    // so the last row expects the 0.3 set by the row before it.
    FakeHost host;
    for (const Case& c : {Case{0.25f, 0.25f, "0.250000"}, Case{0.7f, 0.7f, "0.699999"}, Case{1.5f, 1.0f, "1.000000"},
                          Case{-0.25f, 0.0f, "0.000000"}, Case{42.0f, 1.0f, "1.000000"}, Case{0.3f, 0.3f, "0.300000"},
                          Case{std::nanf(""), 0.3f, "0.300000"}}) {
        // Writing through kVolume and reading at 63 also ties the constant to that index.
        host.setParameter(kVolume, c.value);
        EXPECT_EQ(host.getParameter(63), c.stored) << c.value;
        EXPECT_EQ(host.text(effGetParamDisplay, 63), c.display) << c.value;
    }
}

// Applied and stored parameters both take the new value and differ here only in their table entry;
// an ignored one keeps the value from construction.
TEST(Parameters, SetParameterByKind) {
    struct Case {
        int32_t index;
        ParameterKind kind;
        float before;  // value after construction
    };
    const Case cases[] = {
        {63, ParameterKind::applied, 0.5f}, {0, ParameterKind::applied, 0.0f},
        {32, ParameterKind::stored, 0.5f},  {36, ParameterKind::stored, 0.0f},
        {16, ParameterKind::ignored, 0.5f}, {48, ParameterKind::ignored, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // A fresh plug-in for each row keeps program 0 at its construction values, which the last
        // check relies on.
        FakeHost host;
        VocalSynth& synth = synthOf(host);
        // Checks the row against the table first, so a parameter whose kind was changed fails here
        // and not only through a puzzling value below.
        EXPECT_EQ(findParameter(c.index)->kind, c.kind);
        // Moves away from program 0, so that a write to the wrong program can be told from a write
        // to the current one.
        host.dispatch(effSetProgram, 0, 3);
        host.setParameter(c.index, 0.9f);
        const float expected = c.kind == ParameterKind::ignored ? c.before : 0.9f;
        EXPECT_EQ(host.getParameter(c.index), expected);
        EXPECT_EQ(synth.instrument().programs()[3].value(c.index), expected) << "the current program holds it";
        EXPECT_EQ(synth.instrument().programs()[0].value(c.index), c.before) << "other programs do not";
    }
}

TEST(Parameters, OutOfRangeSetParameterChangesNothing) {
    FakeHost host;
    VocalSynth& synth = synthOf(host);
    // Held by value, not by reference: a reference to the live program would compare equal to
    // itself at the end whatever had changed.
    const ProgramValues program = synth.instrument().programs()[0].values();
    float before[64];
    for (int i = 0; i < 64; ++i) before[i] = host.getParameter(i);
    for (int32_t index : {64, 73, -1, 1000}) host.setParameter(index, 0.77f);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(host.getParameter(i), before[i]) << i;
    EXPECT_EQ(synth.instrument().programs()[0].values(), program);
}

// A listener that records what the instrument tells it.
class RecordingListener : public InstrumentListener {
public:
    // Both lists grow together, so values[n] belongs to indices[n] until a test clears just one of
    // them.
    void parameterChanged(int index, float value) override {
        indices.push_back(index);
        values.push_back(value);
    }
    void programSelected(int program) override { selections.push_back(program); }
    void programsChanged() override { ++renames; }
    std::vector<int> indices;
    std::vector<float> values;
    std::vector<int> selections;
    int renames = 0;
};

TEST(Parameters, EveryChangeReachesTheListener) {
    FakeHost host;
    VocalSynth& synth = synthOf(host);
    RecordingListener listener;
    // The instrument is given the address of a local object that is destroyed before the host,
    // hence the reset to null at the end of the test.
    synth.instrument().setListener(&listener);

    // Applied and ignored parameters are told (with the value the instrument now has); indices
    // beyond the parameters, the editor's own tags included, are not parameters at all.
    for (int32_t index : {63, 16, 64, 73, 500}) host.setParameter(index, 0.125f);
    EXPECT_EQ(listener.indices, (std::vector<int>{63, 16}));
    EXPECT_EQ(listener.values[0], 0.125f);
    // The listener hears the value in force, not the 0.125 that was asked for.
    EXPECT_EQ(listener.values[1], host.getParameter(16)) << "ignored: the value stays";

    // Selecting a program tells the selection, then all 64 values.
    listener.indices.clear();
    host.dispatch(effSetProgram, 0, 2);
    EXPECT_EQ(listener.selections, std::vector<int>{2});
    // Stops the test on a wrong count, because the loop below reads all 64 entries.
    ASSERT_EQ(listener.indices.size(), 64u);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(listener.indices[i], i);

    // A rename is told too.
    char name[] = "Renamed";
    // The array is writable because the dispatcher takes a pointer to non-const data, which a
    // string literal would not convert to.
    host.dispatch(effSetProgramName, 0, 0, name);
    // The counter is not cleared before this, so 1 also proves that the parameter changes and the
    // program selection above did not count as renames.
    EXPECT_EQ(listener.renames, 1);
    synth.instrument().setListener(nullptr);
}

TEST(Parameters, AutomatedChangeNotifiesTheHost) {
    FakeHost host;
    VocalSynth& synth = synthOf(host);
    // Drops whatever the plug-in asked of the host during construction, so that entry 0 below is
    // the first request caused by the automated change.
    host.clearRequests();
    synth.setParameterAutomated(50, 0.75f);
    EXPECT_EQ(host.getParameter(50), 0.75f);
    // Exactly one notification is required, and the test stops here without it, since the next
    // lines read the first request.
    ASSERT_EQ(host.count(audioMasterAutomate), 1);
    EXPECT_EQ(host.requests()[0].index, 50);
    EXPECT_EQ(host.requests()[0].opt, 0.75f);
}

}  // namespace
}  // namespace quelmar::test
