#include "cachetest/Test2Unit.h"

#include <vector>

#include "rtl/SysUtils.h"
#include "rtl/ui/MessageBox.h"

namespace kx {

namespace {
std::vector<TTestThread*>* TestThreadList = nullptr;
TEvent* TestStartEvent = nullptr;
const char16_t* const StatisticsGroup = u"a";
std::function<void(Integer)>* CreateHook = nullptr;
} // namespace

void TTestThread::SetCreateHook(std::function<void(Integer aID)> aHook) {
    delete std::exchange(CreateHook, nullptr);
    if (aHook) CreateHook = new std::function<void(Integer)>(std::move(aHook));
}

TTestThread::TTestThread(const UnicodeString& aURL, Integer aID, TEvent* aStartEvent, Integer aItemCount)
    : TThread(true), FID(aID), FItemCount(aItemCount), FStartEvent(aStartEvent) {
    if (CreateHook) (*CreateHook)(aID);
    // The access object (and its statistics item) is made here, in the creating thread.
    FCacheAccess = IntfPtr<IInfinispanAccess>(
        new TInfinispanRESTAccess(StatisticsGroup, u"Thread " + ctrt::IntToStr(aID), aURL));
}

void TTestThread::AfterConstruction() {
    TThread::AfterConstruction();
    Start();
}

// The thread has been waited for by TThread's destruction before the members go.
TTestThread::~TTestThread() {
    FCacheAccess = nullptr;
}

void TTestThread::Execute() {
    FStartEvent->WaitFor();
    RunTest();
}

void TTestThread::RunTest() {
    // The termination request is not looked at: a thread always runs all its passes.
    for (Integer lPass = 0; lPass < 5; ++lPass) {
        for (Integer k = 1; k <= FItemCount; ++k) {
            ctrt::TStream* lStream = nullptr;
            ctrt::SafeCallCheck(FCacheAccess->Get(UnicodeString(), ctrt::IntToStr(k), lStream));
        }
    }
}

void TTestThread::PopulateCache(const UnicodeString& aURL, Integer aItemCount) {
    {
        IntfPtr<IInfinispanAccess> lAccess(
            new TInfinispanRESTAccess(StatisticsGroup, u"Populate Cache", aURL));
        for (Integer n = 1; n <= aItemCount; ++n) {
            ctrt::TStream* lBuffer = nullptr;
            ctrt::SafeCallCheck(lAccess->GetWriteBuffer(lBuffer));
            ctrt::WriteStreamString(u"abcdefg", *lBuffer);
            lBuffer->SetPosition(0);
            ctrt::SafeCallCheck(lAccess->Put(UnicodeString(), ctrt::IntToStr(n), lBuffer));
        }
    }
    ShowMessage(u"Done!");
}

Integer TTestThread::Test1(const UnicodeString& aURL, Integer aThreadCount, Integer aItemCount,
                           TThreadNotifyEvent aOnThreadTerminate) {
    ClearThreadList();
    TObject::Free(std::exchange(TestStartEvent, nullptr));
    TestStartEvent = new TEvent(true, false);
    Integer lCreated = 0;
    try {
        for (Integer lID = 1; lID <= aThreadCount; ++lID) {
            TTestThread* lThread = Create<TTestThread>(aURL, lID, TestStartEvent, aItemCount);
            // Set before the start event: the thread cannot end before it is released.
            lThread->OnTerminate = aOnThreadTerminate;
            TestThreadList->push_back(lThread);
            ++lCreated;
        }
    } catch (const std::exception& e) {
        // The threads that exist must not wait for ever, and the caller learns how many run. The
        // cause alone ("Resource temporarily unavailable") would not say what failed.
        TestStartEvent->SetEvent();
        throw ETestThreadCreateError(u"cannot start reader thread " + ctrt::IntToStr(lCreated + 1) + u" of " +
                                         ctrt::IntToStr(aThreadCount) + u": " + ExceptionMessage(e),
                                     lCreated);
    }
    TestStartEvent->SetEvent();
    return lCreated;
}

void ClearThreadList() {
    if (!TestThreadList) {
        TestThreadList = new std::vector<TTestThread*>;
        return;
    }
    // Each thread leaves the list before it is freed, so callbacks delivered meanwhile see
    // only threads that are still whole.
    while (!TestThreadList->empty()) {
        TTestThread* lThread = TestThreadList->front();
        TestThreadList->erase(TestThreadList->begin());
        TObject::Free(lThread);
    }
}

Integer TestThreadCount() {
    return TestThreadList ? static_cast<Integer>(TestThreadList->size()) : 0;
}

TTestThread* TestThread(Integer aIndex) {
    if (!TestThreadList || aIndex < 0 || aIndex >= TestThreadCount()) return nullptr;
    return (*TestThreadList)[static_cast<size_t>(aIndex)];
}

void Test2Unit_Finalize() {
    ClearThreadList();
    delete std::exchange(TestThreadList, nullptr);
    TObject::Free(std::exchange(TestStartEvent, nullptr));
}

} // namespace kx
