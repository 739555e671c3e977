// The host's project state: the whole bank (every value, every name, the selection) or the
// current program as a chunk, restored into a fresh instance; data that does not parse changes
// nothing; a project that kept only the 64 values still restores them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "instrument/Program.h"
#include "parameters/ParameterTable.h"
#include "tests/support/FakeHost.h"
#include "vst2/AudioEffectX.h"
#include "vst2/VocalSynth.h"

namespace quelmar::test {
namespace {

// Saves state from one fake host and restores it into another, then compares the two instances. A
// chunk is copied out as a string and handed back in the same form, bank or program, while a
// snapshot read directly from the instrument serves as the reference for what must change or stay.
// Edits are made through the host, so they pass through the current program into the bank before
// anything is saved. Live parameter values are checked apart from the snapshot, because a restore
// has to reach both the stored programs and what the host reads.
VocalSynth& synthOf(FakeHost& host) {
    return *dynamic_cast<VocalSynth*>(AudioEffect::fromAeffect(host.effect()));
}

// The chunk of the bank form (isPreset 0) or the program form (1), copied.
std::string chunkOf(FakeHost& host, bool program) {
    // The dispatcher fills in this pointer and returns the byte count. A missing chunk comes back
    // as an empty string, which callers can test for.
    void* data = nullptr;
    const auto size = host.dispatch(effGetChunk, program ? 1 : 0, 0, &data);
    if (size <= 0 || data == nullptr) return {};
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

intptr_t restore(FakeHost& host, std::string data, bool program) {
    // The length is passed explicitly, so a truncated or arbitrary string is handed over exactly
    // as it is.
    return host.dispatch(effSetChunk, program ? 1 : 0, static_cast<intptr_t>(data.size()), data.data());
}

// Everything a project must keep: each program's values and name, and the selection.
struct BankSnapshot {
    std::vector<ProgramValues> values;
    std::vector<std::string> names;
    int selected = 0;
    // Compares values, names and selection together, floats with ==, so a value that lost its last
    // digits on the way through the chunk counts as a difference.
    friend bool operator==(const BankSnapshot&, const BankSnapshot&) = default;
};

BankSnapshot snapshotOf(FakeHost& host) {
    const InstrumentCore& core = synthOf(host).instrument();
    BankSnapshot out;
    for (int n = 0; n < kNumPrograms; ++n) {
        out.values.push_back(core.programs()[n].values());
        out.names.push_back(core.programs()[n].name());
    }
    out.selected = core.currentProgram();
    return out;
}

// An edit of every kind a program keeps: applied and stored parameters, with values that need
// every digit of a float, and a name.
void editProgram(FakeHost& host, int program, const char* name, float seed) {
    // Has to come first: the parameter and name calls below act on the selected program.
    host.dispatch(effSetProgram, 0, program);
    // The offset grows with the index, so neighbouring parameters get different values: with seed
    // 0.1, index 63 gets 0.1 + 0.0123457 * 63 / 7 = about 0.2111113.
    for (int index : {kOsc1Shape, kFormantType, kVolume, kLeftDelayTime, kFlangerRate, kTempoQuery, kFlangerPhase})
        host.setParameter(index, seed + 0.0123457f * static_cast<float>(index) / 7.0f);
    std::string text = name;
    host.dispatch(effSetProgramName, 0, 0, text.data());
}

// Programs 3 and 40 edited and renamed, 40 selected.
void editThreeAndForty(FakeHost& host) {
    // The order matters: 40 is edited last and so stays selected. The different seeds keep the two
    // programs' values apart.
    editProgram(host, 3, "Edited three", 0.1f);
    editProgram(host, 40, "Edited forty", 0.3f);
}

TEST(StateChunk, TheHostIsToldProgramsAreChunks) {
    FakeHost host;
    EXPECT_TRUE(host.effect()->flags & effFlagsProgramChunks);
}

TEST(StateChunk, TheWholeBankWithNamesAndSelectionComesBack) {
    FakeHost saved;
    editThreeAndForty(saved);
    const BankSnapshot before = snapshotOf(saved);
    ASSERT_EQ(before.selected, 40);
    const std::string chunk = chunkOf(saved, false);
    ASSERT_FALSE(chunk.empty());

    FakeHost reopened;
    // Makes sure the fresh instance differs from the saved state; otherwise the comparison after
    // the restore would prove nothing.
    ASSERT_NE(snapshotOf(reopened), before);
    EXPECT_EQ(restore(reopened, chunk, false), 1);
    EXPECT_EQ(snapshotOf(reopened), before);
    EXPECT_EQ(reopened.dispatch(effGetProgram), 40);
    EXPECT_EQ(reopened.text(effGetProgramName), "Edited forty");
    for (int index = 0; index < kNumParameters; ++index) {
        // Ignored parameters do not follow the selected program, so their live values need not
        // match between the two instances.
        if (findParameter(index)->kind == ParameterKind::ignored) continue;
        // The snapshot covers only stored values; this checks that the restored selection was also
        // applied to the live ones.
        EXPECT_EQ(reopened.getParameter(index), saved.getParameter(index)) << index;
    }
}

TEST(StateChunk, TheProgramFormReplacesOnlyTheCurrentProgram) {
    FakeHost saved;
    editThreeAndForty(saved);
    const std::string chunk = chunkOf(saved, true);

    FakeHost other;
    // A selection other than the saved 40 shows that the chunk lands in the receiver's current
    // program, not in the slot it came from.
    other.dispatch(effSetProgram, 0, 5);
    const BankSnapshot before = snapshotOf(other);
    EXPECT_EQ(restore(other, chunk, true), 1);
    const BankSnapshot after = snapshotOf(other);
    EXPECT_EQ(after.selected, 5);
    EXPECT_EQ(after.names[5], "Edited forty");
    EXPECT_EQ(after.values[5], synthOf(saved).instrument().programs()[40].values());
    for (int n = 0; n < kNumPrograms; ++n) {
        if (n == 5) continue;
        EXPECT_EQ(after.values[n], before.values[n]) << n;
        EXPECT_EQ(after.names[n], before.names[n]) << n;
    }
    EXPECT_EQ(other.getParameter(kVolume), saved.getParameter(kVolume)) << "and it is selected again";
}

TEST(StateChunk, DataThatDoesNotParseChangesNothing) {
    FakeHost saved;
    editThreeAndForty(saved);
    const std::string bank = chunkOf(saved, false);
    const std::string program = chunkOf(saved, true);
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        // Only the first match is replaced. When the text is not found, the empty result trips the
        // assertion in the loop below, so a changed chunk format cannot turn a case into an
        // unmodified chunk unnoticed.
        return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
    };

    // Each case damages valid data in one way or offers it in the wrong form. The header counts
    // the selection from one, so the selected program 40 appears there as "41".
    struct Case {
        const char* why;
        std::string data;
        bool programForm;
    } cases[] = {
        {"cut in the middle", bank.substr(0, bank.size() / 2), false},
        {"the end of the bank cut off", bank.substr(0, bank.size() - 4), false},
        {"no selection in the header", replaced(bank, " program=\"41\"", ""), false},
        {"a line under a key that is not its position's", replaced(bank, "\"osc1 fine\"", "\"osc1 vol\""), false},
        {"a foreign element in place of a line", replaced(bank, "\t<p i=\"volume\">", "\t<x i=\"volume\">"), false},
        {"one program only in the bank form", program, false},
        {"a whole bank in the program form", bank, true},
        {"a program cut short", program.substr(0, program.size() - 20), true},
        {"not bank text at all", std::string(200, '\x7f'), false},
    };

    FakeHost target;
    // Program 9 is neither the default 0 nor the saved 40, so a selection that was reset or partly
    // restored would show in the snapshot.
    target.dispatch(effSetProgram, 0, 9);
    const BankSnapshot before = snapshotOf(target);
    const float volume = target.getParameter(kVolume);
    // One instance takes all the cases in turn and is compared with the same first snapshot, so a
    // change left by one case cannot go unseen.
    for (const Case& c : cases) {
        ASSERT_FALSE(c.data.empty()) << c.why << ": the fixture did not apply";
        EXPECT_EQ(restore(target, c.data, c.programForm), 0) << c.why;
        EXPECT_EQ(snapshotOf(target), before) << c.why;
        EXPECT_EQ(target.getParameter(kVolume), volume) << c.why;
    }
    // Nothing at all.
    EXPECT_EQ(target.dispatch(effSetChunk, 0, 0, std::string("x").data()), 0);
    // A null pointer with a nonzero size must be refused before any byte is read.
    EXPECT_EQ(target.dispatch(effSetChunk, 0, 10, nullptr), 0);
    EXPECT_EQ(snapshotOf(target), before);
}

TEST(StateChunk, AProjectWithOnlyTheValuesStillRestoresThem) {
    // Older projects (and hosts that keep no chunk) restore by setting the 64 values.
    FakeHost saved;
    editThreeAndForty(saved);
    FakeHost reopened;
    // Setting values does not move the selection, so the values of saved program 40 all go into
    // program 0 of the new instance. Names and the other programs are not carried over this way.
    for (int index = 0; index < kNumParameters; ++index) reopened.setParameter(index, saved.getParameter(index));
    const InstrumentCore& core = synthOf(reopened).instrument();
    for (int index = 0; index < kNumParameters; ++index) {
        if (findParameter(index)->kind == ParameterKind::ignored) continue;
        // Looks at the stored program as well as the live value, since an edit that only reached
        // the live value would be lost at the next program change.
        EXPECT_EQ(core.programs()[0].value(index), saved.getParameter(index)) << index;
        EXPECT_EQ(reopened.getParameter(index), saved.getParameter(index)) << index;
    }
}

}  // namespace
}  // namespace quelmar::test
