// The stand-in server going down under load from many clients at once.
#include "rtl/net/HttpClient.h"
#include "tools/standin/StandinServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace kx;
using namespace std::chrono_literals;

// Each client loops with no end of its own and leaves only on an exception that is not a protocol
// error. So the joins return only once GoDown has reached every client as an exception, and a
// client left waiting would hang the test.
TEST(StandinThreads, GoingDownUnderLoadEndsEveryClient) {
    TStandinOptions lOptions;
    lOptions.Port = 0;
    lOptions.RequestLogCapacity = 16;
    TStandinServer lServer(lOptions);
    lServer.Start();
    const std::string lRoot = lServer.URL() + "___defaultcache/";
    constexpr int cThreads = 8;
    std::atomic<int> lEndedByConnectionError{0}, lOtherErrors{0};
    std::vector<std::thread> lThreads;
    for (int t = 0; t < cThreads; ++t)
        lThreads.emplace_back([&, t] {
            THttpClient lClient;
            std::string lBody;
            for (int i = 0;; ++i) {
                // The clients share keys 0 to 19, the ones the switches below act on, and start 7
                // apart: client 3 starts at 21 % 20 = 1.
                std::string lUrl = lRoot + std::to_string((t * 7 + i) % 20);
                try {
                    if (i % 3 == 0)
                        lClient.Put(lUrl, "v");
                    else
                        lClient.Get(lUrl, lBody);
                } catch (const EHttpProtocolError&) {
                    // misses and switched statuses
                } catch (const EHttpConnectionError&) {
                    ++lEndedByConnectionError;
                    return;
                } catch (...) {
                    ++lOtherErrors;
                    return;
                }
            }
        });
    // Flip switches while the clients run, then take the server down.
    for (int i = 0; i < 50; ++i) {
        // As 20 is even, i % 20 keeps the parity of i: odd keys get 503, even keys 0.
        lServer.SetErrorStatus(std::to_string(i % 20), i % 2 ? 503 : 0);
        lServer.SetGarbageBody(std::to_string((i + 5) % 20), i % 2 == 0);
        // The results are dropped; the calls only have to run while requests are being served.
        lServer.Counters();
        lServer.RequestLog();
        std::this_thread::sleep_for(1ms);
    }
    lServer.SetCloseAfter(5);
    std::this_thread::sleep_for(20ms);
    lServer.GoDown();
    // The clients hold references to locals of this test, and destroying a thread that is still
    // joinable would terminate the program.
    for (auto& lThread : lThreads)
        lThread.join();
    lServer.Stop();
    EXPECT_EQ(lEndedByConnectionError.load(), cThreads);
    EXPECT_EQ(lOtherErrors.load(), 0);
    EXPECT_GT(lServer.Counters().Requests, 0u);
    EXPECT_EQ(lServer.Counters().Open, 0u);
}
