/*
 * Turns raw return addresses into readable text, one line per frame. The addresses come either
 * from the running stack or from the frames a caught Exception carries, and both routes end in the
 * same formatter. A frame that can't be resolved still gets its line, with the address and a
 * placeholder name.
 */
#include "rtl/StackTrace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <memory>

#include "rtl/SysUtils.h"

namespace kx {

UnicodeString StackTraceText(const std::vector<void*>& aFrames) {
    UnicodeString r;
    for (size_t i = 0; i < aFrames.size(); ++i) {
        // Return addresses point after the call; step back into it for the look-up.
        void* lAddr = aFrames[i];
        // A call can be the last instruction of its function, so its return address may already
        // lie in the next symbol. Frame 0 is looked up as it stands.
        const uintptr_t lLookup = reinterpret_cast<uintptr_t>(lAddr) - (i > 0 ? 1 : 0);
        Dl_info lInfo{};
        std::string lFunction = "???";
        std::string lModule;
        uintptr_t lOffset = 0;
        if (dladdr(reinterpret_cast<void*>(lLookup), &lInfo) != 0) {
            if (lInfo.dli_fname) {
                lModule = lInfo.dli_fname;
                const size_t p = lModule.rfind('/');
                if (p != std::string::npos) lModule.erase(0, p + 1);
            }
            if (lInfo.dli_sname) {
                int lStatus = 0;
                // The demangler allocates its result with malloc, hence free as the deleter. A
                // name it can't read, such as a plain C one, is shown raw.
                std::unique_ptr<char, void (*)(void*)> lName(
                    abi::__cxa_demangle(lInfo.dli_sname, nullptr, nullptr, &lStatus), std::free);
                lFunction = (lStatus == 0 && lName) ? lName.get() : lInfo.dli_sname;
                lOffset = reinterpret_cast<uintptr_t>(lAddr) - reinterpret_cast<uintptr_t>(lInfo.dli_saddr);
            } else if (lInfo.dli_fbase) {
                lOffset = reinterpret_cast<uintptr_t>(lAddr) - reinterpret_cast<uintptr_t>(lInfo.dli_fbase);
            }
        }
        if (!r.empty()) r += u"\r\n";
        r += u"  #" + IntToStr(static_cast<Int64>(i)) + u" 0x" +
             IntToHex(reinterpret_cast<uintptr_t>(lAddr), static_cast<Integer>(2 * sizeof(void*))) + u" " +
             FromUtf8(lFunction) + u"+0x" + IntToHex(lOffset, 0);
        if (!lModule.empty()) r += u" (" + FromUtf8(lModule) + u")";
    }
    return r;
}

UnicodeString CurrentStackTrace(int aSkip) {
    void* lFrames[64];
    const int n = backtrace(lFrames, 64);
    // The 1 drops this function's own frame. Clamping to n makes a large aSkip give an empty trace
    // instead of a range past the end.
    const int lFirst = std::min(n, 1 + std::max(aSkip, 0));
    return StackTraceText(std::vector<void*>(lFrames + lFirst, lFrames + n));
}

UnicodeString ExceptionStackTrace() {
    const std::exception_ptr lCurrent = std::current_exception();
    if (!lCurrent) return {};
    try {
        // Rethrowing is the way to learn the type behind an exception_ptr.
        std::rethrow_exception(lCurrent);
    } catch (const Exception& e) {
        return StackTraceText(e.StackFrames());
    } catch (...) {
    }
    return CurrentStackTrace(1);
}

} // namespace kx
