// REST benchmark: our HTTP client against the stand-in server, side by side with wrk against
// the same server with the same number of connections and the same requests. Prints, for each
// figure, throughput and client CPU per request of both and their ratios.
//
// Each figure is taken in R turns (ours, then wrk); the table shows medians.
//
//   rest_bench [--seconds S] [--repeat R] [--keys N] [--threads 1,4,16] [--standin PATH] [--wrk PATH]
//
// A value outside an option's bounds (--help lists them) is refused before anything starts.
#include "rtl/net/HttpClient.h"
#ifdef KX_REST_BENCH_ACCESS
#include "cachetest/CacheTestUnits.h"
#include "cachetest/InfinispanAccesssUnit.h"
#endif

#include "bench/ChildArguments.h"
#include "bench/OptionValues.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// The test tool's value "abcdefg" in its stream form, base64-encoded.
const std::string cBody = "/////wcAAABhAGIAYwBkAGUAZgBnAA==";
const std::string cCachePath = "/infinispan-server-rest/rest/___defaultcache/";

struct TFigure {
    double Requests = 0;
    double Seconds = 0;
    double CpuSeconds = 0;
    uint64_t Errors = 0;
    double PerSecond() const { return Seconds > 0 ? Requests / Seconds : 0; }
    double CpuMicrosPerRequest() const { return Requests > 0 ? CpuSeconds * 1e6 / Requests : 0; }
};

double CpuSeconds(const rusage& aUsage) {
    return aUsage.ru_utime.tv_sec + aUsage.ru_utime.tv_usec / 1e6 + aUsage.ru_stime.tv_sec +
           aUsage.ru_stime.tv_usec / 1e6;
}

double ProcessCpu() {
    rusage lUsage{};
    getrusage(RUSAGE_SELF, &lUsage);
    return CpuSeconds(lUsage);
}

// Runs a program with its stdout on a pipe; gives its pid and the pipe's read end.
pid_t Spawn(const std::vector<std::string>& aArgs, const std::vector<std::string>& aEnv, int& aOut) {
    int lPipe[2];
    if (pipe2(lPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t lActions;
    posix_spawn_file_actions_init(&lActions);
    posix_spawn_file_actions_adddup2(&lActions, lPipe[1], 1);
    const TChildArguments lChild(aArgs, aEnv);
    pid_t lPid = 0;
    int lRc = posix_spawnp(&lPid, lChild.Argv()[0], &lActions, nullptr, lChild.Argv(), lChild.Envp());
    posix_spawn_file_actions_destroy(&lActions);
    close(lPipe[1]);
    if (lRc != 0) {
        close(lPipe[0]);
        throw std::runtime_error("cannot start " + aArgs[0]);
    }
    aOut = lPipe[0];
    return lPid;
}

std::string ReadLine(int aFd) {
    std::string lLine;
    char c;
    while (read(aFd, &c, 1) == 1 && c != '\n')
        lLine += c;
    return lLine;
}

std::string ReadAll(int aFd) {
    std::string lText;
    char lBuffer[4096];
    ssize_t n;
    while ((n = read(aFd, lBuffer, sizeof lBuffer)) > 0)
        lText.append(lBuffer, size_t(n));
    return lText;
}

class TStandinProcess {
public:
    explicit TStandinProcess(const std::string& aPath) {
        // The server ends with this program however it ends, by a signal or a closed output too.
        FPid = Spawn({aPath, "--port", "0", "--max-connections", "4096", "--idle-timeout", "120000",
                      "--parent", std::to_string(getpid())},
                     {}, FOut);
        std::string lLine = ReadLine(FOut);
        size_t lAt = lLine.find("localhost:");
        if (lAt == std::string::npos) throw std::runtime_error("stand-in did not start: " + lLine);
        Port = std::stoi(lLine.substr(lAt + 10));
    }
    ~TStandinProcess() {
        kill(FPid, SIGTERM);
        waitpid(FPid, nullptr, 0);
        close(FOut);
    }
    int Port = 0;

private:
    pid_t FPid = 0;
    int FOut = -1;
};

// One request for a key; throws on failure.
using TRequest = std::function<void(int aKey)>;
// Makes thread t's request function, in the main thread before the run starts.
using TMakeRequest = std::function<TRequest(int aThread)>;

// T threads cycling the keys for aSeconds, each with its own connection.
TFigure RunOurs(const TMakeRequest& aMake, int aThreads, int aKeys, double aSeconds) {
    std::atomic<bool> lGo{false}, lStop{false};
    std::atomic<uint64_t> lRequests{0}, lErrors{0};
    std::vector<TRequest> lWorkers;
    for (int t = 0; t < aThreads; ++t)
        lWorkers.push_back(aMake(t));
    std::vector<std::thread> lThreads;
    for (int t = 0; t < aThreads; ++t)
        lThreads.emplace_back([&, t] {
            uint64_t lCount = 0, lFailed = 0;
            int lKey = 0;
            while (!lGo.load())
                std::this_thread::yield();
            while (!lStop.load(std::memory_order_relaxed)) {
                lKey = lKey % aKeys + 1;
                try {
                    lWorkers[size_t(t)](lKey);
                } catch (const std::exception&) {
                    ++lFailed;
                }
                ++lCount;
            }
            lRequests += lCount;
            lErrors += lFailed;
        });
    double lCpu0 = ProcessCpu();
    auto lStart = std::chrono::steady_clock::now();
    lGo = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(aSeconds));
    lStop = true;
    for (auto& lThread : lThreads)
        lThread.join();
    TFigure lFigure;
    lFigure.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - lStart).count();
    lFigure.CpuSeconds = ProcessCpu() - lCpu0;
    lFigure.Requests = double(lRequests.load());
    lFigure.Errors = lErrors.load();
    lWorkers.clear(); // connections and access objects go in the main thread
    return lFigure;
}

