/*
 * Creates and destroys the engine's objects and keeps the lists that tie them together. The
 * holder's constructor builds the fixed set: one instrument with one master program, its envelopes
 * and its sample tables. For a note, createVoice takes a voice from a preallocated pool and copies
 * the master program into it, sharing tables and envelopes by pointer; destroyVoice gives up the
 * table references and puts the voice back. A table's refCount decides when a released program
 * frees it, so copies and releases must stay paired.
 */
#include "engine/SoundEngine.h"

#include <algorithm>
#include <cstring>

namespace quelmar {

namespace {

template <size_t N>
void setText(std::array<char, N>& field, const char* text) {
    // strncpy adds no terminator when the text fills its limit; the last byte, zeroed here and
    // never copied to, ends the string.
    field.fill('\0');
    std::strncpy(field.data(), text, N - 1);
}

}  // namespace

// Rebuilds the float copy from the 16-bit data, so it must run again after the data or length
// changes. The variants are dropped first, even when there is no data to convert.
void SampleTable::refreshPlayback() {
    variants = {};
    variantCount = 0;
    if (data == nullptr || length <= 0) {
        playback.reset();
        return;
    }
    playback = std::make_unique<float[]>(static_cast<size_t>(length));
    // 32767 becomes exactly 1, while -32768 comes out slightly below -1.
    for (int32_t i = 0; i < length; ++i) playback[i] = static_cast<float>(data[i]) / 32767.0f;
}

// Stores the pointer without touching the table's refCount, unlike copyProgram, which raises it.
bool EngineProgram::addSample(SampleTable* table) {
    if (table == nullptr || sampleCount >= kMaxProgramSamples) return false;
    samples[sampleCount++] = table;
    return true;
}

void EngineProgram::setEnvelopes(Envelope* amp, Envelope* spare, Envelope* formant) {
    ampEnvelope = amp;
    spareEnvelope = spare;
    formantEnvelope = formant;
}

// The first program added lands in entry 0, the one that createVoice copies and masterProgram
// returns for the first instrument.
bool Instrument::addProgram(EngineProgram* program) {
    if (program == nullptr || programCount >= kMaxInstrumentPrograms) return false;
    programs[programCount++] = program;
    return true;
}

SoundEngine::SoundEngine() : samples(std::make_unique<std::array<SampleTable*, kMaxSampleTables>>()) {
    samples->fill(nullptr);
    voicePool_.reserve(voicePoolSize);
    for (int32_t i = 0; i < voicePoolSize; ++i) {
        voicePool_.push_back(std::make_unique<Voice>(*this));
    }
    // Handed out from the front of the pool first.
    for (int32_t i = 0; i < voicePoolSize; ++i) freeVoices_[i] = voicePool_[voicePoolSize - 1 - i].get();
    // freeVoices_ is a stack with its top at freeVoiceCount_ - 1, so a voice given back last is
    // the next one handed out.
    freeVoiceCount_ = voicePoolSize;
}

SoundEngine::~SoundEngine() {
    // Voices go first because their program copies still point at tables that the steps below
    // free. destroyVoice leaves the lists alone, so the loops can walk them and the counts are
    // cleared afterwards.
    if (voices != nullptr) {
        for (int32_t i = 0; i < voices->voiceCount; ++i) destroyVoice(voices->voiceList[i]);
        for (int32_t i = 0; i < voices->fadingCount; ++i) destroyVoice(voices->fadingVoices[i]);
        voices->voiceCount = 0;
        voices->fadingCount = 0;
    }
    while (!programs_.empty()) destroyProgram(programs_.back());
    while (!envelopes_.empty()) destroyEnvelope(envelopes_.back());
    while (instrumentCount > 0) destroyInstrument(instruments[instrumentCount - 1]);
    // Catches tables that releasing the programs did not free, such as one never added to a
    // program.
    for (SampleTable*& table : *samples) {
        if (table != nullptr) destroySampleTable(table);
    }
}

Envelope* SoundEngine::createEnvelope(int32_t attackSteps, int32_t decaySteps, float sustain,
                                      int32_t releaseSteps) {
    auto* envelope = new Envelope(*this);
    envelope->build(attackSteps, decaySteps, sustain, releaseSteps);
    envelopes_.push_back(envelope);
    return envelope;
}

// A pointer that is not in the list, null included, is ignored. Programs that refer to the
// envelope keep their pointer, so they have to go first, as in the root's destructor.
void SoundEngine::destroyEnvelope(Envelope* envelope) {
    const auto it = std::find(envelopes_.begin(), envelopes_.end(), envelope);
    if (it == envelopes_.end()) return;
    envelopes_.erase(it);
    delete envelope;
}

EngineProgram* SoundEngine::createProgram() {
    auto* program = new EngineProgram(*this);
    programs_.push_back(program);
    return program;
}

// The voice's previous copy must have been released through destroyProgram; overwriting live
// references would leave their tables' counts too high.
EngineProgram* SoundEngine::copyProgram(const EngineProgram& master, Voice& voice) {
    EngineProgram& copy = voice.program;
    copy.samples = master.samples;
    copy.sampleCount = master.sampleCount;
    for (int32_t i = 0; i < copy.sampleCount; ++i) copy.samples[i]->refCount += 1;
    copy.setEnvelopes(master.ampEnvelope, master.spareEnvelope, master.formantEnvelope);
    copy.vibratoRate = master.vibratoRate;
    copy.vibratoDepth = master.vibratoDepth;
    // Pool voices are reused, so the running state is cleared or the new note would continue from
    // the old one's phases and times.
    copy.phase.fill(0.0f);
    copy.counter.fill(0);
    copy.envTime = 0.0f;
    copy.releaseTime = 0.0f;
    copy.releaseLevel.fill(0.0f);
    copy.lastPitchOffset = 0.0f;
    copy.vibratoStart = 0.0f;
    copy.vibratoSmooth1 = 0.0f;
    copy.vibratoSmooth2 = 0.0f;
    // This back pointer tells destroyProgram that the program is embedded in a voice and must not
    // be deleted.
    copy.voice = &voice;
    return &copy;
}

void SoundEngine::destroyProgram(EngineProgram* program) {
    if (program == nullptr) return;
    for (int32_t i = 0; i < program->sampleCount; ++i) {
        SampleTable* table = program->samples[i];
        // A count of 1 means this program holds the last reference. With a count of 3 the table
        // survives and drops to 2.
        if (table->refCount == 1) {
            destroySampleTable(table);
        } else {
            table->refCount -= 1;
        }
        program->samples[i] = nullptr;
    }
    // With the count at 0, releasing a voice's copy again touches no table.
    program->sampleCount = 0;
    if (program->voice != nullptr) return;  // lives inside its voice
    const auto it = std::find(programs_.begin(), programs_.end(), program);
    if (it != programs_.end()) programs_.erase(it);
    // Leave no dangling reference in an instrument.
    for (int32_t i = 0; i < instrumentCount; ++i) {
        Instrument& instrument = *instruments[i];
        auto* end = instrument.programs.data() + instrument.programCount;
        // The remaining programs close up in their old order, so removing entry 0 makes the next
        // program the first.
        auto* kept = std::remove(instrument.programs.data(), end, program);
        std::fill(kept, end, nullptr);
        instrument.programCount = static_cast<int32_t>(kept - instrument.programs.data());
    }
    delete program;
}

Instrument* SoundEngine::createInstrument() {
    if (instrumentCount >= kMaxInstruments) return nullptr;
    auto* instrument = new Instrument(*this);
    setText(instrument->name, "Default");
    instruments[instrumentCount++] = instrument;
    return instrument;
}

void SoundEngine::destroyInstrument(Instrument* instrument) {
    auto* end = instruments.data() + instrumentCount;
    auto* kept = std::remove(instruments.data(), end, instrument);
    // The list is searched by address before anything is dereferenced, so an unlisted pointer or
    // null ends here.
    if (kept == end) return;
    std::fill(kept, end, nullptr);
    instrumentCount = static_cast<int32_t>(kept - instruments.data());
    // The voice manager keeps its own list of instruments, which would otherwise still point at
    // the freed one.
    if (voices != nullptr) {
        auto* list = voices->instrumentList.data();
        auto* listEnd = list + voices->instrumentCount;
        auto* listKept = std::remove(list, listEnd, instrument);
        std::fill(listKept, listEnd, nullptr);
        voices->instrumentCount = static_cast<int32_t>(listKept - list);
    }
    delete instrument;
}

SampleTable* SoundEngine::createSampleTable() {
    if (sampleCount >= kMaxSampleTables) return nullptr;
    // Since sampleCount changes together with the entries, the check above guarantees that a null
    // entry is found.
    auto free = std::find(samples->begin(), samples->end(), nullptr);
    auto* table = new SampleTable(*this);
    setText(table->group, "Default");
    *free = table;
    sampleCount += 1;
    return table;
}

// Frees the table whether or not it is registered and without looking at refCount; destroyProgram
// does that check for its callers.
void SoundEngine::destroySampleTable(SampleTable* table) {
    if (table == nullptr) return;
    const auto it = std::find(samples->begin(), samples->end(), table);
    if (it != samples->end()) {
        *it = nullptr;
        sampleCount -= 1;
    }
    freeSamples(table->data);
    delete table;
}

int16_t* SoundEngine::allocateSamples(int32_t n) {
    // The trailing parentheses zero the buffer. A negative n gives an empty array, which still has
    // to go back through freeSamples.
    return new int16_t[static_cast<size_t>(std::max(n, 0))]();
}

void SoundEngine::freeSamples(int16_t* data) {
    delete[] data;
}

VoiceManager* SoundEngine::createVoiceManager() {
    if (!voiceManager_) {
        voiceManager_ = std::make_unique<VoiceManager>(*this);
        voices = voiceManager_.get();
    }
    return voices;
}

// Returns null until a voice manager is given. The dispatcher is built on that manager, and the
// member order in the class destroys the dispatcher first.
MidiDispatcher* SoundEngine::createMidiDispatcher(VoiceManager* voiceManager) {
    if (!midiDispatcher_ && voiceManager != nullptr) {
        midiDispatcher_ = std::make_unique<MidiDispatcher>(*this, *voiceManager);
        midi = midiDispatcher_.get();
    }
    return midi;
}

Voice* SoundEngine::createVoice(int32_t velocity, int32_t key, int32_t startDelay,
                                Instrument* instrument) {
    if (freeVoiceCount_ == 0 || instrument == nullptr || instrument->programCount == 0) return nullptr;
    // The voice still holds values from its last note, so the assignments below have to cover its
    // whole state; a new field needs a reset here too.
    Voice* v = freeVoices_[--freeVoiceCount_];
    v->instrument = instrument;
    // Velocity 0 becomes 1 and 200 becomes 127.
    v->velocity = std::clamp(velocity, 1, 127);
    v->key = std::clamp(key, 0, 127);
    v->bend = 0.0f;
    v->modWheel = 0.0f;
    v->notePosition = 0;
    v->noteSerial = 0;
    v->startDelay = std::max(startDelay, 0);
    v->releaseDelay = -1;
    v->released = false;
    v->releaseStarted = false;
    v->finished = false;
    copyProgram(*instrument->programs[0], *v);
    v->phaseOffset.fill(0.0f);
    v->coarse.fill(0.0f);
    v->fine.fill(0.0f);
    v->oscVolume.fill(0.0f);
    v->rate.fill(0.0f);
    v->filter = FormantFilter{};
    v->ampSmooth1 = 0.0f;
    v->ampSmooth2 = 0.0f;
    v->started = false;
    v->fadingOut = false;
    v->fadeGain = 1.0f;
    v->control = VoiceControl{};
    // The render loop numbers its sub-blocks from 0, so -1 matches none of them.
    v->controlSubBlock = -1;
    v->subBlockSamples = 0;
    return v;
}

// Call this once per createVoice: a second push would put the same voice on the free stack twice
// and let two notes share it.
void SoundEngine::destroyVoice(Voice* voice) {
    if (voice == nullptr) return;
    destroyProgram(&voice->program);
    voice->instrument = nullptr;
    freeVoices_[freeVoiceCount_++] = voice;
}

void SoundEngine::applyEnvelopeRequests() {
    const EngineProgram* master = masterProgram();
    if (master == nullptr) return;
    // Voices hold these same envelope pointers, so one rebuild serves the master and its copies.
    for (Envelope* envelope : {master->ampEnvelope, master->spareEnvelope, master->formantEnvelope}) {
        if (envelope != nullptr) envelope->applyRequestedSettings();
    }
}

EngineProgram* SoundEngine::masterProgram() const {
    if (instrumentCount == 0 || instruments[0]->programCount == 0) return nullptr;
    return instruments[0]->programs[0];
}

SampleTable* SoundEngine::oscillatorTable(int32_t number) const {
    const EngineProgram* master = masterProgram();
    if (master == nullptr || number < 0 || number >= master->sampleCount) return nullptr;
    return master->samples[number];
}

EngineHolder::EngineHolder() {
    // The root owns everything made below; the holder's other pointers are only shortcuts into it.
    engine = new SoundEngine();
    voices = engine->createVoiceManager();
    midi = engine->createMidiDispatcher(voices);
    Instrument* instrument = engine->createInstrument();

    // Three separate objects with equal starting settings, so that a later request to one leaves
    // the others unchanged.
    Envelope* amp = engine->createEnvelope(10, 50, 0.5f, 300);
    Envelope* spare = engine->createEnvelope(10, 50, 0.5f, 300);
    Envelope* formant = engine->createEnvelope(10, 50, 0.5f, 300);
    EngineProgram* master = engine->createProgram();
    master->setEnvelopes(amp, spare, formant);

    for (int32_t i = 0; i < kNumOscillatorTables; ++i) {
        SampleTable* table = engine->createSampleTable();
        setText(table->name, "");
        setText(table->group, "Default");
        table->sampleRate = 44100;
        table->rootKey = 57;
        table->data = engine->allocateSamples(kOscillatorTableLength);
        table->length = kOscillatorTableLength;
        table->loopStart = 0;
        table->loopEnd = kOscillatorTableLength;
        table->looping = 1;
        table->playLength = kOscillatorTableLength - 2;
        // Tables are added in creation order, so the loop index is the number that oscillatorTable
        // takes.
        master->addSample(table);
    }

    // Until this call masterProgram() returns null and createVoice has no program to copy.
    instrument->addProgram(master);
    voices->addInstrument(instrument);
}

EngineHolder::~EngineHolder() {
    delete engine;
}

}  // namespace quelmar
