// The table of swappable system calls (system_calls.h).
#include "platform/posix/system_calls.h"

#include <atomic>
#include <cstring>
#include <unistd.h>

namespace posix_layer {

namespace {

using ReadCall = ssize_t (*)(int, void*, std::size_t);
using WriteCall = ssize_t (*)(int, const void*, std::size_t);

// Both pointers are held under one erased type, so an entry must be cast back to its own signature
// before it is called.
struct SystemCall {
  const char* Name;
  std::atomic<SystemCallPointer> Current;  // read by every thread, swapped by a test
  std::atomic<SystemCallPointer> Default;
};

// Must agree with the rows in Calls() and the values of Index, which subscripts the table
// unchecked.
constexpr std::size_t CallCount = 2;
using Table = SystemCall[CallCount];

// Made at its first use, so that another file's initialiser may already set
// a default.
Table& Calls() {
  // In the order of the Index values below.
  static Table calls = {
      {"read", reinterpret_cast<SystemCallPointer>(&::read), reinterpret_cast<SystemCallPointer>(&::read)},
      {"write", reinterpret_cast<SystemCallPointer>(&::write), reinterpret_cast<SystemCallPointer>(&::write)},
  };
  return calls;
}
enum Index { Read, Write };

// `Call` must be the signature of the entry at `index`; the cast cannot check it.
template <typename Call>
Call CurrentOf(Index index) {
  // Relaxed is enough because only the pointer itself is needed; the entry is loaded afresh for
  // each call.
  return reinterpret_cast<Call>(Calls()[index].Current.load(std::memory_order_relaxed));
}

SystemCall* Find(const char* name) {
  if (name == nullptr) return nullptr;
  for (SystemCall& call : Calls())
    if (std::strcmp(call.Name, name) == 0) return &call;
  return nullptr;
}

// Whether the defaults are the kernel's own calls (MarkDefaultsDirect).
bool DefaultsDirect = false;

// One flag covers the whole table: swapping only "read" clears it for "write" too, and giving
// "read" its default back sets it again if the defaults are marked.
void UpdateDirectCalls() {
  bool direct = DefaultsDirect;
  for (SystemCall& call : Calls()) direct = direct && call.Current.load() == call.Default.load();
  DirectCalls.store(direct);
}

}  // namespace

std::atomic<bool> DirectCalls{false};

bool SetSystemCall(const char* name, SystemCallPointer replacement) {
  SystemCall* call = Find(name);
  if (call == nullptr) return false;
  call->Current.store(replacement != nullptr ? replacement : call->Default.load());
  UpdateDirectCalls();
  return true;
}

// This also discards a replacement in place and clears the mark, so MarkDefaultsDirect must come
// after the last default is set.
bool SetSystemCallDefault(const char* name, SystemCallPointer call) {
  SystemCall* entry = Find(name);
  if (entry == nullptr || call == nullptr) return false;
  entry->Default.store(call);
  entry->Current.store(call);
  DefaultsDirect = false;  // until marked again
  UpdateDirectCalls();
  return true;
}

void MarkDefaultsDirect() {
  DefaultsDirect = true;
  UpdateDirectCalls();
}

SystemCallPointer GetSystemCall(const char* name) {
  SystemCall* call = Find(name);
  return call != nullptr ? call->Current.load() : nullptr;
}

// Null gives "read", "read" gives "write", and "write" gives null, as does an unknown name.
const char* NextSystemCall(const char* name) {
  Table& calls = Calls();
  if (name == nullptr) return calls[0].Name;
  // Stops one short of the end, so that calls[i + 1] stays inside the table.
  for (std::size_t i = 0; i + 1 < CallCount; ++i)
    if (std::strcmp(calls[i].Name, name) == 0) return calls[i + 1].Name;
  return nullptr;
}

ssize_t SystemRead(int fd, void* buffer, std::size_t count) {
  return CurrentOf<ReadCall>(Read)(fd, buffer, count);
}

ssize_t SystemWrite(int fd, const void* buffer, std::size_t count) {
  return CurrentOf<WriteCall>(Write)(fd, buffer, count);
}

}  // namespace posix_layer
