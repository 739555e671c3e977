#include "tools/factorybank/FactoryProgram.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quelmar::factory {

namespace {

// Values as the file keeps them: three decimals.
float round3(double value) {
    return static_cast<float>(std::round(std::clamp(value, 0.0, 1.0) * 1000.0) / 1000.0);
}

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
    const double fall = 2.0 * value - std::log2(1.0 + value);
    return static_cast<int>(3000.0 * std::pow(fall, 4.0));
}

// The three-decimal control value whose segment comes closest to seconds.
float segmentValue(float seconds) {
    const double wanted = seconds * 100.0;
    int best = 0;
    for (int k = 1; k <= 1000; ++k)
        if (std::abs(envelopeSteps(k / 1000.0) - wanted) < std::abs(envelopeSteps(best / 1000.0) - wanted))
            best = k;
    return static_cast<float>(best / 1000.0);
}

// The pitch modulation depth is 0.5 + 4 (v - 0.5)^3 semitones.
float depthValue(float semitones) {
    return round3(0.5 + std::cbrt((semitones - 0.5) / 4.0));
}

// The middle of the band of control values that selects the type (type = trunc(19.1 v)).
float formantTypeValue(int type) {
    return round3((type - 0.5) / 19.1);
}

// The middle of each division's band of the delay time control when synced.
float divisionValue(Division division) {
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

bool inUnit(float value) { return value >= 0.0f && value <= 1.0f; }

bool setOscillator(const Oscillator& osc, int first, ProgramValues& values, std::string& error) {
    if (osc.semitones % 3 != 0 || osc.semitones < -12 || osc.semitones > 12) {
        error = "coarse tuning must be a multiple of 3 semitones in -12..12";
        return false;
    }
    if (osc.cents < -100.0f || osc.cents > 100.0f || !inUnit(osc.volume)) {
        error = "fine tuning or volume out of range";
        return false;
    }
    values[first] = shapeValue(osc.shape);
    values[first + 1] = round3(0.5 + osc.semitones / 24.0);
    values[first + 2] = round3(0.5 + osc.cents / 200.0);
    values[first + 3] = round3(osc.volume);
    return true;
}

bool setEnvelope(const Envelope& envelope, int first, ProgramValues& values, std::string& error) {
    for (float seconds : {envelope.attackSeconds, envelope.decaySeconds, envelope.releaseSeconds})
        if (seconds < 0.0f || seconds > 30.0f) {
            error = "envelope segments last 0..30 s";
            return false;
        }
    if (!inUnit(envelope.sustain)) {
        error = "sustain out of range";
        return false;
    }
    values[first] = segmentValue(envelope.attackSeconds);
    values[first + 1] = segmentValue(envelope.decaySeconds);
    values[first + 2] = round3(envelope.sustain);
    values[first + 3] = segmentValue(envelope.releaseSeconds);
    return true;
}

bool setDelay(const Delay& delay, int first, ProgramValues& values, std::string& error) {
    if (!inUnit(delay.mix) || !inUnit(delay.feedback) || delay.milliseconds < 0.0f ||
        delay.milliseconds * 44.1f > 192000.0f) {
        error = "delay out of range";
        return false;
    }
    const bool synced = delay.division != Division::Free;
    values[first] = synced ? divisionValue(delay.division) : round3(delay.milliseconds * 44.1 / 192000.0);
    values[first + 1] = round3(delay.mix);
    values[first + 2] = round3(delay.feedback);
    values[first + 3] = synced ? 1.0f : 0.0f;
    return true;
}

}  // namespace

bool toProgramValues(const FactoryProgram& program, ProgramValues& values, std::string& error) {
    values = defaultProgramValues();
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
    if (!setOscillator(program.osc1, 0, values, error) || !setOscillator(program.osc2, 4, values, error) ||
        !setOscillator(program.osc3, 8, values, error) ||
        !setEnvelope(program.formantEnvelope, 18, values, error) ||
        !setEnvelope(program.ampEnvelope, 59, values, error) || !setDelay(program.left, 49, values, error) ||
        !setDelay(program.right, 53, values, error))
        return false;
    values[12] = round3(program.modRateHz / 10.0);
    values[13] = depthValue(program.modDepthSemitones);
    values[14] = round3(program.width);
    values[15] = round3(program.ensemble);
    values[24] = round3(program.glide);
    values[30] = program.invert ? 1.0f : 0.0f;
    values[57] = formantTypeValue(program.formantType);
    values[58] = round3(program.formantAmount);
    values[63] = round3(program.volume);
    return true;
}

}  // namespace quelmar::factory
