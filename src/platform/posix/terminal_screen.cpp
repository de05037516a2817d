// The console's screen buffer over a terminal driven like a teletype: see
// terminal_screen.h. Only relative moves are ever sent (CR, LF, BS, and
// cursor forward or up where the terminal is not a plain one), so the model
// never needs to know where on the terminal's screen its rows really are.
#include "platform/posix/terminal_screen.h"

#include <algorithm>
#include <cstring>

#include "textio/format_decimal.h"
#include "textio/utf8.h"

namespace posix_layer {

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

// Console colour bits are blue 1, green 2, red 4; the terminal's are red 1,
// green 2, blue 4.
int TerminalColour(int console) { return ((console & 4) >> 2) | (console & 2) | ((console & 1) << 2); }

}  // namespace

// The widths are our own table rather than the C library's: the program is
// linked statically, and a static C library has no UTF-8 locale to ask.
int CharacterWidth(std::uint32_t point) {
  struct Range {
    std::uint32_t First, Last;
    int Width;
  };
  // Sorted and disjoint; a point in none of them is one cell wide.
  static constexpr Range Ranges[] = {
      {0x0000, 0x001F, -1}, {0x007F, 0x009F, -1},  // controls
      {0x0300, 0x036F, 0},  {0x0483, 0x0489, 0},  {0x0591, 0x05BD, 0},  {0x05BF, 0x05BF, 0},
      {0x05C1, 0x05C2, 0},  {0x05C4, 0x05C5, 0},  {0x05C7, 0x05C7, 0},  {0x0610, 0x061A, 0},
      {0x064B, 0x065F, 0},  {0x0670, 0x0670, 0},  {0x06D6, 0x06DC, 0},  {0x06DF, 0x06E4, 0},
      {0x06E7, 0x06E8, 0},  {0x06EA, 0x06ED, 0},  {0x0E31, 0x0E31, 0},  {0x0E34, 0x0E3A, 0},
      {0x0E47, 0x0E4E, 0},  {0x1100, 0x115F, 2},  {0x1AB0, 0x1AFF, 0},  {0x1DC0, 0x1DFF, 0},
      {0x200B, 0x200F, 0},  {0x20D0, 0x20FF, 0},  {0x2E80, 0x303E, 2},  {0x3041, 0x33FF, 2},
      {0x3400, 0x4DBF, 2},  {0x4E00, 0x9FFF, 2},  {0xA000, 0xA4CF, 2},  {0xAC00, 0xD7A3, 2},
      {0xF900, 0xFAFF, 2},  {0xFE00, 0xFE0F, 0},  {0xFE20, 0xFE2F, 0},  {0xFE30, 0xFE4F, 2},
      {0xFF00, 0xFF60, 2},  {0xFFE0, 0xFFE6, 2},  {0x1F300, 0x1F64F, 2}, {0x1F900, 0x1F9FF, 2},
      {0x20000, 0x2FFFD, 2}, {0x30000, 0x3FFFD, 2},
  };
  const Range* end = Ranges + sizeof Ranges / sizeof Ranges[0];
  const Range* range = std::upper_bound(Ranges, end, point, [](std::uint32_t p, const Range& r) { return p < r.First; });
  if (range != Ranges && point <= range[-1].Last) return range[-1].Width;
  return 1;
}

void TerminalScreen::Start(const TerminalTraits& traits, Sink sink, void* context) {
  Terminal = traits;
  if (Terminal.Columns < 1) Terminal.Columns = 80;
  if (Terminal.Columns > MaxColumns) Terminal.Columns = MaxColumns;
  if (Terminal.Rows < 1) Terminal.Rows = 24;
  if (Terminal.Rows > MaxRows) Terminal.Rows = MaxRows;
  // Room for a row of characters of several bytes each.
  Cells = Terminal.Utf8Cells ? std::min(MaxColumns, 4 * Terminal.Columns) : Terminal.Columns;
  Out = sink;
  OutContext = context;
  Row = Terminal.Rows - 1;
  Column = -1;
  CellColumn = 0;
  Wrapped = false;
  Drawing = -1;
  Following = Follow::Text;
  PartialLeft = 0;
  for (int row = 0; row < Terminal.Rows; ++row)
    for (int column = 0; column < Cells; ++column) Lines[row][column] = BlankCell;
  Top = 0;
  Used = 0;
  IsStarted = true;
}

