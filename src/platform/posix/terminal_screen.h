// Internal to the POSIX layer: the console's screen buffer over a terminal
// that is driven like a teletype.
//
// The terminal is never asked anything. The console device only writes at
// its cursor, so every call can be carried out with characters at the
// cursor, CR, LF, BS and a few relative moves, while this model follows where
// the terminal's cursor stands: after our own cells, and after the bytes that
// others wrote to it through the same descriptor (FollowOutput). Where the
// cursor stood before the first call is unknown; the model starts at column
// 0 of the bottom row, from where a line end scrolls rather than overwrites.
// Positions are the device's: a cell is one byte, even where the terminal
// shows several bytes as one character.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

namespace posix_layer {

// What the terminal is taken to do.
struct TerminalTraits {
  int Columns = 80;
  int Rows = 24;
  // Plain characters, CR and LF only: no colours, no cursor moves.
  bool Plain = false;
  // Cells that form UTF-8 are shown as those characters.
  bool Utf8Cells = false;
  // The terminal driver turns LF into CR LF.
  bool NewlineReturns = true;
};

class TerminalScreen {
 public:
  static constexpr int MaxColumns = 512;
  static constexpr int MaxRows = 234;
  static constexpr WORD DefaultColour = 7;  // the terminal's own colours

  using Sink = void (*)(void* context, const char* bytes, std::size_t count);

  // Forgets everything; the size is kept from here on, whatever the terminal
  // does later.
  void Start(const TerminalTraits& traits, Sink sink, void* context);
  bool Started() const { return IsStarted; }
  const TerminalTraits& Traits() const { return Terminal; }
  // A row's cells: its columns, or in a UTF-8 locale room for as many
  // characters of several bytes.
  int CellsPerRow() const { return Cells; }
  // Whether the last write filled its row to the terminal's last column.
  bool RowFilled() const { return Wrapped; }

  // The console calls, in the device's coordinates. Each puts its bytes out
  // before it returns. A write takes the cells that the row shows whole
  // within the terminal's columns and returns how many it took.
  int Write(const CHAR_INFO* cells, int count, int column, int row);
  void Scroll(WORD fill);
  void MoveCursor(int column, int row);
  // Follows `count` bytes that went to the terminal by another way.
  void FollowOutput(const std::uint8_t* bytes, std::size_t count);

  // The cursor as the device is to see it.
  COORD Cursor() const;
  WORD Colour(int column, int row) const;

 private:
  enum : std::uint8_t { Blank, Drawn, Foreign };
  // Left uninitialised: Start blanks the rows in use, so a program whose
  // output is no terminal never touches the pages of the largest screen.
  struct Cell {
    std::uint8_t Byte;
    std::uint8_t Colour;
    std::uint8_t Kind;
  };
  static constexpr Cell BlankCell{' ', DefaultColour, Blank};
  // One character as the terminal shows it: cells [First, First + Length).
  struct Shown {
    int First;
    int Length;
    int Width;
  };

  Shown CharacterAt(int row, int cell) const;
  int Fitting(const CHAR_INFO* cells, int count, int column, int row) const;
  int ShownColumn(int row, int cell) const;  // where `cell` starts on the terminal
  int CellAtColumn(int row, int column) const;
  int RowEnd(int row) const;
  int Render(int row, int from, int to);  // puts cells out, returns the terminal column after them
  void Resolve();
  void LineFeed();
  void ScrollRecord();
  void ToRow(int row);
  void ToColumn(int row, int column);
  void Advance(int width);
  void FollowByte(std::uint8_t byte);
  void SetColour(int colour);

  void Put(const char* bytes, std::size_t count);
  void Put(const char* text);
  void Number(int value);
  void Glyph(std::uint8_t code);
  void Flush();

  bool IsStarted = false;
  TerminalTraits Terminal;
  int Cells = 80;
  Sink Out = nullptr;
  void* OutContext = nullptr;

  // The terminal's cursor: its row (the device's), its terminal column (-1
  // unknown; Columns when a wrap is due) and the device column it stands
  // for. Wrapped: the device's position has passed the row's end; the next
  // row is reached by CR LF, which the terminal needs anyway.
  int Row = 0;
  int Column = -1;
  int CellColumn = 0;
  bool Wrapped = false;
  int WrappedRow = 0;  // the row the device sees after the wrap; Rows: a scroll is coming
  int Drawing = -1;    // the colour the terminal draws in, -1 its own

  // Following others' bytes: an escape sequence or a UTF-8 character in progress.
  enum class Follow : std::uint8_t { Text, Escape, Sequence, String, StringEscape } Following = Follow::Text;
  std::uint32_t Partial = 0;
  int PartialLeft = 0;
  int PartialBytes = 0;

  // The rows as a ring: row 0 is Lines[Top], so that a scroll moves nothing.
  Cell* Line(int row) { return Lines[(Top + row) % Terminal.Rows]; }
  const Cell* Line(int row) const { return Lines[(Top + row) % Terminal.Rows]; }
  Cell Lines[MaxRows][MaxColumns];
  int Top = 0;
  char Buffer[4096];
  std::size_t Used = 0;
};

// The width of code point `point` on a UTF-8 terminal: 0, 1 or 2, or -1 for
// one that is not shown.
int CharacterWidth(std::uint32_t point);

// True when the environment's locale (LC_ALL, LC_CTYPE, LANG) is a UTF-8 one.
bool Utf8Locale();

// What the terminal on `fd` is taken to be.
TerminalTraits TraitsOf(int fd);

}  // namespace posix_layer
