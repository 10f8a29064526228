/*
 * Binds the POSIX call table to the system's own functions.
 */
#include <fcntl.h>
#include <unistd.h>

#include "platform/sys_calls.h"

namespace {
// ::open is variadic, so its address cannot initialise the table's three-parameter pointer.
int realOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
}  // namespace

const SysCalls kRealSysCalls = {realOpen,    ::pread, ::write,  ::lseek, ::fstat, ::stat,
                                ::ftruncate, ::close, ::unlink, ::write, ::poll};
#ifdef REELOUT_TEST_HOOKS
SysCalls sys = kRealSysCalls;
#else
const SysCalls& sys = kRealSysCalls;
#endif
