// cachebench-standin: the stand-in cache server as a program. Runs until SIGINT or SIGTERM,
// or until a go-down switch takes it down.
#include "tools/standin/StandinServer.h"

#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

const char* const cUsage =
    "Usage: cachebench-standin [options]\n"
    "  --port N              port on 127.0.0.1 and ::1 (default 8080; 0 picks a free one)\n"
    "  --root PATH           REST root path (default /infinispan-server-rest/rest/)\n"
    "  --cache NAME          another cache besides ___defaultcache (repeatable)\n"
    "  --delay MS            wait this long before every answer (at most 1000000000)\n"
    "  --error-status KEY=N  answer every request for KEY with status N\n"
    "  --garbage-body KEY    answer GET of KEY with a body that is not base64\n"
    "  --stall KEY           never answer a request for KEY\n"
    "  --close-after N       close each connection after N answers\n"
    "  --down-after N        go down (refuse connections) after N requests\n"
    "  --max-connections N   connections served at once (default: the open-file limit, raised\n"
    "                        to the hard limit, less 32; more get 503)\n"
    "  --idle-timeout MS     close a connection that sends no request this long (default 30000,\n"
    "                        at most 1000000000); a request head must arrive whole within it, and\n"
    "                        a body at no less than 64 KiB a second after it, else 408\n"
    "                        (0: no time-out)\n"
    "  --parent PID          end with process PID, the program that started this one\n"
    "Values are kept in memory only. A request body holds at most 16 MiB (16777216 bytes), so\n"
    "the largest value stored is 12 MiB (12582912 bytes: its base64 text is 16777216 bytes);\n"
    "a larger one gets 413.\n";

// The base64 text of aBytes bytes, '=' filled.
constexpr size_t Base64Size(size_t aBytes) {
    return (aBytes + 2) / 3 * 4;
}

static_assert(kx::TStandinOptions::OpenFilesReserve == 32 &&
                  kx::TStandinOptions::BodyFloorBytesPerSecond == 64 * 1024 &&
                  kx::TStandinOptions::MaxTimeout.count() == 1000000000,
              "the usage text names the reserve, the floor rate and the longest time-out");
static_assert(kx::TStandinOptions::DefaultMaxBodyBytes == 16777216 &&
                  Base64Size(12582912) == kx::TStandinOptions::DefaultMaxBodyBytes &&
                  Base64Size(12582912 + 1) > kx::TStandinOptions::DefaultMaxBodyBytes,
              "the usage text names the largest body and the largest value");

uint64_t Number(std::string_view aOption, const char* aText) {
    char* lEnd = nullptr;
    errno = 0;
    unsigned long long lValue = std::strtoull(aText, &lEnd, 10);
    if (!*aText || *lEnd || errno || aText[0] == '-')
        throw std::invalid_argument(std::string(aOption) + " needs a number, not \"" + aText + "\"");
    return lValue;
}

// A time in milliseconds the server can hold.
std::chrono::milliseconds Milliseconds(std::string_view aOption, const char* aText) {
    const uint64_t lValue = Number(aOption, aText);
    if (lValue > static_cast<uint64_t>(kx::TStandinOptions::MaxTimeout.count()))
        throw std::invalid_argument(std::string(aOption) + " must be 0 to " +
                                    std::to_string(kx::TStandinOptions::MaxTimeout.count()));
    return std::chrono::milliseconds(static_cast<int64_t>(lValue));
}

} // namespace

