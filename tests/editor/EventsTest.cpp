// What the editor does with the user's input and with the plug-in's parameter changes: host
// automation from the controls, program stepping, file actions with their status texts,
// renaming, the delay-time displays following tempo sync, the open/close lifecycle and the
// hand-off of changes made on other threads. Mouse and key events go to the frame as the
// native window delivers them.

#include "tests/support/EditorRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace quelmar::test {
namespace {

using namespace resources;
using Calls = std::vector<std::pair<int, float>>;

constexpr int kVolumeRow = 44;
constexpr int kLeftSyncRow = 15;
constexpr int kLeftDelayTimeRow = 9;
constexpr int kRightDelayTimeRow = 12;
constexpr int kFormantNameRow = 43;
constexpr int kProgramNumberRow = 53;

TEST(Events, LinearKnobDragAutomatesOncePerChangeWithTheKnobsTag) {
    EditorRig<> rig;
    rig.open();
    ASSERT_EQ(rig.dispatch(effSetEditKnobMode, 0, 2), 1);  // the host chose linear dragging
    const gui::Point centre = rig.centreOf(kVolumeRow);
    const float start = rig.tagged(63).value();

    rig.frame().mouseDown(centre, gui::MouseButton::Left, 0);
    int changes = 0;
    for (int step = 1; step <= 10; ++step) {
        const float before = rig.tagged(63).value();
        rig.frame().mouseMove({centre.x, centre.y - 5 * step}, 0);  // up: more
        rig.frame().mouseMove({centre.x, centre.y - 5 * step}, 0);  // the same place: no change
        changes += rig.tagged(63).value() != before;
    }
    rig.frame().mouseUp({centre.x, centre.y - 50}, gui::MouseButton::Left, 0);

    const Calls calls = rig.automation().calls();
    ASSERT_EQ(calls.size(), 10u);
    EXPECT_EQ(changes, 10);
    float previous = start;
    for (const auto& [index, value] : calls) {
        EXPECT_EQ(index, 63);
        EXPECT_GT(value, previous);
        previous = value;
    }
    EXPECT_NEAR(calls.back().second, start + 50.0f / 200, 1e-6);
    EXPECT_EQ(rig.synth().getParameter(63), calls.back().second) << "the plug-in has the value";
    // One gesture around all of it, so the host records the drag as touch automation.
    const std::vector<std::string> events = rig.automation().events();
    EXPECT_EQ(events.front(), "begin 63");
    EXPECT_EQ(events.back(), "end 63");
    EXPECT_EQ(std::count(events.begin(), events.end(), "begin 63"), 1);
}

TEST(Events, CircularKnobDragAutomatesEachChange) {
    EditorRig<> rig;
    rig.open();  // circular is the default knob mode
    const gui::Point centre = rig.centreOf(kVolumeRow);
    rig.frame().mouseDown({centre.x, centre.y - 8}, gui::MouseButton::Left, 0);
    int changes = 0;
    for (gui::Point p : {gui::Point{centre.x + 8, centre.y - 8}, gui::Point{centre.x + 8, centre.y},
                         gui::Point{centre.x + 8, centre.y}, gui::Point{centre.x - 8, centre.y - 8}}) {
        const float before = rig.tagged(63).value();
        rig.frame().mouseMove(p, 0);
        changes += rig.tagged(63).value() != before;
    }
    rig.frame().mouseUp(centre, gui::MouseButton::Left, 0);
    const Calls calls = rig.automation().calls();
    EXPECT_EQ(int(calls.size()), changes);
    EXPECT_EQ(changes, 3) << "the repeated position changes nothing";
    for (const auto& call : calls) EXPECT_EQ(call.first, 63);
}

TEST(Events, KickButtonReportsOneThenZeroAndOnlyTheOneActs) {
    EditorRig<> rig;
    rig.open();
    rig.click(rig.centreOf(rowOfTag(kNextProgramTag)));
    EXPECT_TRUE(rig.automation().events().empty()) << "buttons are no host parameters";
    EXPECT_EQ(rig.program(), 1) << "one step, not two";
    EXPECT_EQ(rig.synth().instrument().programPosition(), 1.0f / 64);
    EXPECT_EQ(rig.displayText(kProgramNumberRow), "2");
    EXPECT_EQ(rig.textField(kPatchNameTag).text(), "Quelmar 2");
    EXPECT_EQ(rig.tagged(kNextProgramTag).value(), 0.0f) << "released";

    rig.click(rig.centreOf(rowOfTag(kPreviousProgramTag)));
    EXPECT_EQ(rig.program(), 0);
    EXPECT_EQ(rig.displayText(kProgramNumberRow), "1");
    EXPECT_EQ(rig.textField(kPatchNameTag).text(), "Quelmar 1");
}

TEST(Events, ProgramStepsStopAtTheEnds) {
    EditorRig<> rig;
    rig.open();
    rig.dispatch(effSetProgram, 0, 63);
    rig.click(rig.centreOf(rowOfTag(kNextProgramTag)));
    EXPECT_EQ(rig.program(), 63) << "next at program 64 stays";
    EXPECT_EQ(rig.displayText(kProgramNumberRow), "64");
    EXPECT_EQ(rig.textField(kPatchNameTag).text(), "Quelmar 64");

    rig.dispatch(effSetProgram, 0, 0);
    rig.click(rig.centreOf(rowOfTag(kPreviousProgramTag)));
    EXPECT_EQ(rig.program(), 0) << "previous at program 1 stays";
    EXPECT_EQ(rig.displayText(kProgramNumberRow), "1");
}

TEST(Events, LoadingAMissingBankSaysSoAndKeepsTheProgram) {
    EditorRig<> rig;
    rig.dispatch(effSetProgram, 0, 5);
    rig.open();
    rig.editField(kFileNameTag, "/nonexistent-folder/no-such-bank.qeb");
    rig.click(rig.centreOf(rowOfTag(kLoadBankTag)));
    EXPECT_EQ(rig.textField(kStatusLineTag).text(),
              "Cannot load bank /nonexistent-folder/no-such-bank.qeb: no such file")
        << "the status line names the file and the reason";
    EXPECT_EQ(rig.program(), 5);
    EXPECT_EQ(rig.textField(kPatchNameTag).text(), "Quelmar 6");
    EXPECT_TRUE(rig.automation().events().empty()) << "fields and buttons are no host parameters";
}

// The instrument as the editor sees it, with scripted file actions: loads rename the current
// program, change its volume and select it again, as the instrument's own do; saves write back
// the full path "/scripted/NAME" for a bare name, as the real ones do with the remembered folder.
class ScriptedModel : public EditorModel {
public:
    explicit ScriptedModel(InstrumentCore& core) : core_(core) {}
    float parameter(int index) const override { return core_.parameter(index); }
    float sampleRate() const override { return core_.sampleRate(); }
    int currentProgram() const override { return core_.currentProgram(); }
    void beginEdit(int index) override { core_.beginEdit(index); }
    void editParameter(int index, float value) override { core_.editParameter(index, value); }
    void endEdit(int index) override { core_.endEdit(index); }
    void selectProgram(int program) override { core_.selectProgram(program); }
    void programName(int program, char* text) const override { core_.programName(program, text); }
    void renameCurrentProgram(const char* name) override { core_.renameCurrentProgram(name); }
    void setListener(InstrumentListener* listener) override { core_.setListener(listener); }
    bool loadBank(const char* name) override { return load("bank", name); }
    bool loadPatch(const char* name) override { return load("patch", name); }
    bool saveBank(char* name, std::size_t bytes) override { return save("bank", name, bytes); }
    bool savePatch(char* name, std::size_t bytes) override { return save("patch", name, bytes); }

