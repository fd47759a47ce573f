// GoogleTest main shared by every test binary. Its environment starts the units the binary
// registers through kx::RegisterTestUnits (see rtl/Units.h) before the first test and shuts
// them down after the last.
#include <gtest/gtest.h>

#include "rtl/RunFiles.h"
#include "rtl/Units.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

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

// The embedded database engine's lock folder, of this run's own unless FIREBIRD_LOCK names one: an
// engine killed while it holds a lock in the machine's shared lock folder (a test at its time-out)
// leaves every later engine there waiting for ever. A killed run's folder goes with the next run.
class TEngineLockFolder {
public:
    TEngineLockFolder() {
        if (std::getenv("FIREBIRD_LOCK")) return;
        std::string lTemp;
        FTempFd = kx::OpenTemporaryFolder(lTemp);
        if (FTempFd < 0) return;
        FFolderFd = kx::MakeRunFolder(FTempFd, std::string("kx_") + program_invocation_short_name, FName);
        if (FFolderFd >= 0) ::setenv("FIREBIRD_LOCK", (lTemp + "/" + FName).c_str(), 1);
    }
    ~TEngineLockFolder() {
        if (FFolderFd >= 0) {
            kx::RemoveRunFolder(FTempFd, FName.c_str());
            ::close(FFolderFd);
        }
        if (FTempFd >= 0) ::close(FTempFd);
    }
    TEngineLockFolder(const TEngineLockFolder&) = delete;
    TEngineLockFolder& operator=(const TEngineLockFolder&) = delete;

private:
    int FTempFd = -1, FFolderFd = -1;
    std::string FName;
};

} // namespace

int main(int argc, char** argv) {
    const TEngineLockFolder lLocks;
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new TUnitEnvironment);
    return RUN_ALL_TESTS();
}
