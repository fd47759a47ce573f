#include "rtl/SpecialFileTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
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

    // The exit status of tablegen --root <schema> --classids <list> (aClassIds when given) with aArgs, each
    // one argument as it stands; its messages go to Errors, and its output to the file aOutput when given.
    // A run that hangs is killed and fails instead of holding up the suite.
    int Run(const std::vector<std::string>& aArgs, const std::string& aClassIds = {},
            const std::string& aOutput = {}) {
        const int lStatus = Wait(Start(aArgs, FRoot + "/errors", aClassIds, aOutput), Within(30));
        Errors = Read(FRoot + "/errors");
        return lStatus;
    }

    // tablegen --root <schema> --classids <list> (aClassIds when given) with aArgs, as a program's arguments.
    std::vector<std::string> ToolArgs(const std::vector<std::string>& aArgs,
                                      const std::string& aClassIds = {}) const {
        std::vector<std::string> lArgs = {FTool, "--root", Schema(), "--classids",
                                          aClassIds.empty() ? Schema() + "/classids.lst" : aClassIds};
        lArgs.insert(lArgs.end(), aArgs.begin(), aArgs.end());
        return lArgs;
    }
    // The argument vector for exec, pointing into aArgs.
    static std::vector<char*> Argv(std::vector<std::string>& aArgs) {
        std::vector<char*> lArgv;
        for (std::string& a : aArgs)
            lArgv.push_back(a.data());
        lArgv.push_back(nullptr);
        return lArgv;
    }

    // Like Run, but the tool may write no file past aLimit bytes and ignores SIGXFSZ, so a write comes
    // up short and the next one fails, as on a full disk. Messages come through a pipe, which the limit
    // does not cover.
    int RunWithFileSizeLimit(const std::vector<std::string>& aArgs, rlim_t aLimit) {
        std::vector<std::string> lArgs = ToolArgs(aArgs);
        std::vector<char*> lArgv = Argv(lArgs);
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

    // Starts tablegen --root <schema> --classids <list> (aClassIds when given) with aArgs; its messages go
    // to aErrors, and its output to aOutput when given.
    pid_t Start(const std::vector<std::string>& aArgs, const std::string& aErrors,
                const std::string& aClassIds = {}, const std::string& aOutput = {}) {
        std::vector<std::string> lArgs = ToolArgs(aArgs, aClassIds);
        std::vector<char*> lArgv = Argv(lArgs);
        const pid_t lPid = ::fork();
        if (lPid == 0) {
            const int lErrors = ::open(aErrors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (lErrors >= 0) ::dup2(lErrors, STDERR_FILENO);
            if (!aOutput.empty()) {
                const int lOutput = ::open(aOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (lOutput >= 0) ::dup2(lOutput, STDOUT_FILENO);
            }
            ::execv(lArgv[0], lArgv.data());
            ::_exit(127);
        }
        return lPid;
    }

    // The wait status of a started run when it ends or (traced) stops, or -1 when that has not happened by
    // aDeadline (it is killed then).
    static int WaitStatus(pid_t aPid, std::chrono::steady_clock::time_point aDeadline) {
        if (aPid < 0) return -1;
        int lStatus = 0;
        for (;;) {
            const pid_t lDone = ::waitpid(aPid, &lStatus, WNOHANG);
            if (lDone == aPid) return lStatus;
            if (lDone < 0 && errno != EINTR) return -1;
            if (std::chrono::steady_clock::now() > aDeadline) {
                ::kill(aPid, SIGKILL);
                ::waitpid(aPid, &lStatus, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // The exit status of a started run, or -1 when it has not ended by aDeadline (it is killed then) or did
    // not exit.
    static int Wait(pid_t aPid, std::chrono::steady_clock::time_point aDeadline) {
        const int lStatus = WaitStatus(aPid, aDeadline);
        return lStatus != -1 && WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : -1;
    }

    // Starts tablegen with aArgs traced, and gives it held at its first write past aLimit bytes into a file
    // (stopped on the SIGXFSZ that write raises, which is not delivered); -1 when it did not get there.
    // FTraceRefused tells when this system lets no process be traced.
    pid_t StartHeldAtWrite(const std::vector<std::string>& aArgs, rlim_t aLimit) {
        constexpr int kNoTrace = 125;
        std::vector<std::string> lArgs = ToolArgs(aArgs);
        std::vector<char*> lArgv = Argv(lArgs);
        const std::string lErrorsPath = FRoot + "/errors";
        const pid_t lPid = ::fork();
        if (lPid == 0) {
            if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(kNoTrace);
            const rlimit lLimit{aLimit, aLimit}, lNoCore{0, 0};
            ::setrlimit(RLIMIT_FSIZE, &lLimit);
            ::setrlimit(RLIMIT_CORE, &lNoCore);
            for (int s : {SIGXFSZ, SIGHUP, SIGINT, SIGTERM})
                std::signal(s, SIG_DFL);
            const int lErrors = ::open(lErrorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (lErrors >= 0) ::dup2(lErrors, STDERR_FILENO);
            ::execv(lArgv[0], lArgv.data());
            ::_exit(127);
        }
        const auto lDeadline = Within(30);
        for (;;) {
            const int lStatus = WaitStatus(lPid, lDeadline);
            if (lStatus == -1) return -1;
            if (!WIFSTOPPED(lStatus)) {
                FTraceRefused = WIFEXITED(lStatus) && WEXITSTATUS(lStatus) == kNoTrace;
                return -1;
            }
            if (WSTOPSIG(lStatus) == SIGXFSZ) return lPid;
            // The stop after exec, or a signal of its own: on it goes.
            const int lPass = WSTOPSIG(lStatus) == SIGTRAP ? 0 : WSTOPSIG(lStatus);
            ::ptrace(PTRACE_CONT, lPid, nullptr, reinterpret_cast<void*>(static_cast<long>(lPass)));
        }
    }

    static std::chrono::steady_clock::time_point Within(int aSeconds) {
        return std::chrono::steady_clock::now() + std::chrono::seconds(aSeconds);
    }

    // The names in a folder, sorted.
    static std::vector<std::string> Listing(const std::string& aFolder) {
        std::vector<std::string> lNames;
        for (const auto& lEntry : fs::directory_iterator(aFolder))
            lNames.push_back(lEntry.path().filename().string());
        std::sort(lNames.begin(), lNames.end());
        return lNames;
    }

    static void Write(const std::string& aPath, const std::string& aText) { std::ofstream(aPath) << aText; }

    static std::string Read(const std::string& aPath) {
        std::ifstream lIn(aPath, std::ios::binary);
        std::stringstream lText;
        lText << lIn.rdbuf();
        return lText.str();
    }

    std::string FTool, FRoot, Errors;
    bool FTraceRefused = false;
};

TEST_F(TablegenRun, AMissingOutputFolderIsCreated) {
    EXPECT_EQ(Run({"--out", FRoot + "/out/tables", "--domain", "reference"}), 0) << Errors;
    EXPECT_TRUE(fs::exists(FRoot + "/out/tables/reference.cpp"));
    EXPECT_EQ(Run({"--out", FRoot + "/index", "--index"}), 0) << Errors;
    EXPECT_TRUE(fs::exists(FRoot + "/index/TableClassIds.h"));
}

TEST_F(TablegenRun, FilesThatCannotBeReadOrWrittenExitWithThree) {
    Write(FRoot + "/plain", "");
    fs::create_directories(FRoot + "/taken/reference.h");
    const std::pair<std::vector<std::string>, std::string> kCases[] = {
        {{"--out", FRoot + "/plain/tables", "--domain", "reference"}, "cannot create the output folder"},
        {{"--out", FRoot + "/taken", "--domain", "reference"},
         "cannot replace " + FRoot + "/taken/reference.h"},
    };
    for (const auto& [lArgs, lMessage] : kCases) {
        SCOPED_TRACE(::testing::PrintToString(lArgs));
        EXPECT_EQ(Run(lArgs), 3);
        EXPECT_NE(Errors.find(lMessage), std::string::npos) << Errors;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(FRoot + "/taken/reference.h.tmp")));
    EXPECT_EQ(Run({"--check"}, FRoot + "/missing.lst"), 3);
    EXPECT_NE(Errors.find("missing.lst:0: error: cannot read the class-id list"), std::string::npos)
        << Errors;
}

TEST_F(TablegenRun, SchemaErrorsExitWithOneAndWithThreeWhenAFileCannotBeReadAsWell) {
    Write(Schema() + "/views/DEMOVIEW.tbl", "table DEMOVIEW\nclass-id 2\n");
    EXPECT_EQ(Run({"--check"}), 1) << Errors;
    fs::create_symlink(FRoot + "/nowhere", Schema() + "/reference/GONE.tbl");
    EXPECT_EQ(Run({"--check"}), 3) << Errors;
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
    for (const auto& [lMode, lNames] : kCases) {
        SCOPED_TRACE(lMode);
        fs::remove_all(lOut);
        fs::create_directories(lOut);
        for (const std::string& n : lNames)
            Write(lOut + "/" + n, "old " + n + "\n");
        std::vector<std::string> lArgs = {"--out", lOut, lMode};
        if (lMode == "--domain") lArgs.push_back("reference");
        EXPECT_EQ(RunWithFileSizeLimit(lArgs, 16), 3) << Errors;
        for (const std::string& n : lNames) {
            EXPECT_EQ(Read(lOut + "/" + n), "old " + n + "\n");
            EXPECT_NE(Errors.find("cannot write " + lOut + "/" + n + ": " + std::strerror(EFBIG)),
                      std::string::npos)
                << Errors;
        }
        // No temporary file stays.
        std::vector<std::string> lSorted = lNames;
        std::sort(lSorted.begin(), lSorted.end());
        EXPECT_EQ(Listing(lOut), lSorted);
    }
}

TEST_F(TablegenRun, TheTemporaryFileIsMadeNewNeverThroughALink) {
    ASSERT_EQ(Run({"--out", FRoot + "/clean", "--domain", "reference"}), 0) << Errors;
    ASSERT_EQ(Run({"--out", FRoot + "/clean", "--index"}), 0) << Errors;
    const std::string lOut = FRoot + "/out", lOutside = FRoot + "/outside";
    fs::create_directories(lOut);
    fs::create_directories(lOutside);
    Write(lOutside + "/kept", "kept\n");
    // Links and a stale file at names a temporary file might have: none is written through or taken over.
    fs::create_symlink(lOutside + "/made", lOut + "/reference.h.tmp");
    fs::create_symlink(lOutside + "/kept", lOut + "/reference.cpp.tmp");
    fs::create_symlink(lOutside + "/kept", lOut + "/TableClassIds.h.tmp");
    Write(lOut + "/AllTables.h.tmp", "stale\n");
    EXPECT_EQ(Run({"--out", lOut, "--domain", "reference"}), 0) << Errors;
    EXPECT_EQ(Run({"--out", lOut, "--index"}), 0) << Errors;
    EXPECT_FALSE(fs::exists(fs::symlink_status(lOutside + "/made")));
    EXPECT_EQ(Read(lOutside + "/kept"), "kept\n");
    EXPECT_EQ(Read(lOut + "/AllTables.h.tmp"), "stale\n");
    for (const char* n :
         {"reference.h", "reference.cpp", "TableClassIds.h", "TableClassIds.cpp", "AllTables.h"}) {
        SCOPED_TRACE(n);
        const std::string lPath = lOut + "/" + n;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lPath)));
        EXPECT_EQ(Read(lPath), Read(FRoot + "/clean/" + n));
    }
    // Nothing else stays behind.
    EXPECT_EQ(Listing(lOut).size(), 9u);
}

TEST_F(TablegenRun, ARunEndedAtAWriteLeavesNoTemporaryFileOrTheNextRunRemovesIt) {
    ASSERT_EQ(Run({"--out", FRoot + "/clean", "--domain", "reference"}), 0) << Errors;
    const std::string lOut = FRoot + "/out";
    const std::vector<std::string> lNames = {"reference.cpp", "reference.h"};
    // Ctrl-C, a build tool's stop, a closed terminal: the run removes its temporary file. SIGKILL cannot be
    // caught: the next run removes what it left.
    for (const int lSignal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(strsignal(lSignal));
        fs::remove_all(lOut);
        fs::create_directories(lOut);
        for (const std::string& n : lNames)
            Write(lOut + "/" + n, "old " + n + "\n");
        const pid_t lPid = StartHeldAtWrite({"--out", lOut, "--domain", "reference"}, 16);
        if (FTraceRefused) GTEST_SKIP() << "this system lets no process be traced";
        ASSERT_GT(lPid, 0) << Read(FRoot + "/errors");
        // The first output's temporary file is half written.
        ASSERT_EQ(Listing(lOut).size(), 3u);
        ASSERT_EQ(Listing(lOut)[2].rfind("reference.h.tmp-" + std::to_string(lPid) + "-", 0), 0u);
        if (lSignal == SIGKILL)
            ::kill(lPid, SIGKILL);
        else
            ::ptrace(PTRACE_DETACH, lPid, nullptr, reinterpret_cast<void*>(static_cast<long>(lSignal)));
        const int lStatus = WaitStatus(lPid, Within(30));
        ASSERT_TRUE(lStatus != -1 && WIFSIGNALED(lStatus)) << lStatus;
        // Ended by the signal itself, as a build tool expects.
        EXPECT_EQ(WTERMSIG(lStatus), lSignal);
        for (const std::string& n : lNames)
            EXPECT_EQ(Read(lOut + "/" + n), "old " + n + "\n");
        if (lSignal == SIGKILL) {
            EXPECT_EQ(Listing(lOut).size(), 3u);
            EXPECT_EQ(Run({"--out", lOut, "--domain", "reference"}), 0) << Errors;
            for (const std::string& n : lNames)
                EXPECT_EQ(Read(lOut + "/" + n), Read(FRoot + "/clean/" + n)) << n;
        }
        EXPECT_EQ(Listing(lOut), lNames);
    }
}

// A run holds a lock on its temporary file (the kernel drops it with the run), and the lock, not the pid in
// the name, tells a live run's file from a dead one's: a pid is reused, and a run in another pid namespace
// shows a number that means nothing here.
TEST_F(TablegenRun, ARunRemovesTheTemporaryFilesOfDeadRunsAtItsOutputsOnly) {
    const std::string lOut = FRoot + "/out", lOutside = FRoot + "/outside";
    ASSERT_EQ(Run({"--out", lOut, "--domain", "reference"}), 0) << Errors;
    ASSERT_EQ(Run({"--out", lOut, "--index"}), 0) << Errors;
    fs::create_directories(lOutside);
    Write(lOutside + "/kept", "kept\n");
    // A pid that names no process now: a child's that has ended.
    const pid_t lChild = ::fork();
    if (lChild == 0) ::_exit(0);
    ASSERT_GT(lChild, 0);
    ASSERT_EQ(::waitpid(lChild, nullptr, 0), lChild);
    const std::string lDead = std::to_string(lChild), lLive = std::to_string(::getpid());
    const std::vector<std::string> lRemoved = {"reference.h.tmp-" + lDead + "-0123abcd",
                                               "reference.cpp.tmp-" + lDead + "-ffffffff",
                                               // A killed run's whose pid another process has taken since.
                                               "reference.h.tmp-" + lLive + "-0123abcd"},
                                   lKept = {
                                       // Runs still going, each holding its lock: one of this pid
                                       // namespace, one of another whose pid names no process here.
                                       "reference.h.tmp-" + lLive + "-89abcdef",
                                       "reference.cpp.tmp-" + lDead + "-89abcdef",
                                       // Names this program does not make.
                                       "reference.h.tmp-" + lDead + "-0123ABCD",
                                       "reference.h.tmp-" + lDead + "-0123abc",
                                       "reference.h.tmp-" + lDead + "-0123abcde",
                                       "reference.h.tmp-0" + lDead + "-0123abcd",
                                       "reference.h.tmp-" + lDead,
                                       "reference.h.tmp-" + lDead + "-",
                                       "reference.h.tmp--0123abcd",
                                       "reference.h.tmp-0-0123abcd",
                                       "reference.h.tmp-99999999999-0123abcd",
                                       "reference.h.tmp",
                                       // Not this run's outputs.
                                       "other.h.tmp-" + lDead + "-0123abcd",
                                       "reference.hh.tmp-" + lDead + "-0123abcd",
                                   };
    for (const std::string& n : lRemoved)
        Write(lOut + "/" + n, "partial\n");
    for (const std::string& n : lKept)
        Write(lOut + "/" + n, "partial\n");
    std::vector<int> lHeld;
    for (const std::string& n : {lKept[0], lKept[1]}) {
        lHeld.push_back(::open((lOut + "/" + n).c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(lHeld.back(), LOCK_EX), 0) << n;
    }
    // At a dead run's name, but no regular file: a link (never followed) and a folder.
    fs::create_symlink(lOutside + "/kept", lOut + "/reference.h.tmp-" + lDead + "-00000000");
    fs::create_directories(lOut + "/reference.cpp.tmp-" + lDead + "-11111111");
    // Another mode's output: the --domain run leaves it, the --index run removes it.
    Write(lOut + "/TableClassIds.h.tmp-" + lDead + "-22222222", "partial\n");

    // The outputs are up to date: nothing is written, and still the dead run's files go.
    EXPECT_EQ(Run({"--out", lOut, "--domain", "reference"}), 0) << Errors;
    for (const std::string& n : lRemoved)
        EXPECT_FALSE(fs::exists(fs::symlink_status(lOut + "/" + n))) << n;
    for (const std::string& n : lKept)
        EXPECT_EQ(Read(lOut + "/" + n), "partial\n") << n;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(lOut + "/reference.h.tmp-" + lDead + "-00000000")));
    EXPECT_EQ(Read(lOutside + "/kept"), "kept\n");
    EXPECT_TRUE(fs::is_directory(lOut + "/reference.cpp.tmp-" + lDead + "-11111111"));
    EXPECT_TRUE(fs::exists(lOut + "/TableClassIds.h.tmp-" + lDead + "-22222222"));
    EXPECT_EQ(Run({"--out", lOut, "--index"}), 0) << Errors;
    EXPECT_FALSE(fs::exists(lOut + "/TableClassIds.h.tmp-" + lDead + "-22222222"));
    EXPECT_EQ(Listing(lOut).size(), 5 + lKept.size() + 2);
    for (const int lFd : lHeld)
        ::close(lFd);
}

TEST_F(TablegenRun, EmitListsThatMakeCodeThatCannotCompileAreRefused) {
    const std::pair<std::string, std::string> kRefused[] = {
        {"records,records", "emitter \"records\" is named twice"},
        {"records,descriptors,descriptors", "emitter \"descriptors\" is named twice"},
        {"", "no emitter named; known: records descriptors registration rows"},
        {"records,", "an empty emitter name"},
        {"records,,descriptors", "an empty emitter name"},
        {"descriptors", "emitter \"descriptors\" needs \"records\""},
        {"records,registration", "emitter \"registration\" needs \"descriptors\""},
        {"rows", "emitter \"rows\" needs \"records\" before it"},
        {"records,rows,descriptors", "emitter \"rows\" needs \"descriptors\" before it"},
        {"records,nosuch", "unknown emitter \"nosuch\""},
    };
    for (const auto& [lList, lMessage] : kRefused) {
        SCOPED_TRACE(lList);
        EXPECT_EQ(Run({"--out", FRoot + "/out", "--emit", lList, "--domain", "reference"}), 2) << Errors;
        EXPECT_NE(Errors.find("tablegen: --emit: " + lMessage + "\n"), std::string::npos) << Errors;
        EXPECT_FALSE(fs::exists(FRoot + "/out"));
    }
    // The order is free where no header part uses another's declarations.
    for (const char* lList : {"records", "descriptors,records", "records,descriptors,registration,rows",
                              "registration,descriptors,records,rows"}) {
        SCOPED_TRACE(lList);
        EXPECT_EQ(Run({"--out", FRoot + "/out", "--emit", lList, "--domain", "reference"}), 0) << Errors;
    }
}

TEST_F(TablegenRun, OptionsWithoutTheirValuesAreRefusedAndHelpIsNoError) {
    const std::string lOut = FRoot + "/out";
    const std::pair<std::vector<std::string>, std::string> kRefused[] = {
        {{"--domain", "reference", "--out"}, "--out needs a value"},
        {{"--out", "--index"}, "--out needs a value"},
        {{"--out", "", "--index"}, "--out needs a value"},
        {{"--out", lOut, "--domain"}, "--domain needs a value"},
        {{"--out", lOut, "--domain", ""}, "--domain needs a value"},
        {{"--out", lOut, "--domain", "reference", "--domain", "reference"},
         "--domain reference is given twice"},
        {{"--out", lOut, "--emit", "--domain", "reference"}, "--emit needs a value"},
        {{"--out", lOut, "--index", "--bogus"}, "unknown argument --bogus"},
        {{"--out", lOut}, "give exactly one of --domain, --index and --check"},
    };
    for (const auto& [lArgs, lMessage] : kRefused) {
        SCOPED_TRACE(::testing::PrintToString(lArgs));
        EXPECT_EQ(Run(lArgs), 2) << Errors;
        EXPECT_NE(Errors.find("tablegen: " + lMessage + "\nusage: tablegen"), std::string::npos) << Errors;
        EXPECT_FALSE(fs::exists(lOut));
    }
    EXPECT_EQ(Run({"--help"}, {}, FRoot + "/help"), 0) << Errors;
    EXPECT_EQ(Errors, "");
    const std::string lHelp = Read(FRoot + "/help");
    EXPECT_EQ(lHelp.rfind("usage: tablegen", 0), 0u) << lHelp;
    EXPECT_NE(lHelp.find("known: records, descriptors, registration, rows; default records,descriptors"),
              std::string::npos)
        << lHelp;
}

using kx::test::MakeSpecialFile;
using kx::test::TSpecialFile;
using kx::test::TypeAt;

TEST_F(TablegenRun, AnOutputThatIsNotARegularFileIsRefusedAndLeftAlone) {
    ASSERT_EQ(Run({"--out", FRoot + "/clean", "--domain", "reference"}), 0) << Errors;
    ASSERT_EQ(Run({"--out", FRoot + "/clean", "--index"}), 0) << Errors;
    struct TCase {
        TSpecialFile Node;
        const char* Kind;
        mode_t Type;
        std::vector<std::string> Args, Outputs;
        std::string At;
    };
    const std::vector<std::string> kDomain = {"reference.cpp", "reference.h"},
                                   kIndex = {"AllTables.h", "TableClassIds.cpp", "TableClassIds.h"};
    const TCase kCases[] = {
        {TSpecialFile::Fifo, "a FIFO", S_IFIFO, {"--domain", "reference"}, kDomain, "reference.h"},
        {TSpecialFile::Fifo, "a FIFO", S_IFIFO, {"--index"}, kIndex, "TableClassIds.h"},
        {TSpecialFile::Socket, "a socket", S_IFSOCK, {"--domain", "reference"}, kDomain, "reference.cpp"},
        {TSpecialFile::Folder, "a folder", S_IFDIR, {"--index"}, kIndex, "AllTables.h"},
        {TSpecialFile::NullDevice, "a device", S_IFCHR, {"--domain", "reference"}, kDomain, "reference.h"},
    };
    for (const TCase& c : kCases) {
        SCOPED_TRACE(std::string(c.Kind) + " at " + c.At);
        const std::string lOut = FRoot + "/out";
        fs::remove_all(lOut);
        fs::create_directories(lOut);
        if (!MakeSpecialFile(c.Node, lOut + "/" + c.At)) {
            ASSERT_EQ(c.Node, TSpecialFile::NullDevice);
            std::cout << "device node case left out: mknod needs root\n";
            continue;
        }
        std::vector<std::string> lArgs = {"--out", lOut};
        lArgs.insert(lArgs.end(), c.Args.begin(), c.Args.end());
        EXPECT_EQ(Run(lArgs), 3) << Errors;
        EXPECT_NE(
            Errors.find("cannot replace " + lOut + "/" + c.At + ": it is " + c.Kind + ", not a regular file"),
            std::string::npos)
            << Errors;
        EXPECT_EQ(TypeAt(lOut + "/" + c.At), c.Type);
        // The other outputs are written, and no temporary file stays.
        EXPECT_EQ(Listing(lOut), c.Outputs);
        for (const std::string& n : c.Outputs) {
            if (n != c.At) {
                EXPECT_EQ(Read(lOut + "/" + n), Read(FRoot + "/clean/" + n)) << n;
            }
        }
    }
}

TEST_F(TablegenRun, RunsIntoOneFolderAtOnceEachLeaveWholeFiles) {
    ASSERT_EQ(Run({"--out", FRoot + "/clean", "--domain", "reference"}), 0) << Errors;
    ASSERT_EQ(Run({"--out", FRoot + "/clean", "--index"}), 0) << Errors;
    const std::string lOut = FRoot + "/out";
    fs::create_directories(lOut);
    constexpr int kRounds = 60, kRuns = 4;
    for (int lRound = 0; lRound < kRounds; ++lRound) {
        const bool lIndex = lRound % 2 == 1;
        const std::vector<std::string> lNames =
            lIndex ? std::vector<std::string>{"AllTables.h", "TableClassIds.cpp", "TableClassIds.h"}
                   : std::vector<std::string>{"reference.cpp", "reference.h"};
        fs::remove_all(lOut);
        fs::create_directories(lOut);
        // Every run finds every output changed, so all of them write.
        for (const std::string& n : lNames)
            Write(lOut + "/" + n, "stale\n");
        std::vector<std::string> lArgs = {"--out", lOut};
        if (lIndex)
            lArgs.push_back("--index");
        else
            lArgs.insert(lArgs.end(), {"--domain", "reference"});
        pid_t lRuns[kRuns];
        for (int i = 0; i < kRuns; ++i)
            lRuns[i] = Start(lArgs, FRoot + "/errors" + std::to_string(i));
        const auto lDeadline = Within(60);
        for (int i = 0; i < kRuns; ++i)
            EXPECT_EQ(Wait(lRuns[i], lDeadline), 0)
                << "round " << lRound << ", run " << i << ": " << Read(FRoot + "/errors" + std::to_string(i));
        ASSERT_EQ(Listing(lOut), lNames) << "round " << lRound;
        for (const std::string& n : lNames)
            ASSERT_EQ(Read(lOut + "/" + n), Read(FRoot + "/clean/" + n)) << "round " << lRound << ": " << n;
        if (HasFailure()) break;
    }
}

} // namespace
