// Threads, thread-local storage and events over pthreads.
#include <atomic>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/posix/posix_handles.h"

using posix_layer::Fail;
using posix_layer::ObjectHeader;
using posix_layer::ObjectKind;

namespace {

// Waits are measured on the monotonic clock, so a change of the wall clock
// neither shortens nor stretches them.
struct Waitable {
  pthread_mutex_t Lock;
  pthread_cond_t Changed;
  bool Signalled = false;

  Waitable() {
    pthread_mutex_init(&Lock, nullptr);
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&Changed, &attributes);
    pthread_condattr_destroy(&attributes);
  }
  ~Waitable() {
    pthread_cond_destroy(&Changed);
    pthread_mutex_destroy(&Lock);
  }

  void Signal() {
    pthread_mutex_lock(&Lock);
    Signalled = true;
    pthread_cond_broadcast(&Changed);
    pthread_mutex_unlock(&Lock);
  }

  // `consume` resets the signal as an auto-reset event does.
  DWORD Wait(DWORD milliseconds, bool consume) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&Lock);
    int status = 0;
    while (!Signalled && status != ETIMEDOUT) {
      status = milliseconds == INFINITE ? pthread_cond_wait(&Changed, &Lock)
                                        : pthread_cond_timedwait(&Changed, &Lock, &deadline);
    }
    bool woken = Signalled;
    if (woken && consume) Signalled = false;
    pthread_mutex_unlock(&Lock);
    return woken ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }
};

struct Event {
  ObjectHeader Header{ObjectKind::Event};
  bool ManualReset;
  Waitable State;
};

// Shared by the handle and the running thread; the last of the two frees it.
struct Thread {
  ObjectHeader Header{ObjectKind::Thread};
  std::atomic<int> References{2};
  LPTHREAD_START_ROUTINE Start;
  LPVOID Parameter;
  Waitable Ended;
  std::jmp_buf Exit;  // where ExitThread goes back to, in ThreadEntry
  DWORD ExitCode;
};

// Records come from malloc, which answers a shortage with null. The C++
// run-time's allocation, even its nothrow form, first throws, and under a
// tight address-space limit there is no room left for the exception: the
// process would abort instead of seeing the shortage.
template <typename T>
T* MakeRecord() {
  void* memory = std::malloc(sizeof(T));
  return memory != nullptr ? new (memory) T : nullptr;
}

template <typename T>
void FreeRecord(T* record) {
  record->~T();
  std::free(record);
}

void Release(Thread* thread) {
  if (thread->References.fetch_sub(1) == 1) FreeRecord(thread);
}

thread_local Thread* CurrentThreadRecord = nullptr;

// Identifiers as Windows gives them: positive multiples of four, never reused.
std::atomic<DWORD> NextThreadId{0x1000};

void FinishThread() {
  Thread* self = CurrentThreadRecord;
  CurrentThreadRecord = nullptr;
  if (self == nullptr) return;
  // A waiter goes on at once; the fault state is this thread's own affair.
  self->Ended.Signal();
  posix_layer::ReleaseExceptionState();
  Release(self);
}

void* ThreadEntry(void* argument) {
  posix_layer::TakeProcessorsBack();
  auto* thread = static_cast<Thread*>(argument);
  CurrentThreadRecord = thread;
  DWORD result = setjmp(thread->Exit) == 0 ? thread->Start(thread->Parameter) : thread->ExitCode;
  FinishThread();
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(result));
}

// Sanitizer run-times put their own frames on every stack; a stack as small
// as a Windows program may ask for would overflow under them at once.
SIZE_T StackFloor() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return 1u << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return 1u << 20;
#else
  return PTHREAD_STACK_MIN;
#endif
#else
  return PTHREAD_STACK_MIN;
#endif
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD threadId) {
  if (flags != 0) return Fail(ERROR_INVALID_PARAMETER, static_cast<HANDLE>(nullptr));
  auto* thread = MakeRecord<Thread>();
  if (thread == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY, static_cast<HANDLE>(nullptr));
  thread->Start = start;
  thread->Parameter = parameter;

  SIZE_T floor = StackFloor();
  int status = posix_layer::StartDetachedThread(ThreadEntry, thread,
                                          stackSize == 0 || stackSize >= floor ? stackSize : floor);
  if (status != 0) {
    FreeRecord(thread);
    return Fail(status == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : posix_layer::WindowsErrorFromErrno(status),
                static_cast<HANDLE>(nullptr));
  }
  if (threadId != nullptr) *threadId = NextThreadId.fetch_add(4);
  return &thread->Header;
}

namespace {

// The processors the starter may run on, for a new thread to take back.
pthread_mutex_t PlacementLock = PTHREAD_MUTEX_INITIALIZER;
cpu_set_t StarterProcessors;
bool Placed = false;

// Pins the caller to the processor it runs on; false when it stays as it was.
bool PinToThisProcessor(cpu_set_t& before) {
  if (::sched_getaffinity(0, sizeof before, &before) != 0) return false;
  int here = ::sched_getcpu();
  if (here < 0 || here >= CPU_SETSIZE) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(here, &one);
  if (::sched_setaffinity(0, sizeof one, &one) != 0) return false;
  pthread_mutex_lock(&PlacementLock);
  StarterProcessors = before;
  Placed = true;
  pthread_mutex_unlock(&PlacementLock);
  return true;
}

}  // namespace

