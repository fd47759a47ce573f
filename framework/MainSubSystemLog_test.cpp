/*
 * Checks which reference keeps a log alive: the slot's or a reader's. The stub writer deletes
 * itself at its last release and reports that through a bool of the test, so a cleared slot can be
 * told from a destroyed log. Both tests leave the slot empty, as the first one expects to find it.
 */
#include "framework/MainSubSystemLog.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

class TCountingWriter : public ISubSystemLogWriter {
public:
    explicit TCountingWriter(bool* aDestroyed) : FDestroyed(aDestroyed) {}
    ~TCountingWriter() override { *FDestroyed = true; }
    int32_t _AddRef() override { return ++FRefCount; }
    int32_t _Release() override {
        // Kept in a local because the field is gone after the delete.
        int32_t lCount = --FRefCount;
        if (lCount == 0) delete this;
        return lCount;
    }
    void WriteDiagnostic(const UnicodeString& aStr, const UnicodeString&, bool, TDateTime) override {
        FLast = aStr;
    }
    void AppendDiagnostic(const UnicodeString&, const UnicodeString&, bool, TDateTime) override {}
    UnicodeString FLast;

private:
    bool* FDestroyed;
    int32_t FRefCount = 0;
};

TEST(MainSubSystemLog, EmptyUntilSetAndReaderKeepsLogAliveAcrossClear) {
    EXPECT_FALSE(IsMainSubSystemLogSet());
    EXPECT_FALSE(MainSubSystemLog());

    bool lDestroyed = false;
    SetMainSubSystemLog(new TCountingWriter(&lDestroyed));
    ASSERT_TRUE(IsMainSubSystemLogSet());
    IntfPtr<ISubSystemLogWriter> lHeld = MainSubSystemLog();
    ASSERT_TRUE(lHeld);

    SetMainSubSystemLog(nullptr);
    EXPECT_FALSE(MainSubSystemLog());
    // lHeld now has the only reference, so the log must outlive its place in the slot.
    EXPECT_FALSE(lDestroyed);
    lHeld->WriteDiagnostic(u"still writable");
    EXPECT_EQ(static_cast<TCountingWriter*>(lHeld.get())->FLast, u"still writable");
    lHeld = nullptr;
    EXPECT_TRUE(lDestroyed);
}

TEST(MainSubSystemLog, ClearIfTouchesOnlyTheGivenLog) {
    bool lDestroyedA = false, lDestroyedB = false;
    IntfPtr<ISubSystemLogWriter> lA(new TCountingWriter(&lDestroyedA));
    IntfPtr<ISubSystemLogWriter> lB(new TCountingWriter(&lDestroyedB));
    SetMainSubSystemLog(lA);
    // The slot holds lA, so a call naming lB must change nothing.
    ClearMainSubSystemLogIf(lB.get());
    EXPECT_EQ(MainSubSystemLog(), lA);
    ClearMainSubSystemLogIf(lA.get());
    EXPECT_FALSE(IsMainSubSystemLogSet());
    lA = nullptr;
    EXPECT_TRUE(lDestroyedA);
    EXPECT_FALSE(lDestroyedB);
}

} // namespace
} // namespace kx
