// ReadFile and WriteFile for the loops that make one call per data area.
//
// After a system call the processor's return predictions are cold, and every
// frame between a loop and the system call costs the loop a mispredicted
// return. Where the platform layer can, the call is made in the caller's own
// frame; its effect is that of ReadFile or WriteFile without an overlapped
// operation, which stay the whole form for everything else.
#pragma once

#include "platform/win32.h"

#if defined(_WIN32)

inline BOOL ReadFileInFrame(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read) {
  return ReadFile(file, buffer, count, read, nullptr);
}

inline BOOL WriteFileInFrame(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written) {
  return WriteFile(file, buffer, count, written, nullptr);
}

#else

#include "platform/posix/posix_handles.h"
#include "platform/posix/system_calls.h"

namespace posix_layer {

// The kernel's read (0) or write (1) of a descriptor; a negative result is
// the error number, negated. Only while DirectCalls holds.
inline long KernelTransfer(long number, int fd, const void* bytes, DWORD count) {
#if defined(__x86_64__)
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "0"(number), "D"(static_cast<long>(fd)), "S"(bytes), "d"(static_cast<unsigned long>(count))
               : "rcx", "r11", "memory");
  return result;
#else
  (void)number, (void)fd, (void)bytes, (void)count;
  return -1;  // never reached: no direct calls on this processor
#endif
}

inline bool TransferInFrame(HANDLE file) {
#if defined(__x86_64__)
  return DescriptorOf(file) >= 0 && DirectCalls.load(std::memory_order_relaxed);
#else
  (void)file;
  return false;
#endif
}

}  // namespace posix_layer

// A failed call is made again as the whole call, which retries an
// interruption and turns the error into the platform's code as it does.
inline BOOL ReadFileInFrame(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read) {
  if (posix_layer::TransferInFrame(file)) {
    long got = posix_layer::KernelTransfer(0, posix_layer::DescriptorOf(file), buffer, count);
    if (got >= 0) {
      *read = static_cast<DWORD>(got);
      return TRUE;
    }
  }
  return ReadFile(file, buffer, count, read, nullptr);
}

// A short write goes on as the whole call for the rest.
inline BOOL WriteFileInFrame(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written) {
  DWORD done = 0;
  if (count != 0 && posix_layer::TransferInFrame(file)) {
    long put = posix_layer::KernelTransfer(1, posix_layer::DescriptorOf(file), buffer, count);
    if (put == static_cast<long>(count)) {
      *written = count;
      return TRUE;
    }
    if (put > 0) done = static_cast<DWORD>(put);
  }
  BOOL ok = WriteFile(file, static_cast<const char*>(buffer) + done, count - done, written, nullptr);
  *written += done;
  return ok;
}

#endif
