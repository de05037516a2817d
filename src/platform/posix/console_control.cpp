// Console control events over POSIX signals.
//
// SIGINT (Ctrl-C), SIGQUIT (the terminal's other interrupt key, standing in
// for Ctrl-Break), SIGHUP (the terminal closed) and SIGTERM (logoff or
// shutdown) are the events. As on Windows the handlers run on a thread of
// their own: the signal handler only writes the signal's number into a pipe
// (async-signal-safe), and a watcher thread reads it and asks the handlers,
// newest first. When none answers TRUE the signal's default action ends the
// process at once: it dies of that signal, with no exit handler and no flush.
//
// A handler that only reads a flag may answer in the signal handler itself
// (AddSignalSafeCtrlHandler). While it is the only one there is no watcher:
// its start and its end were a good part of a short run. The first other
// handler starts the watcher, which from then on asks them all.
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/posix/posix_handles.h"
#include "platform/posix/signals.h"

namespace {

struct ControlEvent {
  int Signal;
  DWORD Kind;
};
const ControlEvent ControlEvents[] = {
    {SIGINT, CTRL_C_EVENT},
    {SIGQUIT, CTRL_BREAK_EVENT},
    {SIGHUP, CTRL_CLOSE_EVENT},
    {SIGTERM, CTRL_SHUTDOWN_EVENT},
};

constexpr int MaximumHandlers = 8;
PHANDLER_ROUTINE Handlers[MaximumHandlers];
int HandlerCount = 0;
pthread_mutex_t HandlersLock = PTHREAD_MUTEX_INITIALIZER;

int EventPipe[2] = {-1, -1};
// Set once the watcher runs; never cleared.
std::atomic<bool> Watching{false};
// The one handler, while there is no watcher; null once it is removed.
std::atomic<PHANDLER_ROUTINE> SignalSafeAnswer{nullptr};
// Both are read in the signal handler, where a lock could never be taken.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<PHANDLER_ROUTINE>::is_always_lock_free);

DWORD KindOf(int signal) {
  for (const ControlEvent& event : ControlEvents)
    if (event.Signal == signal) return event.Kind;
  return CTRL_C_EVENT;
}

// Signal-safe: no allocation and no lock, here or in the answer it asks.
void OnControlSignal(int signal) {
  int saved = errno;
  if (Watching.load()) {
    auto number = static_cast<unsigned char>(signal);
    ssize_t ignored = ::write(EventPipe[1], &number, 1);
    (void)ignored;
  } else {
    // As the watcher would: no handler, or FALSE, leaves it to the default.
    PHANDLER_ROUTINE answer = SignalSafeAnswer.load();
    if (answer == nullptr || !answer(KindOf(signal))) posix_layer::DieOfSignal(signal);
  }
  errno = saved;
}

bool AskHandlers(DWORD kind) {
  pthread_mutex_lock(&HandlersLock);
  PHANDLER_ROUTINE snapshot[MaximumHandlers];
  int count = HandlerCount;
  for (int i = 0; i < count; ++i) snapshot[i] = Handlers[i];
  pthread_mutex_unlock(&HandlersLock);
  for (int i = count - 1; i >= 0; --i)
    if (snapshot[i](kind)) return true;
  return false;
}

// The watcher only waits, yet a descriptor table shared with it makes every
// read and write of the program take the file's reference in the kernel.
// So it takes a table of its own, and keeps in it only the standard
// descriptors, which the handlers it runs may use, and its pipe: the files
// the program opens and closes are its own alone, and a close still closes
// for good.
void CloseDescriptors(int first, int last) {
  if (first > last || ::syscall(SYS_close_range, first, last, 0) == 0) return;
  for (int fd = first; fd <= last && fd < 4096; ++fd) ::close(fd);  // a kernel without the call
}

void PartDescriptorTable() {
  if (::unshare(CLONE_FILES) != 0) return;  // shared, it only costs speed
  int pipe = EventPipe[0];  // above the standard ones, as it is opened
  CloseDescriptors(3, pipe - 1);
  CloseDescriptors(pipe + 1, INT_MAX);
}

void* WatchEvents(void*) {
  posix_layer::TakeProcessorsBack();
  PartDescriptorTable();
  for (;;) {
    unsigned char number;
    ssize_t got = ::read(EventPipe[0], &number, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1) return nullptr;
    for (const ControlEvent& event : ControlEvents) {
      if (event.Signal != number) continue;
      if (!AskHandlers(event.Kind)) posix_layer::DieOfSignal(event.Signal);
    }
  }
}

void CloseEventPipe() {
  for (int& end : EventPipe) {
    if (end >= 0) ::close(end);
    end = -1;
  }
}

// The pipe never takes descriptors 0 to 2: with one of them closed, the
// records meant for standard output would go into it, and its bytes would
// be read as input.
bool OpenEventPipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    EventPipe[i] = ends[i] > 2 ? ends[i] : ::fcntl(ends[i], F_DUPFD_CLOEXEC, 3);
    if (EventPipe[i] != ends[i]) ::close(ends[i]);
  }
  if (EventPipe[0] >= 0 && EventPipe[1] >= 0) return true;
  CloseEventPipe();
  return false;
}

