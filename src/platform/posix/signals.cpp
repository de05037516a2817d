// Signal dispositions: the layer sets them here and nowhere else, so that
// each signal's action is known in one place whatever the order of the
// calls that route them.
#include "platform/posix/signals.h"

#include <initializer_list>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/posix/terminal_mode.h"

namespace {

// Foreign: a handler that was in place before the layer first looked, which
// it leaves alone.
enum class Route : unsigned char { Unknown, Default, Ignored, Foreign, Fault, Control };

constexpr int SignalLimit = 65;
Route Routes[SignalLimit];
pthread_mutex_t RoutesLock = PTHREAD_MUTEX_INITIALIZER;
void (*FaultHandler)(int, siginfo_t*, void*) = nullptr;
void (*ControlHandler)(int) = nullptr;
bool Guarded = false;

// The signals whose default action ends the process and that a user or the
// system may send while the terminal is taken over.
const int LeavingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void GiveBackAndDie(int signal) { posix_layer::DieOfSignal(signal); }

// A signal ignored when the process started stays ignored: nohup, or a
// shell's background job, has decided that it must not end the program.
Route& RouteOf(int signal) {
  Route& route = Routes[signal];
  if (route == Route::Unknown) {
    struct sigaction found{};
    ::sigaction(signal, nullptr, &found);
    route = found.sa_handler == SIG_IGN ? Route::Ignored
            : (found.sa_flags & SA_SIGINFO) || found.sa_handler != SIG_DFL ? Route::Foreign
                                                                          : Route::Default;
  }
  return route;
}

// Puts `signal`'s action in place as its route and the guard say.
void Apply(int signal) {
  struct sigaction action{};
  sigemptyset(&action.sa_mask);
  switch (Routes[signal]) {
    case Route::Unknown:
    case Route::Ignored:
    case Route::Foreign: return;
    case Route::Fault:
      action.sa_sigaction = FaultHandler;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;
      break;
    case Route::Control:
      action.sa_handler = ControlHandler;
      action.sa_flags = SA_RESTART;
      break;
    case Route::Default:
      action.sa_handler = Guarded ? GiveBackAndDie : SIG_DFL;
      action.sa_flags = SA_ONSTACK;
      break;
  }
  ::sigaction(signal, &action, nullptr);
}

// The kernel's own calls, not the C library's: a run-time that watches the
// signal calls (a sanitizer's) would keep a handler of its own in place and
// only pretend to give the default action back.
struct KernelSignalAction {
  void (*Handler)(int);
  unsigned long Flags;
  void (*Restorer)();
  unsigned long Mask;
};

}  // namespace

namespace posix_layer {

// A write to a pipe whose reader has gone must fail with an error number, as
// it does on Windows, instead of killing the process with SIGPIPE; a write
// past the file size limit must fail with EFBIG, as a full disk fails a
// write on Windows, instead of killing it with SIGXFSZ.
void IgnoreWriteSignals() {
  pthread_mutex_lock(&RoutesLock);
  for (int signal : {SIGPIPE, SIGXFSZ}) {
    Routes[signal] = Route::Ignored;
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(signal, &ignore, nullptr);
  }
  pthread_mutex_unlock(&RoutesLock);
}

// Faults are the program's own business, whatever was in place before.
void RouteFaultSignals(void (*handler)(int, siginfo_t*, void*)) {
  pthread_mutex_lock(&RoutesLock);
  FaultHandler = handler;
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    Routes[signal] = Route::Fault;
    Apply(signal);
  }
  pthread_mutex_unlock(&RoutesLock);
}

void RouteControlSignals(const int* signals, int count, void (*handler)(int)) {
  pthread_mutex_lock(&RoutesLock);
  ControlHandler = handler;
  for (int i = 0; i < count; ++i) {
    Route& route = RouteOf(signals[i]);
    if (route == Route::Ignored) continue;
    route = Route::Control;
    Apply(signals[i]);
  }
  pthread_mutex_unlock(&RoutesLock);
}

void GuardTerminalSignals(bool guarded) {
  pthread_mutex_lock(&RoutesLock);
  Guarded = guarded;
  for (int signal : LeavingSignals)
    if (RouteOf(signal) == Route::Default) Apply(signal);
  pthread_mutex_unlock(&RoutesLock);
}

void DieOfSignal(int signal) {
  RestoreTerminalMode();
  KernelSignalAction fallback{SIG_DFL, 0, nullptr, 0};
  ::syscall(SYS_rt_sigaction, signal, &fallback, nullptr, sizeof fallback.Mask);
  unsigned long only = 1ul << (signal - 1);
  ::syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &only, nullptr, sizeof only);
  // Sent to this very thread, which has it unblocked: taken on the way back
  // from the call. Racing it with an exit of our own would spoil the status.
  ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), signal);
  for (;;) ::pause();
}

}  // namespace posix_layer
