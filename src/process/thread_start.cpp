// Threads started by the process services: each begins with storage, a
// number and fault handling of its own, like the main thread.
#include <atomic>

#include "process/process.h"
#include "process/thread_data.h"

namespace {

// Threads made but not yet running their base routine.
std::atomic<std::int32_t> ThreadsStarting{0};

struct ThreadStartRecord {
  ThreadRoutine Routine;
  void* Parameter;
  std::int32_t Number;
};

DWORD WINAPI ThreadBase(LPVOID argument) {
  ThreadsStarting.fetch_sub(1);
  auto* record = static_cast<ThreadStartRecord*>(argument);
  ThreadRoutine routine = record->Routine;
  void* parameter = record->Parameter;
  std::int32_t number = record->Number;
  PoolRelease(record);

  // The thread's storage and its fault handler's registration live in this,
  // its base frame, and are given back when the routine returns.
  ThreadData data;
  BindThreadData(data);
  data.ThreadNumber = number;
  EXCEPTION_REGISTRATION_RECORD faultRegistration;
  InstallFaultHandler(faultRegistration);
  DWORD result = routine(parameter);
  RemoveFaultHandler(faultRegistration);
  UnbindThreadData();
  ExitThread(result);
}

}  // namespace

HANDLE StartThread(ThreadRoutine routine, void* parameter, std::uint32_t stackSize, DWORD* threadId) {
  auto* record = static_cast<ThreadStartRecord*>(PoolAllocate(sizeof(ThreadStartRecord)));
  record->Routine = routine;
  record->Parameter = parameter;
  // Numbered in the order started, not in the order the scheduler runs them,
  // so that the console device's cursor thread, the first, is always 2.
  record->Number = NextThreadNumber();
  ThreadsStarting.fetch_add(1);
  HANDLE thread = CreateThread(nullptr, stackSize, ThreadBase, record, 0, threadId);
  if (thread == nullptr) {
    ThreadsStarting.fetch_sub(1);
    PoolRelease(record);
  }
  return thread;
}

// Under wine a process that ends while one of its threads is still being
// set up now and then dies of a segmentation fault instead of exiting, so
// the end waits, a second at most, until every thread has begun to run.
// Threads that run are ended by the process's end as usual.
void AwaitThreadStarts() {
#if defined(_WIN32)
  DWORD start = GetTickCount();
  while (ThreadsStarting.load() > 0 && GetTickCount() - start < 1000) Sleep(1);
#endif
}
