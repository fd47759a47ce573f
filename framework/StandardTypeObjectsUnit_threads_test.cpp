/*
 * Races the owner's Free against the last _Release, with a fresh object in each round, and counts
 * the destructions. lGo keeps the threads in step: the main thread stores i to open round i, and
 * the releaser answers -i once its release is done.
 */
#include "framework/StandardTypeObjectsUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace kx;

namespace {

std::atomic<int> gDestroyed{0};

class TCounted : public TSafeRefObject {
public:
    ~TCounted() override { gDestroyed.fetch_add(1); }
};

} // namespace

// The owner's Free and the last interface release start together on two threads; whichever
// comes second must delete, and only once.
TEST(TSafeRefObjectThreads, FreeRacingLastReleaseDeletesOnce) {
    constexpr int kRounds = 20000;
    gDestroyed = 0;
    std::atomic<int> lGo{0};
    std::atomic<ISafeRefObject*> lRef{nullptr};
    std::thread lReleaser([&] {
        for (int i = 1; i <= kRounds; ++i) {
            while (lGo.load(std::memory_order_acquire) != i) {
            }
            // Gives back the reference the main thread added by hand; lRef is a raw pointer and
            // counts nothing itself.
            lRef.exchange(nullptr)->_Release();
            lGo.store(-i, std::memory_order_release);
        }
    });
    for (int i = 1; i <= kRounds; ++i) {
        TCounted* lObject = Create<TCounted>();
        lObject->_AddRef();
        lRef = lObject;
        lGo.store(i, std::memory_order_release);
        lObject->Free();
        while (lGo.load(std::memory_order_acquire) != -i) {
        }
    }
    lReleaser.join();
    EXPECT_EQ(gDestroyed.load(), kRounds);
}
