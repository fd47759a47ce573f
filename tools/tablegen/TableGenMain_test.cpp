#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the built tool on a copy of the good fixture in a temporary folder.
class TablegenRun : public ::testing::Test {
protected:
    void SetUp() override {
        const char* lTool = std::getenv("TABLEGEN");
        if (!lTool) GTEST_SKIP() << "TABLEGEN names no tool";
        FTool = lTool;
        char lTemplate[] = "/tmp/kxtablegenXXXXXX";
        ASSERT_NE(::mkdtemp(lTemplate), nullptr);
        FRoot = lTemplate;
        const char* lFixtures = std::getenv("TABLEGEN_FIXTURES");
        fs::copy(std::string(lFixtures ? lFixtures : "tools/tablegen/fixtures") + "/good", Schema(),
                 fs::copy_options::recursive);
    }

    void TearDown() override {
        std::error_code lIgnored;
        if (!FRoot.empty()) fs::remove_all(FRoot, lIgnored);
    }

    std::string Schema() const { return FRoot + "/schema"; }

    // The exit status of tablegen --root <schema> --classids <list> with aArgs; its messages go to Errors.
    int Run(const std::string& aArgs, const std::string& aClassIds = {}) {
        const std::string lCommand = FTool + " --root " + Schema() + " --classids " +
                                     (aClassIds.empty() ? Schema() + "/classids.lst" : aClassIds) + " " +
                                     aArgs + " 2>" + FRoot + "/errors";
        const int lStatus = std::system(lCommand.c_str());
        std::ifstream lIn(FRoot + "/errors");
        std::stringstream lText;
        lText << lIn.rdbuf();
        Errors = lText.str();
        return WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : -1;
    }

    // Like Run, but the tool may write no file past aLimit bytes and ignores SIGXFSZ, so a write comes
    // up short and the next one fails, as on a full disk. Messages come through a pipe, which the limit
    // does not cover.
    int RunWithFileSizeLimit(const std::vector<std::string>& aArgs, rlim_t aLimit) {
        std::vector<std::string> lArgs = {FTool, "--root", Schema(), "--classids",
                                          Schema() + "/classids.lst"};
        lArgs.insert(lArgs.end(), aArgs.begin(), aArgs.end());
        std::vector<char*> lArgv;
        for (std::string& a : lArgs)
            lArgv.push_back(a.data());
        lArgv.push_back(nullptr);
        int lPipe[2];
        if (::pipe(lPipe) != 0) return -1;
        const pid_t lPid = ::fork();
        if (lPid == 0) {
            const rlimit lLimit{aLimit, aLimit};
            ::setrlimit(RLIMIT_FSIZE, &lLimit);
            std::signal(SIGXFSZ, SIG_IGN);
            ::dup2(lPipe[1], STDERR_FILENO);
            ::close(lPipe[0]);
            ::close(lPipe[1]);
            ::execv(lArgv[0], lArgv.data());
            ::_exit(127);
        }
        ::close(lPipe[1]);
        Errors.clear();
        char lBuf[4096];
        for (ssize_t n; (n = ::read(lPipe[0], lBuf, sizeof lBuf)) != 0;)
            if (n > 0)
                Errors.append(lBuf, static_cast<size_t>(n));
            else if (errno != EINTR)
                break;
        ::close(lPipe[0]);
        int lStatus = 0;
        if (lPid < 0 || ::waitpid(lPid, &lStatus, 0) != lPid) return -1;
        return WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : -1;
    }

    static void Write(const std::string& aPath, const std::string& aText) { std::ofstream(aPath) << aText; }

    static std::string Read(const std::string& aPath) {
        std::ifstream lIn(aPath, std::ios::binary);
        std::stringstream lText;
        lText << lIn.rdbuf();
        return lText.str();
    }

    std::string FTool, FRoot, Errors;
};

TEST_F(TablegenRun, AMissingOutputFolderIsCreated) {
    EXPECT_EQ(Run("--out " + FRoot + "/out/tables --domain reference"), 0) << Errors;
    EXPECT_TRUE(fs::exists(FRoot + "/out/tables/reference.cpp"));
    EXPECT_EQ(Run("--out " + FRoot + "/index --index"), 0) << Errors;
    EXPECT_TRUE(fs::exists(FRoot + "/index/TableClassIds.h"));
}

