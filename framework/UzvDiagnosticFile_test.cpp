/*
 * Checks a diagnostic log from the outside: its file names, line layout, splitting, rewriting,
 * backup and locking, and what it does when an open or a write fails. The tests share a fixture
 * whose clock stands still unless a test moves it, so whole file names and line prefixes can be
 * spelled out and compared. Trouble is staged through process-wide hooks for the write, truncate
 * and opened steps, and through globals that those hooks read, so each test must leave them as it
 * found them. The footer is written when a log is freed, so tests that check the finished file
 * free the log first. Steps that may hang or that need a process limit run in a forked child.
 */
#include "framework/UzvDiagnosticFile.h"

#include "framework/IniFileInterfaceUnit.h"
#include "framework/UzvDiagnosticTestFixture.h"
#include "rtl/SpecialFileTest.h"
#include "rtl/ui/MessageBox.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <map>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kx {
namespace {

using namespace testing_diag;
namespace fs = std::filesystem;

// Gives the tests one way to build a log and the expected text of its prefix. It also clears the
// hooks that single tests install.
class DiagnosticFile : public TDiagnosticFolderTest {
protected:
    // A log with every setting given, as the full constructor takes them.
    TDiagnosticFile_* NewLog(const UnicodeString& aFileName = u"Server", bool aRewrite = true,
                             bool aBackup = false, bool aSplit = false, Integer aBlockSize = 1000,
                             bool aHeader = true, const UnicodeString& aDetails = {}) {
        // The sub-folder is given as "Log" here, the place where the tests look through
        // LogFolder(). The caller owns the result and must free it, by TOwned or by Free().
        return Create<TDiagnosticFile_>(aFileName, u"Log", aRewrite, aBackup, aSplit, aBlockSize, aHeader,
                                        aDetails);
    }

    // The caller pads the type to four characters, as in "SYS " or four blanks. With the default
    // mark, three blanks stand between the thread number and the message; a cross-posted line has
    // '*' in the middle one. The text holds only for lines written while the clock still stands at
    // 13:45:30.250.
    static std::string Prefix(const std::string& aType, char aMark = ' ') {
        return aType + "[2012/05/04 13:45:30.250] " + ToUtf8(diag::FormatThreadNumber()) + " " + aMark + " ";
    }

    static std::string Name(TDiagnosticFile_* aLog) { return ToUtf8(aLog->CurrentFileName()); }

