// The bank of 64 programs: names, selection, slot order, the file-order swap, and edits
// written back into the current program.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "vst2/AudioEffectX.h"
#include "parameters/ParameterTable.h"
#include "instrument/Program.h"
#include "vst2/VocalSynth.h"
#include "tests/support/FakeHost.h"

namespace quelmar::test {
namespace {

// Exercises the program bank at three levels: by opcodes sent through the fake host, on the
// plug-in object behind that host, and on bare Program and ProgramBank objects. Names and
// parameter edits go to whichever program is selected, so the host tests select first, then edit,
// then read back by opcode or straight from the instrument's programs. Both routes reach the same
// instance, which lets a test compare what the host sees with what the bank stores. The last test
// adds a second thread that selects programs while the bank is being rewritten.
VocalSynth& synthOf(FakeHost& host) {
    return *dynamic_cast<VocalSynth*>(AudioEffect::fromAeffect(host.effect()));
}

// Leaves the given program selected, because the name opcode carries no program index and acts on
// the current one. The name is taken by value since the dispatcher wants a writable pointer.
void rename(FakeHost& host, int32_t program, std::string name) {
    host.dispatch(effSetProgram, 0, program);
    host.dispatch(effSetProgramName, 0, 0, name.data());
}

TEST(Programs, DefaultBankIsNumbered) {
    FakeHost host;
    EXPECT_EQ(host.dispatch(effGetProgram), 0);
    EXPECT_EQ(host.text(effGetProgramName), "Quelmar 1");
    for (int32_t index : {0, 1, 9, 63}) {
        EXPECT_EQ(host.dispatch(effGetProgramNameIndexed, index, 0, std::string(32, '\0').data()), 1);
        EXPECT_EQ(host.text(effGetProgramNameIndexed, index), "Quelmar " + std::to_string(index + 1));
    }
    EXPECT_EQ(host.text(effGetProgramNameIndexed, 63, /*category*/ 5), "Quelmar 64") << "category is not looked at";

    // Every program holds every parameter's default.
    VocalSynth& synth = synthOf(host);
    // Reads the bank directly, because the host's getParameter shows only the live values and not
    // those of the 63 unselected programs.
    for (int program = 0; program < 64; ++program)
        for (int parameter = 0; parameter < 64; ++parameter)
            ASSERT_EQ(synth.instrument().programs()[program].value(parameter), findParameter(parameter)->defaultValue)
                << program << " " << parameter;
}

TEST(Programs, IndexedNamesOutsideTheBankAreRefused) {
    FakeHost host;
    for (int32_t index : {64, 100, -1}) {
        char text[32];
        std::memset(text, '#', sizeof text);
        EXPECT_EQ(host.dispatch(effGetProgramNameIndexed, index, 0, text), 0) << index;
        // The untouched fill byte shows that a refused index writes nothing at all, not even an
        // empty string.
        EXPECT_EQ(text[0], '#') << index;
    }
}

TEST(Programs, InitIsNumberedOnlyAsTheCurrentProgram) {
    FakeHost host;
    // The loop ends with program 63 selected, so each check below has to select its own program
    // before asking for the current name.
    for (int32_t program = 0; program < 64; ++program) rename(host, program, "Init");
    for (int32_t program : {0, 4, 63}) {
        host.dispatch(effSetProgram, 0, program);
        EXPECT_EQ(host.text(effGetProgramName), "Init " + std::to_string(program + 1));
        // The stored name stays plain "Init": the number is added only when the current name is
        // read, so program 4 reads "Init 5" by one opcode and "Init" by the other.
        EXPECT_EQ(host.text(effGetProgramNameIndexed, program), "Init");
    }
    // Only the exact text "Init" is numbered.
    for (const char* name : {"Init ", "init", "Initial", "Ini"}) {
        rename(host, 7, name);
        EXPECT_EQ(host.text(effGetProgramName), name);
    }
}

TEST(Programs, NamesAreCutTo23Characters) {
    FakeHost host;
    rename(host, 2, "A name much longer than twenty-three characters");
    // The expected text is exactly 23 characters long; the cut falls right after "than", before
    // the space.
    EXPECT_EQ(host.text(effGetProgramName), "A name much longer than");
    EXPECT_EQ(host.text(effGetProgramNameIndexed, 2), "A name much longer than");

    // A host text of 23 bytes without a terminating zero is not read past its end.
    std::vector<char> unterminated(23, 'x');
    // Program 2 is still selected from the rename above, so this replaces its name.
    host.dispatch(effSetProgramName, 0, 0, unterminated.data());
    EXPECT_EQ(host.text(effGetProgramName), std::string(23, 'x'));

    // The written name, zero included, fits the 24 bytes hosts give.
    char text[32];
    std::memset(text, '#', sizeof text);
    host.dispatch(effGetProgramName, 0, 0, text);
    EXPECT_EQ(text[23], '\0');
    // Indexes 0 to 22 hold the 23 characters and index 23 the zero, so index 24 must still hold
    // the fill byte.
    EXPECT_EQ(text[24], '#');
}

TEST(Programs, SelectionAndPosition) {
    FakeHost host;
    VocalSynth& synth = synthOf(host);
    host.dispatch(effSetProgram, 0, 5);
    EXPECT_EQ(host.dispatch(effGetProgram), 5);
    // The position is index / 64: 5 / 64 = 0.078125, which a float holds exactly, so comparing
    // with == is sound.
    EXPECT_EQ(synth.instrument().programPosition(), 0.078125f);
    // Turning the position back into an index: 0.078125 * 64 + 0.1 = 5.1, which truncates to 5.
    // The 0.1 keeps a product slightly under a whole number from dropping to the index below.
    EXPECT_EQ(static_cast<int>(synth.instrument().programPosition() * 64 + 0.1f), 5);
    EXPECT_EQ(host.text(effGetProgramName), "Quelmar 6");

    // Indices outside the bank, negative ones included, are ignored.
    for (intptr_t index : {intptr_t{64}, intptr_t{-1}, intptr_t{1000}}) {
        host.dispatch(effSetProgram, 0, index);
        EXPECT_EQ(host.dispatch(effGetProgram), 5) << index;
        EXPECT_EQ(synth.instrument().programPosition(), 0.078125f) << index;
    }
    // The same bounds must hold when setProgram is called directly, without the host's opcode in
    // between.
    synth.setProgram(-3);
    synth.setProgram(64);
    EXPECT_EQ(synth.getProgram(), 5);
}

TEST(Programs, SlotOrder) {
    // slot -> parameter, for the slots that do not hold their own parameter
    const int moved[][2] = {{31, 39}, {32, 31}, {33, 32}, {34, 33}, {35, 34}, {36, 35}, {37, 36}, {38, 37},
                            {39, 38}, {50, 53}, {51, 52}, {52, 56}, {53, 50}, {54, 54}, {55, 51}, {56, 55}};
    int expected[64];
    for (int s = 0; s < 64; ++s) expected[s] = s;
    // Starts from the identity and overwrites the listed slots. Slots 32 to 39 hold the parameter
    // one below their own number, and slot 31 takes parameter 39, which that shift leaves over.
    for (const auto& [slot, parameter] : moved) expected[slot] = parameter;

    Program program;
    // Each parameter's value is its own number, so reading a slot tells which parameter it holds.
    for (int parameter = 0; parameter < 64; ++parameter) program.setValue(parameter, static_cast<float>(parameter));
    for (int slot = 0; slot < 64; ++slot) {
        EXPECT_EQ(parameterInSlot(slot), expected[slot]) << slot;
        // Checks that the two lookups are inverses: slot 31 holds parameter 39, so parameter 39
        // must lead back to slot 31.
        EXPECT_EQ(slotOfParameter(expected[slot]), slot) << slot;
        EXPECT_EQ(program.slot(slot), static_cast<float>(expected[slot])) << slot;
    }
}

TEST(Programs, ProgramValuesSwapParameters36And37) {
    ProgramValues fileOrder;
    for (int k = 0; k < 64; ++k) fileOrder[k] = static_cast<float>(k);
    const Program program(fileOrder, "Swap");
    for (int parameter = 0; parameter < 64; ++parameter) {
        // The position in the file-order array that a parameter is read from; parameter 36 comes
        // from position 37 and the reverse, all others from their own.
        const int position = parameter == 36 ? 37 : parameter == 37 ? 36 : parameter;
        EXPECT_EQ(program.value(parameter), static_cast<float>(position)) << parameter;
    }
    EXPECT_EQ(program.value(36), 37.0f);
    EXPECT_EQ(program.value(37), 36.0f);
    EXPECT_EQ(program.values(), fileOrder) << "copy-out applies the same correspondence";
    EXPECT_EQ(program.name(), "Swap");
}

TEST(Programs, DefaultProgram) {
    const Program program;
    EXPECT_EQ(program.name(), "Init");
    EXPECT_EQ(program.value(33), 1.0f);
    EXPECT_EQ(program.value(35), 0.3f);
    EXPECT_EQ(program.value(63), 0.5f);
    // Indexes just outside 0 to 63 read as 0 instead of reaching past the values.
    EXPECT_EQ(program.value(64), 0.0f);
    EXPECT_EQ(program.value(-1), 0.0f);
}

TEST(Programs, SwitchingBackRestoresEdits) {
    FakeHost host;
    host.setParameter(kVolume, 0.25f);  // applied
    host.setParameter(kFlangerRate, 0.125f);  // stored
    host.dispatch(effSetProgram, 0, 1);
    // Program 1 was not edited and still holds the defaults, so both live values must leave the
    // edits behind. Without this check, the restore below could pass with no switch having
    // happened.
    EXPECT_EQ(host.getParameter(63), 0.5f);
    EXPECT_EQ(host.getParameter(32), 0.5f);
    host.dispatch(effSetProgram, 0, 0);
    EXPECT_EQ(host.getParameter(63), 0.25f);
    EXPECT_EQ(host.getParameter(32), 0.125f);
    EXPECT_EQ(host.text(effGetParamDisplay, 63), "0.250000");
}

TEST(Programs, SelectionChangesAppliedAndStoredButNotIgnored) {
    FakeHost host;
    VocalSynth& synth = synthOf(host);
    // Program 9 differs from the defaults in every parameter.
    ProgramValues other;
    for (int k = 0; k < 64; ++k) other[k] = 0.01f * static_cast<float>(k + 1);
    // Program 0 is current here, so the live values read next are still its own; program 9 reaches
    // them only when it is selected.
    synth.instrument().programs()[9].assign(other, "Other");

    float before[64];
    // Taken before the switch, because parameters of the ignored kind must keep their live value
    // whatever the new program holds.
    for (int i = 0; i < 64; ++i) before[i] = host.getParameter(i);
    host.dispatch(effSetProgram, 0, 9);
    for (int i = 0; i < 64; ++i) {
        const bool ignored = findParameter(i)->kind == ParameterKind::ignored;
        EXPECT_EQ(host.getParameter(i), ignored ? before[i] : synth.instrument().programs()[9].value(i)) << i;
    }
    EXPECT_EQ(host.text(effGetProgramName), "Other");
}

TEST(Programs, BankFillNumbered) {
    ProgramBank bank;
    EXPECT_EQ(bank[10].name(), "Init");
    ProgramValues values;
    // One value everywhere makes the 36/37 swap invisible, so the check on parameter 36 depends
    // only on the fill.
    values.fill(0.75f);
    bank.fillNumbered(values);
    EXPECT_EQ(bank[0].name(), "Quelmar 1");
    EXPECT_EQ(bank[63].name(), "Quelmar 64");
    EXPECT_EQ(bank[63].value(36), 0.75f);
    EXPECT_FALSE(ProgramBank::inRange(-1));
    EXPECT_FALSE(ProgramBank::inRange(64));
}

// A MIDI program change selects programs on the audio thread while the GUI thread replaces
// the bank's programs and renames them: no storage goes away under the reader.
TEST(Programs, SelectionWhileTheBankIsReplaced) {
    FakeHost host;
    VocalSynth& synth = synthOf(host);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int i = 0; !done.load(); ++i) {
            synth.setProgram(i % 64);
            (void)host.getParameter(63);
        }
    });
    ProgramValues values;
    for (int round = 0; round < 50; ++round) {
        values.fill(0.01f * static_cast<float>(round));
        for (int p = 0; p < 64; ++p) synth.instrument().programs()[p].assign(values, "Loaded " + std::to_string(round));
        (void)host.text(effGetProgramName);
    }
    // Must come before the join: the audio loop ends only on this flag.
    done.store(true);
    audio.join();
    // Every value is one that was written (a selection racing a load may write back the value
    // it had just read); every name is the last one.
    for (int p = 0; p < 64; ++p) {
        // Only this thread assigns names, so the last round, 49, must be left in every program.
        EXPECT_EQ(synth.instrument().programs()[p].name(), "Loaded 49");
        const float value = synth.instrument().programs()[p].value(63);
        const float round = std::round(value * 100.0f);
        // Recovers the round from the value and computes the same product again, so the match can
        // be exact: 0.37 gives 37, and 0.01f * 37 must equal the value. The default 0.5 needs its
        // own clause, since it would give round 50, which was not written.
        EXPECT_TRUE(value == 0.5f || (round >= 0.0f && round < 50.0f && value == 0.01f * round)) << value;
    }
}

}  // namespace
}  // namespace quelmar::test
