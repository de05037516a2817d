#include "process/thread_data.h"

#include <atomic>
#include <cstring>

#include "process/process.h"

thread_local constinit ThreadData* BoundThreadData = nullptr;

namespace {

ThreadData MainThreadData;
std::atomic<std::int32_t> LastThreadNumber{0};

}  // namespace

[[gnu::noinline]] void PrepareThreadStorage() {
  if (BoundThreadData == nullptr) FirstThreadData();
}

void BindThreadData(ThreadData& data) {
  std::memset(&data, 0, sizeof data);
  BoundThreadData = &data;
}

void UnbindThreadData() { BoundThreadData = nullptr; }

ThreadData& FirstThreadData() {
  static std::atomic<bool> mainTaken{false};
  if (!mainTaken.exchange(true)) {
    BindThreadData(MainThreadData);
    return MainThreadData;
  }
  // A thread of the platform's (an interrupt handler, a test's thread): its
  // storage lives as long as the process.
  auto* data = static_cast<ThreadData*>(PoolAllocate(sizeof(ThreadData)));
  BindThreadData(*data);
  return *data;
}

std::int32_t NextThreadNumber() { return LastThreadNumber.fetch_add(1) + 1; }

std::int32_t CurrentThreadNumber() {
  ThreadData& data = CurrentThreadData();
  if (data.ThreadNumber == 0) data.ThreadNumber = NextThreadNumber();
  return data.ThreadNumber;
}