namespace posix_layer {

// Our threads go to sleep as soon as they start. Placed where the kernel
// likes, a new thread wakes an idle processor, which under a hypervisor
// costs more than the rest of the start: a short run took half as long
// again with its two threads. So the new thread starts pinned to the
// starter's processor (it inherits the mask) and widens its mask back at
// once; the starter takes its own back after the start.
void TakeProcessorsBack() {
  // A thread whose start could not pin it has the starter's mask already.
  cpu_set_t own;
  if (::sched_getaffinity(0, sizeof own, &own) != 0 || CPU_COUNT(&own) != 1) return;
  pthread_mutex_lock(&PlacementLock);
  bool placed = Placed;
  cpu_set_t processors = StarterProcessors;
  pthread_mutex_unlock(&PlacementLock);
  if (placed) ::sched_setaffinity(0, sizeof processors, &processors);
}

int StartDetachedThread(void* (*routine)(void*), void* argument, std::size_t stackSize) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stackSize != 0) pthread_attr_setstacksize(&attributes, stackSize);
  // The interrupt signals stay with the starting thread, whose table holds
  // every descriptor their handlers may need.
  sigset_t interrupts;
  sigset_t saved;
  sigemptyset(&interrupts);
  for (int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) sigaddset(&interrupts, signal);
  pthread_sigmask(SIG_BLOCK, &interrupts, &saved);
  cpu_set_t processors;
  bool pinned = PinToThisProcessor(processors);
  pthread_t id;
  int status = pthread_create(&id, &attributes, routine, argument);
  if (pinned) ::sched_setaffinity(0, sizeof processors, &processors);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  pthread_attr_destroy(&attributes);
  return status;
}

}  // namespace posix_layer

// A thread of ours ends by going back to its entry and returning from there.
// pthread_exit would unwind, and glibc loads the unwinder at its first use:
// under a tight memory limit that load fails and the process aborts.
// Windows runs no destructors of the frames left either.
void ExitThread(DWORD code) {
  if (Thread* self = CurrentThreadRecord) {
    self->ExitCode = code;
    std::longjmp(self->Exit, 1);
  }
  FinishThread();
  pthread_exit(reinterpret_cast<void*>(static_cast<std::uintptr_t>(code)));
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  if (name != nullptr) return Fail(ERROR_INVALID_PARAMETER, static_cast<HANDLE>(nullptr));
  auto* event = MakeRecord<Event>();
  if (event == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY, static_cast<HANDLE>(nullptr));
  event->ManualReset = manualReset != FALSE;
  if (initialState) event->State.Signalled = true;
  return &event->Header;
}

BOOL SetEvent(HANDLE handle) {
  ObjectHeader* header = posix_layer::ObjectOf(handle);
  if (header == nullptr || header->Kind != ObjectKind::Event) return Fail(ERROR_INVALID_HANDLE, FALSE);
  reinterpret_cast<Event*>(header)->State.Signal();
  return TRUE;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == INFINITE) {
    for (;;) ::pause();
  }
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  int fd = posix_layer::DescriptorOf(handle);
  if (fd >= 0) {
    // A descriptor is signalled while it has input to read.
    pollfd watch{fd, POLLIN, 0};
    int timeout = milliseconds == INFINITE ? -1
                  : milliseconds > static_cast<DWORD>(INT_MAX) ? INT_MAX
                                                               : static_cast<int>(milliseconds);
    int ready;
    do {
      ready = ::poll(&watch, 1, timeout);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return Fail(posix_layer::WindowsErrorFromErrno(errno), WAIT_FAILED);
    return ready == 0 ? WAIT_TIMEOUT : WAIT_OBJECT_0;
  }
  ObjectHeader* header = posix_layer::ObjectOf(handle);
  if (header == nullptr) return Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
  return posix_layer::WaitForObject(header, milliseconds);
}

namespace posix_layer {

DWORD WaitForObject(ObjectHeader* object, DWORD milliseconds) {
  switch (object->Kind) {
    case ObjectKind::Event: {
      auto* event = reinterpret_cast<Event*>(object);
      return event->State.Wait(milliseconds, !event->ManualReset);
    }
    case ObjectKind::Thread:
      return reinterpret_cast<Thread*>(object)->Ended.Wait(milliseconds, false);
  }
  return Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
}

BOOL CloseObject(ObjectHeader* object) {
  switch (object->Kind) {
    case ObjectKind::Event: FreeRecord(reinterpret_cast<Event*>(object)); return TRUE;
    case ObjectKind::Thread: Release(reinterpret_cast<Thread*>(object)); return TRUE;
  }
  return Fail(ERROR_INVALID_HANDLE, FALSE);
}

}  // namespace posix_layer
