// Message boxes without a toolkit: logic calls ShowMessage; the GUI installs a hook that shows
// a real box, and without one the text goes to standard error.
#pragma once

#include "rtl/System.h"

namespace kx {

using TMessageBoxHook = void (*)(const UnicodeString& aText, const UnicodeString& aCaption);

// Installs aHook (nullptr restores the standard-error default); gives the previous hook.
TMessageBoxHook SetMessageBoxHook(TMessageBoxHook aHook) noexcept;
TMessageBoxHook GetMessageBoxHook() noexcept;

// Shows aText with the application's caption (empty by default).
void ShowMessage(const UnicodeString& aText);
void ShowMessageCaption(const UnicodeString& aText, const UnicodeString& aCaption);
void SetApplicationTitle(const UnicodeString& aTitle);

} // namespace kx
