// One diagnostic log: time-stamped, typed lines in a file below the executable's folder, a fresh file per
// run, optional backup or deletion of older files and a chain of split files. Writing never raises into the
// caller.
#pragma once

#include "framework/UZVTypes.h"
#include "rtl/Classes.h"
#include "rtl/System.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace kx {

// The settings the settings-reading constructors take from the application settings.
struct TDiagnosticFileSettings {
    bool Rewrite = true;
    bool Split = true;
    Integer BlockSize = 1000;
    UnicodeString Subfolder = u"Log";
    bool Backup = false;
};

class TDiagnosticFile_ : public TzvCriticalSectionObject {
public:
    TDiagnosticFile_(const UnicodeString& aFileName, const UnicodeString& aSubfolder, bool aRewrite,
                     bool aBackup, bool aSplit, Integer aBlockSize, bool aWriteHeaderAndFooter,
                     const UnicodeString& aDetails);
    TDiagnosticFile_();
    TDiagnosticFile_(const UnicodeString& aFileName, const UnicodeString& aDetails);
    TDiagnosticFile_(const UnicodeString& aFileName, const UnicodeString& aSubfolder,
                     const UnicodeString& aDetails);
    ~TDiagnosticFile_() override;

    void WriteDiagnostic(const UnicodeString& aStr, const UnicodeString& aMessageTypeInfo = {},
                         bool aCrossPost = false, TDateTime aTimeStamp = 0);
    void AppendDiagnostic(const UnicodeString& aStr, const UnicodeString& aMessageTypeInfo = {},
                          bool aCrossPost = false, TDateTime aTimeStamp = 0);
    // Starts the next file of the chain now; a failure is shown in a message box only.
    void SplitFile();
    void GetContentsIntoStrings(TStrings& aStrings);
    // A copy of the lines written since the current file was opened, taken under the lock.
    std::vector<UnicodeString> GetContents();

    // The log folder (created when missing), ending with a path delimiter.
    UnicodeString GetFileDirectory() const;
    // The base name of the log's files.
    UnicodeString GetFileName() const;

    // "_YYYYMMDD_HHNNSS" + E/W + two digits of the standard-time zone hours, for now.
    static UnicodeString GenerateFileName_DateSuffix();
    static UnicodeString GenerateFileName_DateSuffix(TDateTime aLocalTime);
    // The line prefix and message layout of one line.
    static UnicodeString FormatLine(const UnicodeString& aStr, const UnicodeString& aMessageTypeInfo,
                                    bool aCrossPost, TDateTime aTimeStamp, bool aShowDateTime);
    static UnicodeString IndentMessage(const UnicodeString& aPrefix, const UnicodeString& aMessage);
    // True for the names of this base name's own files: base + "_" + date + "_" + time + zone, optionally "_"
    // + details, optionally a split number "(n)", then ".log".
    static bool IsOwnLogFileName(const UnicodeString& aName, const UnicodeString& aBaseName);
    // The value of the decimal digits that end a name without its extension, 0 when none.
    static int64_t TrailingNumber(const UnicodeString& aName);
    // Whole hours of the standard-time offset from UTC (east positive, truncated toward zero).
    static Integer StandardZoneHours();
    // Reads the "Diagnostic File" and "Performance Monitor" settings; fails when no settings interface is
    // set.
    static TDiagnosticFileSettings ReadSettings();

