#include "framework/FrameworkUnits.h"

#include "framework/IniFileInterfaceUnit.h"

#include <gtest/gtest.h>

namespace kx {
// The framework's test binaries run with the framework's units started.
void RegisterTestUnits(TUnitList& aUnits) {
    RegisterUnits_Framework(aUnits);
}
} // namespace kx

using namespace kx;

namespace {

class TCountedIniFile : public IApplicationIniFile {
public:
    int32_t _AddRef() override { return ++FRefCount; }
    int32_t _Release() override { return --FRefCount; }
    Integer ReadSettingInteger(const UnicodeString&, const UnicodeString&, Integer aDefault) override {
        return aDefault;
    }
    UnicodeString ReadSettingString(const UnicodeString&, const UnicodeString&,
                                    const UnicodeString& aDefault) override {
        return aDefault;
    }
    int32_t FRefCount = 0;
};

} // namespace

TEST(FrameworkUnits, ShutDownEmptiesTheSettingsSlot) {
    TCountedIniFile lIniFile;
    TUnitList lUnits;
    RegisterUnits_Framework(lUnits);
    lUnits.Initialize();
    SetApplicationIniFile(&lIniFile);
    EXPECT_EQ(lIniFile.FRefCount, 1);
    lUnits.Finalize();
    EXPECT_EQ(lIniFile.FRefCount, 0);
    EXPECT_THROW(GetApplicationIniFile(), Exception);
}
