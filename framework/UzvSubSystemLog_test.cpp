/*
 * Checks where a line written to a log ends up: in its own file, as marked copies in other logs,
 * or in a mail. The fixture makes logs without headers, so their contents are exactly the lines
 * written. Time is fixed, which lets the tests compare whole lines. Registered logs belong to the
 * registry, so the plain pointers to them are good only until the log is removed or the logs are
 * cleared.
 */
#include "framework/UzvSubSystemLog.h"

#include "framework/UzvDiagnosticTestFixture.h"

#include <atomic>

namespace kx {
namespace {

using namespace testing_diag;

class SubSystemLog : public TDiagnosticFolderTest {
protected:
    // A registered log (the registry owns it) without header lines.
    TSubSystemLog* NewLog(const UnicodeString& aName, bool aActive, bool aRegister = true) {
        // The file needs a name even when the log has none, so an empty name uses "Main" for the
        // file only.
        auto* lLog = Create<TSubSystemLog>(aName.empty() ? u"Main" : aName, u"Log", true, false, false, 1000,
                                           false, u"");
        // Must come before the registration, which copies the name.
        lLog->SetName(aName);
        lLog->SetLogIsActive(aActive);
        if (aRegister) {
            EXPECT_TRUE(RegisterSubSystemLog(lLog));
        }
        return lLog;
    }

