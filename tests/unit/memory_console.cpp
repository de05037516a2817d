/*
 * Replaces the console calls in the ConsoleCalls table with ones that work on a grid of cells in
 * memory, so a test can read back what was drawn and which calls were made. The constructor
 * installs the replacements, which reach their console through one file-wide pointer, and the
 * destructor puts the platform's calls back, so one console can be in use at a time. Calls from
 * several threads meet at the console's lock, which guards the cells, the cursor, the log and the
 * followed bytes. Tests prepare and inspect the same state through the member functions at the
 * end, which log nothing.
 */
#include "memory_console.h"

#include <algorithm>

namespace {
// The replaced calls have no argument that could carry their console, so they find it here. It is
// null outside a console's lifetime, and a second console would take it over from the first.
MemoryConsole* Current = nullptr;
}

struct MemoryConsoleCalls {
  static MemoryConsole& Console() { return *Current; }

  static HANDLE WINAPI GetStdHandle(DWORD which) {
    return which == STD_INPUT_HANDLE ? MemoryConsole::Input() : MemoryConsole::Output();
  }

  static BOOL WINAPI GetConsoleScreenBufferInfo(HANDLE handle, PCONSOLE_SCREEN_BUFFER_INFO info) {
    MemoryConsole& console = Console();
    ++console.InfoCalls;
    // OtherOutput passes here and in GetConsoleMode, but the calls that read, write, scroll or
    // move the cursor refuse it.
    if (handle != MemoryConsole::Output() && handle != MemoryConsole::OtherOutput()) {
      ++console.RefusedInfoCalls;
      return FALSE;
    }
    std::lock_guard<std::mutex> hold(console.Lock);
    *info = {};
    info->dwSize = {static_cast<SHORT>(console.Columns), static_cast<SHORT>(console.Rows)};
    info->dwCursorPosition = console.Visible;
    return TRUE;
  }

  static BOOL WINAPI GetConsoleMode(HANDLE handle, LPDWORD mode) {
    if (handle != MemoryConsole::Input() && handle != MemoryConsole::Output() &&
        handle != MemoryConsole::OtherOutput())
      return FALSE;
    *mode = 0;
    return TRUE;
  }

  static BOOL WINAPI ReadConsoleOutputAttribute(HANDLE handle, LPWORD attributes, DWORD length, COORD at,
                                                LPDWORD read) {
    MemoryConsole& console = Console();
    std::lock_guard<std::mutex> hold(console.Lock);
    *read = 0;
    // Just one cell per call is served. The count is zeroed before this check, so a refused call
    // reports nothing read.
    if (handle != MemoryConsole::Output() || length != 1 || !console.Inside(at.X, at.Y)) return FALSE;
    *attributes = console.At(at.X, at.Y).Colour;
    *read = 1;
    return TRUE;
  }

  static BOOL WINAPI WriteConsoleOutputA(HANDLE handle, const CHAR_INFO* cells, COORD size, COORD origin,
                                         PSMALL_RECT region) {
    MemoryConsole& console = Console();
    std::lock_guard<std::mutex> hold(console.Lock);
    if (handle != MemoryConsole::Output()) return FALSE;
    // Both edges of the region are inclusive: Left 3 and Right 7 make 5 cells.
    int count = region->Right - region->Left + 1;
    // Logged before the arguments are checked, so a refused write still appears in the log.
    console.Log.push_back("write " + std::to_string(count));
    // The device always passes one row of cells starting at the origin.
    if (size.Y != 1 || size.X != count || origin.X != 0 || origin.Y != 0 || region->Top != region->Bottom) {
      console.Log.push_back("bad write arguments");
      return FALSE;
    }
    int taken = count;
    // A positive RowEnd is the column where writes are cut off. With RowEnd 78, ten cells from
    // column 70 give 8 taken; a start beyond RowEnd gives a negative number, raised to 0.
    if (console.RowEnd > 0) {
      taken = console.RowEnd - region->Left;
      if (taken < 0) taken = 0;
      if (taken > count) taken = count;
    }
    for (int i = 0; i < taken; ++i) {
      if (!console.Inside(region->Left + i, region->Top)) continue;
      // Char is a union, so setting AsciiChar alone leaves the upper byte as it was. The log entry
      // exposes a caller that did not clear it first.
      if ((cells[i].Char.UnicodeChar >> 8) != 0) console.Log.push_back("upper character byte set");
      MemoryConsole::Cell& cell = console.At(region->Left + i, region->Top);
      cell.Character = static_cast<std::uint8_t>(cells[i].Char.AsciiChar);
      cell.Colour = static_cast<std::uint8_t>(cells[i].Attributes);
    }
    if (console.RowEnd > 0) {
      // A write that ends exactly at RowEnd reports the whole row as written. With 80 columns and
      // RowEnd 78, 8 cells from column 70 set Right to 79, while 10 cells are cut to 8 and set it
      // to 77. When nothing is taken, Right ends up one less than Left.
      bool filled = taken == count && region->Left + taken == console.RowEnd;
      region->Right = static_cast<SHORT>(filled ? console.Columns - 1 : region->Left + taken - 1);
    }
    return TRUE;
  }

