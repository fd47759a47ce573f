#include "framework/StandardTypeObjectsUnit.h"

#include <gtest/gtest.h>

using namespace kx;

namespace {

// Counts its own destruction so that each step of a lifetime can be checked.
class TProbe : public TSafeRefObject {
public:
    explicit TProbe(int& aDestroyed) : FDestroyed(aDestroyed) {}
    ~TProbe() override { ++FDestroyed; }

private:
    int& FDestroyed;
};

// Takes and drops a safe reference while it is being built.
class TSelfReferencing : public TSafeRefObject {
public:
    TSelfReferencing() { SafeRef().reset(); }
};

} // namespace

// Each step is one of: 'r' take a reference, 'd' drop the oldest one, 'f' owner Free.
// After each step the object is either alive or destroyed, as the expected string says.
TEST(TSafeRefObject, LifetimeTable) {
    struct Case {
        const char* steps;
        const char* alive; // one '1' (alive) or '0' (destroyed) after each step
    } cases[] = {
        {"f", "0"},         // never referenced: Free destroys at once
        {"rrfdd", "11110"}, // released with two references: the last drop destroys
        {"rdrd", "1111"},   // owned: references reaching 0 never destroy
        {"rdf", "110"},     // SafeRef taken and dropped, then Free
        {"rfrdd", "11110"}, // a reference taken after Free still keeps it alive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        int lDestroyed = 0;
        TProbe* lObject = Create<TProbe>(lDestroyed);
        std::vector<IntfPtr<ISafeRefObject>> lRefs;
        const std::string lSteps = c.steps;
        for (size_t i = 0; i < lSteps.size() && c.alive[i]; ++i) {
            if (lSteps[i] == 'r') lRefs.push_back(lObject->SafeRef());
            if (lSteps[i] == 'd') lRefs.erase(lRefs.begin());
            if (lSteps[i] == 'f') lObject->Free();
            EXPECT_EQ(lDestroyed, c.alive[i] == '1' ? 0 : 1) << "after step " << i;
            if (lDestroyed) break;
        }
        if (!lDestroyed) lObject->Free();
        EXPECT_EQ(lDestroyed, 1);
    }
}

TEST(TSafeRefObject, DirectDestroyWhileReferencedIsRefused) {
    int lDestroyed = 0;
    TProbe* lObject = Create<TProbe>(lDestroyed);
    IntfPtr<ISafeRefObject> lRef = lObject->SafeRef();
    try {
        lObject->Destroy();
        FAIL() << "destroyed while referenced";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Attempt to destroy a referenced object");
    }
    EXPECT_EQ(lDestroyed, 0);
    EXPECT_EQ(lRef->GetObject(), lObject);
    EXPECT_EQ(lObject->RefCount(), 1);
    lObject->Free();
    EXPECT_EQ(lDestroyed, 0);
    lRef.reset();
    EXPECT_EQ(lDestroyed, 1);
}

TEST(TSafeRefObject, ReferenceTakenInsideConstructorKeepsObject) {
    TSelfReferencing* lObject = Create<TSelfReferencing>();
    EXPECT_EQ(lObject->RefCount(), 0);
    EXPECT_FALSE(lObject->DestroyAllowed());
    TSafeRefObject::Free(lObject);
    TSafeRefObject::Free(nullptr);
}

TEST(TFastStringList, FoldsOnlyAsciiLetters) {
    TFastStringList l;
    l.Add(u"Name_1");
    l.Add(u"\u00e9t\u00e9");
    EXPECT_EQ(l.IndexOf(u"nAME_1"), 0);
    EXPECT_EQ(l.IndexOf(u"\u00c9T\u00c9"), -1);
    EXPECT_EQ(l.IndexOf(u"\u00e9T\u00e9"), 1);
}
