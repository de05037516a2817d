// The terminal's model of the console screen buffer: the bytes it sends for
// the device's calls, and how it follows bytes that others sent.
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/posix/terminal_screen.h"

namespace {

using posix_layer::TerminalScreen;
using posix_layer::TerminalTraits;

class Terminal {
 public:
  explicit Terminal(TerminalTraits traits) : Screen(std::make_unique<TerminalScreen>()) {
    Screen->Start(traits, Collect, &Sent);
  }

  // The bytes sent since the last call.
  std::string Taken() {
    std::string bytes = Sent;
    Sent.clear();
    return bytes;
  }
  void Write(const std::string& text, int column, int row, WORD colour = 7) {
    CHAR_INFO cells[512];
    for (std::size_t i = 0; i < text.size(); ++i) {
      cells[i].Char.UnicodeChar = static_cast<std::uint8_t>(text[i]);
      cells[i].Attributes = colour;
    }
    Screen->Write(cells, static_cast<int>(text.size()), column, row);
  }
  void Follow(const std::string& bytes) {
    Screen->FollowOutput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::pair<int, int> Cursor() const {
    COORD at = Screen->Cursor();
    return {at.X, at.Y};
  }

  std::unique_ptr<TerminalScreen> Screen;

 private:
  static void Collect(void* context, const char* bytes, std::size_t count) {
    static_cast<std::string*>(context)->append(bytes, count);
  }
  std::string Sent;
};

TerminalTraits Traits(int columns, int rows, bool plain = false, bool utf8 = false, bool returns = true) {
  TerminalTraits traits;
  traits.Columns = columns;
  traits.Rows = rows;
  traits.Plain = plain;
  traits.Utf8Cells = utf8;
  traits.NewlineReturns = returns;
  return traits;
}

// The device's first line end and its first message: the model starts at
// the bottom row, with the column not known, so the first move is a CR.
TEST(TerminalScreen, StartsAtTheBottomRowAndMovesOnlyRelatively) {
  Terminal terminal(Traits(20, 5));
  EXPECT_EQ(terminal.Cursor(), std::make_pair(0, 4));
  terminal.Screen->MoveCursor(0, 4);
  EXPECT_EQ(terminal.Taken(), "\r");
  terminal.Screen->Scroll(7);
  EXPECT_EQ(terminal.Taken(), "\n");
  terminal.Write("Hello", 0, 4);
  EXPECT_EQ(terminal.Taken(), "Hello");
  terminal.Screen->MoveCursor(5, 4);
  EXPECT_EQ(terminal.Taken(), "") << "the cursor already stands there";
  // CR, then the rest of a line over the first letters.
  terminal.Write("J", 0, 4);
  EXPECT_EQ(terminal.Taken(), "\rJ");
  // A BS or two back, then forward again.
  terminal.Screen->MoveCursor(0, 4);
  terminal.Screen->MoveCursor(4, 4);
  EXPECT_EQ(terminal.Taken(), "\r\x1b[4C");
  terminal.Write("!", 2, 4);
  EXPECT_EQ(terminal.Taken(), "\b\b!");
}

// A row that fills to the right edge leaves the terminal's wrap due; CR LF
// takes it to the next row, which a scroll at the bottom is as well.
TEST(TerminalScreen, WrapsAndScrollsWithLineEnds) {
  Terminal terminal(Traits(4, 3));
  terminal.Screen->MoveCursor(0, 2);
  terminal.Taken();
  terminal.Write("abcd", 0, 2);
  EXPECT_EQ(terminal.Cursor(), std::make_pair(0, 2));
  terminal.Screen->Scroll(7);  // the device's own scroll after its wrap
  EXPECT_EQ(terminal.Taken(), "abcd\r\n");
  terminal.Screen->Scroll(7);  // the line end after it: one empty row
  EXPECT_EQ(terminal.Taken(), "\n");

  // The cursor thread's move can come between the bottom-right cell and the
  // device's scroll, to where the device's cursor stood or stands: the
  // rows scroll once all the same, and the next row starts right there.
  const struct {
    int Column, Row;
    const char* Sent;  // from the write to the scroll
  } moves[] = {
      {0, 2, "abcd\r\n"},
      {2, 2, "abcd\r\x1b[2C\n"},
      {1, 1, "abcd\r\x1b[1A\x1b[1C\r\n\n"},
  };
  for (const auto& move : moves) {
    SCOPED_TRACE(std::to_string(move.Column) + "," + std::to_string(move.Row));
    Terminal raced(Traits(4, 3));
    raced.Screen->MoveCursor(0, 2);
    raced.Write("wxy", 0, 1);
    raced.Screen->MoveCursor(0, 2);
    raced.Taken();
    raced.Write("abcd", 0, 2);
    raced.Screen->MoveCursor(move.Column, move.Row);
    raced.Screen->Scroll(7);
    EXPECT_EQ(raced.Taken(), move.Sent);
    EXPECT_EQ(raced.Cursor(), std::make_pair(0, 2));
    raced.Write("e", 0, 2);
    EXPECT_EQ(raced.Taken(), "e");
  }

  // Off the bottom row, the cursor thread's move to the next row leaves the
  // wrap to the terminal; the next cells end the row first.
  Terminal middle(Traits(4, 3));
  middle.Screen->MoveCursor(0, 0);
  middle.Taken();
  middle.Write("abcd", 0, 0);
  middle.Screen->MoveCursor(0, 1);
  EXPECT_EQ(middle.Taken(), "abcd");
  middle.Write("e", 0, 1);
  EXPECT_EQ(middle.Taken(), "\r\ne");
}

TEST(TerminalScreen, PlainTerminalGetsCharactersCrAndLfOnly) {
  Terminal terminal(Traits(20, 5, true));
  terminal.Write("abcdef", 0, 4, 0x1E);
  terminal.Screen->MoveCursor(1, 4);
  terminal.Screen->MoveCursor(4, 4);
  terminal.Screen->Scroll(0x1E);
  std::string sent = terminal.Taken();
  EXPECT_EQ(sent, "\rabcdef\ra" "bcd" "\n");
  EXPECT_EQ(sent.find('\x1b'), std::string::npos);
}

TEST(TerminalScreen, NonDefaultColourIsAnSgrAroundItsCells) {
  Terminal terminal(Traits(20, 5));
  terminal.Screen->MoveCursor(0, 4);
  terminal.Taken();
  terminal.Write("ok", 0, 4);
  terminal.Write("no", 2, 4, 0x1E);  // bright yellow on blue
  terminal.Write("!", 4, 4, 0x07);
  EXPECT_EQ(terminal.Taken(), "ok\x1b[0;93;44mno\x1b[0m!");
  EXPECT_EQ(terminal.Screen->Colour(2, 4), 0x1E);
  EXPECT_EQ(terminal.Screen->Colour(4, 4), 7);
  terminal.Screen->Scroll(0x40);
  EXPECT_EQ(terminal.Taken(), "\n\x1b[0;30;41m\x1b[2K\x1b[0m");
  EXPECT_EQ(terminal.Screen->Colour(0, 4), 0x40);
}

// Cells that form UTF-8 show as that character in a UTF-8 locale; other
// bytes, and every byte elsewhere, as the console's glyph.
TEST(TerminalScreen, Utf8CellsShowAsTheirCharacter) {
  const std::string name = "caf\xC3\xA9.cfg";
  Terminal utf8(Traits(20, 5, false, true));
  utf8.Screen->MoveCursor(0, 4);
  utf8.Taken();
  utf8.Write(name, 0, 4);
  EXPECT_EQ(utf8.Taken(), name);
  utf8.Write("\xE9", 10, 4);  // a byte that is no UTF-8: the glyph
  EXPECT_EQ(utf8.Taken(), "\x1b[1C\xCE\x98");

  Terminal cp437(Traits(20, 5));
  cp437.Screen->MoveCursor(0, 4);
  cp437.Taken();
  cp437.Write(name, 0, 4);
  EXPECT_EQ(cp437.Taken(), "caf\xE2\x94\x9C\xE2\x8C\x90.cfg");
}

// The line editor's rubout of a two-byte character: back over both cells
// (one terminal column), two blanks, back again.
// In a UTF-8 locale a row holds more cells than the terminal has columns; a
// write takes what the row shows whole within the columns.
TEST(TerminalScreen, Utf8RowTakesWholeCharactersUpToItsColumns) {
  const struct {
    const char* Name;
    std::string Text;
    int Taken;
    bool Filled;
  } rows[] = {
      {"two-byte characters fill the ten columns", "abcdefgh\xc3\xa9\xc3\xa9z", 12, true},
      {"a character across the tenth column waits", "abcdefghi\xe6\x97\xa5", 9, false},
      {"fewer columns than the row", "ab\xc3\xa9", 4, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    Terminal terminal(Traits(10, 3, false, true));
    EXPECT_EQ(terminal.Screen->CellsPerRow(), 40);
    CHAR_INFO cells[64];
    for (std::size_t i = 0; i < row.Text.size(); ++i) {
      cells[i].Char.UnicodeChar = static_cast<std::uint8_t>(row.Text[i]);
      cells[i].Attributes = 7;
    }
    EXPECT_EQ(terminal.Screen->Write(cells, static_cast<int>(row.Text.size()), 0, 2), row.Taken);
    EXPECT_EQ(terminal.Screen->RowFilled(), row.Filled);
    std::string sent(1, '\r');
    sent.append(row.Text, 0, static_cast<std::size_t>(row.Taken));
    EXPECT_EQ(terminal.Taken(), sent);
  }
  // Without UTF-8 a cell is a column.
  Terminal plain(Traits(10, 3));
  EXPECT_EQ(plain.Screen->CellsPerRow(), 10);
}

TEST(TerminalScreen, Utf8CharacterRubbedOutByItsCells) {
  Terminal terminal(Traits(20, 5, false, true));
  terminal.Screen->MoveCursor(0, 4);
  terminal.Write("ab\xC3\xA9", 0, 4);
  terminal.Taken();
  terminal.Write("  ", 2, 4);
  terminal.Screen->MoveCursor(2, 4);
  EXPECT_EQ(terminal.Taken(), "\b  \b\b");
  // Typed again: the blank it no longer covers is cleared.
  terminal.Write("\xC3\xA9", 2, 4);
  EXPECT_EQ(terminal.Taken(), "\xC3\xA9\x1b[K");
  terminal.Write("  ", 2, 4);
  terminal.Screen->MoveCursor(2, 4);
  terminal.Taken();
  // A character completed by a later write is drawn whole.
  terminal.Write("\xC3", 2, 4);
  terminal.Write("\xA9", 3, 4);
  EXPECT_EQ(terminal.Taken(), "\xE2\x94\x9C\b\xC3\xA9\x1b[K");
}

struct FollowCase {
  const char* Name;
  std::string Bytes;
  int Column;
  int Row;
};

// From column 0 of the bottom row of a terminal 10 wide and 3 high.
const FollowCase FollowCases[] = {
    {"text advances the column", "abc", 3, 2},
    {"CR LF", "abc\r\n", 0, 2},
    {"a line end returns when the driver makes it CR LF", "abc\n", 0, 2},
    {"BS steps back", "abc\b\b", 1, 2},
    {"TAB to the next stop", "a\tb", 9, 2},
    {"continuation bytes take no column", "caf\xC3\xA9", 4, 2},
    {"a wide character takes two", "\xE4\xB8\xAD" "a", 3, 2},
    {"a byte that is no UTF-8 takes one", "\xFF" "a", 2, 2},
    {"escape sequences take none", "\x1b[1;31mab\x1b[0m\x1b]0;title\x07" "c", 3, 2},
    {"control bytes take none", "a\x01\x0e" "b", 2, 2},
    {"a long line wraps", "abcdefghijkl", 2, 2},
    {"a full row leaves the wrap due: the next row for the device", "abcdefghij", 0, 2},
};

TEST(TerminalScreen, FollowsOthersBytes) {
  for (const FollowCase& test : FollowCases) {
    SCOPED_TRACE(test.Name);
    Terminal terminal(Traits(10, 3));
    terminal.Screen->MoveCursor(0, 2);
    terminal.Taken();
    terminal.Follow(test.Bytes);
    EXPECT_EQ(terminal.Cursor(), std::make_pair(test.Column, test.Row));
    EXPECT_EQ(terminal.Taken(), "") << "following sends nothing";
  }
}

TEST(TerminalScreen, FollowedWrapIsLeftToTheTerminal) {
  Terminal terminal(Traits(10, 3));
  terminal.Screen->MoveCursor(0, 2);
  terminal.Follow("abcdefghij");
  terminal.Taken();
  // The device's cursor thread and its settling: nothing sent, so that the
  // records' next bytes go on the same line.
  terminal.Screen->MoveCursor(0, 2);
  EXPECT_EQ(terminal.Taken(), "");
  terminal.Follow("k\r\n");
  EXPECT_EQ(terminal.Cursor(), std::make_pair(0, 2));
  // A message after a full row ends that row first.
  terminal.Follow("abcdefghij");
  terminal.Write("Done", 0, 2);
  EXPECT_EQ(terminal.Taken(), "\r\nDone");
}

TEST(TerminalScreen, LineFeedWithoutReturnKeepsTheColumn) {
  Terminal terminal(Traits(10, 3, false, false, false));
  terminal.Screen->MoveCursor(0, 2);
  terminal.Write("ab", 0, 2);
  terminal.Screen->Scroll(7);
  terminal.Taken();
  terminal.Write("c", 2, 2);
  EXPECT_EQ(terminal.Taken(), "c");
  terminal.Follow("x\ny");
  EXPECT_EQ(terminal.Cursor(), std::make_pair(5, 2));
}

// The edges of the table's ranges and the points between them.
TEST(TerminalScreen, CharacterWidths) {
  const struct {
    std::uint32_t Point;
    int Width;
  } cases[] = {
      {0x00, -1},     {0x1F, -1},     {0x20, 1},      {0x7E, 1},      {0x7F, -1},     {0x9F, -1},
      {0xA0, 1},      {0xE9, 1},      {0x2FF, 1},     {0x300, 0},     {0x36F, 0},     {0x370, 1},
      {0x483, 0},     {0x489, 0},     {0x591, 0},     {0x5BD, 0},     {0x5BE, 1},     {0x10FF, 1},
      {0x1100, 2},    {0x115F, 2},    {0x1160, 1},    {0x1AB0, 0},    {0x1DFF, 0},    {0x200A, 1},
      {0x200B, 0},    {0x200F, 0},    {0x2010, 1},    {0x20D0, 0},    {0x20FF, 0},    {0x2100, 1},
      {0x2E7F, 1},    {0x2E80, 2},    {0x303E, 2},    {0x303F, 1},    {0x3041, 2},    {0x4E2D, 2},
      {0x9FFF, 2},    {0xA4CF, 2},    {0xA4D0, 1},    {0xAC00, 2},    {0xD7A3, 2},    {0xD7A4, 1},
      {0xF900, 2},    {0xFE00, 0},    {0xFE0F, 0},    {0xFE10, 1},    {0xFE20, 0},    {0xFE2F, 0},
      {0xFE30, 2},    {0xFE4F, 2},    {0xFE50, 1},    {0xFF00, 2},    {0xFF60, 2},    {0xFF61, 1},
      {0xFFE0, 2},    {0xFFE6, 2},    {0xFFE7, 1},    {0x1F2FF, 1},   {0x1F300, 2},   {0x1F600, 2},
      {0x1F64F, 2},   {0x1F650, 1},   {0x1F900, 2},   {0x1F9FF, 2},   {0x1FA00, 1},   {0x20000, 2},
      {0x2FFFD, 2},   {0x2FFFE, 1},   {0x30000, 2},   {0x3FFFD, 2},   {0x3FFFE, 1},   {0x10FFFF, 1},
  };
  for (const auto& test : cases) EXPECT_EQ(posix_layer::CharacterWidth(test.Point), test.Width) << std::hex << test.Point;
}

// Sets the locale variables for one test and puts them back after it.
class LocaleEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      const char* value = std::getenv(Names[i]);
      Had[i] = value != nullptr;
      if (Had[i]) Saved[i] = value;
    }
  }
  void TearDown() override {
    for (int i = 0; i < 3; ++i) Set(Names[i], Had[i] ? Saved[i].c_str() : nullptr);
  }
  static void Set(const char* name, const char* value) {
    if (value == nullptr)
      ::unsetenv(name);
    else
      ::setenv(name, value, 1);
  }
  const char* Names[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
  bool Had[3] = {};
  std::string Saved[3];
};

TEST_F(LocaleEnvironment, Utf8LocaleFromTheFirstNonEmptyVariable) {
  const struct {
    const char* All;
    const char* Ctype;
    const char* Lang;
    bool Utf8;
  } cases[] = {
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "C.UTF-8", true},
      {nullptr, nullptr, "en_US.UTF-8", true},
      {nullptr, nullptr, "de_DE.utf8@euro", true},
      {nullptr, nullptr, "en_US.Utf-8", true},
      {nullptr, nullptr, "C", false},
      {nullptr, nullptr, "POSIX", false},
      {nullptr, nullptr, "de_DE@euro", false},
      {nullptr, nullptr, "en_US.ISO-8859-1", false},
      {nullptr, nullptr, "en_US.UTF-80", false},
      {nullptr, nullptr, "utf8", false},
      {nullptr, nullptr, "en_US.UTF-8x@euro", false},
      {"C", nullptr, "en_US.UTF-8", false},
      {"", "C.UTF-8", "C", true},
      {"", "", "en_US.UTF-8", true},
      {nullptr, "POSIX", "en_US.UTF-8", false},
      {"en_GB.UTF-8", "C", "C", true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.All ? test.All : "-") + " " + (test.Ctype ? test.Ctype : "-") + " " +
                 (test.Lang ? test.Lang : "-"));
    Set("LC_ALL", test.All);
    Set("LC_CTYPE", test.Ctype);
    Set("LANG", test.Lang);
    EXPECT_EQ(posix_layer::Utf8Locale(), test.Utf8);
  }
}

}  // namespace
#endif
