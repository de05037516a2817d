// The console over an xterm-compatible terminal on the handle's descriptor.
//
// The terminal's screen is the whole screen buffer. Cells are drawn at
// their place between a save and a restore of the terminal's cursor, so the
// terminal's cursor always stands where the console cursor is, and text that
// others write to the terminal goes on from there. Every byte is drawn as the
// console's glyph for its code, never as a control. The colour of a cell is
// read back from our own record of what we drew.
//
// The calls are made from the main thread and from the console device's
// cursor thread; one lock keeps their output and the record whole, as the
// console of Windows serialises its callers.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/posix_handles.h"

using posix::DescriptorOf;
using posix::Fail;

namespace {

// The code page of the console, as Unicode code points.
constexpr std::uint16_t Glyphs[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640,
    0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193,
    0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026,
    0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033,
    0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040,
    0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D,
    0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A,
    0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074,
    0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC,
    0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4,
    0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF,
    0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C,
    0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584,
    0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398,
    0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7,
    0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr WORD UnwrittenColour = 7;
constexpr int RecordedRows = 256;
constexpr int RecordedColumns = 512;
constexpr int AnswerTimeout = 400;  // milliseconds for the cursor report

// Console colour bits are blue 1, green 2, red 4; the terminal's are red 1,
// green 2, blue 4.
int TerminalColour(int console) { return ((console & 4) >> 2) | (console & 2) | ((console & 1) << 2); }

struct Terminal {
  std::mutex Lock;
  // What we drew, as colour XOR 7, so that a cell never drawn reads as 7.
  BYTE Colours[RecordedRows][RecordedColumns] = {};
  // The cursor as last learnt, for a terminal that does not report it.
  bool CursorKnown = false;
  bool Unanswered = false;  // the terminal did not report its cursor: not asked again
  SHORT CursorX = 0;
  SHORT CursorY = 0;

  int Fd = -1;
  char Out[8192];
  std::size_t Used = 0;
  int Drawn = -1;  // the colour of the last cell put out, -1 for the terminal's own

  void Put(const char* bytes, std::size_t count) {
    if (Used + count > sizeof Out) Flush();
    std::memcpy(Out + Used, bytes, count);
    Used += count;
  }
  void Put(const char* text) { Put(text, std::strlen(text)); }
  void Number(int value) {
    char digits[12];
    int length = 0;
    do {
      digits[sizeof digits - 1 - length++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0);
    Put(digits + sizeof digits - length, static_cast<std::size_t>(length));
  }
  void Flush() {
    std::size_t done = 0;
    while (done < Used) {
      ssize_t put = ::write(Fd, Out + done, Used - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    Used = 0;
  }

  void Begin(int fd) {
    Fd = fd;
    Used = 0;
    Drawn = -1;
    Put("\x1b" "7");  // save the cursor: drawing leaves it where it was
  }
  void End() {
    Put("\x1b" "8");
    Flush();
  }
  void MoveTo(int x, int y) {
    Put("\x1b[");
    Number(y + 1);
    Put(";");
    Number(x + 1);
    Put("H");
  }
  // Grey on black, the colour a console starts in, is the terminal's own
  // foreground on its own background, so the text looks native.
  void Colour(WORD attribute) {
    int colour = attribute & 0xFF;
    if (colour == Drawn) return;
    Drawn = colour;
    int foreground = colour & 15;
    int background = colour >> 4;
    Put("\x1b[0;");
    Number(foreground == 7 ? 39 : (foreground & 8 ? 90 : 30) + TerminalColour(foreground & 7));
    Put(";");
    Number(background == 0 ? 49 : (background & 8 ? 100 : 40) + TerminalColour(background & 7));
    Put("m");
  }
  void Glyph(std::uint8_t code) {
    std::uint16_t point = Glyphs[code];
    char bytes[3];
    if (point < 0x80) {
      bytes[0] = static_cast<char>(point);
      Put(bytes, 1);
    } else if (point < 0x800) {
      bytes[0] = static_cast<char>(0xC0 | (point >> 6));
      bytes[1] = static_cast<char>(0x80 | (point & 0x3F));
      Put(bytes, 2);
    } else {
      bytes[0] = static_cast<char>(0xE0 | (point >> 12));
      bytes[1] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (point & 0x3F));
      Put(bytes, 3);
    }
  }
  void Record(int x, int y, WORD attribute) {
    if (x < RecordedColumns && y < RecordedRows) Colours[y][x] = static_cast<BYTE>((attribute & 0xFF) ^ UnwrittenColour);
  }
  WORD Recorded(int x, int y) const {
    if (x >= RecordedColumns || y >= RecordedRows) return UnwrittenColour;
    return static_cast<WORD>(Colours[y][x] ^ UnwrittenColour);
  }
};

Terminal& TheTerminal() {
  static Terminal terminal;
  return terminal;
}

// The descriptor of a handle that is a terminal, or -1.
int TerminalOf(HANDLE handle) {
  int fd = DescriptorOf(handle);
  if (fd < 0 || !::isatty(fd)) return -1;
  return fd;
}

struct Size {
  int Columns;
  int Rows;
};

Size SizeOf(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return {80, 24};
  return {size.ws_col, size.ws_row};
}

// The descriptor to read the terminal's answers from: the same terminal,
// opened for reading.
int AnswerDescriptor(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) == O_RDWR) return fd;
  if (::isatty(STDIN_FILENO)) {
    const char* out = ::ttyname(fd);
    const char* in = out != nullptr ? ::ttyname(STDIN_FILENO) : nullptr;
    if (in != nullptr && std::strcmp(in, out) == 0) return STDIN_FILENO;
  }
  return -1;
}

// Asks the terminal where its cursor stands (ESC [ 6 n, answered with
// ESC [ row ; column R). Input typed ahead of the answer is lost.
bool AskCursor(int fd, SHORT& x, SHORT& y) {
  int in = AnswerDescriptor(fd);
  // A job in the background would be stopped for changing the terminal's modes.
  if (in < 0 || ::tcgetpgrp(in) != ::getpgrp()) return false;
  termios saved;
  if (::tcgetattr(in, &saved) != 0) return false;
  termios quiet = saved;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  if (::tcsetattr(in, TCSANOW, &quiet) != 0) return false;

  bool answered = false;
  static const char ask[] = "\x1b[6n";
  if (::write(fd, ask, sizeof ask - 1) == static_cast<ssize_t>(sizeof ask - 1)) {
    char answer[64];
    std::size_t got = 0;
    while (got < sizeof answer) {
      pollfd watch{in, POLLIN, 0};
      int ready = ::poll(&watch, 1, AnswerTimeout);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      ssize_t n = ::read(in, answer + got, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (answer[got++] == 'R') break;
    }
    // The answer is the last ESC [ in what came.
    for (std::size_t start = got; start-- > 0;) {
      if (answer[start] != '\x1b' || start + 1 >= got || answer[start + 1] != '[') continue;
      int row = 0;
      int column = 0;
      std::size_t i = start + 2;
      while (i < got && answer[i] >= '0' && answer[i] <= '9') row = row * 10 + (answer[i++] - '0');
      if (i >= got || answer[i++] != ';') break;
      while (i < got && answer[i] >= '0' && answer[i] <= '9') column = column * 10 + (answer[i++] - '0');
      if (i < got && answer[i] == 'R' && row > 0 && column > 0) {
        x = static_cast<SHORT>(column - 1);
        y = static_cast<SHORT>(row - 1);
        answered = true;
      }
      break;
    }
  }
  ::tcsetattr(in, TCSANOW, &saved);
  return answered;
}

}  // namespace

// The terminal is asked for its cursor each time, since text written to it
// by others moves it. A terminal that does not answer is taken to have it
// where we last knew it, or else at the start of its bottom row, from where
// the first line end scrolls rather than overwrites.
BOOL GetConsoleScreenBufferInfo(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info) {
  int fd = TerminalOf(console);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE, FALSE);
  Terminal& terminal = TheTerminal();
  std::lock_guard<std::mutex> hold(terminal.Lock);
  Size size = SizeOf(fd);
  SHORT x = 0;
  SHORT y = 0;
  if (!terminal.Unanswered && AskCursor(fd, x, y)) {
    terminal.CursorKnown = true;
    terminal.CursorX = x;
    terminal.CursorY = y;
  } else {
    terminal.Unanswered = true;
    if (!terminal.CursorKnown) {
      terminal.CursorX = 0;
      terminal.CursorY = static_cast<SHORT>(size.Rows - 1);
    }
  }
  std::memset(info, 0, sizeof *info);
  info->dwSize = {static_cast<SHORT>(size.Columns), static_cast<SHORT>(size.Rows)};
  info->dwCursorPosition = {terminal.CursorX, terminal.CursorY};
  info->wAttributes = UnwrittenColour;
  info->srWindow = {0, 0, static_cast<SHORT>(size.Columns - 1), static_cast<SHORT>(size.Rows - 1)};
  info->dwMaximumWindowSize = info->dwSize;
  return TRUE;
}

BOOL ReadConsoleOutputAttribute(HANDLE console, LPWORD attributes, DWORD length, COORD at, LPDWORD read) {
  if (read != nullptr) *read = 0;
  int fd = TerminalOf(console);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE, FALSE);
  Terminal& terminal = TheTerminal();
  std::lock_guard<std::mutex> hold(terminal.Lock);
  Size size = SizeOf(fd);
  if (at.X < 0 || at.Y < 0 || at.X >= size.Columns || at.Y >= size.Rows) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  int x = at.X;
  int y = at.Y;
  DWORD done = 0;
  // Like the console, a read runs on along the row and into the next.
  while (done < length && y < size.Rows) {
    attributes[done++] = terminal.Recorded(x, y);
    if (++x == size.Columns) {
      x = 0;
      ++y;
    }
  }
  if (read != nullptr) *read = done;
  return TRUE;
}