    // The hooks outlive a test, and a failed ASSERT leaves the test body early. Clearing them here
    // keeps a staged failure from reaching the next test.
    void TearDown() override {
        SetDiagnosticWriteCall(nullptr);
        SetDiagnosticTruncateCall(nullptr);
        SetDiagnosticOpenedHook(nullptr);
        TDiagnosticFolderTest::TearDown();
    }
};

// A disk with gFreeBytes left (no limit while negative): a write takes what fits, then fails as on a full
// disk.
long gFreeBytes = -1;
// With 20 bytes left, a write of 100 puts out 20 and returns 20. The count is then 0, so the next
// call fails with ENOSPC. The caller thus meets both a short write and a failed one.
ssize_t FullDiskWrite(int aFile, const void* aData, size_t aSize) {
    if (gFreeBytes < 0) return ::write(aFile, aData, aSize);
    if (gFreeBytes == 0) {
        errno = ENOSPC;
        return -1;
    }
    const ssize_t lWritten = ::write(aFile, aData, std::min(aSize, static_cast<size_t>(gFreeBytes)));
    if (lWritten > 0) gFreeBytes -= lWritten;
    return lWritten;
}

// Installs the limited disk for one scope. A test may change gFreeBytes while it lives, so -1
// starts with no limit and a later assignment fills the disk at a chosen moment.
struct TFullDisk {
    explicit TFullDisk(long aFreeBytes) {
        gFreeBytes = aFreeBytes;
        SetDiagnosticWriteCall(&FullDiskWrite);
    }
    // Takes the hook off and lifts the limit, also when a failed ASSERT or an exception ends the
    // scope.
    ~TFullDisk() {
        SetDiagnosticWriteCall(nullptr);
        gFreeBytes = -1;
    }
};

TEST_F(DiagnosticFile, FileNameCarriesLocalTimeStandardZoneAndDetails) {
    struct Case {
        const char* TZ;
        const char16_t* FileName;
        const char16_t* Details;
        const char* Expected;
    };
    // In these zone strings a positive offset lies west of Greenwich: EST5EDT gives W05 and
    // IST-5:30 gives E05. Only whole hours reach the name, so NST3:30NDT gives W03. The time part
    // stays 134530 throughout, because the clock gives local time.
    const Case kCases[] = {
        // Daylight saving is in force on 4 May, yet the standard offset is named.
        {"EST5EDT", u"Server", u"", "Server_20120504_134530W05.log"},
        {"UTC0", u"Server", u"", "Server_20120504_134530E00.log"},
        {"IST-5:30", u"Server", u"", "Server_20120504_134530E05.log"},
        {"NST3:30NDT", u"Server", u"X", "Server_20120504_134530W03_X.log"},
        // No file name: the executable's name without ".exe".
        {"UTC0", u"", u"", "Server_20120504_134530E00.log"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Expected);
        SetTimeZone(c.TZ);
        TOwned<TDiagnosticFile_> lLog(NewLog(c.FileName, true, false, false, 1000, true, c.Details));
        EXPECT_EQ(Name(lLog.Object), LogFolder() + c.Expected);
        // The header names the full path, so a reader of the file can tell where it was made. at()
        // throws on an empty file instead of reading past its end.
        EXPECT_EQ(Lines(Name(lLog.Object)).at(0), Prefix("SYS ") + "New File: " + LogFolder() + c.Expected);
    }
}

TEST_F(DiagnosticFile, BaseNameDropsExeOnlyWhenPresent) {
    // The ending is matched without regard to case, so "Tool.EXE" gives "Tool", while "run.sh"
    // keeps its own ending.
    const std::pair<const char*, const char16_t*> kCases[] = {
        {"/cachebench", u"cachebench"}, {"/Tool.EXE", u"Tool"}, {"/a.exe", u"a"}, {"/run.sh", u"run.sh"}};
    for (const auto& [lExe, lBase] : kCases) {
        SetDiagnosticExecutablePath(FromUtf8(FRoot + lExe));
        TOwned<TDiagnosticFile_> lLog(NewLog(u""));
        EXPECT_EQ(lLog->GetFileName(), lBase);
    }
}

TEST_F(DiagnosticFile, OwnNameMatcherTakesOnlyThisLogsNames) {
    // A name counts as the log's own when the base is followed by an eight-digit date, a six-digit
    // time, E or W with two digits, optional details, an optional number in brackets and ".log".
    // "2012050" is a digit short, "E01_" has empty details and "(x)" is no number. Rewrite deletes
    // by such names, so a looser match would cost another log its files.
    const std::pair<const char16_t*, bool> kCases[] = {
        {u"Server_20120504_134530E01.log", true},    {u"Server_20120504_134530W05_X.log", true},
        {u"Server_20120504_134530E00(2).log", true}, {u"Server_20120504_134530E00_X_Y(3).log", true},
        {u"ServerX_20120504_134530E01.log", false},  {u"Server_Perf_20120504_134530E01.log", false},
        {u"Server_20120504_134530E01.txt", false},   {u"Server_20120504_134530E01", false},
        {u"Server_2012050_134530E01.log", false},    {u"Server_20120504_134530X01.log", false},
        {u"Server_20120504_134530E01_.log", false},  {u"Server_20120504_134530E01(x).log", false},
        {u"server_20120504_134530E01.log", false},   {u"Server.log", false},
    };
    for (const auto& [lName, lOwn] : kCases)
        EXPECT_EQ(TDiagnosticFile_::IsOwnLogFileName(lName, u"Server"), lOwn) << ToUtf8(lName);
    // The same name is refused above for the base "Server": a longer base that starts alike is a
    // different log.
    EXPECT_TRUE(TDiagnosticFile_::IsOwnLogFileName(u"Server_Perf_20120504_134530E01.log", u"Server_Perf"));
}

TEST_F(DiagnosticFile, TrailingNumberOfFolderNames) {
    // The number is read from the end of the name once its extension is gone: "x7.log" gives 7 and
    // "12.34" gives 12. Digits further inside do not count, so "a1b" gives 0, the same as a name
    // without digits. The backup uses this to number its folders.
    const std::pair<const char16_t*, int64_t> kCases[] = {
        {u"1", 1}, {u"Folder12", 12}, {u"a1b", 0}, {u"x7.log", 7}, {u"", 0}, {u"12.34", 12}, {u"007", 7}};
    for (const auto& [lName, lNumber] : kCases)
        EXPECT_EQ(TDiagnosticFile_::TrailingNumber(lName), lNumber) << ToUtf8(lName);
}

TEST_F(DiagnosticFile, LinePrefixAndIndentation) {
    // Continuation lines are indented by exactly the width of the prefix, so that their text
    // starts under that of the first line.
    const std::string lPad(Prefix("SYS ").size(), ' ');
    struct Case {
        UnicodeString Message;
        const char16_t* Type;
        bool CrossPost;
        std::string Expected;
    };
    // The type is trimmed, put in upper case, cut to three characters and padded to four: "
    // warning " becomes "WAR " and "ab" becomes "AB  ". CR LF, a lone LF and a lone CR each start
    // an indented line and come out as CR LF, while a break at the end is dropped. A NUL ends the
    // message, so five characters with a NUL in third place give "ab".
    const Case kCases[] = {
        {u"hello", u"SYS", false, Prefix("SYS ") + "hello"},
        {u"x", u"  warning ", false, Prefix("WAR ") + "x"},
        {u"x", u"ab", false, Prefix("AB  ") + "x"},
        {u"x", u"", true, Prefix("    ", '*') + "x"},
        {u"a\r\nb\nc", u"SYS", false, Prefix("SYS ") + "a\r\n" + lPad + "b\r\n" + lPad + "c"},
        {u"a\rb\r\n", u"SYS", false, Prefix("SYS ") + "a\r\n" + lPad + "b"},
        {UnicodeString(u"ab\0cd", 5), u"SYS", false, Prefix("SYS ") + "ab"},
        {u"", u"SYS", false, Prefix("SYS ")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Expected);
        // A time stamp of 0 stands for the current time, which is why the expected prefix carries
        // the clock of the fixture.
        EXPECT_EQ(ToUtf8(TDiagnosticFile_::FormatLine(c.Message, c.Type, c.CrossPost, 0, true)), c.Expected);
    }
    // Without the prefix the message is taken unchanged; a given time stamp is printed as it is.
    EXPECT_EQ(TDiagnosticFile_::FormatLine(u"a\r\nb", u"SYS", true, 0, false), u"a\r\nb");
    // Date values count days from 30 December 1899: 41033 is 4 May 2012 and the half is noon. The
    // clock stands at 13:45:30, so 12:00 can only come from the argument.
    EXPECT_NE(
        TDiagnosticFile_::FormatLine(u"x", u"SYS", false, 41033.5, true).find(u"[2012/05/04 12:00:00.000]"),
        UnicodeString::npos);
}

TEST_F(DiagnosticFile, LinesAreCodePage1252WithCrLfAndAppendExtendsTheLastLine) {
    {
        TOwned<TDiagnosticFile_> lLog(NewLog());
        lLog->WriteDiagnostic(u"one", u"SYS");
        lLog->AppendDiagnostic(u" more", u"", false, 0);
        // Drops the prefix from the lines that follow. The footer checked below has its prefix all
        // the same.
        lLog->SetShowDateTime(false);
        // The euro sign and the accented e have single bytes in code page 1252, 0x80 and 0xE9. The
        // third character has none and is written as a question mark.
        lLog->WriteDiagnostic(u"\u20AC\u00E9\u4E00", u"SYS");
        const std::vector<UnicodeString> lContents = lLog->GetContents();
        ASSERT_EQ(lContents.size(), 2u);
        // In memory the appended text joins the entry before it, prefix included, so two writes
        // and one append make two entries. The file differs, as the checks below show.
        EXPECT_EQ(ToUtf8(lContents[0]), Prefix("SYS ") + "one" + Prefix("    ") + " more");
        TStringList lCopy;
        // An entry put in beforehand shows that the copy replaces the list: a count of 2 leaves no
        // room for "stale".
        lCopy.Add(u"stale");
        lLog->GetContentsIntoStrings(lCopy);
        ASSERT_EQ(lCopy.Count(), 2);
        EXPECT_EQ(lCopy[1], lContents[1]);
    }
    const std::string lFile = LogFolder() + "Server_20120504_134530E00.log";
    const std::vector<std::string> lLines = Lines(lFile);
    // In the file, appended text carries on the line that the next write ends.
    ASSERT_EQ(lLines.size(), 4u);
    EXPECT_EQ(lLines[1], Prefix("SYS ") + "one");
    EXPECT_EQ(lLines[2], Prefix("    ") + " more" + "\x80\xE9?");
    EXPECT_EQ(lLines[3], Prefix("SYS ") + "END OF LOG");
    EXPECT_EQ(ReadAll(lFile).substr(ReadAll(lFile).size() - 2), "\r\n");
}

TEST_F(DiagnosticFile, SplitWithinTheSameSecondContinuesInANumberedFile) {
    const std::string lFirst = LogFolder() + "Server_20120504_134530E00.log";
    const std::string lSecond = LogFolder() + "Server_20120504_134530E00(2).log";
    const std::string lThird = LogFolder() + "Server_20120504_134530E00(3).log";
    {
        // Three lines to a block. The header is not counted, as the first file takes l1, l2 and l3
        // before it is closed.
        TOwned<TDiagnosticFile_> lLog(NewLog(u"Server", true, false, true, 3));
        lLog->WriteDiagnostic(u"l1");
        lLog->WriteDiagnostic(u"l2");
        EXPECT_EQ(lLog->GetContents().size(), 2u);
        lLog->WriteDiagnostic(u"l3");
        // The line that fills the block also causes the split, and the lines kept in memory start
        // again from none.
        EXPECT_TRUE(lLog->GetContents().empty());
        // The clock has not moved, so the plain name is still taken and the new file gets the
        // number 2.
        EXPECT_EQ(Name(lLog.Object), lSecond);
        lLog->WriteDiagnostic(u"l4");
        // A split on request does not wait for a full block: the second file holds only l4.
        lLog->SplitFile();
        EXPECT_EQ(Name(lLog.Object), lThird);
    }
    std::vector<std::string> lLines = Lines(lFirst);
    ASSERT_EQ(lLines.size(), 5u);
    EXPECT_EQ(lLines[1], Prefix("    ") + "l1");
    EXPECT_EQ(lLines[3], Prefix("    ") + "l3");
    // Each file names its successor in its last line and its predecessor in its second, so a
    // reader can follow the log both ways. A file that was split has no "END OF LOG"; that stands
    // only in the last one.
    EXPECT_EQ(lLines[4], "----- Continue in " + lSecond + " -----");
    lLines = Lines(lSecond);
    ASSERT_EQ(lLines.size(), 4u);
    EXPECT_EQ(lLines[0], Prefix("SYS ") + "New File: " + lSecond);
    EXPECT_EQ(lLines[1], "----- Beginning in " + lFirst + " -----");
    EXPECT_EQ(lLines[2], Prefix("    ") + "l4");
    EXPECT_EQ(lLines[3], "----- Continue in " + lThird + " -----");
    lLines = Lines(lThird);
    ASSERT_EQ(lLines.size(), 3u);
    EXPECT_EQ(lLines[2], Prefix("SYS ") + "END OF LOG");
}

// A clock that moves on by one second at every reading: every split straddles a second.
TDateTime TickingNow() {
    // Date values count days, so 1/86400 is one second. The clock is moved before it is read, so
    // two readings are never the same, even within one split.
    return gFixedNow += 1.0 / 86400;
}

TEST_F(DiagnosticFile, ASplitWhileTheClockMovesOnNamesTheFileItOpened) {
    // Set before the log is made, so that the first file's name already comes from the moving
    // clock.
    SetNowSource(&TickingNow);
    std::string lFirst;
    {
        TOwned<TDiagnosticFile_> lLog(NewLog(u"Server", true, false, true, 2));
        lFirst = Name(lLog.Object);
        for (int i = 0; i < 6; ++i)
            lLog->WriteDiagnostic(u"l" + diag::IntToText(i));
        lLog->SplitFile();
    }
    std::vector<std::string> lChain = Chain(lFirst);
    // Six lines at two to a block make three splits and the call to SplitFile a fourth: five files
    // in all.
    EXPECT_EQ(lChain.size(), 5u);
    std::vector<std::string> lFiles = Files(LogFolder());
    for (std::string& lFile : lFiles)
        lFile = LogFolder() + lFile;
    std::sort(lChain.begin(), lChain.end());
    // Each name in the chain must be a file in the folder, and no file may be left over. If the
    // name were built from one reading and the file opened from another, the two lists would
    // differ.
    EXPECT_EQ(lChain, lFiles);
}

TEST_F(DiagnosticFile, BlockSizeZeroSplitsAfterEveryLineAndAHugeOneIsOnlyAHint) {
    {
        // With a block size of 0 a single line already fills the block: the first file holds a,
        // the second b, and the third only its opening and closing lines.
        TOwned<TDiagnosticFile_> lLog(NewLog(u"Server", true, false, true, 0));
        lLog->WriteDiagnostic(u"a");
        lLog->WriteDiagnostic(u"b");
    }
    EXPECT_EQ(Files(LogFolder()).size(), 3u);
    // Room for INT_MAX entries taken up front would come to many gigabytes. The log has to start
    // and keep its line without asking for it.
    TOwned<TDiagnosticFile_> lHuge(NewLog(u"Big", true, false, true, INT_MAX));
    lHuge->WriteDiagnostic(u"a");
    EXPECT_EQ(lHuge->GetContents().size(), 1u);
}

TEST_F(DiagnosticFile, RewriteDeletesOnlyThisLogsOlderFiles) {
    fs::create_directories(LogFolder());
    // The second name has details and a number, which the new log lacks. It still goes, because
    // ownership depends on the base name alone.
    const char* kOwn[] = {"Server_20120101_000000E00.log", "Server_20120101_000000E00_X(2).log"};
    const char* kForeign[] = {"ServerX_20120101_000000E00.log", "Server_Perf_20120101_000000E00.log",
                              "Server.txt"};
    for (const char* lName : kOwn)
        Touch(LogFolder() + lName);
    for (const char* lName : kForeign)
        Touch(LogFolder() + lName);
    { TOwned<TDiagnosticFile_> lLog(NewLog()); }
    for (const char* lName : kOwn)
        EXPECT_FALSE(fs::exists(LogFolder() + lName)) << lName;
    for (const char* lName : kForeign)
        EXPECT_TRUE(fs::exists(LogFolder() + lName)) << lName;
}

TEST_F(DiagnosticFile, WithoutRewriteOlderFilesStayAndTheSameNameIsAppendedTo) {
    fs::create_directories(LogFolder());
    Touch(LogFolder() + "Server_20120101_000000E00.log");
    Touch(LogFolder() + "Server_20120504_134530E00.log", "earlier\r\n");
    { TOwned<TDiagnosticFile_> lLog(NewLog(u"Server", false)); }
    EXPECT_TRUE(fs::exists(LogFolder() + "Server_20120101_000000E00.log"));
    const std::vector<std::string> lLines = Lines(LogFolder() + "Server_20120504_134530E00.log");
    // The old line, then the new header and footer. Nobody holds the file, so it is carried on
    // under its plain name instead of a new file with a number.
    ASSERT_EQ(lLines.size(), 3u);
    EXPECT_EQ(lLines[0], "earlier");
}

TEST_F(DiagnosticFile, BackupGoesToTheDatedFolderThenToOneNumberedFolderPerProcess) {
    const std::string lDated = LogFolder() + "Log_Backup/2012_05_04/";
    // The folder is made by hand, because the older file must be there before the log is
    // constructed and looks for it.
    fs::create_directories(LogFolder());
    Touch(LogFolder() + "Server_20120101_000000E00.log");
    { TOwned<TDiagnosticFile_> lLog(NewLog(u"Server", true, true)); }
    EXPECT_TRUE(fs::exists(lDated + "Server_20120101_000000E00.log"));
    EXPECT_FALSE(fs::exists(LogFolder() + "Server_20120101_000000E00.log"));

    // The dated folder now holds this log's files: the next backup takes the folder numbered one above the
    // largest trailing number among its sub-folders.
    fs::create_directories(lDated + "2");
    fs::create_directories(lDated + "run5");
    // One second later the new log is named 134531. The file of the log before it thereby counts
    // as an older one and is what this backup moves.
    gFixedNow += 1.0 / 86400;
    { TOwned<TDiagnosticFile_> lLog(NewLog(u"Server", true, true)); }
    // The sub-folders "2" and "run5" give 2 and 5. The largest is 5, so the files go to "6".
    EXPECT_TRUE(fs::exists(lDated + "6/Server_20120504_134530E00.log"));

    // Chosen once per process: a later backup of another log goes to the same folder.
    fs::create_directories(lDated + "9");
    Touch(LogFolder() + "Other_20120101_000000E00.log");
    // The dated folder must already hold a file of this log too, otherwise the backup would go
    // straight there and the numbered folder would not be put to the test.
    Touch(lDated + "Other_20120101_000000E00.log");
    { TOwned<TDiagnosticFile_> lLog(NewLog(u"Other", true, true)); }
    EXPECT_TRUE(fs::exists(lDated + "6/Other_20120101_000000E00.log"));
    // Had the number been worked out afresh, the folder "9" would have led to "10".
    EXPECT_FALSE(fs::exists(lDated + "10"));
}

TEST_F(DiagnosticFile, AFailedBackupCopyKeepsTheOriginal) {
    const std::string lDated = LogFolder() + "Log_Backup/2012_05_04/";
    fs::create_directories(lDated);
    // An older file of the same log in the dated folder sends the first backup to a numbered one.
    // With no numbered folder there yet, the number is 0 + 1.
    Touch(lDated + "Server_20110101_000000E00.log");
    Touch(LogFolder() + "Server_20120101_000000E00.log");
    { TOwned<TDiagnosticFile_> lLog(NewLog(u"Server", true, true)); }
    ASSERT_TRUE(fs::exists(lDated + "1/Server_20120101_000000E00.log"));

    // The process's numbered folder already holds a file of the next one's name.
    Touch(LogFolder() + "Server_20120202_000000E00.log", "original\r\n");
    Touch(lDated + "1/Server_20120202_000000E00.log", "clash\r\n");
    gFixedNow += 1.0 / 86400;
    { TOwned<TDiagnosticFile_> lLog(NewLog(u"Server", true, true)); }
    // Rewrite is on, yet the original stays. An older file is deleted only once its copy is made,
    // and a file already in the backup is not overwritten.
    EXPECT_EQ(ReadAll(LogFolder() + "Server_20120202_000000E00.log"), "original\r\n");
    EXPECT_EQ(ReadAll(lDated + "1/Server_20120202_000000E00.log"), "clash\r\n");
    // One failed copy does not stop the pass: the other older file still reaches the folder.
    EXPECT_TRUE(fs::exists(lDated + "1/Server_20120504_134530E00.log"));
    const std::vector<std::string> lLines = Lines(LogFolder() + "Server_20120504_134531E00.log");
    // Header, the message about the failed copy, and footer. The failure is told in the log itself
    // and does not fail the constructor.
    ASSERT_EQ(lLines.size(), 3u);
    EXPECT_EQ(lLines[1], "File exists: " + lDated + "1/Server_20120202_000000E00.log");
}

TEST_F(DiagnosticFile, AFileAnotherWriterHoldsIsNeitherDeletedNorShared) {
    TOwned<TDiagnosticFile_> lFirst(NewLog());
    lFirst->WriteDiagnostic(u"first");
    // The first log is still open. The second wants the same name and has rewrite on, so it meets
    // the held file twice: when it opens its own file and when it deletes older ones.
    TOwned<TDiagnosticFile_> lSecond(NewLog());
    const std::string lHeld = LogFolder() + "Server_20120504_134530E00.log";
    EXPECT_EQ(Name(lFirst.Object), lHeld);
    EXPECT_EQ(Name(lSecond.Object), LogFolder() + "Server_20120504_134530E00(2).log");
    lSecond->WriteDiagnostic(u"second");
    lFirst->WriteDiagnostic(u"again");
    const std::vector<std::string> lHeldLines = Lines(lHeld);
    // The file is read while its log is open, so there is no footer yet: the header and the two
    // lines. It also shows that lines reach the file as they are written.
    ASSERT_EQ(lHeldLines.size(), 3u);
    EXPECT_EQ(lHeldLines[1], Prefix("    ") + "first");
    const std::vector<std::string> lLines = Lines(Name(lSecond.Object));
    ASSERT_EQ(lLines.size(), 4u);
    // The messages stand in the order of the steps: first its own file is opened, then the older
    // ones are gone through.
    EXPECT_EQ(lLines[1], "File in use by another writer, not shared: " + lHeld);
    EXPECT_EQ(lLines[2], "File in use by another writer, skipped: " + lHeld);
}

TEST_F(DiagnosticFile, WritesOnAFullDeviceOrALostFolderNeverRaise) {
    {
        TFullDisk lFull(0);
        // The header cannot be written: the constructor fails with a clear error.
        EXPECT_THROW(Create<TDiagnosticFile_>(u"Server", u"Log", false, false, false, 10, true, u""),
                     Exception);
        // With the header off there is nothing to write during construction, so the same full disk
        // does not stop the log from being made. Later writes lose their text without an
        // exception.
        TOwned<TDiagnosticFile_> lLog(
            Create<TDiagnosticFile_>(u"Server", u"Log", false, false, false, 10, false, u""));
        EXPECT_NO_THROW(lLog->WriteDiagnostic(u"lost"));
        EXPECT_NO_THROW(lLog->AppendDiagnostic(u"lost"));
    }
    // Frees the name again, so that the next log starts with a file of its own.
    fs::remove(LogFolder() + "Server_20120504_134530E00.log");

    // The log folder disappears under a log; its next split cannot open a file and the log falls silent.
    TOwned<TDiagnosticFile_> lLog(NewLog(u"Server", true, false, true, 2));
    lLog->WriteDiagnostic(u"one");
    // The log writes through its open file, which moves along with the folder. That is why "two"
    // still arrives under Gone.
    fs::rename(LogFolder(), FRoot + "/Gone");
    // A plain file now has the name of the folder, so a folder cannot simply be made there again.
    Touch(FRoot + "/Log");
    // The second line fills the block of two. It is written first and the split fails after it,
    // which is what closes the log.
    EXPECT_NO_THROW(lLog->WriteDiagnostic(u"two"));
    EXPECT_FALSE(lLog->Open());
    EXPECT_NO_THROW(lLog->WriteDiagnostic(u"three"));
    // No file was opened, so none is named: the old file ends with the last line written.
    const std::vector<std::string> lLines = Lines(FRoot + "/Gone/Server_20120504_134530E00.log");
    // Header, "one" and "two". There is no "Continue in" line, as there is no new file it could
    // name.
    ASSERT_EQ(lLines.size(), 3u);
    EXPECT_EQ(lLines[2], Prefix("    ") + "two");
}

UnicodeString gShownMessage;
// Stands in for the message box and keeps its text in a global, where the test finds it after the
// split.
void RecordMessage(const UnicodeString& aText, const UnicodeString&) {
    gShownMessage = aText;
}

TEST_F(DiagnosticFile, AFailedSplitFileShowsItsErrorInAMessageBox) {
    TOwned<TDiagnosticFile_> lLog(NewLog());
    fs::rename(LogFolder(), FRoot + "/Gone");
    // With a plain file where the folder was, opening a path below it gives the error "Not a
    // directory", which the test looks for in the message.
    Touch(FRoot + "/Log");
    gShownMessage.clear();
    // The hook belongs to the whole process, so the earlier one is kept and put back right after
    // the split.
    TMessageBoxHook lPrevious = SetMessageBoxHook(&RecordMessage);
    lLog->SplitFile();
    SetMessageBoxHook(lPrevious);
    // 33 is the length of the opening text. The cause follows it, in the words of the system.
    EXPECT_EQ(gShownMessage.substr(0, 33), u"Error splitting diagnostic file: ");
    EXPECT_NE(gShownMessage.find(u"Not a directory"), UnicodeString::npos) << ToUtf8(gShownMessage);
    EXPECT_FALSE(lLog->Open());
}

// The split that fails below reports its error in a message box. This takes the message without
// waiting for anyone.
void IgnoreMessage(const UnicodeString&, const UnicodeString&) {}

TEST_F(DiagnosticFile, AWriteThatStopsShortIsTakenBackWhole) {
    enum class TCut { Line, AppendedText, Footer, ContinueLine };
    const std::string lFile = LogFolder() + "Server_20120504_134530E00.log";
    const std::string lHeader = Prefix("SYS ") + "New File: " + lFile,
                      lFooter = Prefix("SYS ") + "END OF LOG", lBefore = Prefix("    ") + "before",
                      lAfter = Prefix("    ") + "after";
    const std::pair<TCut, std::vector<std::string>> kCases[] = {
        {TCut::Line, {lHeader, lBefore, lAfter, lFooter}},
        // Appended text carries on the line that the next write ends, here the footer.
        {TCut::AppendedText, {lHeader, lBefore, lAfter + lFooter}},
        {TCut::Footer, {lHeader, lBefore}},
        // The split cannot tell the old file where it continues: the log falls silent.
        {TCut::ContinueLine, {lHeader, lBefore}},
    };
    // With its prefix the line is far longer than the 20 bytes left below, so a part of it goes
    // out before the disk is full.
    const UnicodeString lLong(80, u'x');
    const TMessageBoxHook lPrevious = SetMessageBoxHook(&IgnoreMessage);
    for (const auto& [lCut, lExpected] : kCases) {
        SCOPED_TRACE(static_cast<int>(lCut));
        fs::remove_all(LogFolder());
        // No limit yet: the header and "before" must get through whole. The disk outlives the log
        // in each round, so the footer written by Free() passes through it too.
        TFullDisk lDisk(-1);
        TDiagnosticFile_* lLog = NewLog(u"Server", true, false, true, 1000);
        ASSERT_EQ(Name(lLog), lFile);
        lLog->WriteDiagnostic(u"before");
        gFreeBytes = 20;
        switch (lCut) {
        case TCut::Line:
        case TCut::AppendedText:
            if (lCut == TCut::Line) lLog->WriteDiagnostic(lLong);
            if (lCut == TCut::AppendedText) lLog->AppendDiagnostic(lLong);
            // There is room again before the next text. The expected lines thus show that the
            // fragment was removed and the log goes on writing after a loss.
            gFreeBytes = -1;
            if (lCut == TCut::Line) lLog->WriteDiagnostic(u"after");
            if (lCut == TCut::AppendedText) lLog->AppendDiagnostic(u"after");
            break;
        // Nothing to do here. The limit stays in force, so it is the footer, written by Free()
        // below, that is cut short.
        case TCut::Footer:
            break;
        case TCut::ContinueLine:
            lLog->SplitFile();
            // The log neither goes on in the old file nor keeps the new one open, since the chain
            // between them could not be written.
            EXPECT_FALSE(lLog->Open());
            break;
        }
        lLog->Free();
        EXPECT_EQ(Lines(lFile), lExpected);
        // After the cut the file ends with the last whole line, so no half line is left for a
        // reader to take as complete.
        EXPECT_TRUE(ReadAll(lFile).ends_with("\r\n"));
        // The split that failed leaves no second file behind.
        EXPECT_EQ(Files(LogFolder()), std::vector<std::string>{"Server_20120504_134530E00.log"});
    }
    SetMessageBoxHook(lPrevious);
}

// A file that cannot be cut, as an append-only one.
int CannotCut(int, off_t) {
    errno = EPERM;
    return -1;
}

TEST_F(DiagnosticFile, AFragmentThatCannotBeCutBackIsEndedBeforeTheNextWrite) {
    enum class TNext { Line, AppendedText, LineAfterAWriteThatFailsWhole, Split };
    const std::string lFile = LogFolder() + "Server_20120504_134530E00.log",
                      lSplit = LogFolder() + "Server_20120504_134530E00(2).log";
    const std::string lHeader = Prefix("SYS ") + "New File: " + lFile,
                      lFooter = Prefix("SYS ") + "END OF LOG", lBefore = Prefix("    ") + "before",
                      lAfter = Prefix("    ") + "after";
    // What went out of the long line before the disk was full.
    const std::string lFragment = (Prefix("    ") + std::string(80, 'x')).substr(0, 20);
    const std::pair<TNext, std::vector<std::string>> kCases[] = {
        {TNext::Line, {lHeader, lBefore, lFragment, lAfter, lFooter}},
        {TNext::AppendedText, {lHeader, lBefore, lFragment, lAfter + lFooter}},
        {TNext::LineAfterAWriteThatFailsWhole, {lHeader, lBefore, lFragment, lAfter, lFooter}},
        {TNext::Split, {lHeader, lBefore, lFragment, "----- Continue in " + lSplit + " -----"}},
    };
    const UnicodeString lLong(80, u'x');
    for (const auto& [lNext, lExpected] : kCases) {
        SCOPED_TRACE(static_cast<int>(lNext));
        fs::remove_all(LogFolder());
        TFullDisk lDisk(-1);
        TDiagnosticFile_* lLog = NewLog(u"Server", true, false, false, 1000);
        ASSERT_EQ(Name(lLog), lFile);
        // Put in place once the log is open, so that only the repair of a short write meets it. It
        // has to be installed anew each round, because it is taken off after Free().
        SetDiagnosticTruncateCall(&CannotCut);
        lLog->WriteDiagnostic(u"before");
        gFreeBytes = 20;
        if (lNext == TNext::AppendedText)
            lLog->AppendDiagnostic(lLong);
        else
            lLog->WriteDiagnostic(lLong);
        gFreeBytes = -1;
        switch (lNext) {
        case TNext::Line:
            lLog->WriteDiagnostic(u"after");
            break;
        case TNext::AppendedText:
            lLog->AppendDiagnostic(u"after");
            break;
        case TNext::LineAfterAWriteThatFailsWhole:
            // A write that puts nothing out must not make the log forget that the fragment still
            // lacks its line end. Only when "after" goes through is the line ended, and just once,
            // as no empty line is expected.
            gFreeBytes = 0;
            lLog->WriteDiagnostic(u"lost");
            gFreeBytes = -1;
            lLog->WriteDiagnostic(u"after");
            break;
        // The line that names the next file needs a line of its own too, so the fragment is ended
        // before it. Splitting is off for this log, yet a direct call still splits.
        case TNext::Split:
            lLog->SplitFile();
            EXPECT_EQ(Name(lLog), lSplit);
            break;
        }
        lLog->Free();
        SetDiagnosticTruncateCall(nullptr);
        EXPECT_EQ(Lines(lFile), lExpected);
        // The line end that was owed belongs to the old file. Were it carried over, the new one
        // would start with an empty line.
        if (lNext == TNext::Split) {
            // The new file starts clean.
            const std::vector<std::string> lSplitLines = {Prefix("SYS ") + "New File: " + lSplit,
                                                          "----- Beginning in " + lFile + " -----", lFooter};
            EXPECT_EQ(Lines(lSplit), lSplitLines);
        }
    }
}

TEST_F(DiagnosticFile, AWriteThatPutsNothingOutLeavesTheFileAppendedToAsItWas) {
    const std::string lFile = LogFolder() + "Server_20120504_134530E00.log";
    fs::create_directories(LogFolder());
    Touch(lFile, "earlier\r\n");
    // The disk is full before the log is made, so its header fails without a single byte written.
    TFullDisk lFull(0);
    EXPECT_THROW(NewLog(u"Server", false), EWriteError);
    // The file was there before this log and has to survive its failure: it is neither deleted nor
    // shortened, as it might be if a failed constructor cleaned up a file it took for its own.
    EXPECT_EQ(ReadAll(lFile), "earlier\r\n");
}

TEST_F(DiagnosticFile, AFileSizeLimitLosesTheLineNotPartOfIt) {
    const std::string lFile = LogFolder() + "Server_20120504_134530E00.log";
    // The size limit holds for a whole process, so it is set in a child and the test run keeps its
    // own.
    const pid_t lChild = ::fork();
    ASSERT_NE(lChild, -1);
    if (lChild == 0) {
        // Stays 1 until the last step succeeds, so an exception or a limit that cannot be lifted
        // shows as a failed child.
        int lStatus = 1;
        try {
            // Past the limit the kernel writes what fits and then fails the write instead of ending the
            // process.
            std::signal(SIGXFSZ, SIG_IGN);
            TDiagnosticFile_* lLog = NewLog();
            lLog->WriteDiagnostic(u"before");
            rlimit lOld, lSmall;
            ::getrlimit(RLIMIT_FSIZE, &lOld);
            lSmall = lOld;
            // Only the soft limit is lowered, which the process may raise again up to the hard
            // one. It leaves room for 20 bytes beyond the present size, a part of the long line.
            lSmall.rlim_cur = static_cast<rlim_t>(fs::file_size(lFile) + 20);
            ::setrlimit(RLIMIT_FSIZE, &lSmall);
            lLog->WriteDiagnostic(UnicodeString(80, u'x'));
            if (::setrlimit(RLIMIT_FSIZE, &lOld) == 0) {
                lLog->WriteDiagnostic(u"after");
                lStatus = 0;
            }
            // _exit runs no destructors, so the log has to be freed here for the footer to be
            // written.
            lLog->Free();
        } catch (...) {
        }
        ::_exit(lStatus);
    }
    int lStatus = 0;
    ASSERT_EQ(::waitpid(lChild, &lStatus, 0), lChild);
    ASSERT_TRUE(WIFEXITED(lStatus) && WEXITSTATUS(lStatus) == 0) << lStatus;
    const std::vector<std::string> lExpected = {Prefix("SYS ") + "New File: " + lFile,
                                                Prefix("    ") + "before", Prefix("    ") + "after",
                                                Prefix("SYS ") + "END OF LOG"};
    EXPECT_EQ(Lines(lFile), lExpected);
}

// Plays another process at the gMeddleAt-th log file opening, between the file's creation and its lock.
enum class TMeddle { RewriteLog, MoveAndReplace };
// A script for the hook below: what to do, at which opening, and what became of the file. The test
// sets it before each round.
TMeddle gMeddle = TMeddle::RewriteLog;
int gMeddleAt = 0, gOpens = 0;
std::string gMeddledPath, gMovedTo;
TDiagnosticFile_* gOtherLog = nullptr;

void Meddle(const UnicodeString& aPath) {
    // Counting comes first for a reason: the log made below opens a file too and so calls this
    // hook again. By then the count is past gMeddleAt and the inner call returns at once, instead
    // of making one log after another.
    if (++gOpens != gMeddleAt) return;
    gMeddledPath = ToUtf8(aPath);
    if (gMeddle == TMeddle::RewriteLog) {
        // A log of the same base name with Rewrite on deletes every older file it can lock.
        gOtherLog = Create<TDiagnosticFile_>(u"Server", u"Log", true, false, false, 1000, true, u"");
    } else {
        // Renaming keeps the file itself, so the log's open handle now leads to the moved file
        // while a different one stands at the name. Only a comparison of the two can show that.
        fs::rename(gMeddledPath, gMovedTo);
        std::ofstream(gMeddledPath, std::ios::binary) << "foreign\r\n";
    }
}

TEST_F(DiagnosticFile, AFileThatLosesItsNameBeforeItIsLockedIsNotWrittenTo) {
    // At the first opening the constructor's file is hit, at the second the split's.
    const std::pair<TMeddle, int> kCases[] = {{TMeddle::RewriteLog, 1},
                                              {TMeddle::RewriteLog, 2},
                                              {TMeddle::MoveAndReplace, 1},
                                              {TMeddle::MoveAndReplace, 2}};
    // Opening 1 is the constructor's. When it is left alone, opening 2 is the one made by the
    // split, so the counter must start from 0 in each round.
    for (const auto& [lMeddle, lAt] : kCases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(lMeddle)) + " at " + std::to_string(lAt));
        fs::remove_all(LogFolder());
        gMeddle = lMeddle;
        gMeddleAt = lAt;
        gOpens = 0;
        gMovedTo = FRoot + "/moved.log";
        SetDiagnosticOpenedHook(&Meddle);
        std::string lFirst;
        {
            TOwned<TDiagnosticFile_> lLog(NewLog(u"Server", true, false, true, 1000));
            lFirst = Name(lLog.Object);
            lLog->WriteDiagnostic(u"one");
            lLog->SplitFile();
            lLog->WriteDiagnostic(u"two");
            SetDiagnosticOpenedHook(nullptr);
        }
        // Proves that the interference took place. Otherwise the checks below could pass without
        // having tested anything.
        ASSERT_GE(gOpens, lAt);
        std::string lOther;
        // The other log was kept open throughout, so that it held its file while the first one
        // wrote. Its name must be read before it is freed.
        if (gOtherLog) {
            lOther = Name(gOtherLog);
            gOtherLog->Free();
            gOtherLog = nullptr;
        }
        const std::vector<std::string> lChain = Chain(lFirst);
        ASSERT_EQ(lChain.size(), 2u);
        // The first file has its header before the line; the second has the header and the line
        // that names its predecessor, hence index 1 here and index 2 below.
        EXPECT_EQ(Lines(lChain[0]).at(1), Prefix("    ") + "one");
        EXPECT_EQ(Lines(lChain[1]).at(2), Prefix("    ") + "two");
        if (lMeddle == TMeddle::RewriteLog) {
            // The two logs must not share a file, although base name and time are the same.
            EXPECT_EQ(std::count(lChain.begin(), lChain.end(), lOther), 0);
        } else {
            EXPECT_EQ(ReadAll(gMeddledPath), "foreign\r\n");
            // Still empty: not even the header went into the file before it was found to have lost
            // its name.
            EXPECT_EQ(ReadAll(gMovedTo), "");
        }
    }
}