void RouteEvents() {
  int signals[sizeof ControlEvents / sizeof ControlEvents[0]];
  int count = 0;
  for (const ControlEvent& event : ControlEvents) signals[count++] = event.Signal;
  posix_layer::RouteControlSignals(signals, count, OnControlSignal);
}

bool StartWatching() {
  if (Watching.load()) return true;
  if (!OpenEventPipe()) return false;
  if (posix_layer::StartDetachedThread(WatchEvents, nullptr, 0) != 0) {
    CloseEventPipe();
    return false;
  }
  // An event until here is answered as before this registration: by the
  // signal-safe handler in the signal handler, or by the default action.
  Watching.store(true);
  RouteEvents();
  return true;
}

// Takes out the newest registration of `handler`; false when there is none.
bool RemoveHandler(PHANDLER_ROUTINE handler) {
  pthread_mutex_lock(&HandlersLock);
  bool done = false;
  for (int i = HandlerCount - 1; i >= 0 && !done; --i) {
    if (Handlers[i] != handler) continue;
    for (int j = i; j + 1 < HandlerCount; ++j) Handlers[j] = Handlers[j + 1];
    --HandlerCount;
    done = true;
  }
  if (done && HandlerCount == 0) SignalSafeAnswer.store(nullptr);
  pthread_mutex_unlock(&HandlersLock);
  return done;
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  if (handler == nullptr) return posix_layer::Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (!add) return RemoveHandler(handler) ? TRUE : posix_layer::Fail(ERROR_INVALID_PARAMETER, FALSE);
  pthread_mutex_lock(&HandlersLock);
  bool done = HandlerCount < MaximumHandlers;
  if (done) Handlers[HandlerCount++] = handler;
  pthread_mutex_unlock(&HandlersLock);
  if (!done) return posix_layer::Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  // Without the watcher nobody would ask it, and the signal-safe answer,
  // left alone in the signal handler, would outlive its own removal.
  if (!StartWatching()) {
    RemoveHandler(handler);
    return posix_layer::Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  }
  return TRUE;
}

// Adds a handler that may run inside a signal handler: no allocation, no
// lock, nothing that waits. With no other handler and no watcher it answers
// there; otherwise it is added as SetConsoleCtrlHandler adds one.
BOOL AddSignalSafeCtrlHandler(PHANDLER_ROUTINE handler) {
  if (handler == nullptr) return posix_layer::Fail(ERROR_INVALID_PARAMETER, FALSE);
  pthread_mutex_lock(&HandlersLock);
  bool alone = HandlerCount == 0 && !Watching.load();
  if (alone) {
    Handlers[HandlerCount++] = handler;
    SignalSafeAnswer.store(handler);
  }
  pthread_mutex_unlock(&HandlersLock);
  if (!alone) return SetConsoleCtrlHandler(handler, TRUE);
  RouteEvents();
  return TRUE;
}
