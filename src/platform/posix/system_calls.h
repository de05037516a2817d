// The system calls of the POSIX layer that a test may want to see fail.
//
// Each goes through a table of {name, current, default}: the layer always
// calls the current entry, so a test can swap one call for its own (a write
// that fails once, a short read) and give the default back afterwards,
// without touching the code under test. Nothing in the program swaps them.
#pragma once

#include <atomic>
#include <cstddef>
#include <sys/types.h>

namespace posix_layer {

// Every entry is held as this type and called as its own.
using SystemCallPointer = void (*)();

// Puts `replacement` in place of the call `name`; a null replacement gives
// the default back. False for a name that is not in the table.
bool SetSystemCall(const char* name, SystemCallPointer replacement);
// Makes `call` the default of `name` and puts it in place; false for a name
// that is not in the table. For the program's own set-up, before any thread.
bool SetSystemCallDefault(const char* name, SystemCallPointer call);
// Marks the defaults in place now as the kernel's own calls, which a caller
// may then make itself, in its own frame, while no call is swapped
// (DirectCalls below). For the program's own set-up, after its defaults.
void MarkDefaultsDirect();
// The call that stands for `name` now; null for a name not in the table.
SystemCallPointer GetSystemCall(const char* name);
// The name after `name` in the table, the first for null; null after the last.
const char* NextSystemCall(const char* name);

// True while every call is its default and the defaults are the kernel's
// own: then a read or a write may be made as the system call itself.
extern std::atomic<bool> DirectCalls;

// The layer's calls, each through its entry.
ssize_t SystemRead(int fd, void* buffer, std::size_t count);
ssize_t SystemWrite(int fd, const void* buffer, std::size_t count);

}  // namespace posix_layer
