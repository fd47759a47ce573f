/*
 * Sends a message either to the installed hook or, without one, to standard error as one line of
 * UTF-8. The hook is an atomic pointer, while the application title is a string behind its own
 * mutex.
 */
#include "rtl/ui/MessageBox.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace kx {

namespace {

void WriteToStandardError(const UnicodeString& aText, const UnicodeString& aCaption) {
    std::string lLine = aCaption.empty() ? ToUtf8(aText) : ToUtf8(aCaption) + ": " + ToUtf8(aText);
    lLine += '\n';
    std::fwrite(lLine.data(), 1, lLine.size(), stderr);
    std::fflush(stderr);
}

std::atomic<TMessageBoxHook> gHook{nullptr};

std::mutex& TitleLock() {
    static std::mutex sLock;
    return sLock;
}

UnicodeString& Title() {
    static UnicodeString sTitle;
    return sTitle;
}

} // namespace

TMessageBoxHook SetMessageBoxHook(TMessageBoxHook aHook) noexcept {
    return gHook.exchange(aHook);
}

TMessageBoxHook GetMessageBoxHook() noexcept {
    return gHook.load();
}

void ShowMessageCaption(const UnicodeString& aText, const UnicodeString& aCaption) {
    // Read once, so the pointer tested is the one called even if another thread swaps the hook
    // meanwhile.
    const TMessageBoxHook lHook = gHook.load();
    if (lHook)
        lHook(aText, aCaption);
    else
        WriteToStandardError(aText, aCaption);
}

void ShowMessage(const UnicodeString& aText) {
    UnicodeString lCaption;
    {
        // The title is copied so that the lock is free while the message shows; a hook may then
        // call SetApplicationTitle.
        std::lock_guard<std::mutex> g(TitleLock());
        lCaption = Title();
    }
    ShowMessageCaption(aText, lCaption);
}

void SetApplicationTitle(const UnicodeString& aTitle) {
    std::lock_guard<std::mutex> g(TitleLock());
    Title() = aTitle;
}

} // namespace kx
