// What every thread of the process has of its own.
#pragma once

#include <cstdint>

struct ThreadData {
  std::uint32_t PendingIoError;  // the text I/O latch, 0 at the thread's start
  std::int32_t ThreadNumber;     // ours, not the platform's: the main thread is 1
};

// The calling thread's storage. Every thread has its own, zeroed at the
// thread's start, whoever started it. Held directly rather than through a
// pointer, since every text operation looks at its latch: one load.
// constinit, so that no check for a dynamic initialiser comes with it.
extern thread_local constinit ThreadData CurrentThread;

// Makes the calling (main) thread's storage ready for use. Runs once, during
// core preparation, so that nothing later (a fault report) has to set it up.
void PrepareThreadStorage();

inline ThreadData& CurrentThreadData() { return CurrentThread; }

// The calling thread's text I/O latch; 0 when no failure is pending.
inline std::uint32_t& PendingIoError() { return CurrentThread.PendingIoError; }

// The latch holds the first failure and makes every later read and write do
// nothing. Once a run has noted the failure, the latch has told it all it
// can: it is cleared before each step that must be done whatever came before
// (a close, a message), which it would skip.
inline void ClearLatch() { CurrentThread.PendingIoError = 0; }

// The code of the step just done, 0 for none; the latch is cleared for the
// next.
inline std::uint32_t TakeLatch() {
  std::uint32_t code = CurrentThread.PendingIoError;
  CurrentThread.PendingIoError = 0;
  return code;
}

// A number no thread has had yet.
std::int32_t NextThreadNumber();

// The calling thread's number; a thread that has none gets the next.
std::int32_t CurrentThreadNumber();