    bool succeed = true;
    std::vector<std::string> calls;

private:
    bool load(const char* what, const char* name) {
        calls.push_back(std::string("load ") + what + " " + name);
        if (!succeed) return false;
        core_.currentProgramRef().setName(std::string("Loaded ") + what);
        core_.currentProgramRef().setValue(63, 0.875f);
        core_.selectProgram(core_.currentProgram());
        return true;
    }
    bool save(const char* what, char* name, std::size_t bytes) {
        calls.push_back(std::string("save ") + what + " " + name);
        if (name[0] != '/') std::snprintf(name, bytes, "%s", ("/scripted/" + std::string(name)).c_str());
        return succeed;
    }

    InstrumentCore& core_;
};

// A plug-in whose editor works with the scripted file actions.
class ScriptedFiles : public VocalSynthEdit {
public:
    explicit ScriptedFiles(audioMasterCallback audioMaster) : VocalSynthEdit(audioMaster), model_(instrument()) {
        useEditorModel(model_);
    }
    ~ScriptedFiles() override { setEditor(nullptr); }

    bool& succeed = model_.succeed;
    std::vector<std::string>& calls = model_.calls;

private:
    ScriptedModel model_;
};

TEST(Events, FileActionsUseTheTypedNameAndReportTheOutcome) {
    EditorRig<ScriptedFiles> rig;
    rig.dispatch(effSetProgram, 0, 2);
    rig.open();
    rig.editField(kFileNameTag, "/sounds/my bank.qeb");

    struct Case {
        int tag;
        bool succeed;
        const char* status;
        const char* call;
    } cases[] = {
        {kSavePatchTag, true, "Saved the patch.", "save patch /sounds/my bank.qeb"},
        {kSavePatchTag, false, "The patch could not be saved.", "save patch /sounds/my bank.qeb"},
        {kSaveBankTag, true, "Saved the bank.", "save bank /sounds/my bank.qeb"},
        {kSaveBankTag, false, "The bank could not be saved.", "save bank /sounds/my bank.qeb"},
        {kLoadPatchTag, false, "The patch could not be loaded.", "load patch /sounds/my bank.qeb"},
        {kLoadBankTag, false, "The bank could not be loaded.", "load bank /sounds/my bank.qeb"},
        {kLoadPatchTag, true, "Loaded the patch.", "load patch /sounds/my bank.qeb"},
        {kLoadBankTag, true, "Loaded the bank.", "load bank /sounds/my bank.qeb"},
    };
    for (const Case& c : cases) {
        rig.plugin().succeed = c.succeed;
        rig.plugin().calls.clear();
        rig.effect()->setParameter(rig.effect(), 63, 0.25f);
        rig.click(rig.centreOf(rowOfTag(c.tag)));
        EXPECT_EQ(rig.textField(kStatusLineTag).text(), c.status) << c.call;
        EXPECT_EQ(rig.plugin().calls, std::vector<std::string>{c.call}) << "one action per click";
        EXPECT_EQ(rig.program(), 2);
        const bool loaded = c.succeed && std::string(c.call).starts_with("load");
        // A successful load selects the program again: its loaded values reach every control.
        EXPECT_EQ(rig.tagged(63).value(), loaded ? 0.875f : 0.25f) << c.call;
        EXPECT_EQ(rig.synth().getParameter(63), loaded ? 0.875f : 0.25f) << c.call;
        if (loaded) {
            EXPECT_EQ(rig.textField(kPatchNameTag).text(), rig.programName());
        }
    }
    EXPECT_EQ(rig.textField(kFileNameTag).text(), "/sounds/my bank.qeb") << "the name stays for the next action";

    // A bare name: the field then shows the full path the save used.
    rig.editField(kFileNameTag, "mine.qeb");
    rig.click(rig.centreOf(rowOfTag(kSaveBankTag)));
    EXPECT_EQ(rig.textField(kFileNameTag).text(), "/scripted/mine.qeb");
}

TEST(Events, SaveChangeAndLoadBackABank) {
    // The plug-in's own file operations: a bank saved from the window and loaded back restores
    // what was saved, and every control shows it.
    EditorRig<> rig;
    rig.dispatch(effSetProgram, 0, 7);
    rig.open();
    auto set = [&](int index, float value) { rig.effect()->setParameter(rig.effect(), index, value); };
    set(63, 0.75f);
    set(57, 0.5f);
    const std::string path = (rig.installFolder() / "mine.qeb").string();
    rig.editField(kFileNameTag, path);
    rig.click(rig.centreOf(rowOfTag(kSaveBankTag)));
    ASSERT_EQ(rig.textField(kStatusLineTag).text(), "Saved the bank.");
    EXPECT_EQ(rig.textField(kFileNameTag).text(), path);

    set(63, 0.1f);
    set(57, 0.9f);
    rig.editField(kPatchNameTag, " changed", /*clearing=*/false);
    ASSERT_EQ(rig.programName(), "Quelmar 8 changed");

    rig.click(rig.centreOf(rowOfTag(kLoadBankTag)));
    EXPECT_EQ(rig.textField(kStatusLineTag).text(), "Loaded the bank.");
    EXPECT_EQ(rig.program(), 7);
    EXPECT_EQ(rig.programName(), "Quelmar 8");
    EXPECT_EQ(rig.textField(kPatchNameTag).text(), "Quelmar 8");
    EXPECT_EQ(rig.tagged(63).value(), 0.75f);
    EXPECT_EQ(rig.displayText(kFormantNameRow), "10 Bass I to Alto U");
}

TEST(Events, TheEditorsOwnTagsAreNoHostParameters) {
    // A host that sends the buttons' tags as parameters reaches nothing, open window or not.
    EditorRig<ScriptedFiles> rig;
    for (bool open : {false, true}) {
        if (open) rig.open();
        rig.effect()->setParameter(rig.effect(), kLoadPatchTag, 1.0f);
        rig.effect()->setParameter(rig.effect(), kNextProgramTag, 1.0f);
        EXPECT_TRUE(rig.plugin().calls.empty()) << open;
        EXPECT_EQ(rig.program(), 0) << open;
    }
}

TEST(Events, AFileLoadSelectsTheProgramOnce) {
    // The load selects the current program again, once: each of the 64 values reaches the
    // window once.
    EditorRig<ScriptedFiles> rig;
    rig.open();
    struct Counter : InstrumentListener {
        InstrumentListener* next = nullptr;
        int values = 0;
        int selections = 0;
        void parameterChanged(int index, float value) override {
            ++values;
            next->parameterChanged(index, value);
        }
        void programSelected(int program) override {
            ++selections;
            next->programSelected(program);
        }
        void programsChanged() override { next->programsChanged(); }
    } counter;
    counter.next = &rig.editor();
    rig.synth().instrument().setListener(&counter);
    rig.click(rig.centreOf(rowOfTag(kLoadPatchTag)));
    rig.synth().instrument().setListener(&rig.editor());
    EXPECT_EQ(rig.textField(kStatusLineTag).text(), "Loaded the patch.");
    EXPECT_EQ(counter.selections, 1);
    EXPECT_EQ(counter.values, 64);
    EXPECT_EQ(rig.tagged(63).value(), 0.875f);
}

TEST(Events, RenamingKeepsTheFirst23Characters) {
    EditorRig<> rig;
    rig.open();
    const std::string thirty = "Formant choir with slow attack";
    ASSERT_EQ(thirty.size(), 30u);
    rig.editField(kPatchNameTag, thirty);  // in place of "Quelmar 1"
    EXPECT_EQ(rig.programName(), thirty.substr(0, 23));
    EXPECT_EQ(rig.textField(kPatchNameTag).text(), thirty.substr(0, 23));
    EXPECT_TRUE(rig.automation().events().empty());
    // The host sees it too, and the next parameter change keeps showing it.
    char name[64] = {};
    rig.dispatch(effGetProgramName, 0, 0, name);
    EXPECT_EQ(std::string(name), thirty.substr(0, 23));
    rig.effect()->setParameter(rig.effect(), 3, 0.3f);
    EXPECT_EQ(rig.textField(kPatchNameTag).text(), thirty.substr(0, 23));
}

TEST(Events, DelayTimeDisplaysFollowTempoSync) {
    EditorRig<> rig;
    rig.open();
    rig.effect()->setParameter(rig.effect(), 49, 0.5f);
    EXPECT_EQ(rig.displayText(kLeftDelayTimeRow), "2.18");

    rig.click(rig.centreOf(kLeftSyncRow));  // the lock LED: sync on
    EXPECT_EQ(rig.synth().getParameter(52), 1.0f);
    EXPECT_EQ(rig.displayText(kLeftDelayTimeRow), "/8") << "a division, from the same delay time";
    EXPECT_EQ(rig.synth().getParameter(49), 0.5f);
    EXPECT_EQ(rig.displayText(kRightDelayTimeRow), "2.18") << "the right side has its own sync";

    rig.click(rig.centreOf(kLeftSyncRow));  // off again
    EXPECT_EQ(rig.displayText(kLeftDelayTimeRow), "2.18");

    // Synced before the window opens: divisions from the start.
    rig.effect()->setParameter(rig.effect(), 56, 1.0f);
    rig.editor().close();
    rig.open();
    EXPECT_EQ(rig.displayText(kRightDelayTimeRow), "/8");
    EXPECT_EQ(rig.displayText(kLeftDelayTimeRow), "2.18");
}

// The rig's install folder is empty: the window says at once why the programs are silent.
TEST(Events, AfterCloseAndOpenTheStatusLineSaysOnlyWhyTheInstrumentIsSilent) {
    EditorRig<> rig;
    rig.open();
    const std::string opening = rig.textField(kStatusLineTag).text();
    EXPECT_TRUE(opening.starts_with("No default bank in ")) << opening;
    EXPECT_NE(opening.find("QuelmarDefault.qeb: no such file"), std::string::npos) << opening;
    rig.editField(kFileNameTag, "bank.qeb");
    rig.click(rig.centreOf(rowOfTag(kLoadPatchTag)));
    ASSERT_TRUE(rig.textField(kStatusLineTag).text().starts_with("Cannot load patch bank.qeb: "))
        << rig.textField(kStatusLineTag).text();
    rig.editor().close();
    EXPECT_FALSE(rig.editor().isOpen());
    EXPECT_EQ(rig.editor().frame(), nullptr);
    rig.open();
    EXPECT_EQ(rig.textField(kStatusLineTag).text(), opening);
    EXPECT_EQ(rig.textField(kFileNameTag).text(), "");
    EXPECT_EQ(rig.textField(kPatchNameTag).text(), "Quelmar 1") << "the patch name is the program's";
}

TEST(Events, DisplaysAndTheStatusLineIgnoreTheMouse) {
    EditorRig<> rig;
    rig.open();
    for (int row : {9, 10, 11, 12, 13, 14, 43, 53, 45}) {
        rig.click(rig.centreOf(row));
        EXPECT_EQ(rig.frame().focus(), nullptr) << row;
        rig.frame().wheel(rig.centreOf(row), 1.0f, 0);
    }
    EXPECT_TRUE(rig.automation().calls().empty());
    EXPECT_FALSE(rig.textField(kStatusLineTag).isEditing());
    // A click on a name field does start editing.
    rig.click(rig.centreOf(rowOfTag(kFileNameTag)));
    EXPECT_TRUE(rig.textField(kFileNameTag).isEditing());
}

// A plug-in whose window reads a formant type beyond the twentieth type, a value the parameter
// itself never takes (1.5 counts as 1).
struct BeyondTheLastFormantType : VocalSynthEdit {
    struct Model : ScriptedModel {
        using ScriptedModel::ScriptedModel;
        float parameter(int index) const override { return index == 57 ? 1.5f : ScriptedModel::parameter(index); }
    };
    explicit BeyondTheLastFormantType(audioMasterCallback audioMaster)
        : VocalSynthEdit(audioMaster), model_(instrument()) {
        useEditorModel(model_);
    }
    ~BeyondTheLastFormantType() override { setEditor(nullptr); }

private:
    Model model_;
};

TEST(Events, ADisplayWithoutTextShowsNothing) {
    EditorRig<BeyondTheLastFormantType> rig;
    rig.open();
    rig.editor().parameterChanged(57, 1.5f);
    EXPECT_EQ(rig.displayText(kFormantNameRow), "");
    rig.editor().idle();
    // The field shows only the panel: no stray text pixels.
    const gui::Rect r = rig.row(kFormantNameRow).rect();
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) ASSERT_EQ(rig.frame().pixels().pixel(x, y), 0xff4c6697u) << x << "," << y;
}

