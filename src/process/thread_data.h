// What every thread of the process has of its own.
#pragma once

#include <cstdint>

struct ThreadData {
  std::uint32_t PendingIoError;  // the text I/O latch, 0 at the thread's start
  std::int32_t ThreadNumber;     // ours, not the platform's: the main thread is 1
};

// The storage bound to the calling thread; empty until the thread's first
// use or its start. One load, since every text operation looks at its latch;
// constinit, so that no check for a dynamic initialiser comes with it.
extern thread_local constinit ThreadData* BoundThreadData;

// Gives the calling (main) thread its storage. Runs once, during core
// preparation; the first use prepares it otherwise.
void PrepareThreadStorage();

// Storage for a thread that has none yet.
ThreadData& FirstThreadData();

// The calling thread's storage. A thread that the process services did not
// start gets storage of its own on its first use.
inline ThreadData& CurrentThreadData() {
  ThreadData* data = BoundThreadData;
  return data != nullptr ? *data : FirstThreadData();
}

// The calling thread's text I/O latch; 0 when no failure is pending.
inline std::uint32_t& PendingIoError() { return CurrentThreadData().PendingIoError; }

// Binds `data`, zeroed, to the calling thread and numbers it.
void BindThreadData(ThreadData& data);

// Gives the calling thread's storage back.
void UnbindThreadData();

// A number no thread has had yet.
std::int32_t NextThreadNumber();

// The calling thread's number; a thread that has none gets the next.
std::int32_t CurrentThreadNumber();
