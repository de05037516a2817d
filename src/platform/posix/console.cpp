// The console's output calls over the terminal on the handle's descriptor.
//
// The terminal's screen is the whole screen buffer, as big as the terminal
// was when it was first asked; it keeps that size, so that a terminal resized
// later neither refuses nor cuts what the device writes. Drawing is the
// teletype model's (terminal_screen.cpp): it never asks the terminal
// anything and never reads from it.
//
// The calls are made from the main thread and from the console device's
// cursor thread; one lock keeps their output and the model whole, as the
// console of Windows serialises its callers.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/posix_handles.h"
#include "platform/posix/terminal_screen.h"

using posix_layer::DescriptorOf;
using posix_layer::Fail;
using posix_layer::TerminalOf;
using posix_layer::TerminalScreen;

namespace {

struct Console {
  std::mutex Lock;
  TerminalScreen Screen;
  int Fd = -1;
  int NotTerminal = -1;  // the last descriptor found to be no terminal
};

Console& TheConsole() {
  static Console console;
  return console;
}

// The lock over a call, marked per thread: a fault inside a call leaves the
// call for good, and its lock is let go before the exit handlers run on that
// thread (ReleaseConsoleAfterFault), or their cursor move would wait for it.
thread_local bool HoldingConsole = false;

class ConsoleHold {
 public:
  ConsoleHold() {
    TheConsole().Lock.lock();
    HoldingConsole = true;
  }
  ~ConsoleHold() {
    HoldingConsole = false;
    TheConsole().Lock.unlock();
  }
  ConsoleHold(const ConsoleHold&) = delete;
  ConsoleHold& operator=(const ConsoleHold&) = delete;
};

void WriteAll(void* context, const char* bytes, std::size_t count) {
  int fd = *static_cast<int*>(context);
  std::size_t done = 0;
  while (done < count) {
    ssize_t put = ::write(fd, bytes + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
}

// Whether a locale name's codeset (after '.', before '@') is UTF-8, in either
// of its spellings and in any case.
bool NamesUtf8(const char* name) {
  const char* codeset = std::strchr(name, '.');
  if (codeset == nullptr) return false;
  ++codeset;
  std::size_t length = std::strcspn(codeset, "@");
  auto is = [&](const char* spelling) {
    return std::strlen(spelling) == length && ::strncasecmp(codeset, spelling, length) == 0;
  };
  return is("UTF-8") || is("utf8");
}

}  // namespace

namespace posix_layer {

// The locale as the environment names it, as setlocale would take it up.
// Only the name is read: the program is linked statically, and a static C
// library cannot load locale data.
bool Utf8Locale() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* name = std::getenv(variable);
    if (name != nullptr && *name != '\0') return NamesUtf8(name);
  }
  return false;
}

// What the terminal on `fd` is taken to be, from what the system says about
// it: its size, its driver's output mode, TERM and the locale.
TerminalTraits TraitsOf(int fd) {
  TerminalTraits traits;
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col != 0 && size.ws_row != 0) {
    traits.Columns = size.ws_col;
    traits.Rows = size.ws_row;
  }
  const char* term = std::getenv("TERM");
  traits.Plain = term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0;
  traits.Utf8Cells = Utf8Locale();
  termios mode{};
  if (::tcgetattr(fd, &mode) == 0) traits.NewlineReturns = (mode.c_oflag & OPOST) && (mode.c_oflag & ONLCR);
  return traits;
}

}  // namespace posix_layer

namespace {

// The model, started on the terminal at the first call; null when the
// handle is no terminal. The caller holds the lock.
TerminalScreen* ScreenOf(HANDLE handle) {
  Console& console = TheConsole();
  // A descriptor stays a terminal: asked once.
  int descriptor = DescriptorOf(handle);
  if (console.Screen.Started() && descriptor == console.Fd) return &console.Screen;
  if (descriptor >= 0 && descriptor == console.NotTerminal) return nullptr;
  int fd = TerminalOf(handle);
  if (fd < 0) {
    console.NotTerminal = descriptor;
    return nullptr;
  }
  if (!console.Screen.Started()) {
    console.Fd = fd;
    console.Screen.Start(posix_layer::TraitsOf(fd), WriteAll, &console.Fd);
  }
  console.Fd = fd;
  return &console.Screen;
}

}  // namespace

