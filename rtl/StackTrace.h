// Readable stack traces for error messages: one line per frame with the demangled function,
// the offset into it and the module.
#pragma once

#include "rtl/System.h"

#include <vector>

namespace kx {

// Lines "  #<n> <address> <function>+0x<offset> (<module>)" separated by CR LF.
UnicodeString StackTraceText(const std::vector<void*>& aFrames);
// The trace of the caller, without this function's own frame and aSkip more.
UnicodeString CurrentStackTrace(int aSkip = 0);
// While an exception is being handled: where it was raised when it is a kx::Exception (its
// frames were taken at construction), otherwise the handler's call site. Empty outside a
// handler.
UnicodeString ExceptionStackTrace();

} // namespace kx
