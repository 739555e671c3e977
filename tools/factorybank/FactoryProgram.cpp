/*
 * Turns a program written in musical units into the normalised values of a bank file by running
 * the engine's control curves backwards. toProgramValues starts from the defaults, checks ranges
 * and then stores through valueOf, which finds a parameter's place in the file. The oscillator,
 * envelope and delay setters each fill four parameters with consecutive numbers, so they depend on
 * the parameter numbering. On failure error holds the reason and values may be partly filled, so
 * the caller must not use them.
 */
#include "tools/factorybank/FactoryProgram.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "parameters/ParameterTable.h"

namespace quelmar::factory {

namespace {

// Values as the file keeps them: three decimals.
float round3(double value) {
    return static_cast<float>(std::round(std::clamp(value, 0.0, 1.0) * 1000.0) / 1000.0);
}

// The four shapes sit at even steps of a third across the control's range, in the order of the
// enumeration.
float shapeValue(Shape shape) {
    switch (shape) {
        case Shape::Dist: return 0.0f;
        case Shape::Puls: return 1.0f / 3.0f;
        case Shape::Saw: return 2.0f / 3.0f;
        case Shape::Sqre: return 1.0f;
    }
    return 0.0f;
}

// The engine's segment length in 10-ms steps for a control value.
int envelopeSteps(double value) {
    // fall grows steadily from 0 at value 0 to 1 at value 1, so the result runs from 0 to 3000
    // steps, or 30 s. A value of 0.5 gives about 0.415, whose fourth power times 3000 is 89 steps,
    // or 0.89 s.
    const double fall = 2.0 * value - std::log2(1.0 + value);
    return static_cast<int>(3000.0 * std::pow(fall, 4.0));
}

// The three-decimal control value whose segment comes closest to seconds.
float segmentValue(float seconds) {
    const double wanted = seconds * 100.0;
    int best = 0;
    // Tries all 1001 three-decimal values instead of inverting the curve, so the truncation in
    // envelopeSteps is taken into account. The strict comparison keeps the lowest value on a tie;
    // 0 seconds therefore gives exactly 0 although the next few values also last 0 steps.
    for (int k = 1; k <= 1000; ++k)
        if (std::abs(envelopeSteps(k / 1000.0) - wanted) < std::abs(envelopeSteps(best / 1000.0) - wanted))
            best = k;
    return static_cast<float>(best / 1000.0);
}

// The pitch modulation depth is 0.5 + 4 (v - 0.5)^3 semitones.
float depthValue(float semitones) {
    // cbrt also takes negative numbers, which depths below half a semitone need. 0 semitones gives
    // 0.5 - 0.5 = 0, 0.5 gives 0.5 and 1 gives 1.
    return round3(0.5 + std::cbrt((semitones - 0.5) / 4.0));
}

// The middle of the band of control values that selects the type (type = trunc(19.1 v)).
float formantTypeValue(int type) {
    // The panel counts from 1 but the truncation from 0: type 1 gives 0.026, and 19.1 times that
    // truncates to 0. Type 20 comes out above 1, is clamped to 1.0 by round3 and still truncates
    // to 19, the last type.
    return round3((type - 0.5) / 19.1);
}

// The middle of each division's band of the delay time control when synced.
float divisionValue(Division division) {
    // The bands are 0.125 wide. setDelay asks only for real divisions, so it never gets the 0 that
    // Free returns.
    switch (division) {
        case Division::Bar: return 0.9375f;
        case Division::Half: return 0.8125f;
        case Division::Quarter: return 0.6875f;
        case Division::Eighth: return 0.5625f;
        case Division::Sixteenth: return 0.4375f;
        case Division::ThirtySecond: return 0.3125f;
        case Division::Free: break;
    }
    return 0.0f;
}

// A NaN fails both comparisons and so counts as out of range.
bool inUnit(float value) { return value >= 0.0f && value <= 1.0f; }

// The value of a parameter among values in file order.
float& valueOf(ProgramValues& values, int parameter) {
    // The lookup result is used unchecked, so parameter must be one the table knows and that has a
    // place in the file.
    return values[static_cast<std::size_t>(findParameter(parameter)->filePosition)];
}

bool setOscillator(const Oscillator& osc, int first, ProgramValues& values, std::string& error) {
    if (osc.semitones % 3 != 0 || osc.semitones < -12 || osc.semitones > 12) {
        error = "coarse tuning must be a multiple of 3 semitones in -12..12";
        return false;
    }
    if (osc.cents < -100.0f || osc.cents > 100.0f || !inUnit(osc.volume)) {
        error = "fine tuning or volume out of range";
        return false;
    }
    valueOf(values, first) = shapeValue(osc.shape);
    // Three semitones are exactly 0.125 of the range, which three decimals can hold: -12 gives 0,
    // 3 gives 0.625 and 12 gives 1. A single semitone would be 0.041666 and lose its exact pitch.
    valueOf(values, first + 1) = round3(0.5 + osc.semitones / 24.0);
    valueOf(values, first + 2) = round3(0.5 + osc.cents / 200.0);
    valueOf(values, first + 3) = round3(osc.volume);
    return true;
}

bool setEnvelope(const Envelope& envelope, int first, ProgramValues& values, std::string& error) {
    // The 30 s limit is the longest segment envelopeSteps can give; segmentValue would turn
    // anything longer into 1.0 without a word.
    for (float seconds : {envelope.attackSeconds, envelope.decaySeconds, envelope.releaseSeconds})
        if (seconds < 0.0f || seconds > 30.0f) {
            error = "envelope segments last 0..30 s";
            return false;
        }
    if (!inUnit(envelope.sustain)) {
        error = "sustain out of range";
        return false;
    }
    valueOf(values, first) = segmentValue(envelope.attackSeconds);
    valueOf(values, first + 1) = segmentValue(envelope.decaySeconds);
    valueOf(values, first + 2) = round3(envelope.sustain);
    valueOf(values, first + 3) = segmentValue(envelope.releaseSeconds);
    return true;
}

bool setDelay(const Delay& delay, int first, ProgramValues& values, std::string& error) {
    if (!inUnit(delay.mix) || !inUnit(delay.feedback) || delay.milliseconds < 0.0f ||
        delay.milliseconds * 44.1f > 192000.0f) {
        error = "delay out of range";
        return false;
    }
    const bool synced = delay.division != Division::Free;
    // The control spans 192000 samples, so a free delay of 1000 ms is 44100 samples and gives
    // 0.230. The fourth value, the sync switch, must agree with the kind of time stored here.
    valueOf(values, first) = synced ? divisionValue(delay.division) : round3(delay.milliseconds * 44.1 / 192000.0);
    valueOf(values, first + 1) = round3(delay.mix);
    valueOf(values, first + 2) = round3(delay.feedback);
    valueOf(values, first + 3) = synced ? 1.0f : 0.0f;
    return true;
}

}  // namespace

bool toProgramValues(const FactoryProgram& program, ProgramValues& values, std::string& error) {
    values = defaultProgramValues();
    // The null test must come first, because strlen and strchr need a real string. A row left with
    // the default empty name is refused here.
    if (program.name == nullptr || std::strlen(program.name) == 0 || std::strlen(program.name) > 23 ||
        std::strchr(program.name, '"') != nullptr) {
        error = "a name has 1..23 characters and no double quote";
        return false;
    }
    if (program.formantType < 1 || program.formantType > 20) {
        error = "formant types are numbered 1..20";
        return false;
    }
    if (program.modRateHz < 0.0f || program.modRateHz > 10.0f || program.modDepthSemitones < 0.0f ||
        program.modDepthSemitones > 1.0f || !inUnit(program.width) || !inUnit(program.ensemble) ||
        !inUnit(program.formantAmount) || !inUnit(program.glide) || !inUnit(program.volume)) {
        error = "a control out of range";
        return false;
    }
    // The chain stops at the first setter that fails, so error keeps the message of the first
    // broken rule.
    if (!setOscillator(program.osc1, kOsc1Shape, values, error) ||
        !setOscillator(program.osc2, kOsc2Shape, values, error) ||
        !setOscillator(program.osc3, kOsc3Shape, values, error) ||
        !setEnvelope(program.formantEnvelope, kFormantAttack, values, error) ||
        !setEnvelope(program.ampEnvelope, kAmpAttack, values, error) ||
        !setDelay(program.left, kLeftDelayTime, values, error) ||
        !setDelay(program.right, kRightDelayTime, values, error))
        return false;
    valueOf(values, kPitchModRate) = round3(program.modRateHz / 10.0);
    valueOf(values, kPitchModDepth) = depthValue(program.modDepthSemitones);
    valueOf(values, kFormantQ) = round3(program.width);
    valueOf(values, kEnsemble) = round3(program.ensemble);
    valueOf(values, kGlide) = round3(program.glide);
    valueOf(values, kFormantInvert) = program.invert ? 1.0f : 0.0f;
    valueOf(values, kFormantType) = formantTypeValue(program.formantType);
    valueOf(values, kFormantAmount) = round3(program.formantAmount);
    valueOf(values, kVolume) = round3(program.volume);
    return true;
}

}  // namespace quelmar::factory
