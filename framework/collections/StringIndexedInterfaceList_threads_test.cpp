#include "framework/collections/StringIndexedInterfaceList.h"

#include "rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace kx;

namespace {
class TRef : public TInterfacedObject {};
} // namespace

// Writers add, look up and remove their own keys while a walker holds the list's lock around
// whole walks; every operation is serialized, so the walk never sees a torn list and the counts
// add up in the end.
TEST(TkxStringIndexedInterfaceList, ConcurrentUse) {
    IntfPtr<IkxStringIndexedInterfaceList> lList(new TkxStringIndexedInterfaceList(true));
    constexpr int kWriters = 4, kRounds = 300;
    std::atomic<bool> lStop{false};
    std::atomic<int> lBadWalks{0};
    std::thread lWalker([&] {
        auto lCursor = lList->GetCursor();
        while (!lStop) {
            lCursor->Lock();
            Integer lSeen = 0;
            for (bool lOk = lCursor->First(); lOk; lOk = lCursor->Next())
                ++lSeen;
            if (lSeen != lList->GetCount()) ++lBadWalks;
            lCursor->Unlock();
        }
    });
    std::vector<std::thread> lWriters;
    for (int w = 0; w < kWriters; ++w)
        lWriters.emplace_back([&, w] {
            for (int i = 0; i < kRounds; ++i) {
                UnicodeString lKey = IntToStr(w) + u"-" + IntToStr(i);
                IntfPtr<IInterface> lRef(new TRef);
                EXPECT_TRUE(lList->Add(lKey, lRef));
                EXPECT_EQ(lList->GetItem(lKey), lRef);
                EXPECT_EQ(lList->GetIndex(lRef), lKey);
                if (i % 2 == 0) {
                    EXPECT_TRUE(lList->Remove(lKey));
                }
            }
        });
    for (auto& t : lWriters)
        t.join();
    lStop = true;
    lWalker.join();
    EXPECT_EQ(lBadWalks, 0);
    EXPECT_EQ(lList->GetCount(), kWriters * kRounds / 2);
}