TEST_F(TablegenRun, FilesThatCannotBeReadOrWrittenExitWithThree) {
    Write(FRoot + "/plain", "");
    fs::create_directories(FRoot + "/taken/reference.h");
    const std::pair<std::string, std::string> kCases[] = {
        {"--out " + FRoot + "/plain/tables --domain reference", "cannot create the output folder"},
        {"--out " + FRoot + "/taken --domain reference", "cannot replace " + FRoot + "/taken/reference.h"},
    };
    for (const auto& [lArgs, lMessage] : kCases) {
        SCOPED_TRACE(lArgs);
        EXPECT_EQ(Run(lArgs), 3);
        EXPECT_NE(Errors.find(lMessage), std::string::npos) << Errors;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(FRoot + "/taken/reference.h.tmp")));
    EXPECT_EQ(Run("--check", FRoot + "/missing.lst"), 3);
    EXPECT_NE(Errors.find("missing.lst:0: error: cannot read the class-id list"), std::string::npos)
        << Errors;
}

TEST_F(TablegenRun, SchemaErrorsExitWithOneAndWithThreeWhenAFileCannotBeReadAsWell) {
    Write(Schema() + "/views/DEMOVIEW.tbl", "table DEMOVIEW\nclass-id 2\n");
    EXPECT_EQ(Run("--check"), 1) << Errors;
    fs::create_symlink(FRoot + "/nowhere", Schema() + "/reference/GONE.tbl");
    EXPECT_EQ(Run("--check"), 3) << Errors;
    EXPECT_NE(Errors.find("GONE.tbl:0: error: cannot read the schema file"), std::string::npos) << Errors;
    EXPECT_NE(Errors.find("DEMOVIEW.tbl:1: error: table DEMOVIEW has no flags line"), std::string::npos)
        << Errors;
}

TEST_F(TablegenRun, AFailedWriteKeepsTheOldOutputRemovesItsTemporaryFileAndSaysWhy) {
    const std::pair<std::string, std::vector<std::string>> kCases[] = {
        {"--domain", {"reference.h", "reference.cpp"}},
        {"--index", {"TableClassIds.h", "TableClassIds.cpp", "AllTables.h"}},
    };
    const std::string lOut = FRoot + "/out";
    fs::create_directories(lOut);
    for (const auto& [lMode, lNames] : kCases) {
        SCOPED_TRACE(lMode);
        for (const std::string& n : lNames)
            Write(lOut + "/" + n, "old " + n + "\n");
        std::vector<std::string> lArgs = {"--out", lOut, lMode};
        if (lMode == "--domain") lArgs.push_back("reference");
        EXPECT_EQ(RunWithFileSizeLimit(lArgs, 16), 3) << Errors;
        for (const std::string& n : lNames) {
            EXPECT_EQ(Read(lOut + "/" + n), "old " + n + "\n");
            EXPECT_FALSE(fs::exists(fs::symlink_status(lOut + "/" + n + ".tmp"))) << n;
            EXPECT_NE(Errors.find("cannot write " + lOut + "/" + n + ".tmp: " + std::strerror(EFBIG)),
                      std::string::npos)
                << Errors;
        }
    }
}

TEST_F(TablegenRun, TheTemporaryFileIsMadeNewNeverThroughALink) {
    ASSERT_EQ(Run("--out " + FRoot + "/clean --domain reference"), 0) << Errors;
    ASSERT_EQ(Run("--out " + FRoot + "/clean --index"), 0) << Errors;
    const std::string lOut = FRoot + "/out", lOutside = FRoot + "/outside";
    fs::create_directories(lOut);
    fs::create_directories(lOutside);
    Write(lOutside + "/kept", "kept\n");
    fs::create_symlink(lOutside + "/made", lOut + "/reference.h.tmp");
    fs::create_symlink(lOutside + "/kept", lOut + "/reference.cpp.tmp");
    fs::create_symlink(lOutside + "/kept", lOut + "/TableClassIds.h.tmp");
    Write(lOut + "/AllTables.h.tmp", "stale\n");
    EXPECT_EQ(Run("--out " + lOut + " --domain reference"), 0) << Errors;
    EXPECT_EQ(Run("--out " + lOut + " --index"), 0) << Errors;
    EXPECT_FALSE(fs::exists(fs::symlink_status(lOutside + "/made")));
    EXPECT_EQ(Read(lOutside + "/kept"), "kept\n");
    for (const char* n :
         {"reference.h", "reference.cpp", "TableClassIds.h", "TableClassIds.cpp", "AllTables.h"}) {
        SCOPED_TRACE(n);
        const std::string lPath = lOut + "/" + n;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lPath)));
        EXPECT_EQ(Read(lPath), Read(FRoot + "/clean/" + n));
        EXPECT_FALSE(fs::exists(fs::symlink_status(lPath + ".tmp")));
    }
}

} // namespace
