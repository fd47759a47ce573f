// The process-wide main subsystem log: a slot that holds at most one log writer. Code that
// reports warnings "only when a main log is set" reads the slot and writes through the
// interface; the diagnostics unit supplies the logs and clears the slot before it frees them.
#pragma once

#include "rtl/System.h"

namespace kx {

// The log-writing calls used on the main subsystem log. Writes never raise into the caller.
class ISubSystemLogWriter : public virtual IInterface {
public:
    // One formatted line. aMessageTypeInfo is the short line type ("SYS", "WRN", ...);
    // aCrossPost marks the line as a copy; aTimeStamp 0 means now.
    virtual void WriteDiagnostic(const UnicodeString& aStr, const UnicodeString& aMessageTypeInfo = {},
                                 bool aCrossPost = false, TDateTime aTimeStamp = 0) = 0;
    // Formatted text added to the end of the current line.
    virtual void AppendDiagnostic(const UnicodeString& aStr, const UnicodeString& aMessageTypeInfo = {},
                                  bool aCrossPost = false, TDateTime aTimeStamp = 0) = 0;
};

// The log in the slot, or empty. The returned reference keeps the log alive while the caller
// writes, even when another thread clears the slot or frees the registry's logs meanwhile.
IntfPtr<ISubSystemLogWriter> MainSubSystemLog();

// True when a log is in the slot: the cheap test done before a line is formatted.
bool IsMainSubSystemLogSet() noexcept;

// Puts aLog into the slot (empty clears it). The previous log's reference is dropped after
// the slot has changed.
void SetMainSubSystemLog(const IntfPtr<ISubSystemLogWriter>& aLog);

// Clears the slot when it holds aLog; used by whoever frees aLog.
void ClearMainSubSystemLogIf(const ISubSystemLogWriter* aLog);

} // namespace kx
