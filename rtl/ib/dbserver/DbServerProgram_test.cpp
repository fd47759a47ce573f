// The kx-dbserver program: a run folder its server's configuration cannot name is refused, the
// refusal naming what the path holds, before anything is made; a run folder that is a symlink is
// replaced, what it points to left as it was.
#include "rtl/ChildTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Setting(const char* aName) {
    const char* lValue = std::getenv(aName);
    if (!lValue) throw std::runtime_error(std::string(aName) + " is not set: run these tests through ctest");
    return lValue;
}

TEST(DbServerProgram, ARunFolderTheConfigurationCannotNameIsRefusedNamingWhatItHolds) {
    // In the build tree's run folders rather than TMPDIR: a refused character in the build tree's
    // path fails the fixtures anyway, where one in TMPDIR's would be the one named in every case.
    const fs::path lRuns = Setting("KX_DBSERVER_RUNS");
    const std::vector<std::string> lProgram = {Setting("KX_DBSERVER"), "start", "",
                                               Setting("KX_FIREBIRD_SERVER"), Setting("KX_FIREBIRD_ROOT")};
    fs::create_directories(lRuns);
    std::string lScratch = (lRuns / "refused XXXXXX").string();
    ASSERT_TRUE(mkdtemp(lScratch.data())) << std::strerror(errno);
    // The path the engine is to be given is the real one: a clean name is refused when it is a
    // symlink to a folder whose name holds ':'.
    fs::create_directory(fs::path(lScratch) / "host:path");
    fs::create_directory_symlink("host:path", fs::path(lScratch) / "linked");
    const struct {
        const char* Folder;
        const char* Named;
    } kCases[] = {
        {"a \"quote\"", "'\"'"},
        {"line\nbreak", "a line break"},
        {"line\rbreak", "a line break"},
        {"macro $(root)", "'$('"},
        {"{{brace", "'{{'"},
        {"brace}}", "'}}'"},
        {"list;of", "';'"},
        {"host:path", "':'"},
        {"linked", "':'"},
        {"back\\slash", "'\\'"},
        {"latin-1 caf\xE9", "a byte that is not UTF-8 (0xE9)"},
        {"overlong \xC0\xAF", "a byte that is not UTF-8 (0xC0)"},
        {"surrogate \xED\xA0\x80", "a byte that is not UTF-8 (0xED)"},
        {"cut \xE2\x82", "a byte that is not UTF-8 (0xE2)"},
    };
    for (const auto& c : kCases) {
        const fs::path lRun = fs::path(lScratch) / c.Folder / "run";
        std::vector<std::string> lArgs = lProgram;
        lArgs[2] = lRun.string();
        const kx::test::TChildResult lResult = kx::test::RunProgram(lArgs);
        EXPECT_TRUE(WIFEXITED(lResult.Status) && WEXITSTATUS(lResult.Status) == 1)
            << c.Folder << lResult.Output;
        EXPECT_NE(
            lResult.Output.find("cannot name a run folder whose path holds " + std::string(c.Named) + ": "),
            std::string::npos)
            << c.Folder << ": " << lResult.Output;
        EXPECT_FALSE(fs::exists(lRun)) << c.Folder;
    }
    std::vector<std::string> lLeft;
    for (const fs::directory_entry& lEntry : fs::directory_iterator(lScratch))
        lLeft.push_back(lEntry.path().filename().string());
    std::sort(lLeft.begin(), lLeft.end());
    EXPECT_EQ(lLeft, (std::vector<std::string>{"host:path", "linked"})) << "something was made";
    EXPECT_TRUE(fs::is_empty(fs::path(lScratch) / "host:path"));
    fs::remove_all(lScratch);
}

TEST(DbServerProgram, ARunFolderThatIsASymlinkIsReplacedWhatItPointsToKept) {
    const fs::path lRuns = Setting("KX_DBSERVER_RUNS");
    fs::create_directories(lRuns);
    std::string lScratch = (lRuns / "self-linked XXXXXX").string();
    ASSERT_TRUE(mkdtemp(lScratch.data())) << std::strerror(errno);
    const fs::path lTarget = fs::path(lScratch) / "elsewhere", lRun = fs::path(lScratch) / "run";
    fs::create_directory(lTarget);
    { std::ofstream(lTarget / "keep") << "kept"; }
    fs::create_directory_symlink("elsewhere", lRun);
    const kx::test::TChildResult lStarted =
        kx::test::RunProgram({Setting("KX_DBSERVER"), "start", lRun.string(), Setting("KX_FIREBIRD_SERVER"),
                              Setting("KX_FIREBIRD_ROOT")});
    const kx::test::TChildResult lStopped =
        kx::test::RunProgram({Setting("KX_DBSERVER"), "stop", lRun.string()});
    EXPECT_TRUE(lStarted.Passed()) << lStarted.Output;
    EXPECT_TRUE(lStopped.Passed()) << lStopped.Output;
    EXPECT_FALSE(fs::is_symlink(lRun));
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(lTarget), {}),
              std::vector<fs::path>{lTarget / "keep"});
    fs::remove_all(lScratch);
}

} // namespace
