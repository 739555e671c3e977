// The engine objects: what a new engine holds, how voices come and go, the full lists, and that
// the audio thread's voice traffic never touches the heap.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine/SoundEngine.h"
#include "engine/VoiceRenderer.h"
#include "tests/support/TestEngine.h"

#include "tests/support/AllocationCounter.h"

namespace quelmar::test {
namespace {

// Fixes the state that the other tests start from, and how engine, voice manager and MIDI
// dispatcher point at one another.
TEST(EngineObjects, ANewEngineHoldsOneInstrumentOneMasterProgramSixteenTablesThreeEnvelopes) {
    EngineHolder holder;
    SoundEngine& engine = *holder.engine;
    ASSERT_EQ(engine.instrumentCount, 1);
    EXPECT_STREQ(engine.instruments[0]->name.data(), "Default");
    EXPECT_STREQ(engine.instruments[0]->description.data(), "");
    ASSERT_EQ(holder.voices->instrumentCount, 1);
    // Both lists must hold the same instrument object, not two equal ones.
    EXPECT_EQ(holder.voices->instrumentList[0], engine.instruments[0]);
    EXPECT_EQ(engine.voices, holder.voices);
    EXPECT_EQ(engine.midi, holder.midi);
    EXPECT_EQ(&holder.midi->voices, holder.voices);

    ASSERT_EQ(engine.instruments[0]->programCount, 1);
    const EngineProgram& master = holder.masterProgram();
    // Stops here on failure, because the loop below reads 16 table pointers.
    ASSERT_EQ(master.sampleCount, 16);
    EXPECT_EQ(engine.sampleCount, 16);
    for (int t = 0; t < 16; ++t) {
        const SampleTable& table = *master.samples[t];
        EXPECT_EQ((*engine.samples)[t], &table) << "registered in creation order";
        // Only the master program refers to a new table. Each voice adds one reference while it
        // lives.
        EXPECT_EQ(table.refCount, 1);
        EXPECT_EQ(table.sampleRate, 44100);
        EXPECT_EQ(table.rootKey, 57);
        // 99225 samples at 44100 Hz are 2.25 seconds, and the loop spans the whole table.
        EXPECT_EQ(table.length, 99225);
        EXPECT_EQ(table.loopStart, 0);
        EXPECT_EQ(table.loopEnd, 99225);
        EXPECT_EQ(table.looping, 1);
        EXPECT_STREQ(table.name.data(), "");
        EXPECT_STREQ(table.group.data(), "Default");
        EXPECT_EQ(table.data[0], 0) << "defined contents before the tables are prepared";
    }
    const Envelope* envelopes[3] = {master.ampEnvelope, master.spareEnvelope, master.formantEnvelope};
    for (const Envelope* e : envelopes) {
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->builtSettings(), (EnvelopeSettings{10, 50, 0.5f, 300}));
    }
    // The envelopes start with equal settings but must be separate objects, so that rebuilding one
    // leaves its neighbour alone.
    EXPECT_NE(envelopes[0], envelopes[1]);
    EXPECT_NE(envelopes[1], envelopes[2]);
    EXPECT_EQ(master.vibratoRate, 0.7f);
    EXPECT_EQ(master.vibratoDepth, 0.0f);
    EXPECT_EQ(holder.midi->bend, 0.0f);
    EXPECT_FALSE(holder.midi->pedalDown);
    EXPECT_EQ(holder.midi->heldCount, 0);
}

// Voices made directly by createVoice() are not entered in the voice manager's list, so this test
// has to give them back itself.
TEST(EngineObjects, AVoiceCopiesTheMasterProgramAndGivesItsReferencesBack) {
    EngineHolder holder;
    SoundEngine& engine = *holder.engine;
    Voice* a = engine.createVoice(100, 60, 17, &holder.instrument());
    // Every argument is out of range on purpose: velocity 0 becomes 1, key 200 becomes 127 and
    // start delay -5 becomes 0.
    Voice* b = engine.createVoice(0, 200, -5, &holder.instrument());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b) << "a second voice of a key is a separate voice";
    EXPECT_EQ(a->velocity, 100);
    EXPECT_EQ(a->key, 60);
    EXPECT_EQ(a->startDelay, 17);
    EXPECT_EQ(a->releaseDelay, -1);
    EXPECT_FALSE(a->released || a->releaseStarted || a->finished);
    EXPECT_EQ(b->velocity, 1) << "clamped";
    EXPECT_EQ(b->key, 127) << "clamped";
    EXPECT_EQ(b->startDelay, 0) << "clamped";

