#pragma once
// What each of the 64 parameters does to the engine. Most oscillator and filter settings are
// read by the voices from the current values at every sub-block, so for them storing the value
// (the plug-in's part) is the whole effect; this file applies the rest: envelope segments, the
// global pitch modulation, the Glide coefficient, ensemble, delays and volume.
//
// Any thread: every target only stores the value (atomics, envelope requests); the audio thread
// builds envelopes and clears delay rings at its next sub-block. Nothing blocks or allocates.
// Values outside 0..1, NaN and infinities are clamped where they are used.
#include "engine/RenderLoop.h"
#include "engine/SoundEngine.h"

namespace quelmar {

// The cubic depth shaper 0.5 + 4 (v - 0.5)^3: 0 -> 0, 0.25 -> 0.4375, 0.5 -> 0.5,
// 0.75 -> 0.5625, 1 -> 1; fine resolution around the middle of the control.
float shape3(float v);

// Applies parameter `index` (0..63; others do nothing) with value v to the engine. The
// plug-in's setParameter calls it for the parameters it applies; its construction pass calls it
// for all 64, which is the only time the parameters that setParameter ignores arrive here
// (of those only 44 acts: when not 0 the loop asks the host for its tempo every sub-block).
// Construction and later changes derive every engine value with the same formulas, so a
// program sounds the same whether it was just loaded or selected again.
void applyParameter(EngineHolder& engine, RenderLoop& loop, int index, float v);

}  // namespace quelmar