TEST_F(DiagnosticFile, ALinkAtTheLogsNameFailsTheOpenAndIsNotFollowed) {
    const std::string lLink = LogFolder() + "Server_20120504_134530E00.log", lTarget = FRoot + "/outside.log";
    // Rewrite on or off, the link's target there or not.
    const std::pair<bool, bool> kCases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
    for (const auto& [lRewrite, lTargetExists] : kCases) {
        SCOPED_TRACE(std::to_string(lRewrite) + std::to_string(lTargetExists));
        fs::remove_all(LogFolder());
        fs::remove(lTarget);
        fs::create_directories(LogFolder());
        if (lTargetExists) Touch(lTarget, "foreign\r\n");
        fs::create_symlink(lTarget, lLink);
        try {
            TOwned<TDiagnosticFile_> lLog(NewLog(u"Server", lRewrite));
            ADD_FAILURE() << "opened " << Name(lLog.Object);
        } catch (const EFOpenError& e) {
            // The text after the path is the system's own for ELOOP, the error for a link met by
            // an open that refuses to follow one.
            EXPECT_EQ(ToUtf8(e.Message()),
                      "Cannot create file \"" + lLink + "\". Too many levels of symbolic links");
        }
        EXPECT_TRUE(fs::is_symlink(lLink));
        // The target is as it was: not created where it was absent, not removed where it was
        // there.
        EXPECT_EQ(fs::exists(lTarget), lTargetExists);
        if (lTargetExists) {
            EXPECT_EQ(ReadAll(lTarget), "foreign\r\n");
        }
    }
}

