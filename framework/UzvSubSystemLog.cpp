/*
 * Writes lines to named logs and spreads the main log's lines to the others through a process-wide
 * registry. A line goes first into the log's own file; if that log is a main log, it is then
 * copied to the active registered logs, and a stack trace in it sends a mail. One list of logs
 * already served travels with the line through all copies. InitializeUzvDiagnostic must run before
 * a log can be registered, and FinalizeUzvDiagnostic once other threads have stopped writing.
 */
#include "framework/UzvSubSystemLog.h"

#include "framework/UFunctions.h"
#include "framework/UzvDiagnosticSupport.h"
#include "framework/UzvPerformance.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

namespace kx {

namespace {

// UpperName is the key for look-ups, worked out once at registration. Log is a plain pointer that
// the registry frees when the entry is taken out.
struct TSubSystemLogEntry {
    UnicodeString Name;
    UnicodeString UpperName;
    TSubSystemLog* Log = nullptr;
};

// The registry and its re-entrant lock, made at unit start. Lock order: this lock before a log's own lock; no
// code takes it while holding a log's lock. Cleared logs leave it closed but in place: a thread that is about
// to look a log up while the logs are cleared must still find a living lock. It is freed at unit end, when no
// other thread writes any more.
struct TSubSystemLogRegistry {
    std::recursive_mutex Lock;
    std::vector<TSubSystemLogEntry> Entries;
    bool Closed = false;
};

// Null before InitializeUzvDiagnostic and after FinalizeUzvDiagnostic; the registry functions load
// it once and give up when it is null.
std::atomic<TSubSystemLogRegistry*> gRegistry{nullptr};

UnicodeString UpperName(const UnicodeString& aName) {
    return diag::UpperCase(aName);
}

// Call with the registry lock held. The result points into Entries, so it is good only until the
// lock is released or an entry is added or erased.
TSubSystemLogEntry* FindEntry(TSubSystemLogRegistry& aRegistry, const UnicodeString& aName) {
    const UnicodeString lUpper = UpperName(aName);
    for (TSubSystemLogEntry& lEntry : aRegistry.Entries)
        if (lEntry.UpperName == lUpper) return &lEntry;
    return nullptr;
}

} // namespace

// TSubSystemLog ---------------------------------------------------------------------------

TSubSystemLog::TSubSystemLog(const UnicodeString& aFileName, bool aIsActive, const UnicodeString& aDetails)
    : TDiagnosticFile_(aFileName, aDetails), FLogIsActive(aIsActive), FName(aFileName) {}

// Until SetName is called the log has the empty name, and registering it then would make it a main
// log.
TSubSystemLog::TSubSystemLog(const UnicodeString& aFileName, const UnicodeString& aSubfolder, bool aRewrite,
                             bool aBackup, bool aSplit, Integer aBlockSize, bool aWriteHeaderAndFooter,
                             const UnicodeString& aDetails)
    : TDiagnosticFile_(aFileName, aSubfolder, aRewrite, aBackup, aSplit, aBlockSize, aWriteHeaderAndFooter,
                       aDetails) {}

// Hands out a reference of its own, so the mailer can be used after the log's lock is released,
// even if SetMailer replaces it meanwhile.
IntfPtr<IInterface> TSubSystemLog::Mailer() {
    diag::TObjectLockGuard lGuard(*this);
    return FMailer;
}

void TSubSystemLog::SetMailer(const IntfPtr<IInterface>& aValue) {
    diag::TObjectLockGuard lGuard(*this);
    FMailer = aValue;
}

UnicodeString TSubSystemLog::Name() {
    diag::TObjectLockGuard lGuard(*this);
    return FName;
}

// The registry keeps the name it copied at registration, so renaming a registered log does not
// change how it is found.
void TSubSystemLog::SetName(const UnicodeString& aValue) {
    diag::TObjectLockGuard lGuard(*this);
    FName = aValue;
}

void TSubSystemLog::WriteDiagnostic(const UnicodeString& aStr, const UnicodeString& aMessageTypeInfo,
                                    bool aCrossPost, TDateTime aTimeStamp) {
    Write(aStr, aMessageTypeInfo, aCrossPost, aTimeStamp, nullptr, false);
}

void TSubSystemLog::AppendDiagnostic(const UnicodeString& aStr, const UnicodeString& aMessageTypeInfo,
                                     bool aCrossPost, TDateTime aTimeStamp) {
    Write(aStr, aMessageTypeInfo, aCrossPost, aTimeStamp, nullptr, true);
}

void TSubSystemLog::WriteDiagnostic(const UnicodeString& aStr, const UnicodeString& aMessageTypeInfo,
                                    bool aCrossPost, TDateTime aTimeStamp, TSubSystemLogList* aExcludeList) {
    Write(aStr, aMessageTypeInfo, aCrossPost, aTimeStamp, aExcludeList, false);
}

void TSubSystemLog::AppendDiagnostic(const UnicodeString& aStr, const UnicodeString& aMessageTypeInfo,
                                     bool aCrossPost, TDateTime aTimeStamp, TSubSystemLogList* aExcludeList) {
    Write(aStr, aMessageTypeInfo, aCrossPost, aTimeStamp, aExcludeList, true);
}

// A log is a main log when it fills the main log slot or is registered under the empty name, so
// two logs can be main logs at once.
bool TSubSystemLog::IsMainLog() {
    if (IsMainSubSystemLogSet() && MainSubSystemLog().get() == static_cast<ISubSystemLogWriter*>(this))
        return true;
    return FindSubSystemLog(UnicodeString()).get() == this;
}

void TSubSystemLog::Write(const UnicodeString& aStr, const UnicodeString& aMessageTypeInfo, bool aCrossPost,
                          TDateTime aTimeStamp, TSubSystemLogList* aExcludeList, bool aAppend) {
    try {
        TSubSystemLogList lOwnList;
        TSubSystemLogList* lList = aExcludeList ? aExcludeList : &lOwnList;
        // Entered before any copy is made, so no copy can come back here. With logs M, A and B the
        // list grows from {M} to {M, A} to {M, A, B}, as each receiver adds itself in its own
        // Write.
        if (std::find(lList->begin(), lList->end(), this) == lList->end()) lList->push_back(this);
        if (aAppend)
            TDiagnosticFile_::AppendDiagnostic(aStr, aMessageTypeInfo, aCrossPost, aTimeStamp);
        else
            TDiagnosticFile_::WriteDiagnostic(aStr, aMessageTypeInfo, aCrossPost, aTimeStamp);
        if (IsMainLog()) {
            CrossPost(aStr, aMessageTypeInfo, lList, aTimeStamp);
            // Comes after the write, so the mailed contents already include the trace.
            if (aStr.find(StackTraceBeginMarker) != UnicodeString::npos) SendExceptionMail();
        }
    } catch (...) {
        // Nothing of the write path reaches the caller, a failing mailer included.
    }
}

void TSubSystemLog::CrossPost(const UnicodeString& aStr, const UnicodeString& aMessageTypeInfo,
                              TSubSystemLogList* aExcludeList, TDateTime aTimeStamp) {
    TSubSystemLogList lOwnList;
    TSubSystemLogList* lList = aExcludeList ? aExcludeList : &lOwnList;
    TSubSystemLogRegistry* lRegistry = gRegistry.load();
    if (!lRegistry) return;
    // Held through all copies, so no other thread can take a log out and free it meanwhile. It has
    // to be re-entrant: each receiver's Write calls IsMainLog, whose look-up locks it again on
    // this thread.
    std::lock_guard<std::recursive_mutex> lGuard(lRegistry->Lock);
    // By position: a copy may lead to further copies on this thread, which only read the registry; the list
    // keeps every log to one copy.
    for (size_t i = 0; i < lRegistry->Entries.size(); ++i) {
        TSubSystemLog* lLog = lRegistry->Entries[i].Log;
        // The active flag only decides about copies; Write does not look at it, so it does not
        // stop lines written to a log directly. The check for this log matters when CrossPost is
        // called without a list.
        if (!lLog || lLog == this || !lLog->LogIsActive()) continue;
        if (std::find(lList->begin(), lList->end(), lLog) != lList->end()) continue;
        // Copies are whole lines, also when the line that started them was appended.
        lLog->WriteDiagnostic(aStr, aMessageTypeInfo, true, aTimeStamp, lList);
    }
}

// Ends each line with a line break, the last one too: "a" and "b" become "a\r\nb\r\n". An
// exception from the mailer is swallowed in Write, but reaches anyone who calls this method
// directly.
void TSubSystemLog::SendExceptionMail() {
    IntfPtr<IDiagnosticMailer> lMailer;
    if (!Supports<IDiagnosticMailer>(Mailer(), lMailer)) return;
    UnicodeString lContents;
    for (const UnicodeString& lLine : GetContents())
        lContents += lLine + u"\r\n";
    const UnicodeString e;
    lMailer->SendMail(u"See an attached log", e, CurrentFileName(), lContents, e, e, e,
                      u"Exception Notification", e, e, e, e, e, e);
}

// Registry --------------------------------------------------------------------------------

IntfPtr<TSubSystemLog> FindSubSystemLog(const UnicodeString& aName) {
    TSubSystemLogRegistry* lRegistry = gRegistry.load();
    if (!lRegistry) return nullptr;
    std::lock_guard<std::recursive_mutex> lGuard(lRegistry->Lock);
    TSubSystemLogEntry* lEntry = FindEntry(*lRegistry, aName);
    // The reference is taken while the lock is still held, so the log cannot be freed between the
    // look-up and the return.
    return lEntry ? IntfPtr<TSubSystemLog>(lEntry->Log) : nullptr;
}

bool RegisterSubSystemLog(TSubSystemLog* aLog) {
    TSubSystemLogRegistry* lRegistry = gRegistry.load();
    if (!lRegistry || !aLog) return false;
    // Name takes the log's own lock, so it is read before the registry lock and the two are not
    // nested.
    const UnicodeString lName = aLog->Name();
    std::lock_guard<std::recursive_mutex> lGuard(lRegistry->Lock);
    // The check and the insertion share one lock, so two threads cannot both register the same
    // name.
    if (lRegistry->Closed || FindEntry(*lRegistry, lName)) return false;
    lRegistry->Entries.push_back({lName, UpperName(lName), aLog});
    return true;
}

bool RemoveSubSystemLog(const UnicodeString& aName) {
    TSubSystemLogRegistry* lRegistry = gRegistry.load();
    if (!lRegistry) return false;
    TSubSystemLog* lLog = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lGuard(lRegistry->Lock);
        TSubSystemLogEntry* lEntry = FindEntry(*lRegistry, aName);
        if (!lEntry) return false;
        // Fetched before the erase, which leaves lEntry pointing at a removed element.
        lLog = lEntry->Log;
        lRegistry->Entries.erase(lRegistry->Entries.begin() + (lEntry - lRegistry->Entries.data()));
    }
    if (lLog) {
        // Runs after the registry lock is released. The slot is emptied before Free, so it no
        // longer hands out a log that the registry has let go.
        ClearMainSubSystemLogIf(lLog);
        lLog->Free();
    }
    return true;
}

