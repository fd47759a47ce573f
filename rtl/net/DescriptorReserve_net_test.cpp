// A connect whose socket would reach into the descriptor reserve fails, and nothing is sent.
#include "rtl/net/DescriptorReserve.h"
#include "rtl/net/HttpClient.h"
#include "tools/standin/StandinServer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

using namespace kx;

namespace {

// The number the next descriptor gets.
uint64_t NextDescriptor() {
    int lProbe = dup(0);
    EXPECT_GE(lProbe, 0);
    close(lProbe);
    return static_cast<uint64_t>(lProbe);
}

TEST(DescriptorReserve, AConnectIntoTheReserveFailsAndOneBelowItGoesThrough) {
    // The reserve is process-wide: the tests after this one run without it, whatever happens here.
    struct TNoReserveAfter {
        ~TNoReserveAfter() { SetDescriptorReserve(0); }
    } lNoReserveAfter;
    TStandinOptions lOptions;
    lOptions.Port = 0;
    TStandinServer lServer(lOptions);
    lServer.Start();
    const std::string lUrl = lServer.URL() + "___defaultcache/k";
    rlimit lLimit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lLimit), 0);
    std::string lBody;

    // The next socket would be the first descriptor of the reserve.
    SetDescriptorReserve(lLimit.rlim_cur - NextDescriptor());
    THttpClient lRefused;
    try {
        lRefused.Put(lUrl, "dmFsdWU=");
        ADD_FAILURE() << "the connect went through";
    } catch (const EHttpConnectionError& e) {
        EXPECT_EQ(e.Failure(), THttpFailure::Connect);
        EXPECT_NE(std::string(e.what()).find("Too many open files"), std::string::npos) << e.what();
    }
    EXPECT_EQ(lServer.Counters().Connections, 0u);

    // One descriptor short of the reserve: the socket is taken and kept for later requests.
    SetDescriptorReserve(lLimit.rlim_cur - NextDescriptor() - 1);
    THttpClient lClient;
    lClient.Put(lUrl, "dmFsdWU=");
    SetDescriptorReserve(lLimit.rlim_cur);
    lClient.Get(lUrl, lBody);
    EXPECT_EQ(lBody, "dmFsdWU=");
    EXPECT_EQ(lServer.Counters().Connections, 1u);

    SetDescriptorReserve(0);
    lRefused.Get(lUrl, lBody);
    EXPECT_EQ(lBody, "dmFsdWU=");
}

} // namespace
