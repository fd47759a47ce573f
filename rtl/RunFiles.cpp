#include "rtl/RunFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

namespace kx {

namespace {

bool SameEntry(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether aFd still is what aName names: a run that removed it as left may have got there first.
bool StillNamed(int aDirFd, const char* aName, int aFd) {
    struct stat lOpen, lNamed;
    return ::fstat(aFd, &lOpen) == 0 && ::fstatat(aDirFd, aName, &lNamed, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameEntry(lOpen, lNamed);
}

// Locks what a run has just made at aName. Held by someone else already, it is a sweep's, which
// will remove it: the name is then lost, as it is when the entry is gone by the time it is locked.
int LockNew(int aDirFd, const char* aName, int aFd) {
    while (::flock(aFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int lErrno = errno == EWOULDBLOCK ? EEXIST : errno;
        if (lErrno != EEXIST && StillNamed(aDirFd, aName, aFd)) ::unlinkat(aDirFd, aName, 0);
        ::close(aFd);
        errno = lErrno;
        return -1;
    }
    if (StillNamed(aDirFd, aName, aFd)) return aFd;
    ::close(aFd);
    errno = EEXIST;
    return -1;
}

} // namespace

int CreateRunFile(int aDirFd, const char* aName, int aFlags, mode_t aMode) {
    const int lFd = ::openat(aDirFd, aName, aFlags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, aMode);
    if (lFd < 0) return -1;
    return LockNew(aDirFd, aName, lFd);
}

int CreateRunFolder(int aDirFd, const char* aName, mode_t aMode) {
    if (::mkdirat(aDirFd, aName, aMode) != 0) return -1;
    const int lFd = ::openat(aDirFd, aName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lFd < 0) {
        errno = EEXIST;
        return -1;
    }
    // A folder is removed only once it is empty, so a failed lock leaves nothing of this run's.
    const int lLocked = LockNew(aDirFd, aName, lFd);
    if (lLocked < 0 && errno != EEXIST) ::unlinkat(aDirFd, aName, AT_REMOVEDIR);
    return lLocked;
}

bool RemoveRunFolder(int aDirFd, const char* aName) {
    const int lFd = ::openat(aDirFd, aName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lFd < 0) return errno == ENOENT;
    // Entries removed while the folder is read may make the reading skip some: read again until
    // a pass removes nothing.
    alignas(8) char lBuffer[4096];
    for (bool lRemoved = true; lRemoved;) {
        lRemoved = false;
        if (::lseek(lFd, 0, SEEK_SET) != 0) break;
        for (;;) {
            const ssize_t n = ::getdents64(lFd, lBuffer, sizeof lBuffer);
            if (n <= 0) break;
            for (ssize_t lAt = 0; lAt < n;) {
                const auto* lEntry = reinterpret_cast<const struct dirent64*>(lBuffer + lAt);
                lAt += lEntry->d_reclen;
                const char* lName = lEntry->d_name;
                if (std::strcmp(lName, ".") == 0 || std::strcmp(lName, "..") == 0) continue;
                // A folder inside fails here and stays.
                if (::unlinkat(lFd, lName, 0) == 0) lRemoved = true;
            }
        }
    }
    ::close(lFd);
    return ::unlinkat(aDirFd, aName, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

namespace {

// aIsKind tells the kind of entry this sweep removes.
bool RemoveIfLeft(int aDirFd, const char* aName, bool (*aIsKind)(mode_t)) {
    // Nothing else is opened: opening a device or a FIFO can do something.
    struct stat lNamed;
    if (::fstatat(aDirFd, aName, &lNamed, AT_SYMLINK_NOFOLLOW) != 0 || !aIsKind(lNamed.st_mode)) return false;
    const int lFd = ::openat(aDirFd, aName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (lFd < 0) return false;
    struct stat lOpen;
    bool lGone = false;
    if (::fstat(lFd, &lOpen) == 0 && SameEntry(lOpen, lNamed) && ::flock(lFd, LOCK_EX | LOCK_NB) == 0 &&
        StillNamed(aDirFd, aName, lFd))
        lGone = S_ISDIR(lOpen.st_mode) ? RemoveRunFolder(aDirFd, aName) : ::unlinkat(aDirFd, aName, 0) == 0;
    ::close(lFd);
    return lGone;
}

bool IsFile(mode_t aMode) {
    return S_ISREG(aMode);
}
bool IsFolder(mode_t aMode) {
    return S_ISDIR(aMode);
}

} // namespace

bool RemoveFileIfLeft(int aDirFd, const char* aName) {
    return RemoveIfLeft(aDirFd, aName, IsFile);
}

bool RemoveFolderIfLeft(int aDirFd, const char* aName) {
    return RemoveIfLeft(aDirFd, aName, IsFolder);
}

bool IsRunFolderName(std::string_view aName) {
    constexpr std::string_view kEnd = ".run";
    constexpr size_t kHex = 16;
    if (!aName.starts_with("kx_") || aName.size() < 3 + 1 + kHex + kEnd.size() || !aName.ends_with(kEnd))
        return false;
    const std::string_view lId = aName.substr(aName.size() - kEnd.size() - kHex, kHex);
    return aName[aName.size() - kEnd.size() - kHex - 1] == '-' &&
           std::all_of(lId.begin(), lId.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

int MakeRunFolder(int aDirFd, std::string_view aStem, std::string& aName) {
    std::random_device lDevice;
    std::mt19937_64 lRandom((static_cast<uint64_t>(lDevice()) << 32) ^ lDevice() ^
                            static_cast<uint64_t>(::getpid()));
    for (int lTry = 0; lTry < 100; ++lTry) {
        char lId[17];
        std::snprintf(lId, sizeof lId, "%016llx", static_cast<unsigned long long>(lRandom()));
        aName = std::string(aStem) + "-" + lId + ".run";
        const int lFd = CreateRunFolder(aDirFd, aName.c_str(), 0700);
        if (lFd >= 0 || errno != EEXIST) return lFd;
    }
    errno = EEXIST;
    return -1;
}

void RemoveLeftRunFolders(int aDirFd) {
    const int lListFd = ::openat(aDirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* lDir = lListFd < 0 ? nullptr : ::fdopendir(lListFd);
    if (!lDir) {
        if (lListFd >= 0) ::close(lListFd);
        return;
    }
    while (const dirent* lEntry = ::readdir(lDir))
        if (IsRunFolderName(lEntry->d_name)) RemoveFolderIfLeft(aDirFd, lEntry->d_name);
    ::closedir(lDir);
}

int OpenTemporaryFolder(std::string& aPath) {
    std::error_code lEc;
    aPath = std::filesystem::temp_directory_path(lEc).string();
    if (lEc) {
        // What it was asked to take, for the message.
        const char* lGiven = std::getenv("TMPDIR");
        aPath = lGiven ? lGiven : "";
        errno = lEc.value();
        return -1;
    }
    const int lFd = ::open(aPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lFd >= 0) RemoveLeftRunFolders(lFd);
    return lFd;
}

} // namespace kx