// The bare HTTP client: the URL built per request as the access object does.
TMakeRequest ClientRequests(const std::string& aCacheUrl, bool aPut) {
    return [aCacheUrl, aPut](int) -> TRequest {
        struct TState {
            kx::THttpClient Client;
            std::string Url, Body;
        };
        auto lState = std::make_shared<TState>();
        return [lState, aCacheUrl, aPut](int aKey) {
            lState->Url = aCacheUrl;
            lState->Url += std::to_string(aKey);
            if (aPut)
                lState->Client.Put(lState->Url, cBody);
            else
                lState->Client.Get(lState->Url, lState->Body);
        };
    };
}

#ifdef KX_REST_BENCH_ACCESS
// The test tool's own road: a TInfinispanRESTAccess per thread, keys as decimal text, values
// written in the stream form and sent base64-encoded, reads counted and timed.
TMakeRequest AccessRequests(const std::string& aRootUrl, bool aPut) {
    return [aRootUrl, aPut](int aThread) -> TRequest {
        kx::IntfPtr<kx::IInfinispanAccess> lAccess(new kx::TInfinispanRESTAccess(
            u"a", u"Thread " + kx::FromUtf8(std::to_string(aThread + 1)), kx::FromUtf8(aRootUrl)));
        return [lAccess, aPut](int aKey) {
            kx::UnicodeString lKey = kx::ctrt::IntToStr(aKey);
            if (aPut) {
                kx::ctrt::TStream* lBuffer = nullptr;
                kx::ctrt::SafeCallCheck(lAccess->GetWriteBuffer(lBuffer));
                kx::ctrt::WriteStreamString(u"abcdefg", *lBuffer);
                lBuffer->SetPosition(0);
                kx::ctrt::SafeCallCheck(lAccess->Put(kx::UnicodeString(), lKey, lBuffer));
            } else {
                kx::ctrt::TStream* lStream = nullptr;
                kx::ctrt::SafeCallCheck(lAccess->Get(kx::UnicodeString(), lKey, lStream));
                if (!lStream) throw std::runtime_error("miss");
            }
        };
    };
}
#endif

