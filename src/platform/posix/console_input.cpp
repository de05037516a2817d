// The console input calls over a terminal.
//
// The terminal is taken over (single bytes, no echo, Ctrl-C still an
// interrupt, Ctrl-Z a plain byte) by a console mode without line input, and
// given back by a mode with it (terminal_mode.cpp). The key events are
// decoded from its bytes (terminal_keys.cpp). Nothing else in the process
// reads the terminal: outside line input, what is typed stays for the next
// reader.
//
// A handle that is no terminal (a file, a pipe) has no console input: every
// call fails with ERROR_INVALID_HANDLE.
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/posix_handles.h"
#include "platform/posix/terminal_keys.h"
#include "platform/posix/terminal_mode.h"

namespace {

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
    std::size_t used = posix_layer::DecodeTerminalKey(Bytes + at, ByteCount - at, complete, key);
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
    ReadAvailable(fd, posix_layer::EscapeTimeoutMs);
    Decode(false);
    Decode(true);
  }
}

}  // namespace

BOOL GetConsoleMode(HANDLE console, LPDWORD mode) {
  int fd = posix_layer::TerminalOf(console);
  if (fd < 0) return posix_layer::Fail(ERROR_INVALID_HANDLE, FALSE);
  termios current;
  if (int error = posix_layer::TerminalModeOf(fd, current); error != 0)
    return posix_layer::Fail(posix_layer::WindowsErrorFromErrno(error), FALSE);
  DWORD bits = 0;
  if (current.c_lflag & ISIG) bits |= ENABLE_PROCESSED_INPUT;
  if (current.c_lflag & ICANON) bits |= ENABLE_LINE_INPUT;
  if (current.c_lflag & ECHO) bits |= ENABLE_ECHO_INPUT;
  *mode = bits;
  return TRUE;
}

BOOL SetConsoleMode(HANDLE console, DWORD mode) {
  int fd = posix_layer::TerminalOf(console);
  if (fd < 0) return posix_layer::Fail(ERROR_INVALID_HANDLE, FALSE);
  if (mode & ENABLE_LINE_INPUT) {
    posix_layer::GiveBackTerminal();
    DropInput();
    return TRUE;
  }
  if (int error = posix_layer::TakeOverTerminal(fd, (mode & ENABLE_PROCESSED_INPUT) != 0); error != 0)
    return posix_layer::Fail(posix_layer::WindowsErrorFromErrno(error), FALSE);
  return TRUE;
}

BOOL FlushConsoleInputBuffer(HANDLE input) {
  int fd = posix_layer::TerminalOf(input);
  if (fd < 0) return posix_layer::Fail(ERROR_INVALID_HANDLE, FALSE);
  DropInput();
  tcflush(fd, TCIFLUSH);
  return TRUE;
}

BOOL GetNumberOfConsoleInputEvents(HANDLE input, LPDWORD count) {
  int fd = posix_layer::TerminalOf(input);
  if (fd < 0) return posix_layer::Fail(ERROR_INVALID_HANDLE, FALSE);
  Collect(fd);
  if (EventCount == 0 && Lost) return posix_layer::Fail(ERROR_BROKEN_PIPE, FALSE);
  *count = static_cast<DWORD>(EventCount);
  return TRUE;
}

// Waits, as the console does, until there is at least one event.
BOOL ReadConsoleInputA(HANDLE input, PINPUT_RECORD records, DWORD length, LPDWORD read) {
  int fd = posix_layer::TerminalOf(input);
  if (fd < 0) return posix_layer::Fail(ERROR_INVALID_HANDLE, FALSE);
  for (;;) {
    Collect(fd);
    if (EventCount > 0 || length == 0) break;
    if (Lost) return posix_layer::Fail(ERROR_BROKEN_PIPE, FALSE);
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
