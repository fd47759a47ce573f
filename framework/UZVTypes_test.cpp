#include "framework/UZVTypes.h"

#include <gtest/gtest.h>

using namespace kx;

TEST(TzvCriticalSectionObject, LockNestsOnOneThreadAndFollowsSafeRefLifetime) {
    TzvCriticalSectionObject* lObject = Create<TzvCriticalSectionObject>();
    lObject->Lock();
    lObject->Lock();
    lObject->Unlock();
    lObject->Unlock();
    IntfPtr<ISafeRefObject> lRef = lObject->SafeRef();
    EXPECT_THROW(lObject->Destroy(), Exception);
    lObject->Free();
    EXPECT_EQ(lRef->GetObject(), lObject);
}
