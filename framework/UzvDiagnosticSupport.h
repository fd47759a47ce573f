// Small services shared by the diagnostics files: time stamps, text helpers and file writes.
#pragma once

#include "rtl/Classes.h"
#include "rtl/System.h"

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kx {

class TzvCriticalSectionObject;

namespace diag {

struct TDateTimeParts {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};

TDateTimeParts Decode(TDateTime aValue);

UnicodeString IntToText(int64_t aValue);
// At least aWidth digits with leading zeros ("%.4d").
UnicodeString ZeroPad(int64_t aValue, int aWidth);
// Three decimals with the system's decimal separator ("%.3f").
UnicodeString FormatSeconds(double aValue);
// The file-name part of a path without its last extension.
UnicodeString FileNameWithoutExt(const UnicodeString& aPath);
UnicodeString Trim(const UnicodeString& aText);
UnicodeString UpperCaseAscii(const UnicodeString& aText);
// Full upper-casing, as registry names are compared.
UnicodeString UpperCase(const UnicodeString& aText);
bool SameTextAscii(const UnicodeString& a, const UnicodeString& b);
// "yyyy/mm/dd hh:nn:ss.zzz" with the system's date and time separators.
UnicodeString FormatLogTimeStamp(TDateTime aValue);
// The calling thread's number, at least five digits.
UnicodeString FormatThreadNumber();
std::string TextToCodePage1252(const UnicodeString& aText);
UnicodeString SystemErrorText(int aErrno);
using TWriteCall = ssize_t (*)(int aFile, const void* aData, size_t aSize);
// Writes every byte through aWrite (::write when null), retrying interrupted and short writes; false with
// aError on failure, and with *aWritten (when given) the bytes that went out before it.
bool WriteAll(int aFile, const char* aData, size_t aSize, int& aError, TWriteCall aWrite = nullptr,
              size_t* aWritten = nullptr);
void AssignStrings(TStrings& aStrings, const std::vector<UnicodeString>& aLines);
// The error message box with an OK button.
void ShowErrorMessage(const UnicodeString& aText);

// Holds an object's own re-entrant lock for a scope.
class TObjectLockGuard {
public:
    explicit TObjectLockGuard(TzvCriticalSectionObject& aObject);
    ~TObjectLockGuard();
    TObjectLockGuard(const TObjectLockGuard&) = delete;
    TObjectLockGuard& operator=(const TObjectLockGuard&) = delete;

private:
    TzvCriticalSectionObject& FObject;
};

} // namespace diag
} // namespace kx