TEST_F(DiagnosticFile, TheBackupLeavesALinkAtAnOldLogsNameAlone) {
    const std::string lDated = LogFolder() + "Log_Backup/2012_05_04/";
    const std::string lLink = LogFolder() + "Server_20120101_000000E00.log", lTarget = FRoot + "/foreign.txt";
    fs::create_directories(LogFolder());
    Touch(lTarget, "foreign\r\n");
    fs::create_symlink(lTarget, lLink);
    Touch(LogFolder() + "Server_20120102_000000E00.log");
    { TOwned<TDiagnosticFile_> lLog(NewLog(u"Server", true, true)); }
    EXPECT_TRUE(fs::is_symlink(lLink));
    EXPECT_EQ(ReadAll(lTarget), "foreign\r\n");
    // symlink_status looks at the name itself. A plain exists would follow a copied link and miss
    // one whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(lDated + "Server_20120101_000000E00.log")));
    // An ordinary older file beside it is backed up and deleted as before, and nothing failed.
    EXPECT_TRUE(fs::exists(lDated + "Server_20120102_000000E00.log"));
    EXPECT_FALSE(fs::exists(LogFolder() + "Server_20120102_000000E00.log"));
    // Only header and footer: a link that is passed over does not count as an error and puts no
    // message into the log.
    EXPECT_EQ(Lines(LogFolder() + "Server_20120504_134530E00.log").size(), 2u);
}

