/*
 * Sends the same message through a hook and then to standard error.
 */
#include "rtl/ui/MessageBox.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

// Global because the hook is a plain function pointer, so its lambda cannot capture.
UnicodeString gShown;

TEST(MessageBox, HookReceivesTextAndCaptionDefaultWritesToStandardError) {
    const TMessageBoxHook lOld = SetMessageBoxHook(
        [](const UnicodeString& aText, const UnicodeString& aCaption) { gShown = aCaption + u"|" + aText; });
    SetApplicationTitle(u"Title");
    ShowMessage(u"Done!");
    EXPECT_EQ(gShown, u"Title|Done!");
    // With an empty title the default output has no "caption: " prefix.
    SetApplicationTitle(u"");
    SetMessageBoxHook(lOld);

    testing::internal::CaptureStderr();
    ShowMessage(u"Done!");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Done!\n");
}

} // namespace
} // namespace kx