TEST(Threads, ChangesFromAnotherThreadWaitForTheNextIdle) {
    EditorRig<> rig;
    rig.open();
    const float before = rig.tagged(63).value();
    std::thread automation([&] {
        rig.effect()->setParameter(rig.effect(), 63, 0.125f);
        rig.effect()->setParameter(rig.effect(), 56, 1.0f);
    });
    automation.join();
    // Nothing of the window changed on the other thread.
    EXPECT_EQ(rig.tagged(63).value(), before);
    EXPECT_EQ(rig.displayText(kRightDelayTimeRow), "2.18");
    rig.editor().idle();
    EXPECT_EQ(rig.tagged(63).value(), 0.125f);
    EXPECT_EQ(rig.tagged(56).value(), 1.0f);
    EXPECT_EQ(rig.displayText(kRightDelayTimeRow), "/8");

    // A program selected on another thread (a MIDI program change) shows at the next idle.
    std::thread midi([&] { rig.dispatch(effSetProgram, 0, 2); });
    midi.join();
    EXPECT_EQ(rig.program(), 2);
    EXPECT_EQ(rig.displayText(kProgramNumberRow), "1") << "not yet";
    rig.editor().idle();
    EXPECT_EQ(rig.displayText(kProgramNumberRow), "3");
    EXPECT_EQ(rig.textField(kPatchNameTag).text(), "Quelmar 3");
    EXPECT_EQ(rig.displayText(kRightDelayTimeRow), "2.18") << "program 3 is not synced";
}