// --- How a row shows -----------------------------------------------------------

TerminalScreen::Shown TerminalScreen::CharacterAt(int row, int cell) const {
  const Cell* line = Line(row);
  if (!Terminal.Utf8Cells || line[cell].Kind != Drawn || line[cell].Byte < 0x80) return {cell, 1, 1};
  // A character starts at its lead byte: at most three cells back.
  for (int back = 0; back < 4 && cell - back >= 0; ++back) {
    const Cell& at = line[cell - back];
    if (at.Kind != Drawn) break;
    if (Utf8Continuation(at.Byte)) continue;
    std::uint8_t bytes[4];
    std::size_t count = 0;
    int first = cell - back;
    while (count < 4 && first + static_cast<int>(count) < Cells &&
           line[first + count].Kind == Drawn) {
      bytes[count] = line[first + count].Byte;
      ++count;
    }
    std::uint32_t point = 0;
    int length = Utf8Character(bytes, count, point);
    int width = length > back ? CharacterWidth(point) : -1;
    if (width >= 0) return {first, length, width};
    break;
  }
  return {cell, 1, 1};
}

int TerminalScreen::ShownColumn(int row, int cell) const {
  if (!Terminal.Utf8Cells) return cell;
  int column = 0;
  for (int i = 0; i < cell;) {
    Shown shown = CharacterAt(row, i);
    column += shown.Width;
    i = shown.First + shown.Length;
  }
  return column;
}

int TerminalScreen::CellAtColumn(int row, int column) const {
  if (!Terminal.Utf8Cells) return column;
  int shown = 0;
  int i = 0;
  while (i < Cells && shown < column) {
    Shown character = CharacterAt(row, i);
    shown += character.Width;
    i = character.First + character.Length;
  }
  return i;
}

int TerminalScreen::RowEnd(int row) const {
  int end = Cells;
  const Cell* line = Line(row);
  while (end > 0 && line[end - 1].Kind == Blank) --end;
  return end;
}

int TerminalScreen::Render(int row, int from, int to) {
  int column = ShownColumn(row, from);
  for (int i = from; i < to;) {
    Shown shown = CharacterAt(row, i);
    if (shown.First != i) shown = {i, 1, 1};
    const Cell& cell = Line(row)[i];
    SetColour(cell.Colour == DefaultColour ? -1 : cell.Colour);
    if (cell.Kind == Foreign) {
      Put(" ", 1);  // what others wrote there is not known
    } else if (shown.Length > 1 || (Terminal.Utf8Cells && cell.Byte >= 0x80 && shown.Width != 1)) {
      for (int k = 0; k < shown.Length; ++k) {
        char byte = static_cast<char>(Line(row)[i + k].Byte);
        Put(&byte, 1);
      }
    } else {
      Glyph(cell.Byte);
    }
    column += shown.Width;
    i += shown.Length;
  }
  SetColour(-1);
  return column;
}

// --- Moving the terminal's cursor ---------------------------------------------

void TerminalScreen::ScrollRecord() {
  Cell* gone = Line(0);
  for (int i = 0; i < Cells; ++i) gone[i] = BlankCell;
  Top = (Top + 1) % Terminal.Rows;
}

// CR LF takes the terminal to the start of the next row, whether or not its
// wrap is still due: the row the device went on to.
void TerminalScreen::Resolve() {
  Put("\r\n");
  Wrapped = false;
  Column = 0;
  CellColumn = 0;
  if (Row >= Terminal.Rows - 1) {
    ScrollRecord();
    Row = Terminal.Rows - 1;
  } else {
    ++Row;
  }
}

void TerminalScreen::LineFeed() {
  Put("\n");
  if (Terminal.NewlineReturns) {
    Column = 0;
    CellColumn = 0;
  } else if (Column >= Terminal.Columns) {
    Column = Terminal.Columns - 1;
    CellColumn = CellAtColumn(Row, Column);
  }
}

