// Lock-carrying base objects and the owning lists of named objects.
#pragma once

#include "framework/StandardTypeObjectsUnit.h"

#include <mutex>

namespace kx {

// A safe-reference object with its own re-entrant lock; callers bracket their work with Lock
// and Unlock and may nest them on one thread.
class TzvCriticalSectionObject : public TSafeRefObject {
public:
    void Lock() { FCriticalSection.lock(); }
    void Unlock() { FCriticalSection.unlock(); }

private:
    std::recursive_mutex FCriticalSection;
};

} // namespace kx