  static BOOL WINAPI ScrollConsoleScreenBufferA(HANDLE handle, const SMALL_RECT* scroll, const SMALL_RECT* clip,
                                                COORD destination, const CHAR_INFO* fill) {
    MemoryConsole& console = Console();
    std::lock_guard<std::mutex> hold(console.Lock);
    if (handle != MemoryConsole::Output()) return FALSE;
    console.Log.push_back("scroll");
    // As wine's console: an empty source, or a destination outside the
    // screen buffer, is refused (Windows would clip it instead).
    if (scroll->Left > scroll->Right || scroll->Top > scroll->Bottom ||
        !console.Inside(destination.X, destination.Y)) {
      console.Log.push_back("bad scroll arguments");
      return FALSE;
    }
    // Source cells are read first, then the vacated ones filled, then the
    // moved ones placed, each within the clip rectangle.
    std::vector<MemoryConsole::Cell> before = console.Cells;
    // Applies to filled and placed cells alike; a source cell outside the clip rectangle can still
    // be moved into it.
    auto clipped = [&](int x, int y) {
      return x >= clip->Left && x <= clip->Right && y >= clip->Top && y <= clip->Bottom && console.Inside(x, y);
    };
    // The whole source is filled, even where moved cells land afterwards. Moving rows 1 to 4 up to
    // row 0 blanks rows 1 to 4, then places rows 0 to 3, so row 4 alone stays blank.
    for (int y = scroll->Top; y <= scroll->Bottom; ++y)
      for (int x = scroll->Left; x <= scroll->Right; ++x)
        if (clipped(x, y)) console.At(x, y) = {static_cast<std::uint8_t>(fill->Char.AsciiChar),
                                               static_cast<std::uint8_t>(fill->Attributes)};
    for (int y = scroll->Top; y <= scroll->Bottom; ++y) {
      for (int x = scroll->Left; x <= scroll->Right; ++x) {
        int toX = destination.X + x - scroll->Left;
        int toY = destination.Y + y - scroll->Top;
        if (console.Inside(x, y) && clipped(toX, toY))
          console.At(toX, toY) = before[static_cast<std::size_t>(y * console.Columns + x)];
      }
    }
    return TRUE;
  }

  static BOOL WINAPI SetConsoleCursorPosition(HANDLE handle, COORD position) {
    MemoryConsole& console = Console();
    if (std::this_thread::get_id() != console.Owner) {
      // Counted before the sleep, so a test can tell that a move from another thread is under way.
      // The sleep comes before the lock is taken, which leaves the owner free to use the console
      // meanwhile.
      ++console.ForeignMovesStarted;
      std::this_thread::sleep_for(std::chrono::milliseconds(console.ForeignDelay.load()));
    }
    std::lock_guard<std::mutex> hold(console.Lock);
    if (handle != MemoryConsole::Output() || !console.Inside(position.X, position.Y)) return FALSE;
    console.Log.push_back("cursor " + std::to_string(position.X) + "," + std::to_string(position.Y));
    console.Visible = position;
    return TRUE;
  }

  static BOOL FollowOutput(HANDLE handle, const void* bytes, DWORD count) {
    MemoryConsole& console = Console();
    std::lock_guard<std::mutex> hold(console.Lock);
    if (handle != MemoryConsole::Output()) return FALSE;
    console.Log.push_back("follow " + std::to_string(count));
    console.FollowedBytes.append(static_cast<const char*>(bytes), count);
    if (!console.FollowedBytesMoveTheCursor) return TRUE;
    COORD& at = console.Visible;
    for (const char* c = static_cast<const char*>(bytes); c != static_cast<const char*>(bytes) + count; ++c) {
      if (*c == '\r') {
        at.X = 0;
      } else if (*c == '\n') {
        // On the last row a line feed leaves the cursor where it is; the grid does not scroll.
        if (at.Y + 1 < console.Rows) ++at.Y;
      } else {
        console.At(at.X, at.Y).Character = static_cast<std::uint8_t>(*c);
        // The wrap happens at once, not at the next character. With 80 columns, a character in
        // column 79 puts the cursor at the start of the next row, and a CR LF after it moves down
        // one row more.
        if (++at.X == console.Columns && at.Y + 1 < console.Rows) {
          at.X = 0;
          ++at.Y;
        }
      }
    }
    return TRUE;
  }

