// Linked into the statically linked program only.
//
// There nothing can be put in front of the C library's read and write, and
// in a process with more than one thread the library's wrappers switch
// thread cancellation on and off around every call, which nothing here
// uses. The layer's reads and writes go to the kernel directly instead.
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/posix/system_calls.h"

namespace {

ssize_t KernelRead(int fd, void* buffer, std::size_t count) { return ::syscall(SYS_read, fd, buffer, count); }

ssize_t KernelWrite(int fd, const void* buffer, std::size_t count) {
  return ::syscall(SYS_write, fd, buffer, count);
}

const bool KernelDefaults =
    posix_layer::SetSystemCallDefault("read", reinterpret_cast<posix_layer::SystemCallPointer>(&KernelRead)) &&
    posix_layer::SetSystemCallDefault("write", reinterpret_cast<posix_layer::SystemCallPointer>(&KernelWrite)) &&
    (posix_layer::MarkDefaultsDirect(), true);

}  // namespace