TFigure RunWrk(const std::string& aWrk, const std::string& aBaseUrl, bool aPut, int aThreads, int aKeys,
               double aSeconds) {
    int lOut = -1;
    std::string lDuration = std::to_string(int(aSeconds + 0.5)) + "s";
    pid_t lPid =
        Spawn({aWrk, "-t", std::to_string(aThreads), "-c", std::to_string(aThreads), "-d", lDuration, "-s",
               KX_WRK_SCRIPT, aBaseUrl},
              {std::string("REST_METHOD=") + (aPut ? "PUT" : "GET"), "REST_KEYS=" + std::to_string(aKeys),
               "REST_PATH=" + cCachePath, "REST_BODY=" + cBody},
              lOut);
    std::string lText = ReadAll(lOut);
    close(lOut);
    int lStatus = 0;
    rusage lUsage{};
    wait4(lPid, &lStatus, 0, &lUsage);
    TFigure lFigure;
    lFigure.CpuSeconds = CpuSeconds(lUsage);
    // "  123456 requests in 3.00s, 12.34MB read"
    size_t lAt = lText.find(" requests in ");
    if (lAt == std::string::npos) throw std::runtime_error("unexpected wrk output:\n" + lText);
    size_t lStart = lText.rfind('\n', lAt);
    lFigure.Requests = std::stod(lText.substr(lStart == std::string::npos ? 0 : lStart + 1));
    lFigure.Seconds = std::stod(lText.substr(lAt + 13));
    if (size_t lNon = lText.find("Non-2xx or 3xx responses: "); lNon != std::string::npos)
        lFigure.Errors = std::stoull(lText.substr(lNon + 26));
    if (size_t lSock = lText.find("Socket errors:"); lSock != std::string::npos)
        std::cerr << "wrk: " << lText.substr(lSock, lText.find('\n', lSock) - lSock) << "\n";
    return lFigure;
}

double MedianOf(std::vector<double> aValues) {
    std::sort(aValues.begin(), aValues.end());
    size_t n = aValues.size();
    return n % 2 ? aValues[n / 2] : (aValues[n / 2 - 1] + aValues[n / 2]) / 2;
}

// Medians of both sides, and the ratios as the median of the ratios of each turn's pair: a pair
// runs back to back, so it shares the machine's load of the moment, which moves a lot on a
// shared machine.
void Print(const std::string& aName, const std::vector<TFigure>& aOurs, const std::vector<TFigure>& aWrk) {
    std::vector<double> lOursRate, lWrkRate, lOursCpu, lWrkCpu, lRateRatio, lCpuRatio;
    uint64_t lOursErrors = 0, lWrkErrors = 0;
    for (size_t i = 0; i < aOurs.size(); ++i) {
        lOursRate.push_back(aOurs[i].PerSecond());
        lWrkRate.push_back(aWrk[i].PerSecond());
        lOursCpu.push_back(aOurs[i].CpuMicrosPerRequest());
        lWrkCpu.push_back(aWrk[i].CpuMicrosPerRequest());
        lRateRatio.push_back(aOurs[i].PerSecond() / aWrk[i].PerSecond());
        lCpuRatio.push_back(aOurs[i].CpuMicrosPerRequest() / aWrk[i].CpuMicrosPerRequest());
        lOursErrors += aOurs[i].Errors;
        lWrkErrors += aWrk[i].Errors;
    }
    char lLine[256];
    std::snprintf(lLine, sizeof lLine, "%-14s %11.0f %11.0f %6.2fx   %9.2f %9.2f %6.2fx   %llu/%llu\n",
                  aName.c_str(), MedianOf(lOursRate), MedianOf(lWrkRate), MedianOf(lRateRatio),
                  MedianOf(lOursCpu), MedianOf(lWrkCpu), MedianOf(lCpuRatio),
                  static_cast<unsigned long long>(lOursErrors), static_cast<unsigned long long>(lWrkErrors));
    std::fputs(lLine, stdout);
    std::fflush(stdout);
}