// Runs aStep in a child process within a bound, so a step that hangs fails its test instead of holding up the
// suite; the child may write no file past 1 MiB, so a device that never ends cannot fill the disk. Gives what
// aStep gives, or "<hung>" or "<failed>".
std::string RunBounded(const std::function<std::string()>& aStep, int aSeconds = 20) {
    int lPipe[2];
    if (::pipe(lPipe) != 0) return "<failed>";
    const pid_t lChild = ::fork();
    if (lChild < 0) return "<failed>";
    if (lChild == 0) {
        ::close(lPipe[0]);
        const rlimit lLimit{1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_FSIZE, &lLimit);
        // Without this, passing the limit would end the child by a signal. Ignored, it becomes a
        // failed write that the step can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        std::string lResult = "<failed>";
        try {
            lResult = aStep();
        } catch (...) {
        }
        int lError = 0;
        // An exception cannot cross to the parent, so a step that throws sends the "<failed>" set
        // above as its text and still exits with 0.
        diag::WriteAll(lPipe[1], lResult.data(), lResult.size(), lError);
        ::_exit(0);
    }
    ::close(lPipe[1]);
    std::string lResult;
    bool lHung = false;
    const auto lDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(aSeconds);
    // Reads until the pipe ends. That happens when the child exits, because the parent has already
    // closed its own copy of the writing end.
    for (;;) {
        const auto lLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
            lDeadline - std::chrono::steady_clock::now());
        pollfd lPoll{lPipe[0], POLLIN, 0};
        // The time left is worked out anew in each round, so output that comes in pieces does not
        // stretch the bound.
        if (lLeft.count() <= 0 || ::poll(&lPoll, 1, static_cast<int>(lLeft.count())) == 0) {
            lHung = true;
            break;
        }
        char lBuffer[4096];
        const ssize_t n = ::read(lPipe[0], lBuffer, sizeof lBuffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        lResult.append(lBuffer, static_cast<size_t>(n));
    }
    ::close(lPipe[0]);
    // The kill must come before the wait, or waitpid would itself wait for the child that hangs.
    if (lHung) ::kill(lChild, SIGKILL);
    int lStatus = 0;
    ::waitpid(lChild, &lStatus, 0);
    if (lHung) return "<hung>";
    return WIFEXITED(lStatus) && WEXITSTATUS(lStatus) == 0 ? lResult : "<failed>";
}