BOOL GetConsoleScreenBufferInfo(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info) {
  ConsoleHold hold;
  TerminalScreen* screen = ScreenOf(console);
  if (screen == nullptr) return Fail(ERROR_INVALID_HANDLE, FALSE);
  SHORT columns = static_cast<SHORT>(screen->CellsPerRow());
  SHORT rows = static_cast<SHORT>(screen->Traits().Rows);
  std::memset(info, 0, sizeof *info);
  info->dwSize = {columns, rows};
  info->dwCursorPosition = screen->Cursor();
  info->wAttributes = TerminalScreen::DefaultColour;
  info->srWindow = {0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
  info->dwMaximumWindowSize = info->dwSize;
  return TRUE;
}

BOOL ReadConsoleOutputAttribute(HANDLE console, LPWORD attributes, DWORD length, COORD at, LPDWORD read) {
  if (read != nullptr) *read = 0;
  ConsoleHold hold;
  TerminalScreen* screen = ScreenOf(console);
  if (screen == nullptr) return Fail(ERROR_INVALID_HANDLE, FALSE);
  int columns = screen->CellsPerRow();
  int rows = screen->Traits().Rows;
  if (at.X < 0 || at.Y < 0 || at.X >= columns || at.Y >= rows) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  int x = at.X;
  int y = at.Y;
  DWORD done = 0;
  // Like the console, a read runs on along the row and into the next.
  while (done < length && y < rows) {
    attributes[done++] = screen->Colour(x, y);
    if (++x == columns) {
      x = 0;
      ++y;
    }
  }
  if (read != nullptr) *read = done;
  return TRUE;
}

// The device writes one row at its cursor; a region of several rows is put
// out row by row all the same. In a UTF-8 locale a row holds more cells than
// the terminal has columns: the region that comes back ends at the last cell
// the row showed whole, or at the row's last cell once it is filled, so that
// the device goes on with the next row where the terminal's columns end.
BOOL WriteConsoleOutputA(HANDLE console, const CHAR_INFO* cells, COORD size, COORD origin, PSMALL_RECT region) {
  ConsoleHold hold;
  TerminalScreen* screen = ScreenOf(console);
  if (screen == nullptr) return Fail(ERROR_INVALID_HANDLE, FALSE);
  int columns = screen->CellsPerRow();
  int rows = screen->Traits().Rows;
  int left = region->Left < 0 ? 0 : region->Left;
  int top = region->Top < 0 ? 0 : region->Top;
  int right = region->Right >= columns ? columns - 1 : region->Right;
  int bottom = region->Bottom >= rows ? rows - 1 : region->Bottom;
  if (right - region->Left >= size.X - origin.X) right = region->Left + size.X - origin.X - 1;
  if (bottom - region->Top >= size.Y - origin.Y) bottom = region->Top + size.Y - origin.Y - 1;
  if (left > right || top > bottom) {
    region->Right = static_cast<SHORT>(region->Left - 1);
    region->Bottom = static_cast<SHORT>(region->Top - 1);
    return TRUE;
  }
  int written = right;
  for (int y = top; y <= bottom; ++y) {
    const CHAR_INFO* row = cells + (origin.Y + y - region->Top) * size.X + origin.X + (left - region->Left);
    int given = right - left + 1;
    int taken = screen->Write(row, given, left, y);
    written = taken == given && screen->RowFilled() ? columns - 1 : left + taken - 1;
  }
  *region = {static_cast<SHORT>(left), static_cast<SHORT>(top), static_cast<SHORT>(written), static_cast<SHORT>(bottom)};
  return TRUE;
}

// The device scrolls its whole window up one row when a line end passes its
// bottom: on the terminal, a line end at the bottom row.
BOOL ScrollConsoleScreenBufferA(HANDLE console, const SMALL_RECT* scroll, const SMALL_RECT*, COORD destination,
                                const CHAR_INFO* fill) {
  ConsoleHold hold;
  TerminalScreen* screen = ScreenOf(console);
  if (screen == nullptr) return Fail(ERROR_INVALID_HANDLE, FALSE);
  int lines = scroll->Top - destination.Y;
  if (lines <= 0 || scroll->Top > scroll->Bottom) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  for (int i = 0; i < lines; ++i) screen->Scroll(fill->Attributes);
  return TRUE;
}

BOOL SetConsoleCursorPosition(HANDLE console, COORD position) {
  ConsoleHold hold;
  TerminalScreen* screen = ScreenOf(console);
  if (screen == nullptr) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (position.X < 0 || position.Y < 0 || position.X >= screen->CellsPerRow() ||
      position.Y >= screen->Traits().Rows)
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  screen->MoveCursor(position.X, position.Y);
  return TRUE;
}

// The terminal's bell; with standard output redirected, the bell of the
// terminal on standard error, if there is one.
BOOL MessageBeep(UINT) {
  int fd = ::isatty(STDOUT_FILENO) ? STDOUT_FILENO : ::isatty(STDERR_FILENO) ? STDERR_FILENO : -1;
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE, FALSE);
  ConsoleHold hold;
  ssize_t put;
  do {
    put = ::write(fd, "\a", 1);
  } while (put < 0 && errno == EINTR);
  return put == 1 ? TRUE : Fail(posix_layer::WindowsErrorFromErrno(errno), FALSE);
}

UINT GetConsoleCP() { return posix_layer::Utf8Locale() ? CP_UTF8 : 437; }

void posix_layer::ReleaseConsoleAfterFault() {
  if (!HoldingConsole) return;
  HoldingConsole = false;
  TheConsole().Lock.unlock();
}

BOOL FollowConsoleOutput(HANDLE console, const void* bytes, DWORD count) {
  Console& state = TheConsole();
  ConsoleHold hold;
  if (!state.Screen.Started() || DescriptorOf(console) != state.Fd) return Fail(ERROR_INVALID_HANDLE, FALSE);
  state.Screen.FollowOutput(static_cast<const std::uint8_t*>(bytes), count);
  return TRUE;
}
