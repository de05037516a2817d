// The terminal's model of the console screen buffer: the bytes it sends for
// the device's calls, and how it follows bytes that others sent.
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/posix/terminal_screen.h"

namespace {

using posix::TerminalScreen;
using posix::TerminalTraits;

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

}  // namespace
#endif
