// Threads started by the process services: each begins with storage, a
// number and fault handling of its own, like the main thread.
#include <atomic>
#include <new>

#include "process/process.h"
#include "process/thread_data.h"

namespace {

struct ThreadStartRecord {
  ThreadRoutine Routine;
  void* Parameter;
  std::int32_t Number;
  HANDLE Running;  // set once the thread runs
  // The record is given back by whichever of the two is done with it last.
  // Where the starter waits, that is the starter: a first release on the new
  // thread would make the C library set up a heap of its own for it.
  std::atomic<bool> FirstIsDone{false};
};

// Gives the record back when the other one is done with it already.
void DoneWith(ThreadStartRecord* record) {
  if (record->FirstIsDone.exchange(true)) {
    record->~ThreadStartRecord();
    PoolRelease(record);
  }
}

DWORD WINAPI ThreadBase(LPVOID argument) {
  auto* record = static_cast<ThreadStartRecord*>(argument);
  ThreadRoutine routine = record->Routine;
  void* parameter = record->Parameter;
  std::int32_t number = record->Number;
  HANDLE running = record->Running;
  DoneWith(record);
  if (running != nullptr) SetEvent(running);

  // The thread's storage comes zeroed with the thread and goes with it; the
  // fault handler's registration lives in this, its base frame.
  CurrentThreadData().ThreadNumber = number;
  EXCEPTION_REGISTRATION_RECORD faultRegistration;
  InstallFaultHandler(faultRegistration);
  DWORD result = routine(parameter);
  RemoveFaultHandler(faultRegistration);
  ExitThread(result);
}

}  // namespace

// On Windows the caller waits until the new thread runs: under wine a
// process that ends while one of its threads is still being set up (a short
// run, a fault left to the platform) now and then dies of a segmentation
// fault instead of ending with its code. A thread that runs ends with the
// process as usual. A POSIX process ends whatever state its threads are in,
// and there the wait was a good part of a short run.
#if defined(_WIN32)
constexpr bool AwaitThreadStart = true;
#else
constexpr bool AwaitThreadStart = false;
#endif

HANDLE StartThread(ThreadRoutine routine, void* parameter, std::uint32_t stackSize, DWORD* threadId) {
  auto* record = new (PoolAllocate(sizeof(ThreadStartRecord))) ThreadStartRecord;
  record->Routine = routine;
  record->Parameter = parameter;
  // Numbered in the order started, not in the order the scheduler runs them,
  // so that the console device's cursor thread, the first, is always 2.
  record->Number = NextThreadNumber();
  HANDLE running = AwaitThreadStart ? CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr;
  record->Running = running;
  HANDLE thread = CreateThread(nullptr, stackSize, ThreadBase, record, 0, threadId);
  if (thread == nullptr) {
    record->~ThreadStartRecord();
    PoolRelease(record);
  }
  // (An event the thread has not set yet stays open: the thread sets it.)
  if (running != nullptr && (thread == nullptr || WaitForSingleObject(running, 1000) == WAIT_OBJECT_0))
    CloseHandle(running);
  if (thread != nullptr) DoneWith(record);
  return thread;
}