void TerminalScreen::ToRow(int row) {
  if (Wrapped) {
    if (WrappedRow < Terminal.Rows) {
      Resolve();
    } else {
      // The device's scroll is still to come (a move of the cursor thread
      // between the last cell and the scroll): the rows have not moved yet,
      // and a CR LF now would scroll once more than the device.
      Put("\r");
      Wrapped = false;
      Column = 0;
      CellColumn = 0;
    }
  }
  if (row == Row) return;
  if (row > Row) {
    Put("\r");
    Column = 0;
    CellColumn = 0;
    while (Row < row) {
      LineFeed();
      ++Row;
    }
    return;
  }
  // The device never goes up; a plain terminal cannot, and stays on its row.
  if (!Terminal.Plain) {
    Put("\x1b[");
    Number(Row - row);
    Put("A");
  }
  Row = row;
}

void TerminalScreen::ToColumn(int row, int column) {
  if (Column == column) return;
  if (Column < 0 || Column >= Terminal.Columns || column < Column) {
    if (!Terminal.Plain && Column > 0 && Column < Terminal.Columns && column > 0 && Column - column <= 4) {
      for (; Column > column; --Column) Put("\b");
      return;
    }
    Put("\r");
    Column = 0;
  }
  if (column == Column) return;
  if (Terminal.Plain) {
    // Moved over by drawing the cells again.
    Column = Render(row, CellAtColumn(row, Column), CellAtColumn(row, column));
    return;
  }
  Put("\x1b[");
  Number(column - Column);
  Put("C");
  Column = column;
}

// --- The console calls -----------------------------------------------------------

int TerminalScreen::Fitting(const CHAR_INFO* cells, int count, int column, int row) const {
  if (!Terminal.Utf8Cells) return count;
  int shown = ShownColumn(row, column);
  int taken = 0;
  while (taken < count) {
    std::uint8_t bytes[4];
    std::size_t have = 0;
    for (; have < 4 && taken + static_cast<int>(have) < count; ++have)
      bytes[have] = static_cast<std::uint8_t>(cells[taken + static_cast<int>(have)].Char.AsciiChar);
    int length = 1;
    int width = 1;
    if (bytes[0] >= 0x80) {
      std::uint32_t point = 0;
      int character = Utf8Character(bytes, have, point);
      int characterWidth = character > 0 ? CharacterWidth(point) : -1;
      if (taken == 0 && Utf8Continuation(bytes[0])) {
        width = 0;  // the rest of a character that the row's last call began
      } else if (characterWidth >= 0) {
        length = character;
        width = characterWidth;
      }
    }
    // A row takes at least one character, however wide.
    if (shown + width > Terminal.Columns && shown > 0) break;
    shown += width;
    taken += length;
  }
  return taken;
}

int TerminalScreen::Write(const CHAR_INFO* cells, int count, int column, int row) {
  if (!IsStarted || row < 0 || row >= Terminal.Rows || column < 0 || column >= Cells || count <= 0) return 0;
  if (count > Cells - column) count = Cells - column;
  count = Fitting(cells, count, column, row);
  if (count == 0) return 0;
  ToRow(row);

  // The characters the cells belonged to, and where the rest of the row
  // began on the terminal: a cell may join or split a UTF-8 character.
  Shown oldFirst = CharacterAt(row, column);
  Shown oldLast = CharacterAt(row, column + count - 1);
  int oldEnd = RowEnd(row);
  int from = oldFirst.First;
  int to = oldLast.First + oldLast.Length;
  int oldToColumn = ShownColumn(row, to);
  int oldEndColumn = ShownColumn(row, oldEnd);

  for (int i = 0; i < count; ++i) {
    Cell& cell = Line(row)[column + i];
    cell.Byte = static_cast<std::uint8_t>(cells[i].Char.AsciiChar);
    cell.Colour = static_cast<std::uint8_t>(cells[i].Attributes & 0xFF);
    cell.Kind = Drawn;
  }
  Shown newFirst = CharacterAt(row, column);
  Shown newLast = CharacterAt(row, column + count - 1);
  if (newFirst.First < from) from = newFirst.First;
  if (newLast.First + newLast.Length > to) to = newLast.First + newLast.Length;

  ToColumn(row, ShownColumn(row, from));
  Column = Render(row, from, to);
  CellColumn = to;
  int end = RowEnd(row);
  // The rest of the row moved on the terminal: drawn again where it now
  // begins.
  if (end > to && ShownColumn(row, to) != oldToColumn) {
    Column = Render(row, to, end);
    CellColumn = end;
  }
  // What the row no longer covers is cleared.
  int newEndColumn = ShownColumn(row, end > to ? end : to);
  if (newEndColumn < oldEndColumn && Column == newEndColumn) {
    if (Terminal.Plain) {
      for (int i = newEndColumn; i < oldEndColumn; ++i) Put(" ", 1);
      Column = oldEndColumn;
      CellColumn = CellAtColumn(row, Column);
    } else {
      Put("\x1b[K");
    }
  }
  if (ShownColumn(row, column + count) >= Terminal.Columns) {
    Wrapped = true;
    WrappedRow = row + 1;
  }
  Flush();
  return count;
}

