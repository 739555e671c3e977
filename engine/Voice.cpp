/*
 * Records a voice's note-off, delayed or immediate, and both ways stores each envelope's current
 * level in the program's releaseLevel.
 */
#include "engine/Voice.h"

#include "engine/Envelope.h"

namespace quelmar {

void Voice::release(int32_t delaySamples) {
    if (released) return;
    released = true;
    releaseDelay = delaySamples;
    // The order here decides which releaseLevel slot each envelope fills, so releaseNow lists them
    // identically.
    const Envelope* envelopes[kEnvelopesPerProgram] = {program.ampEnvelope, program.spareEnvelope,
                                                       program.formantEnvelope};
    for (int k = 0; k < kEnvelopesPerProgram; ++k) {
        bool done = false;
        program.releaseLevel[k] =
            envelopes[k] ? envelopes[k]->level(program.envTime, program.releaseTime, false, 1.0f, done) : 0.0f;
    }
}

void Voice::releaseNow() {
    // Tests releaseStarted rather than released, so a voice still counting down its delay gets
    // through and has its stored levels overwritten.
    if (releaseStarted) return;
    released = true;
    releaseStarted = true;
    releaseDelay = 0;
    // Set before the loop, since each level call below takes releaseTime.
    program.releaseTime = program.envTime;
    const Envelope* envelopes[kEnvelopesPerProgram] = {program.ampEnvelope, program.spareEnvelope,
                                                       program.formantEnvelope};
    for (int k = 0; k < kEnvelopesPerProgram; ++k) {
        bool done = false;
        program.releaseLevel[k] =
            envelopes[k] ? envelopes[k]->level(program.envTime, program.releaseTime, false, 1.0f, done) : 0.0f;
    }
}

}  // namespace quelmar
