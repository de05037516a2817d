// What every thread of the process has of its own.
#pragma once

#include <cstdint>

#include "textio/text_stream.h"

struct ThreadData {
  std::uint32_t PendingIoError;  // the text I/O latch, 0 at the thread's start
  std::int32_t ThreadNumber;     // ours, not the platform's: the main thread is 1
  char ConvertedName[StreamNameSize];  // a file name after OemToCharA
};

// Allocates the thread-local index and gives the calling (main) thread its
// storage. Runs once, during core preparation; the first use prepares it
// otherwise.
void PrepareThreadStorage();

// The calling thread's storage. A thread that the process services did not
// start gets storage of its own on its first use.
ThreadData& CurrentThreadData();

// Binds `data`, zeroed, to the calling thread and numbers it.
void BindThreadData(ThreadData& data);

// Gives the calling thread's storage back.
void UnbindThreadData();

// A number no thread has had yet.
std::int32_t NextThreadNumber();

// The calling thread's number; a thread that has none gets the next.
std::int32_t CurrentThreadNumber();
