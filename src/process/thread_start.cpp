// Threads started by the process services: each begins with storage, a
// number and fault handling of its own, like the main thread.
#include "process/process.h"
#include "process/thread_data.h"

namespace {

struct ThreadStartRecord {
  ThreadRoutine Routine;
  void* Parameter;
  std::int32_t Number;
  HANDLE Running;  // set once the thread runs
};

DWORD WINAPI ThreadBase(LPVOID argument) {
  auto* record = static_cast<ThreadStartRecord*>(argument);
  ThreadRoutine routine = record->Routine;
  void* parameter = record->Parameter;
  std::int32_t number = record->Number;
  HANDLE running = record->Running;
  PoolRelease(record);
  if (running != nullptr) SetEvent(running);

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

// The caller waits until the new thread runs: under wine a process that ends
// while one of its threads is still being set up (a short run, a fault left
// to the platform) now and then dies of a segmentation fault instead of
// ending with its code. A thread that runs ends with the process as usual.
HANDLE StartThread(ThreadRoutine routine, void* parameter, std::uint32_t stackSize, DWORD* threadId) {
  auto* record = static_cast<ThreadStartRecord*>(PoolAllocate(sizeof(ThreadStartRecord)));
  record->Routine = routine;
  record->Parameter = parameter;
  // Numbered in the order started, not in the order the scheduler runs them,
  // so that the console device's cursor thread, the first, is always 2.
  record->Number = NextThreadNumber();
  HANDLE running = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  record->Running = running;
  HANDLE thread = CreateThread(nullptr, stackSize, ThreadBase, record, 0, threadId);
  if (thread == nullptr) PoolRelease(record);
  // (An event the thread has not set yet stays open: the thread sets it.)
  if (running != nullptr && (thread == nullptr || WaitForSingleObject(running, 1000) == WAIT_OBJECT_0))
    CloseHandle(running);
  return thread;
}