    const EngineProgram& master = holder.masterProgram();
    // The copied program must point back to its own voice, not keep what the master holds there.
    EXPECT_EQ(a->program.voice, a);
    // Envelopes are shared with the master by pointer, so they must outlive the voices that use
    // them.
    EXPECT_EQ(a->program.ampEnvelope, master.ampEnvelope);
    EXPECT_EQ(a->program.formantEnvelope, master.formantEnvelope);
    EXPECT_EQ(a->program.sampleCount, 16);
    for (int t = 0; t < 16; ++t) EXPECT_EQ(master.samples[t]->refCount, 3) << "master and two copies";

    engine.destroyVoice(a);
    engine.destroyVoice(b);
    // Back from 3 to 1: each destroyed voice released its reference to each table exactly once.
    for (int t = 0; t < 16; ++t) EXPECT_EQ(master.samples[t]->refCount, 1);
    EXPECT_EQ(engine.sampleCount, 16) << "tables live as long as the master program";
    EXPECT_EQ(engine.voicesInUse(), 0);
}

// Marks the second and fourth of four voices as finished by hand, so removal has to close a gap in
// the middle and drop the last entry in the same pass.
TEST(EngineObjects, FinishedVoicesAreRemovedInOrderWithTheirHeldEntries) {
    EngineHolder holder;
    VoiceManager& voices = *holder.voices;
    MidiDispatcher& midi = *holder.midi;
    Voice& v0 = startVoice(holder, 60);
    Voice& v1 = startVoice(holder, 61);
    Voice& v2 = startVoice(holder, 62);
    Voice& v3 = startVoice(holder, 63);
    ASSERT_TRUE(midi.holdVoice(&v1));
    ASSERT_TRUE(midi.holdVoice(&v2));
    ASSERT_TRUE(midi.holdVoice(&v1)) << "already held: not entered twice";
    EXPECT_EQ(midi.heldCount, 2);

    v1.finished = true;
    v3.finished = true;
    voices.removeFinishedVoices();
    ASSERT_EQ(voices.voiceCount, 2);
    EXPECT_EQ(voices.voiceList[0], &v0);
    EXPECT_EQ(voices.voiceList[1], &v2);
    // The list closes up from v0, v1, v2, v3 to v0, v2, and the freed slot is cleared rather than
    // left pointing at a removed voice.
    EXPECT_EQ(voices.voiceList[2], nullptr);
    ASSERT_EQ(midi.heldCount, 1) << "the held list keeps only live voices";
    EXPECT_EQ(midi.heldVoices[0], &v2);
    // Removed voices also go back to the pool: four were taken, two remain in use.
    EXPECT_EQ(holder.engine->voicesInUse(), 2);
}

// Renders three steps of 441 samples, 10 ms each. After the second the voice is still fading, and
// the third is long enough to hold the rest of a 5 ms fade.
TEST(EngineObjects, AFinishedVoiceStaysListedUntilTheNextRemoval) {
    auto holder = makeEngine();
    ParameterValues values;
    test::setSingleOscillator(values, 1);
    holder->ampEnvelope().build(0, 1, 0.0f, 0);  // ends after one step
    Voice& voice = startVoice(*holder, 60);
    std::vector<float> out(441 * 3, 0.0f);
    renderVoices(*holder->voices, out.data(), out.data(), 441, 0, {44100, 44100.0f, 0.0f, &values, 1.0f});
    renderVoices(*holder->voices, out.data(), out.data(), 441, 441, {44100, 44100.0f, 0.0f, &values, 1.0f});
    EXPECT_FALSE(voice.finished) << "done: it fades out over the next 5 ms";
    renderVoices(*holder->voices, out.data(), out.data(), 441, 441, {44100, 44100.0f, 0.0f, &values, 1.0f});
    EXPECT_TRUE(voice.finished);
    // Rendering only marks the voice. Taking it off the list is left to removeFinishedVoices(), so
    // a caller must run that between steps.
    EXPECT_EQ(holder->voices->voiceCount, 1) << "still listed in the step in which it finished";
    holder->voices->removeFinishedVoices();
    EXPECT_EQ(holder->voices->voiceCount, 0);
}

// Fills the list with 128 voices that have all sounded.
void fillVoiceList(EngineHolder& holder, const ParameterValues& values) {
    // Keys run from 40 to 99 and then repeat, since several voices may share a key.
    for (int i = 0; i < kMaxVoices; ++i) startVoice(holder, 40 + i % 60);
    std::vector<float> out(441, 0.0f);
    // One rendered step gets the voices past their start. The takeover tests need this, as they
    // expect a voice that has sounded to fade out.
    renderVoices(*holder.voices, out.data(), out.data(), 441, 0, {44100, 44100.0f, 0.0f, &values, 1.0f});
}

