// The writing half of the console device: runs of printable bytes become
// cells at the device position, four control bytes act, the window wraps
// and scrolls.
#include "console/console_device.h"

#include "console/console_ops.h"
#include "console/console_state.h"

HANDLE ConsoleInputHandle = INVALID_HANDLE_VALUE;
HANDLE ConsoleOutputHandle = INVALID_HANDLE_VALUE;
ScreenExtent ScreenSize = {0, 0};
std::int16_t BufferRows = 0;
ConsoleRect ConsoleWindow = {0, 0, 0, 0};
std::uint8_t TextColour = 7;
std::uint8_t StartColour = 0;

namespace {

constexpr std::uint32_t RunCapacity = 256;

// One call's stretch of printable bytes on one row.
struct PendingRun {
  CHAR Characters[RunCapacity];
  std::uint32_t Count = 0;
  std::uint16_t Column = 0;
  std::uint16_t Row = 0;

  // Writes the run out; returns the column after what the console took.
  // What it did not take stays in the run.
  std::uint16_t WriteOut() {
    if (Count == 0) return Column;
    std::uint16_t end = WriteCells(Characters, Count, Column, Row);
    std::uint32_t taken = end > Column ? end - Column : 0;
    if (taken >= Count) {
      Count = 0;
    } else {
      for (std::uint32_t i = taken; i < Count; ++i) Characters[i - taken] = Characters[i];
      Count -= taken;
    }
    return end;
  }
};

}  // namespace

void ObtainConsoleHandles() {
  if (ConsoleInputHandle != INVALID_HANDLE_VALUE) return;
  ConsoleInputHandle = ConsoleCalls.GetStdHandle(STD_INPUT_HANDLE);
  ConsoleOutputHandle = ConsoleCalls.GetStdHandle(STD_OUTPUT_HANDLE);
}

void FollowCursorDown(std::uint16_t row) {
  if (row <= ConsoleWindow.Bottom) return;
  std::uint16_t last = BufferRows > 0 ? static_cast<std::uint16_t>(BufferRows - 1) : 0;
  ConsoleWindow.Bottom = row > last ? row : last;
}

void ConsoleWrite(const void* bytes, std::uint32_t count) {
  CursorPoint at = ConsoleDevice::GetCursor();
  std::uint16_t column = at.Column;
  std::uint16_t row = at.Row;
  // Text that reached the console another way may have left the position
  // below the window.
  FollowCursorDown(row);

  const auto* next = static_cast<const std::uint8_t*>(bytes);
  PendingRun run;
  auto nextRow = [&] {
    column = ConsoleWindow.Left;
    ++row;
    if (row > ConsoleWindow.Bottom) {
      ScrollUp();
      row = ConsoleWindow.Bottom;
    }
  };
  // The console ends the row where it says: after the window's last column,
  // or earlier on a terminal whose characters take several cells; the rest
  // of the run goes on at the start of the next row.
  auto writeOut = [&] {
    while (run.Count != 0) {
      column = run.WriteOut();
      if (run.Count == 0 && column <= ConsoleWindow.Right) return;
      nextRow();
      run.Column = column;
      run.Row = row;
    }
  };
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t byte = next[i];
    switch (byte) {
      case 10:
        writeOut();
        if (row < ConsoleWindow.Bottom) {
          ++row;
        } else {
          ScrollUp();
        }
        break;
      case 13:
        writeOut();
        column = ConsoleWindow.Left;
        break;
      case 8:
        writeOut();
        if (column > ConsoleWindow.Left) --column;
        break;
      case 7:
        ConsoleCalls.MessageBeep(MB_OK);
        break;
      default:
        // A run that fills its area is written out first; only a console
        // wider than the area makes one that long.
        if (run.Count == RunCapacity) writeOut();
        if (run.Count == 0) {
          run.Column = column;
          run.Row = row;
        }
        run.Characters[run.Count++] = static_cast<CHAR>(byte);
        ++column;
        if (column > ConsoleWindow.Right) writeOut();
        break;
    }
  }
  writeOut();
  ConsoleDevice::SetCursor(column, row);
}

// Rows Top+1..Bottom move onto Top, clipped to the window, and the bottom row
// is left blank in TextColour. (Windows takes the whole window moved onto
// Top-1 as well, but wine refuses a destination outside the screen buffer,
// and an empty source.) A window of one row moves onto the row above it,
// outside the clip, so that it is only blanked.
void ScrollUp() {
  SMALL_RECT window = {static_cast<SHORT>(ConsoleWindow.Left), static_cast<SHORT>(ConsoleWindow.Top),
                       static_cast<SHORT>(ConsoleWindow.Right), static_cast<SHORT>(ConsoleWindow.Bottom)};
  SMALL_RECT rows = window;
  COORD destination = {window.Left, window.Top};
  if (window.Top < window.Bottom) {
    rows.Top = static_cast<SHORT>(window.Top + 1);
  } else {
    destination.Y = static_cast<SHORT>(window.Top - 1);
  }
  CHAR_INFO fill;
  fill.Char.UnicodeChar = 32;
  fill.Attributes = TextColour;
  ConsoleCalls.ScrollConsoleScreenBufferA(ConsoleOutputHandle, &rows, &window, destination, &fill);
}

std::uint16_t WriteCells(const CHAR* characters, std::uint32_t count, std::uint16_t column, std::uint16_t row) {
  if (CursorThreadState.load() == NoCursorThread) StartCursorThread();
  CHAR_INFO cells[RunCapacity];
  for (std::uint32_t i = 0; i < count; ++i) {
    cells[i].Char.UnicodeChar = static_cast<std::uint8_t>(characters[i]);
    cells[i].Attributes = TextColour;
  }
  COORD size = {static_cast<SHORT>(count), 1};
  COORD origin = {0, 0};
  SMALL_RECT region = {static_cast<SHORT>(column), static_cast<SHORT>(row),
                       static_cast<SHORT>(column + count - 1), static_cast<SHORT>(row)};
  // A console that refuses the write has taken the cells all the same: the
  // position goes on behind them.
  if (!ConsoleCalls.WriteConsoleOutputA(ConsoleOutputHandle, cells, size, origin, &region) ||
      region.Right < static_cast<SHORT>(column - 1) || region.Top != static_cast<SHORT>(row))
    return static_cast<std::uint16_t>(column + count);
  return static_cast<std::uint16_t>(region.Right + 1);
}

// A console that cannot be read answers grey on black.
std::uint8_t CellColour(std::uint16_t column, std::uint16_t row) {
  ObtainConsoleHandles();
  WORD attribute = 7;
  DWORD read = 0;
  COORD at = {static_cast<SHORT>(column), static_cast<SHORT>(row)};
  if (!ConsoleCalls.ReadConsoleOutputAttribute(ConsoleOutputHandle, &attribute, 1, at, &read) || read != 1)
    attribute = 7;
  return static_cast<std::uint8_t>(attribute & 0xFF);
}
