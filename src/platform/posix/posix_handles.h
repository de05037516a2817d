// Internal to the POSIX layer: how a HANDLE carries what stands behind it.
//
// A descriptor travels in the handle's value itself, tagged with the low bit,
// so that opening a file needs no memory and the standard handles exist even
// when their descriptors are closed. Every other object (an event, a thread)
// is a heap record whose address is the handle; its first field says its kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unistd.h>

#include "platform/win32.h"

namespace posix_layer {

inline HANDLE HandleFromDescriptor(int fd) {
  return reinterpret_cast<HANDLE>((static_cast<std::intptr_t>(fd) << 1) | 1);
}

// The descriptor behind a handle, or -1 when the handle names no descriptor.
inline int DescriptorOf(HANDLE handle) {
  auto value = reinterpret_cast<std::intptr_t>(handle);
  if (handle == INVALID_HANDLE_VALUE || (value & 1) == 0) return -1;
  return static_cast<int>(value >> 1);
}

// The descriptor behind a handle that is a terminal, or -1.
inline int TerminalOf(HANDLE handle) {
  int fd = DescriptorOf(handle);
  return fd >= 0 && ::isatty(fd) ? fd : -1;
}

enum class ObjectKind : std::uint32_t { Event = 0x45564e54, Thread = 0x54485244 };

struct ObjectHeader {
  ObjectKind Kind;
};

inline ObjectHeader* ObjectOf(HANDLE handle) {
  auto value = reinterpret_cast<std::intptr_t>(handle);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || (value & 1) != 0) return nullptr;
  return static_cast<ObjectHeader*>(handle);
}

// Records a failure for GetLastError; always returns what the caller returns
// on failure, so a call site reads `return Fail(code, FALSE)`.
template <typename T>
T Fail(DWORD code, T result) {
  SetLastError(code);
  return result;
}

// The Windows error number for an errno value. A missing entry (ENOENT) is
// "file not found" unless its folder is missing too, which Windows calls
// "path not found"; `path` (may be null) is the name that failed to open.
DWORD WindowsErrorFromErrno(int error, const char* path = nullptr);

// Closes the objects of the thread and event records (threads.cpp).
BOOL CloseObject(ObjectHeader* object);
// Waits for an event or a thread (threads.cpp).
DWORD WaitForObject(ObjectHeader* object, DWORD milliseconds);

// Lets go of the console's lock if a processor fault came while the calling
// thread held it (console.cpp): that call never goes on.
void ReleaseConsoleAfterFault();

// Gives back the calling thread's signal stacks (exceptions.cpp); a thread
// that ends calls it last.
void ReleaseExceptionState();

// Starts a detached thread with the interrupt signals blocked. Returns 0 or
// pthread_create's error. All threads share one descriptor table, so that a
// handle means the same file on each and a close on one closes it for all:
// a table of its own per thread would save the kernel's file reference on
// every read and write, but keep a closed file open elsewhere. Only the
// platform's own watcher of control events, which uses no handle of the
// program, takes a table of its own (console_control.cpp).
//
// The new thread starts on the caller's processor and is to call
// TakeProcessorsBack first: see threads.cpp.
int StartDetachedThread(void* (*routine)(void*), void* argument, std::size_t stackSize);
void TakeProcessorsBack();

}  // namespace posix_layer