using test::MakeSpecialFile;
using test::SpecialFileType;
using test::TSpecialFile;
using test::TypeAt;

TEST_F(DiagnosticFile, ASpecialFileAtTheLogsNameFailsTheConstructor) {
    const std::string lPath = LogFolder() + "Server_20120504_134530E00.log";
    struct TCase {
        TSpecialFile Kind;
        bool WithReader; // a FIFO that a reader holds open
        const char* Text;
    };
    // The FIFO comes twice because it behaves in two ways. Without a reader, opening it for
    // writing waits or fails; with one the open succeeds, and only a look at its type tells it
    // from a regular file.
    const TCase kCases[] = {{TSpecialFile::Fifo, false, "a FIFO"},
                            {TSpecialFile::Fifo, true, "a FIFO"},
                            {TSpecialFile::Socket, false, "a socket"},
                            {TSpecialFile::ZeroDevice, false, "a device"}};
    for (const auto& [lNode, lWithReader, lKind] : kCases)
        for (const bool lRewrite : {true, false}) {
            SCOPED_TRACE(std::string(lKind) + (lWithReader ? " with a reader" : "") +
                         (lRewrite ? ", rewrite" : ", append"));
            fs::remove_all(LogFolder());
            fs::create_directories(LogFolder());
            if (!MakeSpecialFile(lNode, lPath)) {
                // Only the device may be left out for lack of rights. A FIFO or a socket that
                // cannot be made is a failure of the test.
                ASSERT_EQ(lNode, TSpecialFile::ZeroDevice);
                std::cout << "device node cases left out: mknod needs root\n";
                continue;
            }
            // O_NONBLOCK lets the reading end open at once, without waiting for a writer.
            const int lReader = lWithReader ? ::open(lPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
            // Opening a FIFO can wait without end, so construction takes place in the bounded
            // child. Its result is either the opened name or the text of the error.
            const std::string lResult = RunBounded([&] {
                try {
                    TOwned<TDiagnosticFile_> lLog(NewLog(u"Server", lRewrite));
                    return "opened " + Name(lLog.Object);
                } catch (const EFOpenError& e) {
                    return ToUtf8(e.Message());
                }
            });
            if (lReader >= 0) ::close(lReader);
            EXPECT_EQ(lResult,
                      "Cannot create file \"" + lPath + "\". It is " + lKind + ", not a regular file");
            EXPECT_EQ(TypeAt(lPath), SpecialFileType(lNode));
            // Nothing else was made: the log does not turn to a numbered name, as it does when
            // another writer holds the file.
            EXPECT_EQ(Files(LogFolder()), std::vector<std::string>{"Server_20120504_134530E00.log"});
        }
}

TEST_F(DiagnosticFile, SpecialFilesAtOlderLogsNamesAreLeftAlone) {
    const std::string lDated = LogFolder() + "Log_Backup/2012_05_04/";
    const std::pair<TSpecialFile, const char*> kNodes[] = {
        {TSpecialFile::Fifo, "Server_20120101_000000E00.log"},
        {TSpecialFile::Socket, "Server_20120102_000000E00.log"},
        {TSpecialFile::ZeroDevice, "Server_20120103_000000E00.log"}};
    // Rewrite, backup, both.
    const std::pair<bool, bool> kSettings[] = {{true, false}, {false, true}, {true, true}};
    for (const auto& [lRewrite, lBackup] : kSettings) {
        SCOPED_TRACE(std::string(lRewrite ? "rewrite " : "") + (lBackup ? "backup" : ""));
        fs::remove_all(LogFolder());
        fs::create_directories(LogFolder());
        // Remembers which nodes were really made, so that a missing device is not looked for
        // later.
        std::vector<std::pair<TSpecialFile, std::string>> lMade;
        for (const auto& [lNode, lName] : kNodes)
            if (MakeSpecialFile(lNode, LogFolder() + lName))
                lMade.emplace_back(lNode, lName);
            else
                std::cout << "device node left out: mknod needs root\n";
        Touch(LogFolder() + "Server_20120104_000000E00.log");
        const std::string lResult = RunBounded([&] {
            TOwned<TDiagnosticFile_> lLog(NewLog(u"Server", lRewrite, lBackup));
            return Name(lLog.Object);
        });
        const std::string lLog = LogFolder() + "Server_20120504_134530E00.log";
        ASSERT_EQ(lResult, lLog);
        for (const auto& [lNode, lName] : lMade) {
            SCOPED_TRACE(lName);
            EXPECT_EQ(TypeAt(LogFolder() + lName), SpecialFileType(lNode));
            // Nothing of that name is in the backup either. Copying a FIFO or an endless device
            // could hang or fill the disk.
            EXPECT_EQ(TypeAt(lDated + lName), 0u);
        }
        // The ordinary older file beside them is handled as before, and nothing failed: header and footer
        // only.
        EXPECT_EQ(fs::exists(LogFolder() + "Server_20120104_000000E00.log"), !lRewrite);
        // Backup copies and rewrite deletes, each on its own: with backup alone the older file is
        // in both places, with rewrite alone in neither.
        EXPECT_EQ(fs::exists(lDated + "Server_20120104_000000E00.log"), lBackup);
        EXPECT_EQ(Lines(lLog).size(), 2u) << ReadAll(lLog);
    }
}

TEST_F(DiagnosticFile, AFolderThatCannotBeMadeFailsTheConstructor) {
    // The log folder is made beside the executable. The system lets no folder be made under /proc,
    // not even by root, so this fails whoever runs the test.
    SetDiagnosticExecutablePath(u"/proc/Server.exe");
    EXPECT_THROW(NewLog(), Exception);
}

// Answers from values set by the test and records each request, so that a test can check what was
// read and in which order.
class TFakeIniFile : public TInterfacedObject, public IApplicationIniFile {
public:
    Integer ReadSettingInteger(const UnicodeString& aSection, const UnicodeString& aKey,
                               Integer aDefault) override {
        Reads.push_back(aSection + u"/" + aKey);
        // Looked up by key alone, whatever the section; the section shows only in Reads. A key
        // without an entry gives the caller's default.
        auto lFound = Integers.find(aKey);
        return lFound == Integers.end() ? aDefault : lFound->second;
    }
    UnicodeString ReadSettingString(const UnicodeString& aSection, const UnicodeString& aKey,
                                    const UnicodeString& aDefault) override {
        Reads.push_back(aSection + u"/" + aKey);
        // An empty Subfolder counts as not set, and the default is returned.
        return aKey == u"Subfolder" && !Subfolder.empty() ? Subfolder : aDefault;
    }
    std::map<UnicodeString, Integer> Integers;
    UnicodeString Subfolder;
    std::vector<UnicodeString> Reads;
};

TEST_F(DiagnosticFile, SettingsComeFromTheApplicationSettings) {
    // This must run before the settings are set below, as it checks the error for their absence.
    try {
        TOwned<TDiagnosticFile_> lLog(Create<TDiagnosticFile_>());
        FAIL() << "constructed without settings";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Application INI file interface has not been set!");
    }
    auto* lIni = new TFakeIniFile;
    // Keeps the object for the whole test, so that it can still be questioned through the plain
    // pointer.
    IntfPtr<IApplicationIniFile> lHold(lIni);
    lIni->Integers = {{u"Rewrite", 0}, {u"Split", 1}, {u"Block size", 2}, {u"Backup", 0}, {u"Active", 1}};
    lIni->Subfolder = u"Diag";
    SetApplicationIniFile(lHold);
    {
        // With two arguments the second is the details, which end the file name, while the
        // sub-folder "Diag" comes from the settings.
        TOwned<TDiagnosticFile_> lLog(Create<TDiagnosticFile_>(u"Srv", u"D1"));
        EXPECT_EQ(Name(lLog.Object), FRoot + "/Diag/Srv_20120504_134530E00_D1.log");
        EXPECT_FALSE(lLog->Rewrite());
        EXPECT_TRUE(lLog->Split());
        EXPECT_EQ(lLog->BlockSize(), 2);
        EXPECT_TRUE(lLog->WriteHeaderAndFooter());
        const std::vector<UnicodeString> kOrder = {
            u"Diagnostic File/Rewrite",   u"Diagnostic File/Split",  u"Diagnostic File/Block size",
            u"Diagnostic File/Subfolder", u"Diagnostic File/Backup", u"Performance Monitor/Active"};
        // The comparison is exact, so each setting is read once and in this order. The performance
        // monitor's own switch is read last.
        EXPECT_EQ(lIni->Reads, kOrder);
        EXPECT_TRUE(PerformanceMonitorActive());
        EXPECT_NE(PerformanceTests(), nullptr);
    }
    // With three arguments the second is the sub-folder and the third the details. The given
    // "Mine" is used in place of "Diag" from the settings.
    TOwned<TDiagnosticFile_> lOwnFolder(Create<TDiagnosticFile_>(u"Srv", u"Mine", u""));
    EXPECT_EQ(Name(lOwnFolder.Object), FRoot + "/Mine/Srv_20120504_134530E00.log");
    // The settings are shared by the whole process, so they are taken away again for the tests
    // that follow.
    SetApplicationIniFile(nullptr);
}

} // namespace
} // namespace kx