    // Builds the expected line: a type four characters wide, time, thread number, mark and text.
    // The mark is a blank on the log that was written to and a star on a copy, as in "* hello".
    static UnicodeString Line(const char16_t* aType, char16_t aMark, const UnicodeString& aText) {
        return aType + UnicodeString(u"[2012/05/04 13:45:30.250] ") + diag::FormatThreadNumber() + u" " +
               aMark + u" " + aText;
    }
};

TEST_F(SubSystemLog, MainLogLinesAreCopiedMarkedToActiveLogsOnly) {
    TSubSystemLog* lMain = NewLog(u"M", true);
    TSubSystemLog* lA = NewLog(u"A", true);
    TSubSystemLog* lB = NewLog(u"B", true);
    TSubSystemLog* lOff = NewLog(u"C", false);
    SetMainSubSystemLog(lMain);

    lMain->WriteDiagnostic(u"hello", u"SYS");
    EXPECT_EQ(lMain->GetContents(), std::vector<UnicodeString>{Line(u"SYS ", u' ', u"hello")});
    EXPECT_EQ(lA->GetContents(), std::vector<UnicodeString>{Line(u"SYS ", u'*', u"hello")});
    EXPECT_EQ(lB->GetContents(), std::vector<UnicodeString>{Line(u"SYS ", u'*', u"hello")});
    EXPECT_TRUE(lOff->GetContents().empty());

    // A line of another log is not copied anywhere.
    lA->WriteDiagnostic(u"only A", u"SYS");
    EXPECT_EQ(lA->GetContents().size(), 2u);
    EXPECT_EQ(lMain->GetContents().size(), 1u);
    EXPECT_EQ(lB->GetContents().size(), 1u);

    // The caller's exclude list keeps A out and comes back with the writers added.
    TSubSystemLogList lExclude{lA};
    lMain->WriteDiagnostic(u"not for A", u"SYS", false, 0, &lExclude);
    EXPECT_EQ(lA->GetContents().size(), 2u);
    EXPECT_EQ(lB->GetContents().size(), 2u);
    // A was there from the start, M added itself when it wrote, and B when it received its copy.
    EXPECT_EQ(lExclude, (TSubSystemLogList{lA, lMain, lB}));

    // Copies are whole lines, also of an appended text.
    lMain->AppendDiagnostic(u" tail", u"");
    // Still two lines, because the text was joined to "not for A"; B gets it as a new line with a
    // blank type.
    EXPECT_EQ(lMain->GetContents().size(), 2u);
    EXPECT_EQ(lB->GetContents().back(), Line(u"    ", u'*', u" tail"));
}

// The main log slot stays empty here, so only the empty name can make this log a main log.
TEST_F(SubSystemLog, TheLogRegisteredUnderTheEmptyNameIsAMainLogToo) {
    TSubSystemLog* lMain = NewLog(u"", true);
    TSubSystemLog* lA = NewLog(u"A", true);
    lMain->WriteDiagnostic(u"x");
    EXPECT_EQ(lA->GetContents(), std::vector<UnicodeString>{Line(u"    ", u'*', u"x")});
}

TEST_F(SubSystemLog, NamesAreFoundWhateverTheirLetterCase) {
    TSubSystemLog* lLog = NewLog(u"Alpha", true);
    EXPECT_EQ(FindSubSystemLog(u"ALPHA").get(), lLog);
    EXPECT_EQ(FindSubSystemLog(u"alpha").get(), lLog);
    EXPECT_FALSE(FindSubSystemLog(u"Beta"));
    // Not registered, so it stays with the test, also after the refusal. Both names become "ALPHA"
    // and therefore clash.
    TOwned<TSubSystemLog> lTwin(NewLog(u"aLPHA", true, false));
    EXPECT_FALSE(RegisterSubSystemLog(lTwin.Object));
    // The registry frees the log here, so lLog must not be used any more.
    EXPECT_TRUE(RemoveSubSystemLog(u"ALPHA"));
    EXPECT_FALSE(FindSubSystemLog(u"Alpha"));
}

struct TMailCall {
    UnicodeString Body, FileName, Contents, Subject;
    bool OthersEmpty = true;
};

class TFakeMailer : public TInterfacedObject, public IDiagnosticMailer {
public:
    void SendMail(const UnicodeString& aBody, const UnicodeString& a2, const UnicodeString& aFileName,
                  const UnicodeString& aContents, const UnicodeString& a5, const UnicodeString& a6,
                  const UnicodeString& a7, const UnicodeString& aSubject, const UnicodeString& a9,
                  const UnicodeString& a10, const UnicodeString& a11, const UnicodeString& a12,
                  const UnicodeString& a13, const UnicodeString& a14) override {
        // Joining the ten unused arguments gives an empty string only if each of them is empty.
        const bool lEmpty = (a2 + a5 + a6 + a7 + a9 + a10 + a11 + a12 + a13 + a14).empty();
        // Recorded before the throw, so a failed mail is counted as well.
        Calls.push_back({aBody, aFileName, aContents, aSubject, lEmpty});
        if (Fail) throw Exception(u"mail server down");
    }
    std::vector<TMailCall> Calls;
    bool Fail = false;
};

// Can be set as a mailer because it is an interface object, but Supports finds no
// IDiagnosticMailer in it and no mail is tried.
class TNotAMailer : public TInterfacedObject {};

TEST_F(SubSystemLog, OnlyAStackTraceLineOnTheMainLogSendsTheLogByMail) {
    TSubSystemLog* lMain = NewLog(u"M", true);
    TSubSystemLog* lA = NewLog(u"A", true);
    SetMainSubSystemLog(lMain);
    auto* lMainMailer = new TFakeMailer;
    auto* lAMailer = new TFakeMailer;
    lMain->SetMailer(IntfPtr<IInterface>(lMainMailer));
    lA->SetMailer(IntfPtr<IInterface>(lAMailer));
    const UnicodeString lTrace = u"boom\r\n\r\n*** StackTrace Begin ***\r\n\r\nframe 1\r\n\r\n*** "
                                 u"StackTrace End ***\r\n\r\n";

    lMain->WriteDiagnostic(u"plain", u"ERR");
    EXPECT_TRUE(lMainMailer->Calls.empty());
    lMain->WriteDiagnostic(lTrace, u"ERR");
    ASSERT_EQ(lMainMailer->Calls.size(), 1u);
    // Refers into Calls, whose elements may move when the next mail is recorded, so it is used
    // only before that.
    const TMailCall& lCall = lMainMailer->Calls[0];
    EXPECT_EQ(lCall.Body, u"See an attached log");
    EXPECT_EQ(lCall.FileName, lMain->CurrentFileName());
    UnicodeString lContents;
    for (const UnicodeString& lLine : lMain->GetContents())
        lContents += lLine + u"\r\n";
    EXPECT_EQ(lCall.Contents, lContents);
    EXPECT_EQ(lCall.Subject, u"Exception Notification");
    EXPECT_TRUE(lCall.OthersEmpty);
    // The copy on A and a line of A's own send nothing.
    lA->WriteDiagnostic(lTrace, u"ERR");
    // A received the trace twice, as a copy from M and as its own line, but it is not a main log.
    EXPECT_TRUE(lAMailer->Calls.empty());

    // A failing mailer, or an object that is no mailer, never reaches the writer.
    lMainMailer->Fail = true;
    EXPECT_NO_THROW(lMain->WriteDiagnostic(lTrace, u"ERR"));
    EXPECT_EQ(lMainMailer->Calls.size(), 2u);
    // This drops the log's reference to the first mailer, so lMainMailer is not touched from here
    // on.
    lMain->SetMailer(IntfPtr<IInterface>(new TNotAMailer));
    EXPECT_NO_THROW(lMain->WriteDiagnostic(lTrace, u"ERR"));
}

TEST_F(SubSystemLog, ClearingTheLogsLeavesAHeldMainLogWritable) {
    TSubSystemLog* lMain = NewLog(u"M", true);
    SetMainSubSystemLog(lMain);
    IntfPtr<ISubSystemLogWriter> lHeld = MainSubSystemLog();
    // Read now, because lMain is no longer the registry's after the clearing and only lHeld keeps
    // the log alive.
    const std::string lFile = ToUtf8(lMain->CurrentFileName());
    ClearSubSystemLogs();
    EXPECT_FALSE(IsMainSubSystemLogSet());
    EXPECT_FALSE(FindSubSystemLog(u"M"));
    lHeld->WriteDiagnostic(u"after", u"SYS");
    // Lets go of the log before its file is read.
    lHeld = nullptr;
    const std::vector<std::string> lLines = Lines(lFile);
    ASSERT_EQ(lLines.size(), 1u);
    EXPECT_EQ(lLines[0], ToUtf8(Line(u"SYS ", u' ', u"after")));
}

} // namespace
} // namespace kx
