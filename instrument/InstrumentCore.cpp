/*
 * Keeps the programs, the current values and the engine in step. Single changes go through
 * setParameter, which stores the value, applies it and tells the listener; selectProgram does the
 * same for a whole program. Loads and restored state are first read into a separate BankImage,
 * copied into the programs only when reading succeeded, and then made audible by selecting a
 * program. The listener, the host's edit interface and the tempo source may each be null and are
 * loaded anew at each use.
 */
#include "instrument/InstrumentCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/ParameterMapping.h"
#include "parameters/ParameterTable.h"
#include "patches/BankFile.h"
#include "patches/FileOperations.h"
#include "patches/SampleTableFile.h"

namespace quelmar {

namespace {

constexpr float kMinSampleRateHz = 1000.0f;
constexpr float kMaxSampleRateHz = 1536000.0f;

// Runs a file or state operation; failures are reported by the result, never by an exception
// that would cross into the host (an allocation may fail).
template <class Operation>
bool reportingFailure(Operation operation) {
    try {
        return operation();
    } catch (...) {
        return false;
    }
}

}  // namespace

// The order matters: each step relies on the ones before it.
InstrumentCore::InstrumentCore(std::string installFolder)
    : installFolder_(std::move(installFolder)),
      engine_(std::make_unique<EngineHolder>()),
      renderLoop_(std::make_unique<RenderLoop>(*engine_, values_)) {
    // Programs: the default bank when one is installed, else 64 numbered default programs.
    defaultBank_.folder = installFolder_;
    // The answer that stands when installFilePath cannot build a path, since loadDefaultBank,
    // which passes this field on to be filled in, then never runs.
    defaultBank_.problem = FileProblem::PathTooLong;
    std::string bankPath;
    if (installFilePath(installFolder_, kDefaultBankFileName, bankPath))
        defaultBank_.loaded = loadDefaultBank(bankPath.c_str());
    const bool bankLoaded = defaultBank_.loaded;
    const ProgramValues workingValues = bankLoaded ? programs_[0].values() : defaultProgramValues();
    if (!bankLoaded) programs_.fillNumbered(workingValues);
    // Sends the numbered default programs' values to the engine, which filling them does not do.
    // After a loaded bank, replaceBank has already selected a program once.
    selectProgram(0);

    // A second pass over program 0's values that reaches no program: the only time the values
    // of ignored parameters get into the current values and the engine.
    for (int position = 0; position < kNumParameters; ++position) {
        // workingValues is in file order and values_ in parameter order, so the position must be
        // translated before storing.
        const int parameter = parameterAtFilePosition(position);
        const float value = acceptedParameterValue(workingValues[position], values_.get(parameter));
        values_.set(parameter, value);
        applyToEngine(parameter, value);
    }

    renderLoop_->reset();
    // The render loop, and below it the MIDI side, keep a plain pointer to this object, so it must
    // stay at its address while they use it.
    renderLoop_->setTempoSource(this);
    renderLoop_->setSampleRate(sampleRate());
    prepareSampleTables(*engine_->engine, installFolder_);
    engine_->midi->owner = this;
    engine_->midi->performance.reset();
}

// Defined here because deleting through the unique_ptrs needs the complete types of EngineHolder
// and RenderLoop.
InstrumentCore::~InstrumentCore() = default;

// --- Parameters

void InstrumentCore::setParameter(int index, float value) {
    const ParameterInfo* info = findParameter(index);
    if (info == nullptr) return;
    if (info->kind != ParameterKind::ignored) {
        value = acceptedParameterValue(value, values_.get(index));
        programs_[currentProgram()].setValue(index, value);
        values_.set(index, value);
        if (info->kind == ParameterKind::applied) applyToEngine(index, value);
    }
    // Comes last and reads the value back, so the listener gets what is really held: setting an
    // ignored parameter to 0.7 while 0.2 is current reports 0.2.
    if (InstrumentListener* listener = listener_.load()) listener->parameterChanged(index, values_.get(index));
}

void InstrumentCore::applyToEngine(int index, float value) {
    applyParameter(*engine_, *renderLoop_, index, value);
}

// --- Programs

void InstrumentCore::selectProgram(int program) {
    if (!ProgramBank::inRange(program)) return;
    engine_->midi->performance.resetTarget();
    // Must be stored before the loop below: setParameter writes into the current program, so with
    // the old number still in place the new values would overwrite the program being left.
    currentProgram_.store(program);
    if (InstrumentListener* listener = listener_.load()) listener->programSelected(program);
    const Program& selected = programs_[program];
    for (int index = 0; index < kNumParameters; ++index) setParameter(index, selected.value(index));
}

void InstrumentCore::programChangeFromMidi(int32_t program) {
    // Program numbers beyond the bank select nothing and leave the selection as it is.
    selectProgram(program);
}

void InstrumentCore::programName(int program, char* text) const {
    if (!ProgramBank::inRange(program)) {
        text[0] = '\0';
        return;
    }
    programs_[program].copyName(text);
}

void InstrumentCore::renameCurrentProgram(const char* name) {
    programs_[currentProgram()].setName(name);
    notifyProgramsChanged();
}

void InstrumentCore::notifyProgramsChanged() {
    if (InstrumentListener* listener = listener_.load()) listener->programsChanged();
}

// --- Audio

void InstrumentCore::setSampleRate(float rateHz) {
    // A rate that is not finite or lies outside 1000 to 1,536,000 Hz leaves the previous one. The
    // new rate is only stored here; render passes it on before its next block, so it does not
    // change within one.
    if (std::isfinite(rateHz) && rateHz >= kMinSampleRateHz && rateHz <= kMaxSampleRateHz)
        sampleRate_.store(rateHz);
}

void InstrumentCore::setTempoSource(TempoSource* source) {
    tempoSource_.store(source);
}

void InstrumentCore::setTempo(double beatsPerMinute) {
    fixedTempo_.store(beatsPerMinute);
}

std::optional<double> InstrumentCore::hostTempo() {
    // A source, when set, decides alone: the fixed tempo is not tried even if the source has none
    // to give. Without a source, setTempo(120) gives 120 and a fixed tempo of 0 means no tempo.
    if (TempoSource* source = tempoSource_.load()) return source->hostTempo();
    if (const double tempo = fixedTempo_.load(); tempo != 0.0) return tempo;
    return std::nullopt;
}

int32_t InstrumentCore::processMidi(const MidiEvent* events, int32_t count) {
    return engine_->midi->processEvents(events, count);
}

void InstrumentCore::render(float* left, float* right, int32_t frames) {
    // Returns without touching the buffers, so they keep what they held.
    if (left == nullptr || right == nullptr || frames <= 0) return;
    renderLoop_->setSampleRate(sampleRate());
    renderLoop_->renderBlock(left, right, frames);
}

// --- File actions

std::unique_ptr<BankImage> InstrumentCore::bankImage() const {
    // A copy apart from the live programs: a reader can fill it halfway and fail without changing
    // what plays.
    auto image = std::make_unique<BankImage>();
    for (int n = 0; n < kNumPrograms; ++n) {
        image->values[n] = programs_[n].values();
        char name[kProgramNameSize];
        programs_[n].copyName(name);
        setNameField(image->names[n], name);
    }
    return image;
}

// All programs are in place before the listener hears of them, and the selection comes last so
// that the engine gets the new values. program must be in range: selectProgram ignores any other,
// and the engine would stay on the replaced bank's values.
void InstrumentCore::replaceBank(const BankImage& image, int program) {
    for (int n = 0; n < kNumPrograms; ++n) programs_[n].assign(image.values[n], nameFieldText(image.names[n]));
    notifyProgramsChanged();
    selectProgram(program);
}

bool InstrumentCore::loadBank(const char* name) {
    return reportingFailure([&] {
        // Starts from the present bank, so entries the file leaves out keep their current values.
        auto image = bankImage();
        if (!loadBankImage(name, installFolder_, *image, &lastFileOutcome_)) return false;
        replaceBank(*image, currentProgram());
        return true;
    });
}

bool InstrumentCore::loadPatch(const char* name) {
    return reportingFailure([&] {
        // Read once, so the patch is stored in and selected as the same program even if the
        // selection changes meanwhile.
        const int program = currentProgram();
        // Entry 0 starts as program 0, so what the file leaves out comes from program 0.
        auto image = bankImage();
        if (!loadBankImage(name, installFolder_, *image, &lastFileOutcome_)) return false;
        // Only entry 0 is taken over, whatever else the reader filled in; the other programs stay
        // as they are.
        programs_[program].assign(image->values[0], nameFieldText(image->names[0]));
        notifyProgramsChanged();
        selectProgram(program);
        return true;
    });
}

bool InstrumentCore::saveBank(char* name, std::size_t nameBytes) {
    return reportingFailure([&] {
        const auto image = bankImage();
        return saveBankImageAsBank(name, nameBytes, installFolder_, *image, &lastFileOutcome_);
    });
}

bool InstrumentCore::savePatch(char* name, std::size_t nameBytes) {
    return reportingFailure([&] {
        const Program& program = programs_[currentProgram()];
        char programName[kProgramNameSize];
        program.copyName(programName);
        return saveProgramAsPatch(name, nameBytes, installFolder_, program.values(), programName,
                                  &lastFileOutcome_);
    });
}

bool InstrumentCore::loadDefaultBank(const char* path) {
    return reportingFailure([&] {
        auto image = std::make_unique<BankImage>();
        // Reports into defaultBank_ and not lastFileOutcome_, so a missing default bank shows up
        // in openingProblem and not as a failed file action of the user.
        if (!loadDefaultBankImage(path, *image, &defaultBank_.problem)) return false;
        replaceBank(*image, currentProgram());
        return true;
    });
}

// --- State

std::string InstrumentCore::getState(bool wholeBank) const {
    // The whole-bank text also carries the selected program's number; the single-program text has
    // only values and name.
    if (wholeBank) return formatBankStateText(*bankImage(), currentProgram());
    const Program& program = programs_[currentProgram()];
    char name[kProgramNameSize];
    program.copyName(name);
    return formatProgramStateText(program.values(), name);
}

bool InstrumentCore::setState(std::string_view text, bool wholeBank) {
    return reportingFailure([&] {
        auto image = std::make_unique<BankImage>();
        if (wholeBank) {
            int selected = 0;
            if (!readBankStateText(text, *image, selected)) return false;
            // Selects the program recorded in the text, while a single program's state goes into
            // whichever program is current.
            replaceBank(*image, selected);
        } else {
            if (!readProgramStateText(text, *image)) return false;
            const int program = currentProgram();
            programs_[program].assign(image->values[0], nameFieldText(image->names[0]));
            notifyProgramsChanged();
            selectProgram(program);
        }
        return true;
    });
}

// --- Edits of the editor

void InstrumentCore::beginEdit(int index) {
    if (HostEdits* edits = hostEdits_.load()) edits->beginEdit(index);
}

void InstrumentCore::editParameter(int index, float value) {
    // Set before the host is told, so a host that reads the parameter back during automate finds
    // the new value. Without a host interface the edit still takes effect here.
    setParameter(index, value);
    if (HostEdits* edits = hostEdits_.load()) edits->automate(index, value);
}

void InstrumentCore::endEdit(int index) {
    if (HostEdits* edits = hostEdits_.load()) edits->endEdit(index);
}

std::string InstrumentCore::fileActionProblem(bool load, bool bank, const char* typedName) const {
    // Describes the latest file action only, so it has to be asked before another one runs; load
    // and bank just choose the wording.
    if (lastFileOutcome_.succeeded()) return {};
    return fileOutcomeMessage(lastFileOutcome_, load ? FileAction::Load : FileAction::Save, bank, typedName,
                              installFolder_);
}

std::string InstrumentCore::openingProblem() const {
    // The loaded flag decides, because the problem field starts out as an error and does not by
    // itself show success.
    return defaultBank_.loaded ? std::string() : defaultBankMessage(defaultBank_);
}

}  // namespace quelmar