  static BOOL WINAPI MessageBeep(UINT type) {
    MemoryConsole& console = Console();
    std::lock_guard<std::mutex> hold(console.Lock);
    console.Log.push_back(type == 0 ? "beep" : "beep of another type");
    return TRUE;
  }
};

MemoryConsole::MemoryConsole(int columns, int rows)
    : Columns(columns), Rows(rows), Cells(static_cast<std::size_t>(columns * rows)) {
  Current = this;
  ConsoleCalls.GetStdHandle = MemoryConsoleCalls::GetStdHandle;
  ConsoleCalls.GetConsoleScreenBufferInfo = MemoryConsoleCalls::GetConsoleScreenBufferInfo;
  ConsoleCalls.GetConsoleMode = MemoryConsoleCalls::GetConsoleMode;
  ConsoleCalls.ReadConsoleOutputAttribute = MemoryConsoleCalls::ReadConsoleOutputAttribute;
  ConsoleCalls.WriteConsoleOutputA = MemoryConsoleCalls::WriteConsoleOutputA;
  ConsoleCalls.ScrollConsoleScreenBufferA = MemoryConsoleCalls::ScrollConsoleScreenBufferA;
  ConsoleCalls.SetConsoleCursorPosition = MemoryConsoleCalls::SetConsoleCursorPosition;
  ConsoleCalls.MessageBeep = MemoryConsoleCalls::MessageBeep;
  ConsoleCalls.FollowOutput = nullptr;
}

MemoryConsole::~MemoryConsole() {
  // The table is restored first, so no call made through it can find Current null.
  ConsoleCalls = PlatformConsoleOps();
  Current = nullptr;
}

std::string MemoryConsole::Row(int row) {
  std::lock_guard<std::mutex> hold(Lock);
  std::string text;
  for (int x = 0; x < Columns; ++x) text += static_cast<char>(At(x, row).Character);
  return text;
}

std::uint8_t MemoryConsole::Colour(int column, int row) {
  std::lock_guard<std::mutex> hold(Lock);
  return At(column, row).Colour;
}

// Writes straight into the cells without moving the cursor. Nothing wraps or is clipped here, so
// the text must fit in the row.
void MemoryConsole::Put(int column, int row, const std::string& text, std::uint8_t colour) {
  std::lock_guard<std::mutex> hold(Lock);
  for (std::size_t i = 0; i < text.size(); ++i)
    At(column + static_cast<int>(i), row) = {static_cast<std::uint8_t>(text[i]), colour};
}

void MemoryConsole::Paint(std::uint8_t colour) {
  std::lock_guard<std::mutex> hold(Lock);
  for (Cell& cell : Cells) cell.Colour = colour;
}

COORD MemoryConsole::Cursor() {
  std::lock_guard<std::mutex> hold(Lock);
  return Visible;
}

// Takes the position unchecked, unlike SetConsoleCursorPosition, so it must lie inside the grid.
void MemoryConsole::MoveCursor(int column, int row) {
  std::lock_guard<std::mutex> hold(Lock);
  Visible = {static_cast<SHORT>(column), static_cast<SHORT>(row)};
}

void MemoryConsole::FollowOutputs() { ConsoleCalls.FollowOutput = MemoryConsoleCalls::FollowOutput; }

void MemoryConsole::FollowOutputsAsATerminal() {
  // Called before the lock is taken. The bytes are still recorded as well as drawn.
  FollowOutputs();
  std::lock_guard<std::mutex> hold(Lock);
  FollowedBytesMoveTheCursor = true;
}

std::string MemoryConsole::Followed() {
  std::lock_guard<std::mutex> hold(Lock);
  return FollowedBytes;
}

std::vector<std::string> MemoryConsole::Calls() {
  std::lock_guard<std::mutex> hold(Lock);
  return Log;
}

// Matches by prefix, so "write" counts writes of every length and "cursor 1" also counts a move to
// column 10. An empty prefix counts the whole log.
int MemoryConsole::Count(const std::string& prefix) {
  std::lock_guard<std::mutex> hold(Lock);
  return static_cast<int>(std::count_if(Log.begin(), Log.end(), [&](const std::string& call) {
    return call.compare(0, prefix.size(), prefix) == 0;
  }));
}