void TerminalScreen::Scroll(WORD fill) {
  if (!IsStarted) return;
  if (Wrapped) {
    bool scrollDue = WrappedRow >= Terminal.Rows;
    Resolve();
    if (!scrollDue) {
      LineFeed();
      ScrollRecord();
    }
  } else {
    // A move in between may have left the terminal's cursor above the
    // bottom row, where a line feed would not scroll.
    ToRow(Terminal.Rows - 1);
    LineFeed();
    ScrollRecord();
  }
  Row = Terminal.Rows - 1;
  int colour = fill & 0xFF;
  if (colour != DefaultColour && !Terminal.Plain) {
    SetColour(colour);
    Put("\x1b[2K");
    SetColour(-1);
  }
  Cell* line = Line(Row);
  for (int i = 0; i < Cells; ++i) line[i].Colour = static_cast<std::uint8_t>(colour);
  Flush();
}

void TerminalScreen::MoveCursor(int column, int row) {
  if (!IsStarted) return;
  if (row < 0 || row >= Terminal.Rows || column < 0 || column >= Cells) return;
  // The terminal's due wrap takes its cursor there by itself with the next
  // character; a CR LF now would end a line that may go on.
  if (Wrapped && Column >= Terminal.Columns && column == 0 && row == WrappedRow) return;
  ToRow(row);
  ToColumn(row, ShownColumn(row, column));
  CellColumn = column;
  Flush();
}

COORD TerminalScreen::Cursor() const {
  if (Wrapped) {
    int row = WrappedRow < Terminal.Rows ? WrappedRow : Terminal.Rows - 1;
    return {0, static_cast<SHORT>(row)};
  }
  return {static_cast<SHORT>(CellColumn), static_cast<SHORT>(Row)};
}

WORD TerminalScreen::Colour(int column, int row) const {
  if (!IsStarted || row < 0 || row >= Terminal.Rows || column < 0 || column >= Cells) return DefaultColour;
  return Line(row)[column].Colour;
}

// --- Others' bytes ---------------------------------------------------------------
//
// Printable characters advance the column and wrap as the terminal does
// (its wrap is due after the last column, and happens with the next
// character); UTF-8 continuation bytes take no column; CR, LF, BS and TAB
// move as on a terminal; escape sequences and other control bytes take
// nothing, so a sequence that moves the cursor is not followed.

void TerminalScreen::Advance(int width) {
  if (width <= 0) return;
  if (Column < 0) Column = 0;
  if (Column + width > Terminal.Columns) {
    Column = 0;
    if (Row >= Terminal.Rows - 1) {
      ScrollRecord();
    } else {
      ++Row;
    }
  }
  Cell* line = Line(Row);
  for (int i = 0; i < width && Column + i < Terminal.Columns; ++i) line[Column + i] = {' ', DefaultColour, Foreign};
  Column += width;
}

