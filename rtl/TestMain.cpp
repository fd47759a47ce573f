// GoogleTest main shared by every test binary. Its environment starts the units the binary
// registers through kx::RegisterTestUnits (see rtl/Units.h) before the first test and shuts
// them down after the last.
#include <gtest/gtest.h>

#include "rtl/Units.h"

// Weak here only: a binary without its own definition still links, two definitions do not.
namespace kx {
__attribute__((weak)) void RegisterTestUnits(TUnitList& aUnits);
}

namespace {

class TUnitEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        try {
            if (&kx::RegisterTestUnits != nullptr) kx::RegisterTestUnits(FUnits);
            FUnits.Initialize();
        } catch (const std::exception& e) {
            FAIL() << "unit start-up failed: " << e.what();
        }
    }
    void TearDown() override { FUnits.Finalize(); }

private:
    kx::TUnitList FUnits;
};

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new TUnitEnvironment);
    return RUN_ALL_TESTS();
}
