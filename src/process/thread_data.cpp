#include "process/thread_data.h"

#include <atomic>
#include <cstring>

#include "process/process.h"
#include "process/return_address.h"

namespace {

DWORD StorageIndex = TLS_OUT_OF_INDEXES;
ThreadData MainThreadData;
std::atomic<std::int32_t> LastThreadNumber{0};

}  // namespace

[[gnu::noinline]] void PrepareThreadStorage() {
  if (StorageIndex != TLS_OUT_OF_INDEXES) return;
  StorageIndex = TlsAlloc();
  if (StorageIndex == TLS_OUT_OF_INDEXES) RaiseInternalError(InternalOutOfMemory, ReturnAddress());
  BindThreadData(MainThreadData);
}

void BindThreadData(ThreadData& data) {
  std::memset(&data, 0, sizeof data);
  TlsSetValue(StorageIndex, &data);
}

void UnbindThreadData() { TlsSetValue(StorageIndex, nullptr); }

ThreadData& CurrentThreadData() {
  if (StorageIndex == TLS_OUT_OF_INDEXES) PrepareThreadStorage();
  auto* data = static_cast<ThreadData*>(TlsGetValue(StorageIndex));
  if (data == nullptr) {
    // A thread of the platform's (an interrupt handler, a test's thread):
    // its storage lives as long as the process.
    data = static_cast<ThreadData*>(PoolAllocate(sizeof(ThreadData)));
    BindThreadData(*data);
  }
  return *data;
}

std::int32_t NextThreadNumber() { return LastThreadNumber.fetch_add(1) + 1; }

std::int32_t CurrentThreadNumber() {
  ThreadData& data = CurrentThreadData();
  if (data.ThreadNumber == 0) data.ThreadNumber = NextThreadNumber();
  return data.ThreadNumber;
}

std::uint32_t& PendingIoError() { return CurrentThreadData().PendingIoError; }
