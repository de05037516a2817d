// Process-wide calls.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "platform/posix/posix_handles.h"

// Only the process's own module is known; the module asked for is ignored.
DWORD GetModuleFileNameA(HMODULE, LPSTR name, DWORD size) {
  if (size == 0) return posix_layer::Fail(ERROR_INVALID_PARAMETER, 0u);
  char path[4096];
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length < 0) return posix_layer::Fail(posix_layer::WindowsErrorFromErrno(errno), 0u);
  auto count = static_cast<DWORD>(length);
  if (count >= size) {
    std::memcpy(name, path, size - 1);
    name[size - 1] = '\0';
    return posix_layer::Fail(122u /* insufficient buffer */, size);
  }
  std::memcpy(name, path, count);
  name[count] = '\0';
  return count;
}

// No atexit handler and no stdio flush: the runtime has done its own ending.
void ExitProcess(UINT code) { ::_exit(static_cast<int>(code)); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
