// The window's share of the process's open-file limit.
#pragma once

namespace kx {

// Raises the soft open-file limit to the hard limit and keeps a reserve of descriptors for the
// toolkit that reader sockets do not take (a reader that would take one fails its request
// instead). Called once at program start, after the application object exists.
void ReserveToolkitDescriptors();

} // namespace kx