BOOL WriteConsoleOutputA(HANDLE console, const CHAR_INFO* cells, COORD size, COORD origin, PSMALL_RECT region) {
  int fd = TerminalOf(console);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE, FALSE);
  Terminal& terminal = TheTerminal();
  std::lock_guard<std::mutex> hold(terminal.Lock);
  Size screen = SizeOf(fd);
  // The region is clipped to the screen and to the cells passed.
  int left = region->Left < 0 ? 0 : region->Left;
  int top = region->Top < 0 ? 0 : region->Top;
  int right = region->Right;
  int bottom = region->Bottom;
  if (right >= screen.Columns) right = screen.Columns - 1;
  if (bottom >= screen.Rows) bottom = screen.Rows - 1;
  if (right - region->Left >= size.X - origin.X) right = region->Left + size.X - origin.X - 1;
  if (bottom - region->Top >= size.Y - origin.Y) bottom = region->Top + size.Y - origin.Y - 1;
  if (left > right || top > bottom) {
    region->Right = static_cast<SHORT>(region->Left - 1);
    region->Bottom = static_cast<SHORT>(region->Top - 1);
    return TRUE;
  }
  terminal.Begin(fd);
  for (int y = top; y <= bottom; ++y) {
    terminal.MoveTo(left, y);
    const CHAR_INFO* row = cells + (origin.Y + y - region->Top) * size.X + origin.X - region->Left;
    for (int x = left; x <= right; ++x) {
      terminal.Colour(row[x].Attributes);
      terminal.Glyph(static_cast<std::uint8_t>(row[x].Char.AsciiChar));
      terminal.Record(x, y, row[x].Attributes);
    }
  }
  terminal.End();
  *region = {static_cast<SHORT>(left), static_cast<SHORT>(top), static_cast<SHORT>(right), static_cast<SHORT>(bottom)};
  return TRUE;
}