// The words of aText, as they may be laid out on lines.
std::vector<std::string> WordsOf(std::string_view aText) {
    std::vector<std::string> lWords;
    for (size_t lAt = 0; lAt < aText.size();) {
        const size_t lEnd = std::min(aText.find(' ', lAt), aText.size());
        if (lEnd > lAt) lWords.emplace_back(aText.substr(lAt, lEnd - lAt));
        lAt = lEnd + 1;
    }
    return lWords;
}

// Adds aWords to aTo in lines of at most 100 columns (a longer word alone on its line), the first
// line after aLine's text, the others indented by aIndent.
void AddWrapped(std::string& aTo, std::string aLine, const std::vector<std::string>& aWords, size_t aIndent) {
    bool lFresh = true; // nothing but aLine's text or the indent on the line yet
    for (const std::string& lWord : aWords) {
        if (!lFresh && aLine.size() + 1 + lWord.size() > 100) {
            aTo += aLine + "\n";
            aLine.assign(aIndent, ' ');
            lFresh = true;
        }
        if (!lFresh) aLine += ' ';
        aLine += lWord;
        lFresh = false;
    }
    aTo += aLine + "\n";
}

std::string Usage(const std::vector<TProgramOption>& aOptions) {
    constexpr size_t kIndent = 18;
    std::vector<std::string> lSynopsis;
    for (const TProgramOption& o : aOptions)
        lSynopsis.push_back("[" + std::string(o.Name) + " " + std::string(o.Value) + "]");
    std::string lUsage;
    AddWrapped(lUsage, "usage: rest_bench ", lSynopsis, kIndent);
    for (const TProgramOption& o : aOptions) {
        std::string lLine = "  " + std::string(o.Name) + " " + std::string(o.Value);
        lLine.resize(std::max(kIndent, lLine.size() + 1), ' ');
        AddWrapped(lUsage, lLine, WordsOf(o.Text()), kIndent);
    }
    return lUsage;
}

// Stores a value that was read, and says whether there was one.
template <class T, class V> bool Take(const std::optional<V>& aValue, T& aTo) {
    if (aValue) aTo = static_cast<T>(*aValue);
    return aValue.has_value();
}

// The thread counts of "1,4,16": each a whole number within aBounds, none left empty.
std::optional<std::vector<int>> ThreadCounts(std::string_view aList, const TWholeRange& aBounds) {
    std::vector<int> lCounts;
    for (;;) {
        const size_t lComma = aList.find(',');
        auto lCount = aBounds.Read(aList.substr(0, lComma));
        if (!lCount) return {};
        lCounts.push_back(static_cast<int>(*lCount));
        if (lComma == std::string_view::npos) return lCounts;
        aList.remove_prefix(lComma + 1);
    }
}

} // namespace

