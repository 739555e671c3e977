#pragma once
// What the tests of the plug-in in one piece share (the core's file operations, the factory
// bank, playing): an install folder given through QUELMAR_PATH, a plug-in that counts its
// program selections, and banks whose every value tells where it came from.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "patches/BankFile.h"
#include "patches/ProgramValues.h"
#include "vst2/VocalSynth.h"
#include "tests/support/TempFolder.h"

namespace quelmar::test {

// Sets QUELMAR_PATH for the lifetime of the object and puts back what was there before.
class ScopedInstallFolder {
public:
    explicit ScopedInstallFolder(const std::string& folder) {
        if (const char* value = std::getenv("QUELMAR_PATH")) {
            hadValue_ = true;
            saved_ = value;
        }
        setEnvironment("QUELMAR_PATH", folder.c_str());
    }
    ~ScopedInstallFolder() { setEnvironment("QUELMAR_PATH", hadValue_ ? saved_.c_str() : nullptr); }
    ScopedInstallFolder(const ScopedInstallFolder&) = delete;
    ScopedInstallFolder& operator=(const ScopedInstallFolder&) = delete;

private:
    bool hadValue_ = false;
    std::string saved_;
};

// A host that answers the version request and nothing else.
inline intptr_t minimalHost(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

// The instrument, with a count of the program selections that reach the virtual setProgram.
class CountingSynth : public VocalSynth, private InstrumentListener {
public:
    CountingSynth() : VocalSynth(&minimalHost) { instrument().setListener(this); }
    ~CountingSynth() override { instrument().setListener(nullptr); }
    int selections = 0;
    int32_t lastSelected = -1;

private:
    void parameterChanged(int, float) override {}
    void programSelected(int program) override {
        ++selections;
        lastSelected = program;
    }
    void programsChanged() override {}
};

// Whether a bank file stores the value of a file position.
inline bool isBankPosition(int position) { return bankParameterName(position) != nullptr; }

// A value for program n at position k that no other program or position shares (within the
// 997 steps of three decimals), offset by seed: each bank can be told from every other one.
inline float patternValue(int n, int k, int seed) {
    return static_cast<float>((n * 64 + k + seed * 331) % 997) / 1000.0f;
}

// 64 programs of pattern values for seed, named prefix + " " + n.
inline std::unique_ptr<BankImage> patternBank(int seed, const std::string& prefix) {
    auto image = std::make_unique<BankImage>();
    for (int n = 0; n < kBankProgramCount; ++n) {
        for (int k = 0; k < kProgramValueCount; ++k) image->values[n][k] = patternValue(n, k, seed);
        setNameField(image->names[n], (prefix + " " + std::to_string(n)).c_str());
    }
    return image;
}

// Puts the image's programs into the plug-in's bank, as a host or an editor could have.
inline void assignPrograms(VocalSynth& synth, const BankImage& image) {
    for (int n = 0; n < kBankProgramCount; ++n) synth.instrument().programs()[n].assign(image.values[n], image.names[n].data());
}

// The plug-in's programs as an image (names as the programs hold them).
inline std::unique_ptr<BankImage> programsOf(const VocalSynth& synth) {
    auto image = std::make_unique<BankImage>();
    for (int n = 0; n < kBankProgramCount; ++n) {
        image->values[n] = synth.instrument().programs()[n].values();
        setNameField(image->names[n], synth.instrument().programs()[n].name().c_str());
    }
    return image;
}

}  // namespace quelmar::test
