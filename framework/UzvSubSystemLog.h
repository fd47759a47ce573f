// Named subsystem logs in a process-wide registry. A line written to the main log is copied, marked, to every
// other active registered log; a line carrying a stack trace makes the main log hand its contents to its
// mailer.
#pragma once

#include "framework/MainSubSystemLog.h"
#include "framework/UzvDiagnosticFile.h"

#include <atomic>
#include <vector>

namespace kx {

// {4D7035DD-23BA-4F04-B451-EBCFFF817B36} Mails a log; implemented by an embedding application. The arguments
// the log does not fill are passed empty.
class IDiagnosticMailer : public virtual IInterface {
public:
    virtual void SendMail(const UnicodeString& aBody, const UnicodeString& aArg2,
                          const UnicodeString& aFileName, const UnicodeString& aContents,
                          const UnicodeString& aArg5, const UnicodeString& aArg6, const UnicodeString& aArg7,
                          const UnicodeString& aSubject, const UnicodeString& aArg9,
                          const UnicodeString& aArg10, const UnicodeString& aArg11,
                          const UnicodeString& aArg12, const UnicodeString& aArg13,
                          const UnicodeString& aArg14) = 0;
};

class TSubSystemLog;
// The logs that already received a line; each log receives a line at most once.
using TSubSystemLogList = std::vector<TSubSystemLog*>;

class TSubSystemLog : public TDiagnosticFile_, public ISubSystemLogWriter {
public:
    // Reads the settings; the log's name is its base file name.
    TSubSystemLog(const UnicodeString& aFileName, bool aIsActive, const UnicodeString& aDetails);
    // Every setting from the arguments, no settings read; empty name, inactive.
    TSubSystemLog(const UnicodeString& aFileName, const UnicodeString& aSubfolder, bool aRewrite,
                  bool aBackup, bool aSplit, Integer aBlockSize, bool aWriteHeaderAndFooter,
                  const UnicodeString& aDetails);

    void WriteDiagnostic(const UnicodeString& aStr, const UnicodeString& aMessageTypeInfo = {},
                         bool aCrossPost = false, TDateTime aTimeStamp = 0) override;
    void AppendDiagnostic(const UnicodeString& aStr, const UnicodeString& aMessageTypeInfo = {},
                          bool aCrossPost = false, TDateTime aTimeStamp = 0) override;
    // aExcludeList: logs that must not receive the line (this log is added to it); may be null.
    void WriteDiagnostic(const UnicodeString& aStr, const UnicodeString& aMessageTypeInfo, bool aCrossPost,
                         TDateTime aTimeStamp, TSubSystemLogList* aExcludeList);
    void AppendDiagnostic(const UnicodeString& aStr, const UnicodeString& aMessageTypeInfo, bool aCrossPost,
                          TDateTime aTimeStamp, TSubSystemLogList* aExcludeList);
    // Copies a line, marked, to every active registered log not in aExcludeList.
    void CrossPost(const UnicodeString& aStr, const UnicodeString& aMessageTypeInfo,
                   TSubSystemLogList* aExcludeList, TDateTime aTimeStamp);
    void SendExceptionMail();

    bool LogIsActive() const { return FLogIsActive.load(); }
    void SetLogIsActive(bool aValue) { FLogIsActive.store(aValue); }
    IntfPtr<IInterface> Mailer();
    void SetMailer(const IntfPtr<IInterface>& aValue);
    UnicodeString Name();
    void SetName(const UnicodeString& aValue);

private:
    void Write(const UnicodeString& aStr, const UnicodeString& aMessageTypeInfo, bool aCrossPost,
               TDateTime aTimeStamp, TSubSystemLogList* aExcludeList, bool aAppend);
    bool IsMainLog();

    std::atomic<bool> FLogIsActive{false};
    IntfPtr<IInterface> FMailer;
    UnicodeString FName;
};

// The registry ------------------------------------------------------------------------------

// The log registered under that name (upper-case forms compared), or empty.
IntfPtr<TSubSystemLog> FindSubSystemLog(const UnicodeString& aName);
// Registers a log under its name; from then on the registry owns it. False (and the caller keeps the log)
// when the name is taken or the registry does not exist.
bool RegisterSubSystemLog(TSubSystemLog* aLog);
// Takes a log out of the registry and releases it; false when no log has that name.
bool RemoveSubSystemLog(const UnicodeString& aName);
// Releases every registered log (clearing the main log slot first when it holds one of them) and closes the
// registry: later look-ups find nothing and registrations are refused.
void ClearSubSystemLogs();

// Unit start and end of the diagnostics: the registry and its lock; at the end the logs, the performance
// container and log, and the numbered backup folder are let go.
void InitializeUzvDiagnostic();
void FinalizeUzvDiagnostic();

} // namespace kx
