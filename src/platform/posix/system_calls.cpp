// The table of swappable system calls (system_calls.h).
#include "platform/posix/system_calls.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace posix {

namespace {

using ReadCall = ssize_t (*)(int, void*, std::size_t);
using WriteCall = ssize_t (*)(int, const void*, std::size_t);

struct SystemCall {
  const char* Name;
  std::atomic<SystemCallPointer> Current;  // read by every thread, swapped by a test
  SystemCallPointer Default;
};

// In the order of the Index values below.
SystemCall Calls[] = {
    {"read", reinterpret_cast<SystemCallPointer>(&::read), reinterpret_cast<SystemCallPointer>(&::read)},
    {"write", reinterpret_cast<SystemCallPointer>(&::write), reinterpret_cast<SystemCallPointer>(&::write)},
};
enum Index { Read, Write };

template <typename Call>
Call CurrentOf(Index index) {
  return reinterpret_cast<Call>(Calls[index].Current.load(std::memory_order_relaxed));
}

SystemCall* Find(const char* name) {
  if (name == nullptr) return nullptr;
  for (SystemCall& call : Calls)
    if (std::strcmp(call.Name, name) == 0) return &call;
  return nullptr;
}

// A write past the file size limit must fail with EFBIG, as a full disk
// fails a write on Windows, instead of killing the process with SIGXFSZ.
const bool FileSizeLimitIsAnError = [] {
  std::signal(SIGXFSZ, SIG_IGN);
  return true;
}();

}  // namespace

bool SetSystemCall(const char* name, SystemCallPointer replacement) {
  SystemCall* call = Find(name);
  if (call == nullptr) return false;
  call->Current.store(replacement != nullptr ? replacement : call->Default);
  return true;
}

SystemCallPointer GetSystemCall(const char* name) {
  SystemCall* call = Find(name);
  return call != nullptr ? call->Current.load() : nullptr;
}

const char* NextSystemCall(const char* name) {
  constexpr std::size_t count = sizeof Calls / sizeof Calls[0];
  if (name == nullptr) return Calls[0].Name;
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (std::strcmp(Calls[i].Name, name) == 0) return Calls[i + 1].Name;
  return nullptr;
}

ssize_t SystemRead(int fd, void* buffer, std::size_t count) {
  return CurrentOf<ReadCall>(Read)(fd, buffer, count);
}

ssize_t SystemWrite(int fd, const void* buffer, std::size_t count) {
  (void)FileSizeLimitIsAnError;
  return CurrentOf<WriteCall>(Write)(fd, buffer, count);
}

}  // namespace posix
