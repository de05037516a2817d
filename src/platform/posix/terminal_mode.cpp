// The terminal's mode for single-key input, and every way of giving it back:
// only a mode that the run itself set is ever given back.
//
// While the terminal is taken over, a signal that ends the process gives it
// back first (signals.cpp), so that no way out of the process leaves the
// terminal without echo.
#include "platform/posix/terminal_mode.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

#include "platform/posix/signals.h"

namespace {

int TerminalFd = -1;
termios SavedMode;  // the terminal's own mode, as it was found
termios KeyMode;    // the mode while it is taken over
volatile sig_atomic_t TakenOver = 0;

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
    posix_layer::GuardTerminalSignals(true);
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
  GuardTerminalSignals(false);
}

int TerminalModeOf(int fd, termios& mode) {
  if (TakenOver && fd == TerminalFd) {
    mode = KeyMode;
    return 0;
  }
  return tcgetattr(fd, &mode) == 0 ? 0 : errno;
}

}  // namespace posix_layer
