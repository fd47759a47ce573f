// Many clients, one per thread, against one stand-in server.
#include "rtl/net/HttpClient.h"
#include "tools/standin/StandinServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace kx;

// Thread and key numbers together form each key, so no two threads touch the same entry: thread 3
// stores "21" under "3-7", and reading anything else means that answers were mixed up.
TEST(HttpClientThreads, ConcurrentClientsKeepTheirOwnConnections) {
    TStandinOptions lOptions;
    lOptions.Port = 0;
    TStandinServer lServer(lOptions);
    lServer.Start();
    const std::string lRoot = lServer.URL() + "___defaultcache/";
    constexpr int cThreads = 8, cKeys = 50, cRounds = 3;
    // Shared by all workers, hence atomic; the final value is read only after every thread has
    // been joined.
    std::atomic<int> lFailures{0};
    std::vector<std::thread> lThreads;
    for (int t = 0; t < cThreads; ++t)
        lThreads.emplace_back([&, t] {
            try {
                THttpClient lClient;
                std::string lBody;
                for (int k = 0; k < cKeys; ++k)
                    lClient.Put(lRoot + std::to_string(t) + "-" + std::to_string(k), std::to_string(k * t));
                for (int r = 0; r < cRounds; ++r)
                    for (int k = 0; k < cKeys; ++k) {
                        lClient.Get(lRoot + std::to_string(t) + "-" + std::to_string(k), lBody);
                        if (lBody != std::to_string(k * t)) ++lFailures;
                    }
                if (lClient.ConnectionsOpened() != 1) ++lFailures;
            } catch (const std::exception& e) {
                // An exception leaving a thread function would terminate the whole process, so it
                // is turned into a test failure here.
                ADD_FAILURE() << e.what();
            }
        });
    for (auto& lThread : lThreads)
        lThread.join();
    EXPECT_EQ(lFailures.load(), 0);
    TStandinCounters lCounters = lServer.Counters();
    EXPECT_EQ(lCounters.Connections, static_cast<uint64_t>(cThreads));
    // 8 threads with 50 keys make 400 PUTs, and three rounds of reading them make 1200 hits.
    EXPECT_EQ(lCounters.Puts, static_cast<uint64_t>(cThreads * cKeys));
    EXPECT_EQ(lCounters.Hits, static_cast<uint64_t>(cThreads * cKeys * cRounds));
    lServer.Stop();
    EXPECT_EQ(lServer.Counters().Open, 0u);
}