int main(int argc, char** argv) {
    kx::TStandinOptions lOptions;
    // Nobody reads the request log of a server in its own process.
    lOptions.RequestLogCapacity = 0;
    struct TKeySwitch {
        std::string Kind, Key;
        int Status = 0;
    };
    std::vector<TKeySwitch> lKeySwitches;
    std::chrono::milliseconds lDelay{0};
    uint64_t lCloseAfter = 0, lDownAfter = 0, lParent = 0;
    try {
        for (int i = 1; i < argc; ++i) {
            std::string_view lArg = argv[i];
            if (lArg == "--help" || lArg == "-h") {
                std::cout << cUsage;
                return 0;
            }
            if (i + 1 >= argc)
                throw std::invalid_argument("Unknown option or missing value: " + std::string(lArg));
            const char* lValue = argv[++i];
            if (lArg == "--port") {
                uint64_t lPort = Number(lArg, lValue);
                if (lPort > 65535) throw std::invalid_argument("--port must be 0 to 65535");
                lOptions.Port = static_cast<uint16_t>(lPort);
            } else if (lArg == "--root") {
                lOptions.Root = lValue;
            } else if (lArg == "--cache") {
                lOptions.Caches.emplace_back(lValue);
            } else if (lArg == "--delay") {
                lDelay = Milliseconds(lArg, lValue);
            } else if (lArg == "--error-status") {
                std::string lText = lValue;
                size_t lEq = lText.rfind('=');
                if (lEq == std::string::npos) throw std::invalid_argument("--error-status needs KEY=STATUS");
                uint64_t lStatus = Number(lArg, lText.c_str() + lEq + 1);
                if (lStatus < 200 || lStatus > 599) throw std::invalid_argument("--error-status: 200 to 599");
                lKeySwitches.push_back({"status", lText.substr(0, lEq), static_cast<int>(lStatus)});
            } else if (lArg == "--garbage-body") {
                lKeySwitches.push_back({"garbage", lValue, 0});
            } else if (lArg == "--stall") {
                lKeySwitches.push_back({"stall", lValue, 0});
            } else if (lArg == "--close-after") {
                lCloseAfter = Number(lArg, lValue);
            } else if (lArg == "--down-after") {
                lDownAfter = Number(lArg, lValue);
            } else if (lArg == "--max-connections") {
                lOptions.MaxConnections = Number(lArg, lValue);
            } else if (lArg == "--parent") {
                lParent = Number(lArg, lValue);
                if (lParent == 0 || lParent > static_cast<uint64_t>(std::numeric_limits<pid_t>::max()))
                    throw std::invalid_argument("--parent needs a process ID, 1 to " +
                                                std::to_string(std::numeric_limits<pid_t>::max()));
            } else if (lArg == "--idle-timeout") {
                lOptions.IdleTimeout = Milliseconds(lArg, lValue);
            } else {
                throw std::invalid_argument("Unknown option: " + std::string(lArg));
            }
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n" << cUsage;
        return 2;
    }

    // Every thread of the server inherits this mask, so the signals reach only sigtimedwait.
    sigset_t lSignals;
    sigemptyset(&lSignals);
    sigaddset(&lSignals, SIGINT);
    sigaddset(&lSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &lSignals, nullptr);
    // However the starting program ends (killed, or by SIGPIPE on a closed output), the server
    // is not left behind: its end sends SIGTERM here. The parent is checked once the signal is
    // asked for, so one that ends after the check still sends it; one that ended before has left
    // this program another parent, and the program ends as for a process that never was.
    if (lParent != 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const pid_t lStarter = getppid();
        if (static_cast<uint64_t>(lStarter) != lParent) {
            const pid_t lGiven = static_cast<pid_t>(lParent);
            if (kill(lGiven, 0) != 0 && errno == ESRCH)
                std::cerr << "--parent " << lGiven << ": no process " << lGiven << " runs\n";
            else
                std::cerr << "--parent " << lGiven << ": process " << lGiven
                          << " did not start this program (process " << lStarter << " did)\n";
            std::cerr << cUsage;
            return 2;
        }
    }

    // One descriptor per connection: the soft open-file limit (often 1024) would turn readers
    // away long before the hard one.
    if (rlimit lFiles{}; getrlimit(RLIMIT_NOFILE, &lFiles) == 0 && lFiles.rlim_cur < lFiles.rlim_max) {
        lFiles.rlim_cur = lFiles.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lFiles);
    }

    // Large request and answer buffers, given back after each request, go straight back to the
    // system: under glibc's sliding threshold they would stay in the per-thread arenas, where
    // neither free nor malloc_trim returns them (several hundred MB after a few 16 MB PUTs).
    mallopt(M_MMAP_THRESHOLD, 1 << 20);

    try {
        kx::TStandinServer lServer(lOptions);
        lServer.SetDelay(lDelay);
        lServer.SetCloseAfter(lCloseAfter);
        lServer.SetGoDownAfter(lDownAfter);
        for (const auto& lSwitch : lKeySwitches) {
            if (lSwitch.Kind == "status")
                lServer.SetErrorStatus(lSwitch.Key, lSwitch.Status);
            else if (lSwitch.Kind == "garbage")
                lServer.SetGarbageBody(lSwitch.Key, true);
            else
                lServer.SetStall(lSwitch.Key, true);
        }
        lServer.Start();
        std::string lRoot = lServer.URL().substr(lServer.URL().find('/', 7));
        std::cout << "Listening on http://localhost:" << lServer.Port() << lRoot
                  << (lServer.ListensOnIPv6() ? " (127.0.0.1 and ::1)" : " (127.0.0.1 only)") << std::endl;
        timespec lTick{0, 200 * 1000 * 1000};
        for (;;) {
            int lSignal = sigtimedwait(&lSignals, nullptr, &lTick);
            if (lSignal == SIGINT || lSignal == SIGTERM) break;
            if (lServer.IsDown()) {
                std::cout << "Gone down after " << lServer.Counters().Requests << " requests" << std::endl;
                break;
            }
        }
        lServer.Stop();
    } catch (const std::exception& e) {
        std::cerr << "cachebench-standin: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
