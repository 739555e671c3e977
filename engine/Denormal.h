#pragma once
// The anti-denormal value: a tiny float whose sign flips at every per-sample step of every
// voice and of the effect chain. Added into filter histories, smoothers and effect sums it keeps
// them from decaying into denormal numbers (which are very slow on many processors); flipping the
// sign keeps it from building up a DC offset.
//
// One instance per engine, owned by the engine and handed by reference to the voices and the
// master effects, all of which run on that engine's audio thread. It is deliberately not a
// process-wide global: two plug-in instances rendered by a host on two audio threads would
// otherwise race on it.

namespace quelmar {

class AntiDenormal {
public:
    // The nearest float to 1e-20.
    static constexpr float kMagnitude = 1e-20f;

    // Flips the sign and returns the new value: one call per per-sample step.
    float flip() { value_ = -value_; return value_; }

    // For tight loops: take the value into a local with load(), flip the local once per sample,
    // put it back with store() (keeps it in a register; the output buffers are floats too, so the
    // compiler could not otherwise keep a member in one).
    float load() const { return value_; }
    void store(float value) { value_ = value; }

private:
    float value_ = kMagnitude;
};

}  // namespace quelmar
