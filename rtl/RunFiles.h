// Files and folders of one run of a program in a folder that many runs share (the temporary
// folder, a build's output folder). A run that is killed outright cannot remove what it made, so
// the next run does; it must never take a live run's file for a dead one's. A pid cannot tell
// them apart (it is reused, and runs in other pid namespaces see other numbers), so each run holds
// an exclusive flock on what it made from before anyone can see it as left: the kernel drops the
// lock with its holder, and a lock that can be taken marks a dead run's file.
//
// The functions that take names only (Create*, Remove*) make async-signal-safe calls only, so a
// signal handler may use them.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>

namespace kx {

// Creates aName (relative to the folder aDirFd, or AT_FDCWD) new, opened with aFlags (O_WRONLY,
// O_RDWR; O_CREAT, O_EXCL, O_NOFOLLOW and O_CLOEXEC are added) and locked. The run owns it while
// the descriptor stays open. Gives -1 and errno on failure; EEXIST when the name is taken, also
// when another run removed the file as left before it was locked: try another name.
int CreateRunFile(int aDirFd, const char* aName, int aFlags, mode_t aMode);

// Makes the folder aName new and locks it: gives the locked descriptor of the folder, which the
// run keeps open while it owns the folder, or -1 and errno (EEXIST as for CreateRunFile).
int CreateRunFolder(int aDirFd, const char* aName, mode_t aMode);

// Removes aName when it is a regular file that no live run holds: a link is never followed or
// removed, a live run's file is kept, and anything else at the name is left alone. True when it
// was removed.
bool RemoveFileIfLeft(int aDirFd, const char* aName);

// The same for a folder that CreateRunFolder made: it goes with the regular files in it.
bool RemoveFolderIfLeft(int aDirFd, const char* aName);

// Removes the regular files in the folder aName and then the folder. The caller owns it.
// Anything else in it (a folder, say) stays, and so does the folder then. True when it is gone.
bool RemoveRunFolder(int aDirFd, const char* aName);

// A run folder's name: "<stem>-<16 lower-case hex digits>.run", the stem starting with "kx_".
bool IsRunFolderName(std::string_view aName);

// Makes a run folder named after aStem (which starts with "kx_") with an id of its own in aDirFd:
// gives its locked descriptor and sets aName, or gives -1 and errno.
int MakeRunFolder(int aDirFd, std::string_view aStem, std::string& aName);

// Removes from aDirFd the run folders of runs that have ended without removing them.
void RemoveLeftRunFolders(int aDirFd);

// Opens the temporary folder ($TMPDIR, else /tmp), where run folders are made, and removes those
// that ended runs left there: gives its descriptor and sets aPath, or gives -1 and errno.
int OpenTemporaryFolder(std::string& aPath);

// Holds the signals aSignals back in this thread while it lives, so that what their handler reads
// (the name of a file it removes, say) is recorded whole with the file's making or removal.
class THeldSignals {
public:
    explicit THeldSignals(std::span<const int> aSignals) {
        sigset_t lSet;
        ::sigemptyset(&lSet);
        for (int lSignal : aSignals)
            ::sigaddset(&lSet, lSignal);
        ::pthread_sigmask(SIG_BLOCK, &lSet, &FOld);
    }
    ~THeldSignals() { ::pthread_sigmask(SIG_SETMASK, &FOld, nullptr); }
    THeldSignals(const THeldSignals&) = delete;
    THeldSignals& operator=(const THeldSignals&) = delete;

private:
    sigset_t FOld;
};

} // namespace kx
