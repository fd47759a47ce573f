// The application settings interface and its process-wide slot. The embedding application may
// fill the slot; the diagnostics read their settings through it.
#pragma once

#include "rtl/System.h"

namespace kx {

class IApplicationIniFile : public virtual IInterface {
public:
    virtual Integer ReadSettingInteger(const UnicodeString& aSection, const UnicodeString& aKey,
                                       Integer aDefault) = 0;
    virtual UnicodeString ReadSettingString(const UnicodeString& aSection, const UnicodeString& aKey,
                                            const UnicodeString& aDefault) = 0;
};

// One more reference to the interface in the slot; raises "Application INI file interface has
// not been set!" while the slot is empty.
IntfPtr<IApplicationIniFile> GetApplicationIniFile();
// Fills (or, with null, empties) the slot. Meant to run once, before other threads read settings.
void SetApplicationIniFile(const IntfPtr<IApplicationIniFile>& aIniFile);
// The unit's shut-down step: releases the interface in the slot.
void FinalizeIniFileInterfaceUnit();

} // namespace kx
