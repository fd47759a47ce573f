/*
 * Implements the diagnostics helpers mostly as thin calls to the runtime library, with the format
 * strings for time stamps, numbers and thread numbers gathered here. WriteAll and AssignStrings
 * add logic of their own: one loops until the whole buffer is out, the other keeps a string list's
 * update calls paired. The functions keep no state between calls.
 */
#include "framework/UzvDiagnosticSupport.h"

#include "framework/UFunctions.h"
#include "framework/UZVTypes.h"
#include "rtl/SysUtils.h"
#include "rtl/ui/MessageBox.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <unistd.h>

namespace kx::diag {

TDateTimeParts Decode(TDateTime aValue) {
    Word y, m, d, h, n, sec, ms;
    DecodeDateTime(aValue, y, m, d, h, n, sec, ms);
    return {y, m, d, h, n, sec, ms};
}

UnicodeString IntToText(int64_t aValue) {
    return IntToStr(aValue);
}

UnicodeString ZeroPad(int64_t aValue, int aWidth) {
    // The star takes aWidth as the precision: 7 with width 4 gives 0007, while 12345 keeps its
    // five digits.
    return Format(u"%.*d", {aWidth, static_cast<Integer>(aValue)});
}

UnicodeString FormatSeconds(double aValue) {
    return Format(u"%.3f", {aValue});
}

UnicodeString FileNameWithoutExt(const UnicodeString& aPath) {
    return ExtractFileNameWithoutExt(aPath);
}

UnicodeString Trim(const UnicodeString& aText) {
    // The qualifier matters: lookup of a bare Trim here finds this very function.
    return kx::Trim(aText);
}

UnicodeString UpperCaseAscii(const UnicodeString& aText) {
    return kx::UpperCase(aText);
}

UnicodeString UpperCase(const UnicodeString& aText) {
    return AnsiUpperCase(aText);
}

bool SameTextAscii(const UnicodeString& a, const UnicodeString& b) {
    return SameText(a, b);
}

UnicodeString FormatLogTimeStamp(TDateTime aValue) {
    return FormatDateTime(u"yyyy/mm/dd hh:nn:ss.zzz", aValue);
}

UnicodeString FormatThreadNumber() {
    return FormatLocked(u"%.5D", {GetThreadNumber()});
}

std::string TextToCodePage1252(const UnicodeString& aText) {
    return TextToCp1252(aText);
}

UnicodeString SystemErrorText(int aErrno) {
    return SysErrorMessage(aErrno);
}

bool WriteAll(int aFile, const char* aData, size_t aSize, int& aError, TWriteCall aWrite, size_t* aWritten) {
    if (!aWrite) aWrite = &::write;
    size_t lDone = 0;
    while (lDone < aSize) {
        ssize_t lWritten = aWrite(aFile, aData + lDone, aSize - lDone);
        // Must precede the failure test below, which would otherwise end the write on a mere
        // interruption. Ten bytes sent as 4, an interruption and 6 still succeed.
        if (lWritten < 0 && errno == EINTR) continue;
        if (lWritten <= 0) {
            // A zero return sets no errno, so EIO is reported instead of a stale value.
            aError = lWritten == 0 ? EIO : errno;
            if (aWritten) *aWritten = lDone;
            return false;
        }
        lDone += static_cast<size_t>(lWritten);
    }
    return true;
}

void AssignStrings(TStrings& aStrings, const std::vector<UnicodeString>& aLines) {
    aStrings.BeginUpdate();
    try {
        aStrings.Clear();
        for (const UnicodeString& lLine : aLines)
            aStrings.Add(lLine);
    } catch (...) {
        // Pairs the BeginUpdate when Clear or Add throws; the list may then hold just part of
        // aLines.
        aStrings.EndUpdate();
        throw;
    }
    aStrings.EndUpdate();
}

void ShowErrorMessage(const UnicodeString& aText) {
    ShowMessage(aText);
}

TObjectLockGuard::TObjectLockGuard(TzvCriticalSectionObject& aObject) : FObject(aObject) {
    FObject.Lock();
}
TObjectLockGuard::~TObjectLockGuard() {
    FObject.Unlock();
}

} // namespace kx::diag
