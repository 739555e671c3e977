// The factory bank that ships in the bundle: complete, named, within range, and using what
// the instrument offers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "patches/BankFile.h"
#include "tests/support/PluginTestSupport.h"

namespace quelmar::test {
namespace {

// File positions of the controls looked at below.
constexpr int kShapes[] = {0, 4, 8};
constexpr int kEnsemble = 15, kGlide = 24, kInvert = 30, kFormantType = 57;
constexpr int kLeftDelay = 49, kRightDelay = 53;  // time, mix, feedback, sync follow

class FactoryBank : public ::testing::Test {
protected:
    void SetUp() override {
        bank_ = std::make_unique<BankImage>();
        // A value that the file leaves out keeps -1 and so fails the range check in the first
        // test.
        for (auto& values : bank_->values) values.fill(-1.0f);  // no file value is negative
        // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs on a bank that
        // was not read.
        ASSERT_TRUE(readBankFile(QUELMAR_FACTORY_BANK, *bank_));
    }
    std::unique_ptr<BankImage> bank_;
};

TEST_F(FactoryBank, EveryProgramIsNamedAndComplete) {
    std::set<std::string> names;
    for (int n = 0; n < kBankProgramCount; ++n) {
        const std::string name = bank_->names[n].data();
        EXPECT_FALSE(name.empty()) << n;
        EXPECT_LE(name.size(), 23u) << name;
        // rfind from position 0 can match only at the start, so "Quelmar 7" is refused while a
        // name with that word further on passes.
        EXPECT_EQ(name.rfind("Quelmar ", 0), std::string::npos) << "a default name: " << name;
        names.insert(name);
        for (int k = 0; k < kProgramValueCount; ++k)
            if (isBankPosition(k)) {
                const float value = bank_->values[n][k];
                // Written as two comparisons joined by "and", so a NaN fails too.
                EXPECT_TRUE(value >= 0.0f && value <= 1.0f) << name << " position " << k << ": " << value;
            }
    }
    EXPECT_EQ(names.size(), 64u) << "names are unique";
}

TEST_F(FactoryBank, UsesTheWholeInstrument) {
    std::set<int> formantTypes, shapes;
    bool ensemble = false, syncedDelay = false, freeDelay = false, glide = false, invert = false;
    for (const auto& values : bank_->values) {
        // Maps 0..1 to 0..19 by truncation. The extra 0.1 keeps a stored k/19 from falling to k -
        // 1: 7/19 gives 7.04, so 7.
        formantTypes.insert(static_cast<int>(values[kFormantType] * 19.1f));
        for (int shape : kShapes)
            if (values[shape + 3] > 0.0f) shapes.insert(std::min(3, static_cast<int>(values[shape] * 3.1f)));
        ensemble |= values[kEnsemble] > 0.0f;
        for (int delay : {kLeftDelay, kRightDelay}) {
            // A delay with its mix at 0 counts neither as synced nor as free. The two kinds may
            // come from different programs, since the flags gather over the whole bank.
            const bool heard = values[delay + 1] > 0.0f;
            syncedDelay |= heard && values[delay + 3] != 0.0f;
            freeDelay |= heard && values[delay + 3] == 0.0f;
        }
        glide |= values[kGlide] >= 0.9f;
        invert |= values[kInvert] != 0.0f;
    }
    EXPECT_EQ(formantTypes.size(), 20u) << "all twenty formant types";
    EXPECT_EQ(shapes.size(), 4u) << "all four oscillator shapes";
    EXPECT_TRUE(ensemble);
    EXPECT_TRUE(syncedDelay);
    EXPECT_TRUE(freeDelay);
    EXPECT_TRUE(glide) << "a slow glide of the performance keys";
    EXPECT_TRUE(invert);
}

}  // namespace
}  // namespace quelmar::test
