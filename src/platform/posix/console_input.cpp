// The console input calls over a terminal.
//
// The terminal is taken over (single bytes, no echo, Ctrl-C still an
// interrupt, Ctrl-Z a plain byte) by a console mode without line input, and
// given back by a mode with it. While it is taken over, the interrupt and
// fault signals pass through a handler that gives it back first, so that no
// way out of the process leaves the terminal without echo. The key events
// are decoded from its bytes (terminal_keys.cpp).
//
// A handle that is no terminal (a file, a pipe) has no console input: every
// call fails with ERROR_INVALID_HANDLE.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/posix_handles.h"
#include "platform/posix/terminal.h"

namespace {

// --- The terminal's mode (shared with the signal handler) -------------------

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
  posix::RestoreTerminalMode();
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
    tcsetattr(TerminalFd, TCSANOW, &KeyMode);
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

// --- Bytes and key events ---------------------------------------------------

std::uint8_t Bytes[64];
std::size_t ByteCount = 0;
KEY_EVENT_RECORD Events[32];
std::size_t EventCount = 0;
bool Lost = false;  // the terminal has hung up

void DropInput() {
  ByteCount = 0;
  EventCount = 0;
}

// Reads what the terminal has, waiting at most `timeoutMs` for it.
void ReadAvailable(int fd, int timeoutMs) {
  if (ByteCount == sizeof Bytes) return;
  pollfd watch{fd, POLLIN, 0};
  if (::poll(&watch, 1, timeoutMs) <= 0) return;
  ssize_t count = ::read(fd, Bytes + ByteCount, sizeof Bytes - ByteCount);
  if (count > 0) {
    ByteCount += static_cast<std::size_t>(count);
  } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
    Lost = true;
  }
}

void Decode(bool complete) {
  std::size_t at = 0;
  while (at < ByteCount && EventCount < sizeof Events / sizeof Events[0]) {
    KEY_EVENT_RECORD key;
    std::size_t used = posix::DecodeTerminalKey(Bytes + at, ByteCount - at, complete, key);
    if (used == 0) break;
    at += used;
    if (key.bKeyDown) Events[EventCount++] = key;
  }
  std::memmove(Bytes, Bytes + at, ByteCount - at);
  ByteCount -= at;
}

// Turns what the terminal has sent into events. A sequence's start waits a
// moment for its rest; what has not come by then is taken as it stands, which
// is how a lone Esc is told from the first byte of a cursor key.
void Collect(int fd) {
  ReadAvailable(fd, 0);
  Decode(false);
  if (ByteCount > 0 && EventCount < sizeof Events / sizeof Events[0]) {
    ReadAvailable(fd, posix::EscapeTimeoutMs);
    Decode(false);
    Decode(true);
  }
}

int TerminalOf(HANDLE handle) {
  int fd = posix::DescriptorOf(handle);
  return fd >= 0 && ::isatty(fd) ? fd : -1;
}

}  // namespace

namespace posix {

void RestoreTerminalMode() {
  if (!TakenOver) return;
  TakenOver = 0;
  tcsetattr(TerminalFd, TCSANOW, &SavedMode);
}

}  // namespace posix

BOOL GetConsoleMode(HANDLE console, LPDWORD mode) {
  int fd = TerminalOf(console);
  if (fd < 0) return posix::Fail(ERROR_INVALID_HANDLE, FALSE);
  termios current;
  if (TakenOver && fd == TerminalFd) {
    current = KeyMode;
  } else if (tcgetattr(fd, &current) != 0) {
    return posix::Fail(posix::WindowsErrorFromErrno(errno), FALSE);
  }
  DWORD bits = 0;
  if (current.c_lflag & ISIG) bits |= ENABLE_PROCESSED_INPUT;
  if (current.c_lflag & ICANON) bits |= ENABLE_LINE_INPUT;
  if (current.c_lflag & ECHO) bits |= ENABLE_ECHO_INPUT;
  *mode = bits;
  return TRUE;
}

BOOL SetConsoleMode(HANDLE console, DWORD mode) {
  int fd = TerminalOf(console);
  if (fd < 0) return posix::Fail(ERROR_INVALID_HANDLE, FALSE);
  if (mode & ENABLE_LINE_INPUT) {
    if (TakenOver) {
      posix::RestoreTerminalMode();
      UnrouteSignals();
    }
    DropInput();
    return TRUE;
  }
  if (!TakenOver) {
    if (tcgetattr(fd, &SavedMode) != 0) return posix::Fail(posix::WindowsErrorFromErrno(errno), FALSE);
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
  if (mode & ENABLE_PROCESSED_INPUT) {
    KeyMode.c_lflag |= ISIG;
  } else {
    KeyMode.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  }
  // Taken over before the mode changes, so that a signal in between gives back.
  TakenOver = 1;
  if (tcsetattr(fd, TCSANOW, &KeyMode) != 0) return posix::Fail(posix::WindowsErrorFromErrno(errno), FALSE);
  return TRUE;
}

BOOL FlushConsoleInputBuffer(HANDLE input) {
  int fd = TerminalOf(input);
  if (fd < 0) return posix::Fail(ERROR_INVALID_HANDLE, FALSE);
  DropInput();
  tcflush(fd, TCIFLUSH);
  return TRUE;
}

BOOL GetNumberOfConsoleInputEvents(HANDLE input, LPDWORD count) {
  int fd = TerminalOf(input);
  if (fd < 0) return posix::Fail(ERROR_INVALID_HANDLE, FALSE);
  Collect(fd);
  if (EventCount == 0 && Lost) return posix::Fail(ERROR_BROKEN_PIPE, FALSE);
  *count = static_cast<DWORD>(EventCount);
  return TRUE;
}

// Waits, as the console does, until there is at least one event.
BOOL ReadConsoleInputA(HANDLE input, PINPUT_RECORD records, DWORD length, LPDWORD read) {
  int fd = TerminalOf(input);
  if (fd < 0) return posix::Fail(ERROR_INVALID_HANDLE, FALSE);
  for (;;) {
    Collect(fd);
    if (EventCount > 0 || length == 0) break;
    if (Lost) return posix::Fail(ERROR_BROKEN_PIPE, FALSE);
    pollfd watch{fd, POLLIN, 0};
    ::poll(&watch, 1, -1);
  }
  std::size_t taken = EventCount < length ? EventCount : length;
  for (std::size_t i = 0; i < taken; ++i) {
    records[i].EventType = KEY_EVENT;
    records[i].Event.KeyEvent = Events[i];
  }
  std::memmove(Events, Events + taken, (EventCount - taken) * sizeof Events[0]);
  EventCount -= taken;
  *read = static_cast<DWORD>(taken);
  return TRUE;
}