int main(int argc, char** argv) {
    double lSeconds = 2;
    int lKeys = 1000;
    int lRepeat = 5;
    std::vector<int> lThreadCounts{1, 4, 16};
    std::string lStandin = KX_STANDIN_PATH, lWrk = "wrk";
    constexpr int kMaxSeconds = 3600;
    constexpr TWholeRange kRepeats{1, 1000}, kKeyCounts{1, 100000000}, kThreads{1, 1000};
    // Each option takes the next argument as its value.
    const std::vector<TProgramOption> lOptions = {
        {"--seconds", "S", "length of each turn",
         "a number above 0 and at most " + std::to_string(kMaxSeconds), "2",
         [&](std::string_view v) {
             auto lValue = DecimalValue(v, 0, kMaxSeconds);
             if (!lValue || *lValue <= 0) return false;
             lSeconds = std::ceil(*lValue);
             return true;
         },
         "wrk counts whole seconds, so a fraction is rounded up and both sides run that long"},
        {"--repeat", "R", "turns per figure", kRepeats.Words(), "5",
         [&](std::string_view v) { return Take(kRepeats.Read(v), lRepeat); }},
        {"--keys", "N", "keys cycled", kKeyCounts.Words(), "1000",
         [&](std::string_view v) { return Take(kKeyCounts.Read(v), lKeys); }},
        {"--threads", "LIST", "thread (and connection) counts of the GET figures",
         "a comma-separated list, each " + kThreads.Words(), "1,4,16",
         [&](std::string_view v) { return Take(ThreadCounts(v, kThreads), lThreadCounts); }},
        {"--standin", "PATH", "the stand-in server", "a program's path", "the one built with this program",
         [&](std::string_view v) { return !(lStandin = v).empty(); }},
        {"--wrk", "PATH", "the wrk program", "a program's path, or a name looked up on PATH", "wrk",
         [&](std::string_view v) { return !(lWrk = v).empty(); }},
    };
    for (int i = 1; i < argc; i += 2) {
        const std::string lArg = argv[i];
        if (lArg == "--help") {
            std::fputs(Usage(lOptions).c_str(), stdout);
            return 0;
        }
        auto lOption = std::find_if(lOptions.begin(), lOptions.end(),
                                    [&](const TProgramOption& o) { return o.Name == lArg; });
        std::string lError;
        if (lOption == lOptions.end())
            lError = "unknown option " + lArg;
        else if (i + 1 == argc)
            lError = lArg + " needs a value: " + lOption->Takes;
        else if (!lOption->Take(argv[i + 1]))
            lError = lOption->Refusal(argv[i + 1]);
        if (!lError.empty()) {
            std::cerr << "rest_bench: " << lError << "\n" << Usage(lOptions);
            return 2;
        }
    }
    try {
        TStandinProcess lServer(lStandin);
        const std::string lBase = "http://127.0.0.1:" + std::to_string(lServer.Port);
        const std::string lCacheUrl = lBase + cCachePath;
        const std::string lRootUrl = lBase + "/infinispan-server-rest/rest/";
#ifdef KX_REST_BENCH_ACCESS
        kx::CacheTestUnits_Initialize();
        std::printf(
            "\"acc\" rows: through TInfinispanRESTAccess (base64, statistics), against a fresh wrk run\n");
#endif
        std::printf("stand-in on port %d, %d keys, medians of %d turns of %.1f s each, %u cores\n",
                    lServer.Port, lKeys, lRepeat, lSeconds, std::thread::hardware_concurrency());
        std::printf("%-14s %11s %11s %7s   %9s %9s %7s   %s\n", "figure", "ours req/s", "wrk req/s", "ratio",
                    "ours us/r", "wrk us/r", "ratio", "errors ours/wrk");
        std::fflush(stdout); // the settings show before the first figure, a few seconds later
        // Ours and wrk take turns, so that a change of load on the machine hits both alike.
        auto lFigure = [&](const std::string& aName, bool aPut, int aThreads) {
            std::vector<TFigure> lOurs, lTheirs;
            for (int r = 0; r < lRepeat; ++r) {
                lOurs.push_back(RunOurs(ClientRequests(lCacheUrl, aPut), aThreads, lKeys, lSeconds));
                lTheirs.push_back(RunWrk(lWrk, lBase, aPut, aThreads, lKeys, lSeconds));
            }
            Print(aName, lOurs, lTheirs);
#ifdef KX_REST_BENCH_ACCESS
            std::vector<TFigure> lAccess, lPeer;
            for (int r = 0; r < lRepeat; ++r) {
                lAccess.push_back(RunOurs(AccessRequests(lRootUrl, aPut), aThreads, lKeys, lSeconds));
                lPeer.push_back(RunWrk(lWrk, lBase, aPut, aThreads, lKeys, lSeconds));
            }
            Print(aName + " acc", lAccess, lPeer);
#endif
        };
        // PUT first: it fills the cache that the GETs read.
        lFigure("PUT T=1", true, 1);
        for (int lThreads : lThreadCounts)
            lFigure("GET T=" + std::to_string(lThreads), false, lThreads);
    } catch (const std::exception& e) {
        std::cerr << "rest_bench: " << e.what() << "\n";
        return 1;
    }
#ifdef KX_REST_BENCH_ACCESS
    kx::CacheTestUnits_Finalize();
#endif
    return 0;
}
