/*
 * Takes the process-wide settings slot through one cycle: read while empty, filled, read through,
 * emptied. A stub with a visible reference count shows when the slot takes its reference and when
 * it gives it back.
 */
#include "framework/IniFileInterfaceUnit.h"

#include <gtest/gtest.h>

using namespace kx;

namespace {

class TFixedIniFile : public IApplicationIniFile {
public:
    // Counts but never deletes, because the test keeps the object on the stack.
    int32_t _AddRef() override { return ++FRefCount; }
    int32_t _Release() override { return --FRefCount; }
    Integer ReadSettingInteger(const UnicodeString&, const UnicodeString&, Integer aDefault) override {
        return aDefault + 1;
    }
    UnicodeString ReadSettingString(const UnicodeString& aSection, const UnicodeString& aKey,
                                    const UnicodeString&) override {
        return aSection + u"/" + aKey;
    }
    int32_t FRefCount = 0;
};

} // namespace

TEST(ApplicationIniFile, EmptySlotRaisesFilledSlotAnswers) {
    try {
        GetApplicationIniFile();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Application INI file interface has not been set!");
    }
    TFixedIniFile lIniFile;
    SetApplicationIniFile(&lIniFile);
    EXPECT_EQ(lIniFile.FRefCount, 1);
    EXPECT_EQ(GetApplicationIniFile()->ReadSettingString(u"Diagnostic File", u"Block size", u""),
              u"Diagnostic File/Block size");
    // The stub adds one to the default, so 5 proves that the call reached it and that the 4
    // arrived unchanged.
    EXPECT_EQ(GetApplicationIniFile()->ReadSettingInteger(u"s", u"k", 4), 5);
    FinalizeIniFileInterfaceUnit(); // the unit's shut-down step empties the slot
    EXPECT_EQ(lIniFile.FRefCount, 0);
    EXPECT_THROW(GetApplicationIniFile(), Exception);
}
