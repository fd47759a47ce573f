/*
 * Tries the run files and folders on a real file system: an entry must stay while a descriptor
 * holds its lock, and may be swept once that descriptor is closed or its process is killed. The
 * fixture gives each of its tests a fresh folder and a descriptor of it, against which the tested
 * functions resolve their names. A killed run is played by a forked child that makes the entry,
 * reports through a pipe and waits for SIGKILL.
 */
#include "rtl/RunFiles.h"

#include "rtl/SpecialFileTest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace kx;

class RunFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string lTemplate = (fs::temp_directory_path() / "kx_runfiles_XXXXXX").string();
        // mkdtemp writes the final name over the X's in place, so lTemplate holds the real path
        // afterwards.
        ASSERT_NE(::mkdtemp(lTemplate.data()), nullptr);
        FDir = lTemplate;
        FDirFd = ::open(FDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(FDirFd, 0);
    }
    void TearDown() override {
        ::close(FDirFd);
        std::error_code lIgnored;
        fs::remove_all(FDir, lIgnored);
    }
    // symlink_status looks at the link itself, so a link whose target is missing still counts as
    // existing.
    bool Exists(const std::string& aName) const { return fs::exists(fs::symlink_status(FDir + "/" + aName)); }
    void Write(const std::string& aName) const { std::ofstream(FDir + "/" + aName) << "x"; }

    // Makes aName in a child that is then killed outright, as a run killed by SIGKILL is.
    void MadeByAKilledRun(const std::string& aName, bool aFolder) const {
        int lReady[2];
        ASSERT_EQ(::pipe(lReady), 0);
        const pid_t lChild = ::fork();
        if (lChild == 0) {
            const int lFd = aFolder ? CreateRunFolder(FDirFd, aName.c_str(), 0700)
                                    : CreateRunFile(FDirFd, aName.c_str(), O_WRONLY, 0600);
            // The inner file's own lock may go at once: RemoveRunFolder does not test locks
            // inside, the folder's lock alone decides.
            if (lFd >= 0 && aFolder) ::close(CreateRunFile(lFd, "inside", O_WRONLY, 0600));
            // Sent only after the entry is made and locked; the child then pauses with the
            // descriptor open, so the lock lasts until the kill.
            const char lByte = lFd >= 0 ? 'y' : 'n';
            (void)!::write(lReady[1], &lByte, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(lReady[1]);
        char lByte = 0;
        // The parent has closed its own write end, so if the child dies early this read returns 0
        // instead of waiting for ever.
        EXPECT_EQ(::read(lReady[0], &lByte, 1), 1);
        ::close(lReady[0]);
        EXPECT_EQ(lByte, 'y');
        ::kill(lChild, SIGKILL);
        ::waitpid(lChild, nullptr, 0);
    }

    std::string FDir;
    int FDirFd = -1;
};

TEST_F(RunFiles, ALiveRunsFileIsKeptAndADeadRunsIsRemoved) {
    // Both rounds use the same names, which works because each round ends with its entries
    // removed.
    for (const bool lFolder : {false, true}) {
        SCOPED_TRACE(lFolder ? "folder" : "file");
        const int lFd =
            lFolder ? CreateRunFolder(FDirFd, "live", 0700) : CreateRunFile(FDirFd, "live", O_RDWR, 0600);
        ASSERT_GE(lFd, 0) << std::strerror(errno);
        const auto lRemove = lFolder ? RemoveFolderIfLeft : RemoveFileIfLeft;
        // Also a sweep by the owner itself: the lock belongs to the descriptor, not to the process.
        EXPECT_FALSE(lRemove(FDirFd, "live"));
        EXPECT_TRUE(Exists("live"));
        ::close(lFd);
        // With the descriptor closed the lock is gone, so even the process that made the entry can
        // now sweep it.
        EXPECT_TRUE(lRemove(FDirFd, "live"));
        EXPECT_FALSE(Exists("live"));

        MadeByAKilledRun("killed", lFolder);
        ASSERT_TRUE(Exists("killed"));
        EXPECT_TRUE(lRemove(FDirFd, "killed"));
        EXPECT_FALSE(Exists("killed"));
    }
}

TEST_F(RunFiles, ANameThatIsTakenIsRefused) {
    Write("taken");
    errno = 0;
    EXPECT_EQ(CreateRunFile(FDirFd, "taken", O_WRONLY, 0600), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(CreateRunFolder(FDirFd, "taken", 0700), -1);
    EXPECT_EQ(errno, EEXIST);
    // Never through a link either.
    fs::create_symlink(FDir + "/nowhere", FDir + "/link");
    // O_CREAT with O_EXCL refuses a link even when its target is missing, so nothing is created at
    // "nowhere".
    EXPECT_EQ(CreateRunFile(FDirFd, "link", O_WRONLY, 0600), -1);
    EXPECT_FALSE(Exists("nowhere"));
}

TEST_F(RunFiles, ASweepLeavesWhatNoRunMadeOfThatKind) {
    fs::create_directories(FDir + "/outside");
    Write("outside/kept");
    fs::create_symlink(FDir + "/outside/kept", FDir + "/file-link");
    fs::create_directory_symlink(FDir + "/outside", FDir + "/folder-link");
    ASSERT_TRUE(test::MakeSpecialFile(test::TSpecialFile::Fifo, FDir + "/fifo"));
    fs::create_directories(FDir + "/folder");
    Write("file");
    for (const char* n : {"file-link", "folder-link", "fifo", "folder"})
        EXPECT_FALSE(RemoveFileIfLeft(FDirFd, n)) << n;
    // Each list omits the one entry its call would remove: an unlocked regular file or an empty
    // unlocked folder counts as left, whoever made it.
    for (const char* n : {"file-link", "folder-link", "fifo", "file"})
        EXPECT_FALSE(RemoveFolderIfLeft(FDirFd, n)) << n;
    for (const char* n : {"file-link", "folder-link", "fifo", "folder", "file", "outside/kept"})
        EXPECT_TRUE(Exists(n)) << n;
    // A dead run's folder with a folder inside that it did not make: its files go, the rest stays.
    MadeByAKilledRun("killed", true);
    fs::create_directories(FDir + "/killed/inner");
    // The sweep gets the lock and unlinks "inside", but "inner" cannot be unlinked as a file, so
    // removing the outer folder fails and the result is false.
    EXPECT_FALSE(RemoveFolderIfLeft(FDirFd, "killed"));
    EXPECT_FALSE(Exists("killed/inside"));
    EXPECT_TRUE(Exists("killed/inner"));
}

TEST(RunFolders, NamesAreTheStemAnIdAndTheEnding) {
    for (const char* n : {"kx_a-0123456789abcdef.run", "kx_records_cursor_bench-ffffffffffffffff.run"})
        EXPECT_TRUE(IsRunFolderName(n)) << n;
    // Refused in turn for: no underscore after "kx", another prefix, upper-case digits, 15 digits,
    // no dash before the id, no ending, text after the ending, and a "g" in the id. With 15 digits
    // the dash itself falls among the 16 characters taken as the id.
    for (const char* n : {"kx-0123456789abcdef.run", "xx_a-0123456789abcdef.run", "kx_a-0123456789ABCDEF.run",
                          "kx_a-0123456789abcde.run", "kx_a_0123456789abcdef.run", "kx_a-0123456789abcdef",
                          "kx_a-0123456789abcdef.run.x", "kx_a-0123456789abcdeg.run"})
        EXPECT_FALSE(IsRunFolderName(n)) << n;
}

// The test program itself: the engine's locks of its databases lie in a folder of its own, which
// no other run takes for a dead one's.
TEST(RunFolders, TestsHaveAnEngineLockFolderOfTheirOwn) {
    const char* lLocks = std::getenv("FIREBIRD_LOCK");
    ASSERT_NE(lLocks, nullptr);
    const fs::path lPath(lLocks);
    // Another kind of name means that the variable was set from outside, and then there is no run
    // folder to check.
    if (!IsRunFolderName(lPath.filename().string())) GTEST_SKIP() << "FIREBIRD_LOCK was given: " << lLocks;
    EXPECT_TRUE(fs::is_directory(lPath));
    const int lParent = ::open(lPath.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lParent, 0);
    RemoveLeftRunFolders(lParent);
    // RemoveLeftRunFolders reports nothing, so the folder is also tried by name, and that must be
    // refused.
    EXPECT_FALSE(RemoveFolderIfLeft(lParent, lPath.filename().c_str()));
    ::close(lParent);
    EXPECT_TRUE(fs::is_directory(lPath));
}

} // namespace