// Moves rows up within a rectangle as wide as the screen: the terminal
// scrolls a region of rows, which moves only those rows, and the rows left
// free become fill cells.
BOOL ScrollConsoleScreenBufferA(HANDLE console, const SMALL_RECT* scroll, const SMALL_RECT* clip, COORD destination,
                                const CHAR_INFO* fill) {
  int fd = TerminalOf(console);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE, FALSE);
  Terminal& terminal = TheTerminal();
  std::lock_guard<std::mutex> hold(terminal.Lock);
  Size screen = SizeOf(fd);
  // Whole rows moving up: what changes lies between the first row that the
  // destination or the clip allows and the source's last row.
  int lines = scroll->Top - destination.Y;
  int top = std::max({0, static_cast<int>(destination.Y), clip == nullptr ? 0 : static_cast<int>(clip->Top)});
  int bottom = std::min({screen.Rows - 1, static_cast<int>(scroll->Bottom),
                         clip == nullptr ? screen.Rows - 1 : static_cast<int>(clip->Bottom)});
  bool wholeRows = scroll->Left <= 0 && scroll->Right >= screen.Columns - 1 && destination.X == scroll->Left;
  bool clipped = clip == nullptr || (clip->Left <= scroll->Left && clip->Right >= scroll->Right &&
                                     clip->Bottom >= scroll->Bottom);
  if (!wholeRows || !clipped || lines <= 0 || top > bottom) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (lines > bottom - top + 1) lines = bottom - top + 1;

  terminal.Begin(fd);
  if (top < bottom) {
    terminal.Put("\x1b[");
    terminal.Number(top + 1);
    terminal.Put(";");
    terminal.Number(bottom + 1);
    terminal.Put("r");
    terminal.MoveTo(0, bottom);
    for (int i = 0; i < lines; ++i) terminal.Put("\x1b" "D");
    terminal.Put("\x1b[r");
  }
  for (int y = bottom - lines + 1; y <= bottom; ++y) {
    terminal.MoveTo(0, y);
    for (int x = 0; x < screen.Columns; ++x) {
      terminal.Colour(fill->Attributes);
      terminal.Glyph(static_cast<std::uint8_t>(fill->Char.AsciiChar));
    }
  }
  terminal.End();

  for (int y = top; y <= bottom; ++y) {
    for (int x = 0; x < screen.Columns; ++x) {
      terminal.Record(x, y, y + lines <= bottom ? terminal.Recorded(x, y + lines) : fill->Attributes);
    }
  }
  return TRUE;
}

