/*
 * Routes one parameter change by index to the render loop, the master effects or one of two
 * envelopes. Most values pass through unchanged; envelope times become step counts, the pitch
 * modulation depth is shaped and one value is reduced to on or off. The envelopes are reached
 * through the master program, so the engine must be fully built before the first call.
 */
#include "engine/ParameterMapping.h"

#include "engine/Envelope.h"

namespace quelmar {

namespace {

using Side = MasterEffects::Side;

}  // namespace

float shape3(float v) {
    // For v in 0..1 the scaled cube stays within -0.5..0.5: v = 0.9 gives d = 0.4 and 0.5 + 4 x
    // 0.064 = 0.756. Nothing is clamped here.
    const float d = v - 0.5f;
    return 0.5f + 4.0f * d * d * d;
}

void applyParameter(EngineHolder& engine, RenderLoop& loop, int index, float v) {
    MasterEffects& effects = loop.effects();
    Envelope& formant = engine.formantEnvelope();
    Envelope& amp = engine.ampEnvelope();
    switch (index) {
    case kPitchModRate: loop.setPitchModRate(v); break;
    case kPitchModDepth: loop.setPitchModDepth(shape3(v)); break;
    case kEnsemble: effects.setEnsemble(v); break;
    case kFormantAttack: formant.requestAttackSteps(envSteps(v)); break;
    case kFormantDecay: formant.requestDecaySteps(envSteps(v)); break;
    case kFormantSustain: formant.requestSustain(v); break;
    case kFormantRelease: formant.requestReleaseSteps(envSteps(v)); break;
    case kGlide: loop.setGlide(v); break;
    case kFilterLfoSync: loop.setTempoQueryAtConstruction(v != 0.0f); break;
    case kLeftDelayTime: effects.setDelayTime(Side::Left, v); break;
    case kLeftDelayMix: effects.setDelayMix(Side::Left, v); break;
    case kLeftDelayFeedback: effects.setDelayFeedback(Side::Left, v); break;
    case kLeftDelaySync: effects.setDelaySync(Side::Left, v); break;
    case kRightDelayTime: effects.setDelayTime(Side::Right, v); break;
    case kRightDelayMix: effects.setDelayMix(Side::Right, v); break;
    case kRightDelayFeedback: effects.setDelayFeedback(Side::Right, v); break;
    case kRightDelaySync: effects.setDelaySync(Side::Right, v); break;
    case kAmpAttack: amp.requestAttackSteps(envSteps(v)); break;
    case kAmpDecay: amp.requestDecaySteps(envSteps(v)); break;
    case kAmpSustain: amp.requestSustain(v); break;
    case kAmpRelease: amp.requestReleaseSteps(envSteps(v)); break;
    case kVolume: effects.setVolume(v); break;
    default: break;  // read by the voices per sub-block, or no effect
    }
}

}  // namespace quelmar