void ClearSubSystemLogs() {
    TSubSystemLogRegistry* lRegistry = gRegistry.load();
    if (!lRegistry) return;
    std::lock_guard<std::recursive_mutex> lGuard(lRegistry->Lock);
    while (!lRegistry->Entries.empty()) {
        TSubSystemLog* lLog = lRegistry->Entries.front().Log;
        // Erased before the log is freed, so a look-up made on this thread during the release does
        // not find it.
        lRegistry->Entries.erase(lRegistry->Entries.begin());
        if (!lLog) continue;
        // A reader of the slot holds its own reference, so the log outlives its write.
        ClearMainSubSystemLogIf(lLog);
        lLog->Free();
    }
    // Set under the same lock as the clearing, so no registration can slip in between.
    lRegistry->Closed = true;
}

void InitializeUzvDiagnostic() {
    // A repeated call keeps the present registry, also a closed one; only FinalizeUzvDiagnostic
    // makes room for a new, open one.
    if (!gRegistry.load()) gRegistry.store(new TSubSystemLogRegistry);
}

void FinalizeUzvDiagnostic() {
    // Goes first, while the logs are still registered and the main log slot has not been cleared.
    FinalizePerformanceTests();
    ClearSubSystemLogs();
    // The pointer becomes null before the registry is deleted, so later calls find no registry and
    // return.
    delete gRegistry.exchange(nullptr);
    ResetDiagnosticBackupFolder();
}

} // namespace kx
