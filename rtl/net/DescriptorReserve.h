// Descriptors a process keeps free for code that cannot do without them: the GUI toolkit opens
// event descriptors for the threads of its pool as it goes, and aborts the program when it
// cannot. Client sockets are kept out of that reserve; a connect that would reach into it fails
// as if the process had run out of descriptors.
#pragma once

#include <cstdint>

namespace kx {

// Raises the soft open-file limit to the hard limit and gives the soft limit then in force.
uint64_t RaiseOpenFileLimit() noexcept;

// Keeps the top aCount descriptors below the soft open-file limit (as it is at this call) free
// of client sockets; 0, the default, keeps none.
void SetDescriptorReserve(uint64_t aCount) noexcept;

// aSocket when its number lies below the reserve (or it is -1); otherwise closes it and gives -1
// with errno EMFILE. Descriptors are numbered from the lowest free one, so a socket whose number
// reaches into the reserve means fewer free descriptors than the reserve would be left.
int KeepOutOfDescriptorReserve(int aSocket) noexcept;

} // namespace kx
