// The emitter of the row and key classes: per table with classes the thin typed layer over the
// table layer's engine (tables/core/RowEngine.h, tables/core/KeyEngine.h).
#pragma once

#include <memory>

#include "tools/tablegen/Emit.h"

namespace kx::tablegen {

// "rows": TkxCollectionItem_<T>_ and TkxPrimaryKey_<T>_ in the domain header, their out-of-line
// members (which anchor the classes' virtual tables) in the domain compile unit, and the
// class-id entry TkxTableClasses<id> that the class factory reads.
std::unique_ptr<Emitter> MakeRowEmitter();

} // namespace kx::tablegen