void TerminalScreen::FollowByte(std::uint8_t byte) {
  switch (Following) {
    case Follow::Escape:
      if (byte == '[') {
        Following = Follow::Sequence;
      } else if (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_') {
        Following = Follow::String;
      } else if (byte < 0x20 || byte > 0x2F) {
        Following = Follow::Text;  // its final byte; 0x20 to 0x2F are intermediates
      }
      return;
    case Follow::Sequence:
      if (byte >= 0x40 && byte <= 0x7E) Following = Follow::Text;
      if (byte >= 0x20 || byte == 0x1B) {
        if (byte == 0x1B) Following = Follow::Escape;
        return;
      }
      break;  // a control byte inside a sequence acts as it does anywhere
    case Follow::String:
      if (byte == 7) Following = Follow::Text;
      if (byte == 0x1B) Following = Follow::StringEscape;
      return;
    case Follow::StringEscape:
      Following = byte == '\\' ? Follow::Text : Follow::String;
      return;
    case Follow::Text:
      break;
  }

  if (PartialLeft > 0) {
    if (Utf8Continuation(byte)) {
      Partial = (Partial << 6) | (byte & 0x3F);
      --PartialLeft;
      if (PartialLeft > 0) return;
      int width = Utf8Valid(Partial, PartialBytes) ? CharacterWidth(Partial) : 1;
      Advance(width < 0 ? (Partial < 0xA0 ? 0 : 1) : width);
      return;
    }
    PartialLeft = 0;
    Advance(1);  // the broken character shows as one replacement
  }

  if (byte >= 0x20 && byte < 0x7F) {
    Advance(1);
  } else if (byte >= 0xC2 && byte <= 0xF4) {
    PartialBytes = Utf8Length(byte);
    PartialLeft = PartialBytes - 1;
    Partial = Utf8LeadBits(byte, PartialBytes);
  } else if (byte >= 0x80) {
    Advance(1);
  } else {
    switch (byte) {
      case '\r':
        Column = 0;
        break;
      case '\n':
      case 11:
      case 12:
        if (Row >= Terminal.Rows - 1) {
          ScrollRecord();
        } else {
          ++Row;
        }
        if (Terminal.NewlineReturns) {
          Column = 0;
        } else if (Column >= Terminal.Columns) {
          Column = Terminal.Columns - 1;
        }
        break;
      case '\b':
        if (Column >= Terminal.Columns) Column = Terminal.Columns - 1;
        if (Column > 0) --Column;
        break;
      case '\t':
        if (Column < 0) Column = 0;
        if (Column >= Terminal.Columns) Column = Terminal.Columns - 1;
        Column = (Column / 8 + 1) * 8;
        if (Column > Terminal.Columns - 1) Column = Terminal.Columns - 1;
        break;
      case 0x1B:
        Following = Follow::Escape;
        break;
      default:
        break;  // BEL and the other control bytes take no column
    }
  }
}

void TerminalScreen::FollowOutput(const std::uint8_t* bytes, std::size_t count) {
  if (!IsStarted || count == 0) return;
  // A wrap that the device's cells left due is the terminal's own now.
  Wrapped = false;
  if (Column < 0 && bytes[0] != '\r') Column = 0;
  for (std::size_t i = 0; i < count; ++i) FollowByte(bytes[i]);
  if (Column >= Terminal.Columns) {
    Wrapped = true;
    WrappedRow = Row < Terminal.Rows - 1 ? Row + 1 : Terminal.Rows - 1;
    CellColumn = Terminal.Columns;
  } else {
    CellColumn = Column < 0 ? 0 : Column;
  }
  Drawing = -1;  // others may have changed the colour; ours is set again each time
}

// --- Bytes out -------------------------------------------------------------------

void TerminalScreen::SetColour(int colour) {
  if (Terminal.Plain || colour == Drawing) return;
  Drawing = colour;
  if (colour < 0) {
    Put("\x1b[0m");
    return;
  }
  // Grey on black, the colour a console starts in, is the terminal's own
  // foreground on its own background.
  int foreground = colour & 15;
  int background = colour >> 4;
  Put("\x1b[0;");
  Number(foreground == 7 ? 39 : (foreground & 8 ? 90 : 30) + TerminalColour(foreground & 7));
  Put(";");
  Number(background == 0 ? 49 : (background & 8 ? 100 : 40) + TerminalColour(background & 7));
  Put("m");
}

void TerminalScreen::Put(const char* bytes, std::size_t count) {
  if (Used + count > sizeof Buffer) Flush();
  std::memcpy(Buffer + Used, bytes, count);
  Used += count;
}

void TerminalScreen::Put(const char* text) { Put(text, std::strlen(text)); }

void TerminalScreen::Number(int value) {
  char digits[11];
  Put(digits, FormatDecimal(value, digits));
}

void TerminalScreen::Glyph(std::uint8_t code) {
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

void TerminalScreen::Flush() {
  if (Used != 0 && Out != nullptr) Out(OutContext, Buffer, Used);
  Used = 0;
}

}  // namespace posix_layer