BOOL SetConsoleCursorPosition(HANDLE console, COORD position) {
  int fd = TerminalOf(console);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE, FALSE);
  Terminal& terminal = TheTerminal();
  std::lock_guard<std::mutex> hold(terminal.Lock);
  Size screen = SizeOf(fd);
  if (position.X < 0 || position.Y < 0 || position.X >= screen.Columns || position.Y >= screen.Rows)
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  terminal.Fd = fd;
  terminal.Used = 0;
  terminal.MoveTo(position.X, position.Y);
  terminal.Flush();
  terminal.CursorKnown = true;
  terminal.CursorX = position.X;
  terminal.CursorY = position.Y;
  return TRUE;
}

// The terminal's bell; with standard output redirected, the bell of the
// terminal on standard error, if there is one.
BOOL MessageBeep(UINT type) {
  (void)type;
  int fd = ::isatty(STDOUT_FILENO) ? STDOUT_FILENO : ::isatty(STDERR_FILENO) ? STDERR_FILENO : -1;
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE, FALSE);
  Terminal& terminal = TheTerminal();
  std::lock_guard<std::mutex> hold(terminal.Lock);
  ssize_t put;
  do {
    put = ::write(fd, "\a", 1);
  } while (put < 0 && errno == EINTR);
  return put == 1 ? TRUE : Fail(posix::WindowsErrorFromErrno(errno), FALSE);
}