// Follows one takeover from the choice of the voice, through its fade, to its removal.
TEST(EngineObjects, ANoteBeyond128VoicesTakesOverTheOldestReleasedVoiceWithAShortFade) {
    auto holder = makeEngine();
    ParameterValues values;
    test::setSingleOscillator(values, 2);
    test::setSteadyEnvelopes(*holder);
    VoiceManager& voices = *holder->voices;
    fillVoiceList(*holder, values);
    Voice* oldest = voices.voiceList[0];
    // Slot 5 is neither the oldest nor the newest, so picking it can only come from its being
    // released.
    Voice* released = voices.voiceList[5];
    released->release(0);
    // Also puts the voice on the held list, to show that a takeover clears it from there.
    ASSERT_TRUE(holder->midi->holdVoice(released));

    Voice& newcomer = startVoice(*holder, 90);
    ASSERT_EQ(voices.voiceCount, kMaxVoices) << "never beyond 128";
    EXPECT_EQ(voices.voiceList[kMaxVoices - 1], &newcomer) << "the new note sounds";
    EXPECT_EQ(voices.voiceList[0], oldest) << "an unreleased voice is kept while a released one exists";
    // The taken-over voice moves to a separate list, which lets it fade without counting against
    // the 128.
    ASSERT_EQ(voices.fadingCount, 1);
    EXPECT_EQ(voices.fadingVoices[0], released);
    EXPECT_TRUE(released->fadingOut);
    EXPECT_EQ(holder->midi->heldCount, 0) << "a voice taken over is no longer held";

    // The fade: the taken-over voice falls linearly to silence over 5 ms, then is removed.
    std::vector<float> left(441, 0.0f), right(441, 0.0f);
    // 0.005 x 44100 = 220.5, cut to 220.
    const int fadeSamples = static_cast<int>(kTakeoverFadeSeconds * 44100.0f);  // 220
    // Renders 110 samples, after which the gain is 1 - 110 / 220.5, about 0.50.
    renderVoice(*released, left.data(), right.data(), fadeSamples / 2, 0, 44100, 44100.0f, 0.0f, values, 1.0f);
    EXPECT_NEAR(released->fadeGain, 0.5f, 0.01f) << "halfway down after 2.5 ms";
    EXPECT_FALSE(released->finished);
    // Continues at offset 110 for the remaining 331 samples, so both calls together fill the
    // 441-sample buffer and the fade ends inside the second.
    renderVoice(*released, left.data(), right.data(), 441 - fadeSamples / 2, fadeSamples / 2, 44100, 44100.0f,
                0.0f, values, 1.0f);
    // Silence starts at 221, not 220: at sample 220 the gain is still 1 - 220 / 220.5, about
    // 0.002.
    for (int i = fadeSamples + 1; i < 441; ++i) ASSERT_EQ(left[i], 0.0f) << i;
    EXPECT_TRUE(released->finished);
    voices.removeFinishedVoices();
    EXPECT_EQ(voices.fadingCount, 0);
    // Removing the faded voice leaves the main list full, because the newcomer had already taken
    // its place there.
    EXPECT_EQ(voices.voiceCount, kMaxVoices);
}

// Plays the same note twice and fades only one of them, so the untouched twin supplies the exact
// signal that the fade has to scale.
TEST(EngineObjects, AVoiceFadingOutAfterATakeoverFallsLinearlyFromItsOwnSound) {
    auto holder = makeEngine();
    test::setSteadyEnvelopes(*holder);
    ParameterValues values;
    test::setSingleOscillator(values, 3);
    values.set(test::param::kVolume[1], 1.0f);
    Voice& fading = startVoice(*holder, 48);
    Voice& twin = startVoice(*holder, 48);  // the same note, left alone
    // Fresh zeroed buffers on each call, so the returned left channel holds the output of this one
    // voice and nothing from earlier steps.
    const auto render = [&](Voice& voice, int len) {
        std::vector<float> left(static_cast<size_t>(len), 0.0f), right(left.size(), 0.0f);
        renderVoice(voice, left.data(), right.data(), len, 0, 44100, 44100.0f, 0.0f, values, 1.0f);
        return left;
    };
    // Both voices advance by the same three steps and so reach the fade in the same state.
    for (int i = 0; i < 3; ++i) {
        render(fading, 441);
        render(twin, 441);
    }
    // Set directly instead of through a takeover, which would need a full voice list first.
    fading.fadingOut = true;
    const std::vector<float> faded = render(fading, 441);
    const std::vector<float> plain = render(twin, 441);
    const float fadeSamples = kTakeoverFadeSeconds * 44100.0f;
    for (int i = 0; i < 441; ++i) {
        // The fade length stays at 220.5 here, uncut. The gain is 1 at sample 0, about 0.50 at 110
        // and held at 0 from 221 on, where the line would go negative.
        const float gain = std::max(0.0f, 1.0f - static_cast<float>(i) / fadeSamples);
        ASSERT_NEAR(faded[i], plain[i] * gain, 1e-6f) << i;
    }
    EXPECT_TRUE(fading.finished);
    EXPECT_FALSE(twin.finished);
}

