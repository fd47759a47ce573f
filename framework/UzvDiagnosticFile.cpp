#include "framework/UzvDiagnosticFile.h"

#include "framework/IniFileInterfaceUnit.h"
#include "framework/UzvDiagnosticSupport.h"
#include "framework/UzvPerformance.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {

namespace {

constexpr const char16_t kLogExtension[] = u".log";
constexpr size_t kLogExtensionLength = 4;
constexpr const char16_t kBackupRoot[] = u"Log_Backup";
// A split or a name another writer holds tries the next number; far more than any real chain needs within one
// second.
constexpr int kMaxFileNumber = 10000;
// Contents is preallocated to the block size, but only up to this many lines: a huge block size must not cost
// memory before lines arrive.
constexpr Integer kMaxContentsReserve = 4096;

// The process's numbered backup folder, chosen at most once while the unit runs.
std::mutex gBackupFolderLock;
UnicodeString* gNumberedBackupFolder = nullptr;

std::mutex gExecutablePathLock;
UnicodeString* gExecutablePathOverride = nullptr;

std::atomic<TDiagnosticWriteCall> gWriteCall{nullptr};
std::atomic<TDiagnosticTruncateCall> gTruncateCall{nullptr};
std::atomic<TDiagnosticOpenedHook> gOpenedHook{nullptr};

int Truncate(int aFile, off_t aLength) {
    const TDiagnosticTruncateCall lCall = gTruncateCall.load();
    return lCall ? lCall(aFile, aLength) : ::ftruncate(aFile, aLength);
}

std::string NativePath(const UnicodeString& aPath) {
    return ToUtf8(aPath);
}

UnicodeString SystemErrorText(int aErrno) {
    return diag::SystemErrorText(aErrno);
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

bool AllDigits(const UnicodeString& aText, size_t aPos, size_t aCount) {
    if (aPos + aCount > aText.size()) return false;
    for (size_t i = aPos; i < aPos + aCount; ++i)
        if (!IsDigit(aText[i])) return false;
    return true;
}

bool IsDirectory(const std::string& aPath) {
    struct stat lStat;
    return ::stat(aPath.c_str(), &lStat) == 0 && S_ISDIR(lStat.st_mode);
}

// A regular file of the folder itself: not a link, which may lead anywhere, nor a FIFO, device or socket,
// which are no logs (reading one may wait for ever or never end).
bool IsOwnFile(const std::string& aPath) {
    struct stat lStat;
    return ::lstat(aPath.c_str(), &lStat) == 0 && S_ISREG(lStat.st_mode);
}

UnicodeString NotRegularText(mode_t aMode) {
    const char16_t* lKind = u"a special file";
    if (S_ISFIFO(aMode))
        lKind = u"a FIFO";
    else if (S_ISCHR(aMode) || S_ISBLK(aMode))
        lKind = u"a device";
    else if (S_ISSOCK(aMode))
        lKind = u"a socket";
    else if (S_ISDIR(aMode))
        lKind = u"a folder";
    return u"It is " + UnicodeString(lKind) + u", not a regular file";
}

// Opens a file without waiting (a FIFO would wait for its other end) and keeps it only when it is a regular
// file: the descriptor is checked, so a name changed since it was listed cannot slip through. Gives the
// descriptor, or -1 with aError (0 when the file is not a regular one) and, when known, aMode.
int OpenRegularFile(const std::string& aPath, int aFlags, int& aError, mode_t& aMode) {
    aError = 0;
    aMode = 0;
    const int lFile = ::open(aPath.c_str(), aFlags | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (lFile < 0) {
        aError = errno;
        // A FIFO without a reader, a socket or a device without a driver.
        struct stat lStat;
        if ((aError == ENXIO || aError == ENODEV) && ::lstat(aPath.c_str(), &lStat) == 0 &&
            !S_ISREG(lStat.st_mode)) {
            aError = 0;
            aMode = lStat.st_mode;
        }
        return -1;
    }
    struct stat lStat;
    if (::fstat(lFile, &lStat) != 0) {
        aError = errno;
        ::close(lFile);
        return -1;
    }
    if (!S_ISREG(lStat.st_mode)) {
        aMode = lStat.st_mode;
        ::close(lFile);
        return -1;
    }
    const int lFlags = ::fcntl(lFile, F_GETFL);
    if (lFlags == -1 || ::fcntl(lFile, F_SETFL, lFlags & ~O_NONBLOCK) != 0) {
        aError = errno;
        ::close(lFile);
        return -1;
    }
    return lFile;
}

// One level only: a missing parent shows when the file cannot be opened.
void EnsureFolder(const UnicodeString& aFolder) {
    std::string lPath = NativePath(aFolder);
    while (lPath.size() > 1 && lPath.back() == '/')
        lPath.pop_back();
    if (!IsDirectory(lPath)) ::mkdir(lPath.c_str(), 0755);
}

// Names (not paths) of a folder's sub-folders, or of its files other than links, in the order the file system
// lists them.
std::vector<UnicodeString> ListFolder(const UnicodeString& aFolder, bool aFolders) {
    std::vector<UnicodeString> lNames;
    const std::string lFolder = NativePath(aFolder);
    DIR* lDir = ::opendir(lFolder.c_str());
    if (!lDir) return lNames;
    while (dirent* lEntry = ::readdir(lDir)) {
        const std::string lName = lEntry->d_name;
        if (lName == "." || lName == "..") continue;
        if (aFolders ? IsDirectory(lFolder + lName) : IsOwnFile(lFolder + lName))
            lNames.push_back(FromUtf8(lName));
    }
    ::closedir(lDir);
    return lNames;
}

std::vector<UnicodeString> ListOwnFiles(const UnicodeString& aFolder, const UnicodeString& aBaseName) {
    std::vector<UnicodeString> lFiles = ListFolder(aFolder, false);
    std::erase_if(lFiles, [&](const UnicodeString& aName) {
        return !TDiagnosticFile_::IsOwnLogFileName(aName, aBaseName);
    });
    return lFiles;
}

// Copies the open file aIn, from its start, to a name that must not exist yet; gives the error text, empty on
// success. A partial copy is removed, so a failed copy never looks like a backup.
UnicodeString CopyFileExclusive(int aIn, const UnicodeString& aTarget) {
    const std::string lTarget = NativePath(aTarget);
    struct stat lStat;
    if (::fstat(aIn, &lStat) != 0) return SystemErrorText(errno);
    int lOut = ::open(lTarget.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (lOut < 0) return SystemErrorText(errno);
    int lError = 0;
    char lBuffer[65536];
    for (;;) {
        ssize_t lRead = ::read(aIn, lBuffer, sizeof lBuffer);
        if (lRead < 0) {
            if (errno == EINTR) continue;
            lError = errno;
            break;
        }
        if (lRead == 0) break;
        if (!diag::WriteAll(lOut, lBuffer, static_cast<size_t>(lRead), lError)) break;
    }
    if (lError == 0) {
        const timespec lTimes[2] = {lStat.st_atim, lStat.st_mtim};
        ::futimens(lOut, lTimes);
    }
    if (::close(lOut) != 0 && lError == 0) lError = errno;
    if (lError != 0) {
        ::unlink(lTarget.c_str());
        return SystemErrorText(lError);
    }
    return {};
}

enum class TLockedOpen { Opened, Held, Gone, Failed };

// True while aPath still names the open file: another log's Rewrite may have deleted or replaced it before
// the lock was taken, and lines written to it then would be lost.
bool StillNamed(int aFile, const std::string& aPath) {
    struct stat lOpened, lNamed;
    return ::fstat(aFile, &lOpened) == 0 && lOpened.st_nlink > 0 && ::lstat(aPath.c_str(), &lNamed) == 0 &&
           lOpened.st_dev == lNamed.st_dev && lOpened.st_ino == lNamed.st_ino;
}

// Opens a log file and takes its writer lock. With aCreateNew only a file that does not exist yet is made, so
// a name another log has just taken is never reopened or emptied. A link at the name is not followed and
// nothing but a regular file is written to: either fails the open. Gives Opened with aFile; Held when another
// writer holds the file or, with aCreateNew, it exists; Gone when the file lost its name before it was
// locked; Failed with aError's text when it cannot be opened.
TLockedOpen OpenLockedFile(const UnicodeString& aPath, bool aRewrite, bool aCreateNew, int& aFile,
                           UnicodeString& aError) {
    aFile = -1;
    aError.clear();
    const std::string lPath = NativePath(aPath);
    int lFlags = O_WRONLY | O_CREAT | (aRewrite ? 0 : O_APPEND) | (aCreateNew ? O_EXCL : 0);
    // Not O_TRUNC: a file another writer holds must not be emptied before its lock is seen.
    int lOpenError = 0;
    mode_t lMode = 0;
    int lFile = OpenRegularFile(lPath, lFlags, lOpenError, lMode);
    if (lFile < 0) {
        if (aCreateNew && lOpenError == EEXIST) return TLockedOpen::Held;
        aError = lOpenError != 0 ? SystemErrorText(lOpenError) : NotRegularText(lMode);
        return TLockedOpen::Failed;
    }
    if (TDiagnosticOpenedHook lHook = gOpenedHook.load()) lHook(aPath);
    if (::flock(lFile, LOCK_EX | LOCK_NB) != 0) {
        int lError = errno;
        ::close(lFile);
        if (lError == EWOULDBLOCK) return TLockedOpen::Held;
        aError = SystemErrorText(lError);
        return TLockedOpen::Failed;
    }
    // Once locked the file is left alone by every other log, so this holds from here on.
    if (!StillNamed(lFile, lPath)) {
        ::close(lFile);
        return TLockedOpen::Gone;
    }
    if (aRewrite && !aCreateNew && Truncate(lFile, 0) != 0) {
        aError = SystemErrorText(errno);
        ::close(lFile);
        return TLockedOpen::Failed;
    }
    aFile = lFile;
    return TLockedOpen::Opened;
}

UnicodeString NumberedName(const UnicodeString& aStem, int aNumber) {
    UnicodeString lName = aStem;
    if (aNumber > 1) lName += u"(" + diag::IntToText(aNumber) + u")";
    return lName + kLogExtension;
}

UnicodeString ExecutablePath() {
    {
        std::lock_guard<std::mutex> lGuard(gExecutablePathLock);
        if (gExecutablePathOverride) return *gExecutablePathOverride;
    }
    char lBuffer[4096];
    ssize_t lLength = ::readlink("/proc/self/exe", lBuffer, sizeof lBuffer - 1);
    if (lLength <= 0) return {};
    return FromUtf8(std::string_view(lBuffer, static_cast<size_t>(lLength)));
}

} // namespace

// Process-wide services ---------------------------------------------------------------------

UnicodeString GetDiagnosticExecutablePath() {
    return ExecutablePath();
}

void SetDiagnosticExecutablePath(const UnicodeString& aPath) {
    std::lock_guard<std::mutex> lGuard(gExecutablePathLock);
    delete gExecutablePathOverride;
    gExecutablePathOverride = aPath.empty() ? nullptr : new UnicodeString(aPath);
}

void ResetDiagnosticBackupFolder() {
    std::lock_guard<std::mutex> lGuard(gBackupFolderLock);
    delete gNumberedBackupFolder;
    gNumberedBackupFolder = nullptr;
}

TDiagnosticWriteCall SetDiagnosticWriteCall(TDiagnosticWriteCall aCall) {
    return gWriteCall.exchange(aCall);
}

TDiagnosticTruncateCall SetDiagnosticTruncateCall(TDiagnosticTruncateCall aCall) {
    return gTruncateCall.exchange(aCall);
}

TDiagnosticOpenedHook SetDiagnosticOpenedHook(TDiagnosticOpenedHook aHook) {
    return gOpenedHook.exchange(aHook);
}

// Construction ---------------------------------------------------------------------------

TDiagnosticFile_::TDiagnosticFile_(const UnicodeString& aFileName, const UnicodeString& aSubfolder,
                                   bool aRewrite, bool aBackup, bool aSplit, Integer aBlockSize,
                                   bool aWriteHeaderAndFooter, const UnicodeString& aDetails)
    : FBackup(aBackup), FBlockSize(aBlockSize), FDetails(aDetails), FFileName(aFileName), FRewrite(aRewrite),
      FSplit(aSplit), FSubfolder(aSubfolder), FWriteHeaderAndFooter(aWriteHeaderAndFooter) {
    ResetContents();
    OpenLog();
}

TDiagnosticFile_::TDiagnosticFile_(const TDiagnosticFileSettings& aSettings, const UnicodeString& aFileName,
                                   const UnicodeString* aSubfolder, const UnicodeString& aDetails)
    : TDiagnosticFile_(aFileName, aSubfolder ? *aSubfolder : aSettings.Subfolder, aSettings.Rewrite,
                       aSettings.Backup, aSettings.Split, aSettings.BlockSize, true, aDetails) {}

TDiagnosticFile_::TDiagnosticFile_() : TDiagnosticFile_(ReadSettings(), UnicodeString(), nullptr, {}) {}

TDiagnosticFile_::TDiagnosticFile_(const UnicodeString& aFileName, const UnicodeString& aDetails)
    : TDiagnosticFile_(ReadSettings(), aFileName, nullptr, aDetails) {}

TDiagnosticFile_::TDiagnosticFile_(const UnicodeString& aFileName, const UnicodeString& aSubfolder,
                                   const UnicodeString& aDetails)
    : TDiagnosticFile_(ReadSettings(), aFileName, &aSubfolder, aDetails) {}

TDiagnosticFile_::~TDiagnosticFile_() {
    if (FOpen && FWriteHeaderAndFooter) {
        try {
            WritePlainLine(FormatLine(u"END OF LOG", u"SYS", false, 0, true));
        } catch (...) {
            // The footer is lost; the file is closed all the same.
        }
    }
    CloseLogFile();
}

TDiagnosticFileSettings TDiagnosticFile_::ReadSettings() {
    IntfPtr<IApplicationIniFile> lIni = GetApplicationIniFile();
    TDiagnosticFileSettings lSettings;
    const UnicodeString lSection = u"Diagnostic File";
    lSettings.Rewrite = lIni->ReadSettingInteger(lSection, u"Rewrite", 1) != 0;
    lSettings.Split = lIni->ReadSettingInteger(lSection, u"Split", 1) != 0;
    lSettings.BlockSize = lIni->ReadSettingInteger(lSection, u"Block size", 1000);
    lSettings.Subfolder = lIni->ReadSettingString(lSection, u"Subfolder", u"Log");
    lSettings.Backup = lIni->ReadSettingInteger(lSection, u"Backup", 0) != 0;
    ApplyPerformanceMonitorSetting(lIni->ReadSettingInteger(u"Performance Monitor", u"Active", 0) != 0);
    return lSettings;
}

// Names ----------------------------------------------------------------------------------

Integer TDiagnosticFile_::StandardZoneHours() {
    return StandardTimeOffsetMinutes() / 60;
}

UnicodeString TDiagnosticFile_::GenerateFileName_DateSuffix() {
    return GenerateFileName_DateSuffix(Now());
}

UnicodeString TDiagnosticFile_::GenerateFileName_DateSuffix(TDateTime aLocalTime) {
    diag::TDateTimeParts lParts = diag::Decode(aLocalTime);
    const Integer lZone = StandardZoneHours();
    using diag::ZeroPad;
    return u"_" + ZeroPad(lParts.Year, 4) + ZeroPad(lParts.Month, 2) + ZeroPad(lParts.Day, 2) + u"_" +
           ZeroPad(lParts.Hour, 2) + ZeroPad(lParts.Minute, 2) + ZeroPad(lParts.Second, 2) +
           (lZone >= 0 ? u"E" : u"W") + ZeroPad(lZone >= 0 ? lZone : -lZone, 2);
}

bool TDiagnosticFile_::IsOwnLogFileName(const UnicodeString& aName, const UnicodeString& aBaseName) {
    // base "_" YYYYMMDD "_" HHNNSS zone-letter NN
    const size_t lStampLength = 1 + 8 + 1 + 6 + 1 + 2;
    if (aName.size() < aBaseName.size() + lStampLength + kLogExtensionLength) return false;
    if (aName.compare(0, aBaseName.size(), aBaseName) != 0) return false;
    size_t p = aBaseName.size();
    if (aName[p] != u'_' || !AllDigits(aName, p + 1, 8) || aName[p + 9] != u'_' ||
        !AllDigits(aName, p + 10, 6) || (aName[p + 16] != u'E' && aName[p + 16] != u'W') ||
        !AllDigits(aName, p + 17, 2))
        return false;
    p += lStampLength;
    if (aName.compare(aName.size() - kLogExtensionLength, kLogExtensionLength, kLogExtension) != 0)
        return false;
    const UnicodeString lMiddle = aName.substr(p, aName.size() - kLogExtensionLength - p);
    if (lMiddle.empty()) return true;
    // "_" + details (and perhaps a split number after them)
    if (lMiddle[0] == u'_') return lMiddle.size() > 1;
    // a split number alone: "(n)"
    return lMiddle.size() >= 3 && lMiddle.front() == u'(' && lMiddle.back() == u')' &&
           AllDigits(lMiddle, 1, lMiddle.size() - 2);
}

int64_t TDiagnosticFile_::TrailingNumber(const UnicodeString& aName) {
    UnicodeString lName = aName;
    const size_t lDot = lName.rfind(u'.');
    if (lDot != UnicodeString::npos) lName.resize(lDot);
    size_t lStart = lName.size();
    while (lStart > 0 && IsDigit(lName[lStart - 1]))
        --lStart;
    int64_t lValue = 0;
    for (size_t i = lStart; i < lName.size(); ++i) {
        // A run too long for the value saturates rather than wraps.
        if (lValue > (INT64_MAX - 9) / 10) return INT64_MAX - 1;
        lValue = lValue * 10 + (lName[i] - u'0');
    }
    return lValue;
}

UnicodeString TDiagnosticFile_::GetFileDirectory() const {
    UnicodeString lPath = ExecutablePath();
    UnicodeString lFolder = lPath.substr(0, lPath.rfind(u'/') + 1);
    if (lFolder.empty()) lFolder = u"./";
    if (!FSubfolder.empty()) {
        lFolder += FSubfolder;
        if (lFolder.back() != u'/') lFolder += u'/';
        EnsureFolder(lFolder);
    }
    return lFolder;
}

UnicodeString TDiagnosticFile_::GetFileName() const {
    if (!FFileName.empty()) return FFileName;
    UnicodeString lPath = ExecutablePath();
    UnicodeString lName = lPath.substr(lPath.rfind(u'/') + 1);
    if (lName.size() > 4 && diag::SameTextAscii(lName.substr(lName.size() - 4), u".exe"))
        lName.resize(lName.size() - 4);
    return lName;
}

// Line layout ----------------------------------------------------------------------------

UnicodeString TDiagnosticFile_::FormatLine(const UnicodeString& aStr, const UnicodeString& aMessageTypeInfo,
                                           bool aCrossPost, TDateTime aTimeStamp, bool aShowDateTime) {
    if (!aShowDateTime) return aStr;
    UnicodeString lType = diag::UpperCaseAscii(diag::Trim(aMessageTypeInfo)).substr(0, 3);
    lType.resize(4, u' ');
    const TDateTime lStamp = aTimeStamp == 0 ? Now() : aTimeStamp;
    UnicodeString lPrefix = lType + u"[" + diag::FormatLogTimeStamp(lStamp) + u"] " +
                            diag::FormatThreadNumber() + u" " + (aCrossPost ? u"*" : u" ") + u" ";
    return IndentMessage(lPrefix, aStr);
}

UnicodeString TDiagnosticFile_::IndentMessage(const UnicodeString& aPrefix, const UnicodeString& aMessage) {
    if (aPrefix.empty()) return aMessage;
    const UnicodeString lMessage = aMessage.substr(0, aMessage.find(u'\0'));
    std::vector<UnicodeString> lLines;
    size_t lStart = 0;
    for (size_t i = 0; i < lMessage.size(); ++i) {
        if (lMessage[i] != u'\r' && lMessage[i] != u'\n') continue;
        lLines.push_back(lMessage.substr(lStart, i - lStart));
        if (lMessage[i] == u'\r' && i + 1 < lMessage.size() && lMessage[i + 1] == u'\n') ++i;
        lStart = i + 1;
    }
    if (lStart < lMessage.size()) lLines.push_back(lMessage.substr(lStart));
    if (lLines.empty()) return aPrefix;
    UnicodeString lResult = aPrefix + lLines[0];
    const UnicodeString lIndent(aPrefix.size(), u' ');
    for (size_t i = 1; i < lLines.size(); ++i)
        lResult += u"\r\n" + lIndent + lLines[i];
    return lResult;
}

// Writing --------------------------------------------------------------------------------

void TDiagnosticFile_::WriteText(const UnicodeString& aText, bool aLineBreak) {
    if (FFile < 0) throw EWriteError(u"The diagnostic file is not open");
    // A fragment that could not be cut back ends the file: the text starts on a line of its own.
    std::string lBytes = FEndsInFragment ? "\r\n" : "";
    lBytes += diag::TextToCodePage1252(aText);
    if (aLineBreak) lBytes += "\r\n";
    int lError = 0;
    size_t lWritten = 0;
    if (!diag::WriteAll(FFile, lBytes.data(), lBytes.size(), lError, gWriteCall.load(), &lWritten)) {
        // A write that stops short (a full disk) is cut back to where the text began: the text is lost whole
        // and the file stays a sequence of whole lines. Only this writer, holding the lock, writes the file,
        // so the text began what it wrote before the end. When nothing went out there is nothing to cut
        // (and an appending file's offset does not tell its end before its first write).
        if (lWritten > 0) {
            const off_t lEnd = ::lseek(FFile, 0, SEEK_CUR);
            const off_t lBegin = lEnd - static_cast<off_t>(lWritten);
            if (lEnd >= 0 && lBegin >= 0 && Truncate(FFile, lBegin) == 0)
                ::lseek(FFile, lBegin, SEEK_SET);
            else
                FEndsInFragment = true;
        }
        throw EWriteError(u"Error writing diagnostic file " + FCurrentFileName + u": " +
                          SystemErrorText(lError));
    }
    FEndsInFragment = false;
}

void TDiagnosticFile_::WritePlainLine(const UnicodeString& aText) {
    WriteText(aText, true);
}

void TDiagnosticFile_::ResetContents() {
    FContents.clear();
    FContents.shrink_to_fit();
    FContents.reserve(static_cast<size_t>(std::clamp<Integer>(FBlockSize, 0, kMaxContentsReserve)));
}

void TDiagnosticFile_::CheckSplit() {
    if (FSplit && (FBlockSize <= 0 || FContents.size() >= static_cast<size_t>(FBlockSize))) SwitchToNewFile();
}

void TDiagnosticFile_::WriteDiagnostic(const UnicodeString& aStr, const UnicodeString& aMessageTypeInfo,
                                       bool aCrossPost, TDateTime aTimeStamp) {
    try {
        diag::TObjectLockGuard lGuard(*this);
        if (!FOpen) return;
        UnicodeString lLine = FormatLine(aStr, aMessageTypeInfo, aCrossPost, aTimeStamp, FShowDateTime);
        FContents.push_back(lLine);
        WriteText(lLine, true);
        CheckSplit();
    } catch (...) {
        // A log line never fails its caller; the line is lost.
    }
}

void TDiagnosticFile_::AppendDiagnostic(const UnicodeString& aStr, const UnicodeString& aMessageTypeInfo,
                                        bool aCrossPost, TDateTime aTimeStamp) {
    try {
        diag::TObjectLockGuard lGuard(*this);
        if (!FOpen) return;
        UnicodeString lText = FormatLine(aStr, aMessageTypeInfo, aCrossPost, aTimeStamp, FShowDateTime);
        if (FContents.empty())
            FContents.push_back(lText);
        else
            FContents.back() += lText;
        WriteText(lText, false);
        CheckSplit();
    } catch (...) {
    }
}

std::vector<UnicodeString> TDiagnosticFile_::GetContents() {
    diag::TObjectLockGuard lGuard(*this);
    return FContents;
}

void TDiagnosticFile_::GetContentsIntoStrings(TStrings& aStrings) {
    diag::TObjectLockGuard lGuard(*this);
    diag::AssignStrings(aStrings, FContents);
}

UnicodeString TDiagnosticFile_::CurrentFileName() {
    diag::TObjectLockGuard lGuard(*this);
    return FCurrentFileName;
}

UnicodeString TDiagnosticFile_::Details() {
    diag::TObjectLockGuard lGuard(*this);
    return FDetails;
}

void TDiagnosticFile_::SetDetails(const UnicodeString& aValue) {
    diag::TObjectLockGuard lGuard(*this);
    FDetails = aValue;
}

bool TDiagnosticFile_::Open() {
    diag::TObjectLockGuard lGuard(*this);
    return FOpen;
}

void TDiagnosticFile_::SetBlockSize(Integer aValue) {
    diag::TObjectLockGuard lGuard(*this);
    FBlockSize = aValue;
}

void TDiagnosticFile_::SetShowDateTime(bool aValue) {
    diag::TObjectLockGuard lGuard(*this);
    FShowDateTime = aValue;
}

void TDiagnosticFile_::SetSplit(bool aValue) {
    diag::TObjectLockGuard lGuard(*this);
    FSplit = aValue;
}

// Opening, splitting, closing ------------------------------------------------------------

void TDiagnosticFile_::OpenLog() {
    std::vector<UnicodeString> lMessages;
    if (FBackup || FRewrite) BackupOrDeleteOldLogs(lMessages);
    OpenLogFile();
    for (const UnicodeString& lMessage : lMessages) {
        try {
            WritePlainLine(lMessage);
        } catch (...) {
        }
    }
}

UnicodeString TDiagnosticFile_::FileStem(const UnicodeString& aFolder) const {
    UnicodeString lStem = aFolder + GetFileName() + GenerateFileName_DateSuffix();
    if (!FDetails.empty()) lStem += u"_" + FDetails;
    return lStem;
}

// Chooses the file for now and opens it. A split only ever creates a new file (a split within the second its
// file was opened would otherwise empty or reuse the file it continues, and another log of the same base name
// may take a name at the same moment); a file another writer holds is never shared: the next number is taken
// instead, and the constructor notes it in aNotes.
int TDiagnosticFile_::OpenFreeLogFile(bool aForSplit, UnicodeString& aName,
                                      std::vector<UnicodeString>& aNotes) {
    const UnicodeString lStem = FileStem(GetFileDirectory());
    for (int lNumber = 1; lNumber <= kMaxFileNumber; ++lNumber) {
        const UnicodeString lName = NumberedName(lStem, lNumber);
        if (aForSplit && lName == FCurrentFileName) continue;
        int lFile = -1;
        UnicodeString lError;
        switch (OpenLockedFile(lName, FRewrite, aForSplit, lFile, lError)) {
        case TLockedOpen::Opened:
            aName = lName;
            return lFile;
        case TLockedOpen::Failed:
            throw EFOpenError(u"Cannot create file \"" + lName + u"\". " + lError);
        case TLockedOpen::Held:
            if (!aForSplit) aNotes.push_back(u"File in use by another writer, not shared: " + lName);
            break;
        case TLockedOpen::Gone:
            // Whatever now has that name is another log's; this one takes the next.
            break;
        }
    }
    throw EFOpenError(u"Cannot create file \"" + lStem + kLogExtension + u"\": no free file name");
}

void TDiagnosticFile_::StartLogFile(int aFile, const UnicodeString& aName,
                                    const std::vector<UnicodeString>& aLines) {
    FFile = aFile;
    FEndsInFragment = false;
    FCurrentFileName = aName;
    try {
        if (FWriteHeaderAndFooter) WritePlainLine(FormatLine(u"New File: " + aName, u"SYS", false, 0, true));
        for (const UnicodeString& lLine : aLines)
            WritePlainLine(lLine);
    } catch (...) {
        CloseLogFile();
        throw;
    }
    FOpen = true;
}

void TDiagnosticFile_::OpenLogFile() {
    UnicodeString lName;
    std::vector<UnicodeString> lNotes;
    const int lFile = OpenFreeLogFile(false, lName, lNotes);
    StartLogFile(lFile, lName, lNotes);
}

void TDiagnosticFile_::CloseLogFile() {
    FOpen = false;
    if (FFile >= 0) {
        ::close(FFile);
        FFile = -1;
    }
    FEndsInFragment = false;
}

// The new file is opened before the old one is told about it, so its continue line names the file that was
// really opened, whatever the clock or another log did meanwhile.
void TDiagnosticFile_::SwitchToNewFile() {
    const UnicodeString lOldName = FCurrentFileName;
    UnicodeString lNewName;
    std::vector<UnicodeString> lNotes;
    int lNewFile = -1;
    try {
        lNewFile = OpenFreeLogFile(true, lNewName, lNotes);
        WritePlainLine(u"----- Continue in " + lNewName + u" -----");
    } catch (...) {
        if (lNewFile >= 0) {
            // Still empty and locked: no other log can have taken it.
            ::unlink(NativePath(lNewName).c_str());
            ::close(lNewFile);
        }
        CloseLogFile();
        throw;
    }
    CloseLogFile();
    StartLogFile(lNewFile, lNewName, {u"----- Beginning in " + lOldName + u" -----"});
    ResetContents();
}

void TDiagnosticFile_::SplitFile() {
    UnicodeString lError;
    {
        diag::TObjectLockGuard lGuard(*this);
        try {
            SwitchToNewFile();
        } catch (const Exception& e) {
            lError = e.Message();
        } catch (const std::exception& e) {
            lError = FromUtf8(e.what());
        }
    }
    // Shown outside the lock: a modal box must not hold up the writers of this log.
    if (!lError.empty()) diag::ShowErrorMessage(u"Error splitting diagnostic file: " + lError);
}

// Backups --------------------------------------------------------------------------------

UnicodeString TDiagnosticFile_::GetBackupFolder(const UnicodeString& aLogFolder) {
    const UnicodeString lRoot = aLogFolder + kBackupRoot + u"/";
    EnsureFolder(lRoot);
    diag::TDateTimeParts lToday = diag::Decode(Now());
    const UnicodeString lDated = lRoot + Format(u"%4d_%.2d_%.2d/", {lToday.Year, lToday.Month, lToday.Day});
    EnsureFolder(lDated);
    std::lock_guard<std::mutex> lGuard(gBackupFolderLock);
    if (ListOwnFiles(lDated, GetFileName()).empty()) return lDated;
    if (gNumberedBackupFolder) return *gNumberedBackupFolder;
    int64_t lLargest = 0;
    for (const UnicodeString& lName : ListFolder(lDated, true))
        lLargest = std::max(lLargest, TrailingNumber(lName));
    const UnicodeString lNumbered = lDated + diag::IntToText(lLargest + 1) + u"/";
    EnsureFolder(lNumbered);
    gNumberedBackupFolder = new UnicodeString(lNumbered);
    return lNumbered;
}

void TDiagnosticFile_::BackupOrDeleteOldLogs(std::vector<UnicodeString>& aMessages) {
    const UnicodeString lFolder = GetFileDirectory();
    UnicodeString lBackupFolder;
    for (const UnicodeString& lName : ListOwnFiles(lFolder, GetFileName())) {
        const UnicodeString lPath = lFolder + lName;
        // The writer lock tells a file another log is still writing; it is left alone. So is a file that has
        // become something else than a regular file since it was listed.
        int lOpenError = 0;
        mode_t lMode = 0;
        int lFile = OpenRegularFile(NativePath(lPath), O_RDONLY, lOpenError, lMode);
        if (lFile < 0) {
            if (lOpenError != 0) aMessages.push_back(SystemErrorText(lOpenError) + u": " + lPath);
            continue;
        }
        if (::flock(lFile, LOCK_EX | LOCK_NB) != 0) {
            int lError = errno;
            ::close(lFile);
            aMessages.push_back(lError == EWOULDBLOCK ? u"File in use by another writer, skipped: " + lPath
                                                      : SystemErrorText(lError) + u": " + lPath);
            continue;
        }
        bool lCopied = true;
        if (FBackup) {
            try {
                if (lBackupFolder.empty()) lBackupFolder = GetBackupFolder(lFolder);
                UnicodeString lError = CopyFileExclusive(lFile, lBackupFolder + lName);
                if (!lError.empty()) {
                    aMessages.push_back(lError + u": " + lBackupFolder + lName);
                    lCopied = false;
                }
            } catch (const std::exception& e) {
                aMessages.push_back(FromUtf8(e.what()) + u": " + lPath);
                lCopied = false;
            }
        }
        // Deleted only once its backup exists: a failed copy keeps the original.
        if (FRewrite && lCopied && ::unlink(NativePath(lPath).c_str()) != 0)
            aMessages.push_back(SystemErrorText(errno) + u": " + lPath);
        ::close(lFile);
    }
}

} // namespace kx
