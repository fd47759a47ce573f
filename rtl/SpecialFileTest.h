// For tests: files that are no regular files (a FIFO, a socket, a device node, a folder) made at a
// chosen name, for code that must refuse or leave them alone.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace kx::test {

enum class TSpecialFile { Fifo, Socket, NullDevice, ZeroDevice, Folder };

// Makes a file of kind aKind at aPath; false when this user may not (a device node needs root).
inline bool MakeSpecialFile(TSpecialFile aKind, const std::string& aPath) {
    switch (aKind) {
    case TSpecialFile::Fifo:
        return ::mkfifo(aPath.c_str(), 0644) == 0;
    case TSpecialFile::Socket: {
        sockaddr_un lAddress{};
        lAddress.sun_family = AF_UNIX;
        if (aPath.size() >= sizeof lAddress.sun_path) return false;
        std::memcpy(lAddress.sun_path, aPath.c_str(), aPath.size() + 1);
        const int lSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool lMade = ::bind(lSocket, reinterpret_cast<sockaddr*>(&lAddress), sizeof lAddress) == 0;
        ::close(lSocket);
        return lMade;
    }
    case TSpecialFile::NullDevice:
        return ::mknod(aPath.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    case TSpecialFile::ZeroDevice:
        return ::mknod(aPath.c_str(), S_IFCHR | 0666, ::makedev(1, 5)) == 0;
    case TSpecialFile::Folder:
        return ::mkdir(aPath.c_str(), 0755) == 0;
    }
    return false;
}

// The file type (S_IFIFO ...) a file of kind aKind has.
inline mode_t SpecialFileType(TSpecialFile aKind) {
    switch (aKind) {
    case TSpecialFile::Fifo:
        return S_IFIFO;
    case TSpecialFile::Socket:
        return S_IFSOCK;
    case TSpecialFile::NullDevice:
    case TSpecialFile::ZeroDevice:
        return S_IFCHR;
    case TSpecialFile::Folder:
        return S_IFDIR;
    }
    return 0;
}

// The file type of what stands at aPath, a link not followed; 0 when nothing does.
inline mode_t TypeAt(const std::string& aPath) {
    struct stat lStat;
    return ::lstat(aPath.c_str(), &lStat) == 0 ? (lStat.st_mode & S_IFMT) : 0;
}

} // namespace kx::test