TEST(Threads, ParameterStormWhileTheGuiThreadIdles) {
    // An automation thread and an "audio thread" selecting programs (MIDI program changes)
    // while the GUI thread idles and the user turns a knob. Clean under ThreadSanitizer; at the
    // end one idle brings every control to the plug-in's values.
    EditorRig<> rig;
    rig.open();
    rig.dispatch(effSetEditKnobMode, 0, 2);
    std::atomic<bool> stop{false};
    std::thread automation([&] {
        for (int i = 0; !stop.load(); ++i) rig.effect()->setParameter(rig.effect(), i % 64, float(i % 101) / 100);
    });
    std::thread audio([&] {
        for (int i = 0; !stop.load(); ++i) {
            rig.synth().setProgram(i % 64);
            std::this_thread::yield();
        }
    });
    const gui::Point knob = rig.centreOf(20);
    for (int round = 0; round < 200; ++round) {
        rig.frame().mouseDown(knob, gui::MouseButton::Left, 0);
        rig.frame().mouseMove({knob.x, knob.y - round % 50}, 0);
        rig.frame().mouseUp(knob, gui::MouseButton::Left, 0);
        rig.editor().idle();
    }
    stop.store(true);
    automation.join();
    audio.join();

    rig.editor().idle();
    for (int i = 1; i <= 54; ++i) {
        const ControlEntry& entry = row(i);
        const int index = entry.kind == ControlKind::ValueDisplay ? entry.shows : entry.tag;
        if (index >= 0 && index < 64) {
            EXPECT_EQ(rig.row(i).value(), rig.synth().getParameter(index)) << "row " << i;
        }
    }
    EXPECT_EQ(rig.row(kProgramNumberRow).value(), rig.synth().instrument().programPosition());
    EXPECT_EQ(rig.textField(kPatchNameTag).text(), rig.programName());
}

TEST(Threads, ClosedEditorIgnoresEveryThread) {
    EditorRig<> rig;
    std::thread other([&] {
        for (int i = 0; i < 100; ++i) rig.effect()->setParameter(rig.effect(), kNextProgramTag, 1.0f);
    });
    other.join();
    rig.open();
    rig.editor().idle();
    EXPECT_EQ(rig.program(), 0) << "nothing was kept for later";
}

}  // namespace
}  // namespace quelmar::test
