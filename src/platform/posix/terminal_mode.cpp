// The terminal's mode for single-key input, and every way of giving it back.
//
// While the terminal is taken over, the interrupt and fault signals pass
// through a handler that gives it back first, so that no way out of the
// process leaves the terminal without echo.
#include "platform/posix/terminal_mode.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace {

int TerminalFd = -1;
termios SavedMode;  // the terminal's own mode, as it was found
termios KeyMode;    // the mode while it is taken over
volatile sig_atomic_t TakenOver = 0;

const int LeavingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int LeavingSignalCount = sizeof LeavingSignals / sizeof LeavingSignals[0];
struct sigaction PreviousActions[LeavingSignalCount];

// Signal-safe: gives the terminal back, then lets whatever handled the signal
// before handle it; if the process lives on, the line goes on as well.
void GiveBackOnSignal(int number, siginfo_t* info, void* context) {
  int savedErrno = errno;
  bool wasTakenOver = TakenOver != 0;
  posix_layer::RestoreTerminalMode();
  int index = 0;
  while (index < LeavingSignalCount && LeavingSignals[index] != number) ++index;
  if (index < LeavingSignalCount) {
    const struct sigaction& previous = PreviousActions[index];
    if (previous.sa_flags & SA_SIGINFO) {
      previous.sa_sigaction(number, info, context);
    } else if (previous.sa_handler == SIG_DFL) {
      // Die of the signal itself, as the default action would have.
      sigaction(number, &previous, nullptr);
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, number);
      pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
      raise(number);
    } else if (previous.sa_handler != SIG_IGN) {
      previous.sa_handler(number);
    }
  }
  if (wasTakenOver) {
    posix_layer::SetModeUnstopped(TerminalFd, KeyMode);
    TakenOver = 1;
  }
  errno = savedErrno;
}

void RouteSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = GiveBackOnSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < LeavingSignalCount; ++i) sigaction(LeavingSignals[i], &action, &PreviousActions[i]);
}

void UnrouteSignals() {
  for (int i = 0; i < LeavingSignalCount; ++i) sigaction(LeavingSignals[i], &PreviousActions[i], nullptr);
}

}  // namespace

namespace posix_layer {

// A background process that changes the terminal's mode is stopped by
// SIGTTOU unless it blocks it; then the change is simply made.
int SetModeUnstopped(int fd, const termios& mode) {
  sigset_t block;
  sigset_t before;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &block, &before);
  int result = tcsetattr(fd, TCSANOW, &mode);
  int error = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return result;
}

void RestoreTerminalMode() {
  if (!TakenOver) return;
  TakenOver = 0;
  SetModeUnstopped(TerminalFd, SavedMode);
}

int TakeOverTerminal(int fd, bool interruptKeys) {
  if (!TakenOver) {
    if (tcgetattr(fd, &SavedMode) != 0) return errno;
    KeyMode = SavedMode;
    KeyMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    // CR stays CR, and Ctrl-S and Ctrl-Q are keys like the others.
    KeyMode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    KeyMode.c_cc[VMIN] = 1;
    KeyMode.c_cc[VTIME] = 0;
    // Ctrl-Z arrives as byte 26 instead of suspending the process.
    KeyMode.c_cc[VSUSP] = _POSIX_VDISABLE;
    TerminalFd = fd;
    RouteSignals();
  }
  if (interruptKeys) {
    KeyMode.c_lflag |= ISIG;
  } else {
    KeyMode.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  }
  // Taken over before the mode changes, so that a signal in between gives back.
  TakenOver = 1;
  if (tcsetattr(fd, TCSANOW, &KeyMode) != 0) return errno;
  return 0;
}

void GiveBackTerminal() {
  if (!TakenOver) return;
  RestoreTerminalMode();
  UnrouteSignals();
}

int TerminalModeOf(int fd, termios& mode) {
  if (TakenOver && fd == TerminalFd) {
    mode = KeyMode;
    return 0;
  }
  return tcgetattr(fd, &mode) == 0 ? 0 : errno;
}

}  // namespace posix_layer