// Adds 300 notes to a full list without rendering in between, so no fade can finish and make room.
// After 128 passes the oldest voices are ones this loop added, which have never sounded.
TEST(EngineObjects, WithoutReleasedVoicesTheOldestIsTakenOverAndEveryListStaysBounded) {
    auto holder = makeEngine();
    ParameterValues values;
    test::setSingleOscillator(values, 2);
    VoiceManager& voices = *holder->voices;
    SoundEngine& engine = *holder->engine;
    fillVoiceList(*holder, values);
    for (int i = 0; i < 300; ++i) {
        Voice* oldest = voices.voiceList[0];
        // Read before the new voice arrives, because the takeover changes the state of the oldest
        // one.
        const bool oldestSounded = oldest->started;
        Voice* voice = engine.createVoice(100, 60, 0, &holder->instrument());
        ASSERT_NE(voice, nullptr) << "note " << i << ": the pool always has a voice for a new note";
        ASSERT_TRUE(voices.addVoice(voice));
        ASSERT_EQ(voices.voiceCount, kMaxVoices);
        ASSERT_EQ(voices.voiceList[kMaxVoices - 1], voice);
        ASSERT_LE(voices.fadingCount, kMaxFadingVoices);
        // Each voice in use must be on one of the two lists. A larger number would mean a voice
        // that nobody renders or gives back.
        ASSERT_EQ(engine.voicesInUse(), voices.voiceCount + voices.fadingCount) << "no voice lost";
        if (oldestSounded) {
            // Applies only to voices that have sounded. For the others the test asks for no fade,
            // just that the counts still add up.
            ASSERT_EQ(voices.fadingVoices[voices.fadingCount - 1], oldest) << "the oldest fades out";
        }
    }
}

// Runs the steps of the audio thread in a loop: removal, envelope requests, new notes, a release,
// a hold and rendering. The note count is high enough to bring in takeovers and reuse of voices.
TEST(EngineObjects, VoiceTrafficOnTheAudioThreadDoesNotTouchTheHeap) {
    auto holder = makeEngine();
    ParameterValues values;
    test::setSingleOscillator(values, 3);
    values.set(test::param::kVolume[1], 1.0f);
    values.set(test::param::kVolume[2], 1.0f);
    // A short envelope makes voices end during the run, so their removal is measured too.
    holder->ampEnvelope().build(0, 2, 0.0f, 0);
    VoiceManager& voices = *holder->voices;
    SoundEngine& engine = *holder->engine;
    std::vector<float> left(441, 0.0f), right(441, 0.0f);
    // Buffers and context are set up before the first count is taken, so their own allocations
    // don't enter the result.
    const VoiceRenderContext context{44100, 44100.0f, 0.0f, &values, 1.0f};

    const long before = test::allocationCount();
    for (int block = 0; block < 50; ++block) {
        voices.removeFinishedVoices();
        engine.applyEnvelopeRequests();
        // 50 blocks of 8 notes are 400 voices, far more than the list of 128 holds. Keys run from
        // 30 to 119, and the start delays from 0 to 350 fall inside the 441-sample block.
        for (int i = 0; i < 8; ++i) voices.addVoice(engine.createVoice(90, 30 + (block * 8 + i) % 90, i * 50, &holder->instrument()));
        if (voices.voiceCount > 3) voices.voiceList[1]->release(100);
        // Slot 0 is filled at this point, because eight notes were added just above.
        holder->midi->holdVoice(voices.voiceList[0]);
        renderVoices(voices, left.data(), right.data(), 441, 0, context);
    }
    // The difference is compared, not the total, since the setup above has used the heap already.
    EXPECT_EQ(test::allocationCount() - before, 0);
}

}  // namespace
}  // namespace quelmar::test
