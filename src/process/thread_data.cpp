#include "process/thread_data.h"

#include <atomic>

thread_local constinit ThreadData CurrentThread = {};

namespace {

std::atomic<std::int32_t> LastThreadNumber{0};

}  // namespace

// Where thread-local storage is made at a thread's first use of it, this is
// that use for the main thread.
[[gnu::noinline]] void PrepareThreadStorage() { CurrentThread.PendingIoError = 0; }

std::int32_t NextThreadNumber() { return LastThreadNumber.fetch_add(1) + 1; }

std::int32_t CurrentThreadNumber() {
  ThreadData& data = CurrentThreadData();
  if (data.ThreadNumber == 0) data.ThreadNumber = NextThreadNumber();
  return data.ThreadNumber;
}