    bool Backup() const { return FBackup; }
    void SetBackup(bool aValue) { FBackup = aValue; }
    Integer BlockSize() const { return FBlockSize; }
    void SetBlockSize(Integer aValue);
    UnicodeString CurrentFileName();
    UnicodeString Details();
    // Only stored: the open file keeps its name and the next file takes the new details.
    void SetDetails(const UnicodeString& aValue);
    UnicodeString FileName() const { return FFileName; }
    void SetFileName(const UnicodeString& aValue) { FFileName = aValue; }
    bool Open();
    bool Rewrite() const { return FRewrite; }
    void SetRewrite(bool aValue) { FRewrite = aValue; }
    bool ShowDateTime() const { return FShowDateTime; }
    void SetShowDateTime(bool aValue);
    bool Split() const { return FSplit; }
    void SetSplit(bool aValue);
    UnicodeString Subfolder() const { return FSubfolder; }
    void SetSubfolder(const UnicodeString& aValue) { FSubfolder = aValue; }
    bool WriteHeaderAndFooter() const { return FWriteHeaderAndFooter; }

private:
    TDiagnosticFile_(const TDiagnosticFileSettings& aSettings, const UnicodeString& aFileName,
                     const UnicodeString* aSubfolder, const UnicodeString& aDetails);

    void OpenLog();
    // Opens a free file of the chain for now; gives its descriptor and name. Raises when none can be opened.
    int OpenFreeLogFile(bool aForSplit, UnicodeString& aName, std::vector<UnicodeString>& aNotes);
    // Makes aFile the open file and writes its header and aLines; closes it and raises on failure.
    void StartLogFile(int aFile, const UnicodeString& aName, const std::vector<UnicodeString>& aLines);
    void OpenLogFile();
    void CloseLogFile();
    void SwitchToNewFile();
    void BackupOrDeleteOldLogs(std::vector<UnicodeString>& aMessages);
    UnicodeString GetBackupFolder(const UnicodeString& aLogFolder);
    // Folder + base name + date suffix + details: the file name without number and extension.
    UnicodeString FileStem(const UnicodeString& aFolder) const;
    // Writes text and CR LF to the open file; raises on failure.
    void WritePlainLine(const UnicodeString& aText);
    void WriteText(const UnicodeString& aText, bool aLineBreak);
    void ResetContents();
    void CheckSplit();

    bool FBackup = false;
    Integer FBlockSize = 0;
    std::vector<UnicodeString> FContents;
    UnicodeString FCurrentFileName;
    UnicodeString FDetails;
    int FFile = -1;
    // The open file ends in part of a text whose write stopped short and could not be cut back.
    bool FEndsInFragment = false;
    UnicodeString FFileName;
    bool FOpen = false;
    bool FRewrite = false;
    bool FShowDateTime = true;
    bool FSplit = false;
    UnicodeString FSubfolder;
    bool FWriteHeaderAndFooter = false;
};

// Process-wide services of the log files -------------------------------------------------

// The full path of the running executable (or of its stand-in, below).
UnicodeString GetDiagnosticExecutablePath();
// Replaces the running executable's path (folder and name) for the log files; the empty text goes back to the
// real one. Used by embedding applications and tests.
void SetDiagnosticExecutablePath(const UnicodeString& aPath);
// Forgets the process's numbered backup folder.
void ResetDiagnosticBackupFolder();

// The call the log files' lines are written through, ::write unless replaced (tests play a full disk with
// it); nullptr goes back to ::write. Gives the previous one.
using TDiagnosticWriteCall = ssize_t (*)(int aFile, const void* aData, size_t aSize);
TDiagnosticWriteCall SetDiagnosticWriteCall(TDiagnosticWriteCall aCall);
// The call the log files are emptied and cut back through, ::ftruncate unless replaced (tests play a file
// that cannot be cut, such as an append-only one, with it); nullptr goes back to ::ftruncate. Gives the
// previous one.
using TDiagnosticTruncateCall = int (*)(int aFile, off_t aLength);
TDiagnosticTruncateCall SetDiagnosticTruncateCall(TDiagnosticTruncateCall aCall);
// Called with a log file's path after the file is opened and before it is locked: the moment at which another
// process may delete or replace it (tests play that process with it). Gives the previous hook.
using TDiagnosticOpenedHook = void (*)(const UnicodeString& aPath);
TDiagnosticOpenedHook SetDiagnosticOpenedHook(TDiagnosticOpenedHook aHook);

} // namespace kx
