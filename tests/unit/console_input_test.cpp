// The line editor and the key translation against in-memory keys and echo.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "memory_keyboard.h"
#include "platform/posix/terminal_keys.h"
#include "console/console_input.h"
#include "textio/text_stream.h"

namespace {

// Runs scripted keys through the console's line editor and compares what ends up in the stream's
// buffer, what was echoed and what the console mode is afterwards. A script is a list of bursts,
// and the editor takes one key from a burst, so the helpers below decide whether keys arrive
// singly or together. The later tests go below the editor, to NextKey, TranslateKeyEvent and
// DecodeTerminalKey, mostly as tables with a fresh translation state for each row. EndOfInput and
// PendingIoError are shared by the whole process, so the tests that depend on them set them before
// reading.
const std::string Rubout = "\b \b";

std::string Repeat(const std::string& text, std::size_t times) {
  std::string result;
  for (std::size_t i = 0; i < times; ++i) result += text;
  return result;
}

// Letters a to z over and over, `count` of them.
std::string Letters(std::size_t count) {
  std::string result;
  // The text depends on the position alone, so Letters(125) is the start of Letters(126). The
  // limit cases rely on this to name what is left after keys were refused or rubbed out.
  for (std::size_t i = 0; i < count; ++i) result += static_cast<char>('a' + i % 26);
  return result;
}

// Puts scripts one after the other and leaves the bursts apart. Merging them would change the
// outcome, since keys behind the first one in a burst are dropped.
std::vector<Burst> Join(std::initializer_list<std::vector<Burst>> parts) {
  std::vector<Burst> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Makes a script of a single burst, so that all its keys arrive together; Each is used where every
// key has to be taken.
std::vector<Burst> One(const Burst& burst) { return {burst}; }

// Sets the reading mode and the transfer operation by hand, so the stream can be read without a
// call that opens it. Tests may then call ConsoleReadLine directly or let the stream layer reach
// it through TransferOp.
TextStream ConsoleBoundStream() {
  TextStream stream{};
  AssignStream(stream, CountedString{});
  stream.Mode = StreamReading;
  stream.TransferOp = ConsoleReadLine;
  return stream;
}

// Holds EndOfInput at the wanted value for one scope. The destructor sets it to 0, not to its
// former value, so two of these must not be nested: the end of the inner one would switch the
// outer one off.
struct EndOfInputSetting {
  explicit EndOfInputSetting(bool on) { EndOfInput = on ? 1 : 0; }
  ~EndOfInputSetting() { EndOfInput = 0; }
};

struct LineCase {
  const char* Name;
  std::vector<Burst> Script;
  bool EndOfInputOn;
  // The whole filled part of the buffer, with its CR LF or Ctrl-Z. The echo differs from it:
  // rubbed-out characters stay in the echo followed by their rubouts, and a Ctrl-Z is stored but
  // not echoed.
  std::string Stored;
  std::string Echoed;
};

// Typed with Alt held, 6 and 5 build the code 6 * 10 + 5 = 65, which is the A that the case below
// expects once Alt is released.
const WORD ScanAltKeypad6 = 0x4D, ScanAltKeypad5 = 0x4C;

// In the case of BS at the limit, the 127th letter is refused, BS takes the 126th and z fills its
// place: 125 letters and z are stored, while the echo shows 126 letters, one rubout and z.
// Literals such as "\x1b" "d" are split because a hex escape would otherwise take the d as another
// digit.
std::vector<LineCase> LineCases() {
  return {
      // Typing and the line end.
      {"plain line", Join({Each("abc\r")}), false, "abc\r\n", "abc\r\n"},
      {"empty line", Each("\r"), false, "\r\n", "\r\n"},
      {"characters above 127 are kept", Join({One({KeyEvent(0xE9, 0)}), Each("\r")}), false, "\xE9\r\n",
       "\xE9\r\n"},
      // The limit of 126 typed characters.
      {"126 characters fit", Each(Letters(126) + "\r"), false, Letters(126) + "\r\n", Letters(126) + "\r\n"},
      {"keys beyond 126 are ignored", Each(Letters(130) + "\r"), false, Letters(126) + "\r\n",
       Letters(126) + "\r\n"},
      {"BS at the limit makes room again", Each(Letters(127) + "\bz\r"), false, Letters(125) + "z\r\n",
       Letters(126) + Rubout + "z\r\n"},
      // Rubbing out.
      {"BS on an empty line does nothing", Each("\b\ba\r"), false, "a\r\n", "a\r\n"},
      {"BS takes the last character", Each("ab\bc\r"), false, "ac\r\n", "ab" + Rubout + "c\r\n"},
      {"DEL from a terminal is BS", Each("ab\x7f\r"), false, "a\r\n", "ab" + Rubout + "\r\n"},
      {"ESC takes every character", Each("abc\x1b" "d\r"), false, "d\r\n", "abc" + Repeat(Rubout, 3) + "d\r\n"},
      {"ESC on an empty line does nothing", Each("\x1b" "a\r"), false, "a\r\n", "a\r\n"},
      // Keys the editor ignores.
      {"control characters are ignored", Each("\t\x01\n\x1ax\r"), false, "x\r\n", "x\r\n"},
      {"a key without a character leaves no scan code behind",
       Join({One(Keys("\x1bOP")), One(Keys("\x1b[A")), Each("y\r")}), false, "y\r\n", "y\r\n"},
      {"a typed 224 is ignored with its scan code", Join({One({KeyEvent(224, 0x28)}), Each("q\r")}), false,
       "q\r\n", "q\r\n"},
      {"mouse events and Shift alone give nothing",
       Join({One({MouseEvent(), KeyEvent(0, 0x2A, SHIFT_PRESSED, VK_SHIFT), Keys("k")[0]}), Each("\r")}), false,
       "k\r\n", "k\r\n"},
      {"Alt with keypad digits gives the character on release",
       Join({One({KeyEvent(0, 0x38, LEFT_ALT_PRESSED, VK_MENU)}),
             One({KeyEvent(0, ScanAltKeypad6, LEFT_ALT_PRESSED)}),
             One({KeyEvent(0, ScanAltKeypad5, LEFT_ALT_PRESSED)}), One({KeyEvent(0, 0x38, 0, VK_MENU, FALSE)}),
             Each("\r")}),
       false, "A\r\n", "A\r\n"},
      // Ctrl-Z.
      {"Ctrl-Z ends the line while EndOfInput is on", Each("ab\x1a"), true, "ab\x1a", "ab"},
      {"Ctrl-Z on an empty line", Each("\x1a"), true, "\x1a", ""},
      {"CR still ends the line while EndOfInput is on", Each("a\r"), true, "a\r\n", "a\r\n"},
      // Typed-ahead input.
      {"of a burst only the first key is taken", Join({One(Keys("hello")), Each("\r")}), false, "h\r\n",
       "h\r\n"},
      {"a CR typed ahead is dropped too", Join({One(Keys("a\r")), Each("\r")}), false, "a\r\n", "a\r\n"},
  };
}

TEST(ConsoleReadLine, EditsOneLine) {
  for (const LineCase& test : LineCases()) {
    SCOPED_TRACE(test.Name);
    MemoryKeyboard keyboard;
    keyboard.Add(test.Script);
    // Has to outlive the read below, since the editor's treatment of Ctrl-Z depends on it. Being
    // local to the loop body, it is undone before the next case.
    EndOfInputSetting endOfInput(test.EndOfInputOn);
    TextStream stream = ConsoleBoundStream();
    // A stale read position, so that the check for 0 below proves that the read resets it.
    stream.Next = 5;

    EXPECT_EQ(ConsoleReadLine(stream), 0u);

    // Built from pointer and length, so the comparison covers exactly the filled bytes, line end
    // included.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stream.Buffer), stream.Filled), test.Stored);
    EXPECT_EQ(stream.Next, 0u);
    EXPECT_EQ(keyboard.Echoed, test.Echoed);
    // Catches a read that returns too early and leaves keys behind, which the stored text alone
    // might not show.
    EXPECT_TRUE(keyboard.ScriptDone());
    EXPECT_FALSE(keyboard.BadModeWhileWaiting) << "keys were read with line input or echo on";
    EXPECT_EQ(keyboard.Mode, MemoryKeyboard::OwnMode) << "the console's mode was not put back";
  }
}

// In a UTF-8 locale a character is one key of several bytes: stored whole,
// counted in bytes against the limit, and rubbed out whole.
TEST(ConsoleReadLine, Utf8CharacterIsOneKey) {
  const std::string e = "\xC3\xA9";        // two bytes, one column
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  // The same value 224 is ignored as a typed key in LineCases; here it begins a character and must
  // be kept.
  const std::string wide = "\xE0\xA4\xA0";  // its first byte is a 224
  struct Utf8Case {
    const char* Name;
    std::vector<Burst> Script;
    std::string Stored;
    std::string Echoed;
  };
  // Rubs out by bytes, not by columns: the two-byte character takes one column, yet gets two BS,
  // two blanks and two BS. The three-byte one gets three of each.
  const std::string rubout2 = "\b\b  \b\b";
  // The two limit cases lie on either side of 126: 124 + 2 bytes fit exactly, so the x after them
  // is refused, while 125 + 2 would make 127, so both bytes are refused and not just the second.
  const Utf8Case cases[] = {
      {"a character and its bytes", Join({Each("caf"), One(Keys(e)), Each("\r")}), "caf" + e + "\r\n",
       "caf" + e + "\r\n"},
      {"a first byte of 224", Join({One(Keys(wide)), Each("\r")}), wide + "\r\n", wide + "\r\n"},
      {"BS takes the whole character", Join({Each("a"), One(Keys(e)), Each("\b\r")}), "a\r\n",
       "a" + e + rubout2 + "\r\n"},
      {"ESC takes every character", Join({One(Keys(euro)), Each("b\x1b\r")}), "\r\n",
       euro + "b" + Rubout + "\b\b\b   \b\b\b\r\n"},
      {"the limit counts bytes: 124 letters and one character fill it",
       Join({Each(Letters(124)), One(Keys(e)), Each("x\r")}), Letters(124) + e + "\r\n",
       Letters(124) + e + "\r\n"},
      {"a character that does not fit is ignored whole", Join({Each(Letters(125)), One(Keys(e)), Each("\r")}),
       Letters(125) + "\r\n", Letters(125) + "\r\n"},
      {"a first byte alone is kept as the byte", Join({One(Keys("\xC3")), Each("\r")}), "\xC3\r\n",
       "\xC3\r\n"},
      {"of a burst only the first character is taken", Join({One(Keys(e + e + "z")), Each("\r")}),
       e + "\r\n", e + "\r\n"},
  };
  for (const Utf8Case& test : cases) {
    SCOPED_TRACE(test.Name);
    MemoryKeyboard keyboard;
    // Makes the bytes of one character count as one key, so it has to be set before the read.
    keyboard.CodePage = CP_UTF8;
    keyboard.Add(test.Script);
    TextStream stream = ConsoleBoundStream();
    EXPECT_EQ(ConsoleReadLine(stream), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stream.Buffer), stream.Filled), test.Stored);
    EXPECT_EQ(keyboard.Echoed, test.Echoed);
    EXPECT_TRUE(keyboard.ScriptDone());
  }
}

// The stream layer over the editor: CR LF is the line end, Ctrl-Z the end.
TEST(ConsoleReadLine, ServesAReadingStream) {
  MemoryKeyboard keyboard;
  // The second line has no CR; the Ctrl-Z both ends the editor's line and marks the end of the
  // stream.
  keyboard.Add(Join({Each("first\r"), Each("x\x1a")}));
  // With the setting off, Ctrl-Z would be ignored like other control characters and the second
  // line would never end.
  EndOfInputSetting endOfInput(true);
  TextStream stream = ConsoleBoundStream();
  PendingIoError() = 0;

  CountedString line;
  EXPECT_EQ(ReadText(stream, line, 255).View(), "first");
  // ReadText stops in front of the CR LF, so the line end has to be passed before the second line
  // can be read.
  SkipLineEnd(stream);
  EXPECT_EQ(ReadText(stream, line, 255).View(), "x");
  EXPECT_TRUE(AtEnd(stream));
  EXPECT_EQ(PendingIoError(), 0u);
  EXPECT_EQ(keyboard.Echoed, "first\r\nx");
}

TEST(ConsoleReadLine, InputThatIsNoConsoleEndsAtOnce) {
  MemoryKeyboard keyboard;
  // No keys are scripted: the end must be reported without waiting for one, and a read there gives
  // an empty string and no error.
  keyboard.IsConsole = false;
  TextStream stream = ConsoleBoundStream();
  PendingIoError() = 0;

  EXPECT_TRUE(AtEnd(stream));
  CountedString line;
  EXPECT_EQ(ReadText(stream, line, 255).Length, 0);
  EXPECT_EQ(PendingIoError(), 0u);
  EXPECT_EQ(keyboard.Echoed, "");
}

// A console that goes away mid-line hands over what was typed, then the end,
// and never waits again. It stays gone for the process, hence the child.
TEST(ConsoleReadLineDeathTest, LostConsoleEndsTheInput) {
  // The results are gathered in bools and returned as the exit status, because a failed
  // expectation inside the child would not reach the parent process.
  EXPECT_EXIT(
      {
        MemoryKeyboard keyboard;
        keyboard.Add(Each("ab"));
        keyboard.LoseWhenScriptEnds = true;
        TextStream stream = ConsoleBoundStream();
        ConsoleReadLine(stream);  // a, b, then the console is gone
        bool typedKept = std::string(reinterpret_cast<char*>(stream.Buffer), stream.Filled) == "ab";
        ConsoleReadLine(stream);
        bool endNow = stream.Filled == 0;
        bool modeBack = keyboard.Mode == MemoryKeyboard::OwnMode;
        std::exit(typedKept && endNow && modeBack ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(NextKey, OwesTheScanCodeOfAKeyWithoutCharacter) {
  MemoryKeyboard keyboard;
  keyboard.Add(One({KeyEvent(0, 0x3B), KeyEvent(224, 0x48, ENHANCED_KEY), KeyEvent('a', 0x1E)}));
  // Clears a scan code that an earlier test may have left owed. The burst just added is not lost,
  // as the reads below show.
  DiscardInput();
  EXPECT_EQ(NextKey(), 0);
  EXPECT_EQ(NextKey(), 0x3B);
  // The second event carries the character 224, but NextKey reports 0 for it, just as for the
  // function key before it.
  EXPECT_EQ(NextKey(), 0);
  EXPECT_EQ(NextKey(), 0x48);
  EXPECT_EQ(NextKey(), 'a');

  keyboard.Add(One({KeyEvent(0, 0x44), KeyEvent('b', 0x30)}));
  // Leaves 0x44 owed and the b waiting, the two things that the next call has to drop.
  EXPECT_EQ(NextKey(), 0);
  DiscardInput();  // drops the owed scan code and the b
  keyboard.Add(Each("c"));
  EXPECT_EQ(NextKey(), 'c');
}

// --- Keyboard translation ------------------------------------------------------

struct TranslationCase {
  const char* Name;
  // Fed in order through one translation state, since an Alt keypad code builds up over several
  // events.
  std::vector<KEY_EVENT_RECORD> Events;
  std::vector<std::pair<int, int>> Pairs;  // (character, scan code)
};

KEY_EVENT_RECORD Down(std::uint8_t character, WORD scan, DWORD control = 0, WORD virtualKey = 0) {
  return KeyEvent(character, scan, control, virtualKey).Event.KeyEvent;
}
// Takes the virtual key first, unlike Down. The control state is 0, as Alt no longer counts as
// held when its own release arrives.
KEY_EVENT_RECORD Up(WORD virtualKey, WORD scan = 0) {
  return KeyEvent(0, scan, 0, virtualKey, FALSE).Event.KeyEvent;
}

// Keypad scan codes 0x4F, 0x50, 0x51 and 0x4C stand for 1, 2, 3 and 5. The wrapping case types
// 321, and 321 - 256 = 65 gives A with scan code 0. In the abandoned case the x discards the 1, so
// releasing Alt adds no pair.
TEST(TranslateKeyEvent, GivesThePairsOfAPcKeyboard) {
  const DWORD Alt = LEFT_ALT_PRESSED, Ctrl = LEFT_CTRL_PRESSED, Shift = SHIFT_PRESSED, Grey = ENHANCED_KEY;
  const TranslationCase cases[] = {
      {"letter", {Down('a', 0x1E)}, {{'a', 0x1E}}},
      {"control character", {Down(3, 0x2E, Ctrl)}, {{3, 0x2E}}},
      {"F1 and F10", {Down(0, 0x3B), Down(0, 0x44)}, {{0, 0x3B}, {0, 0x44}}},
      {"F1 with Shift, Ctrl, Alt", {Down(0, 0x3B, Shift), Down(0, 0x3B, Ctrl), Down(0, 0x3B, Alt)},
       {{0, 0x54}, {0, 0x5E}, {0, 0x68}}},
      {"F11 and F12 with shift states", {Down(0, 0x57), Down(0, 0x58, Shift), Down(0, 0x57, Ctrl), Down(0, 0x58, Alt)},
       {{0, 0x85}, {0, 0x88}, {0, 0x89}, {0, 0x8C}}},
      {"keypad cursor keys give 0", {Down(0, 0x48), Down(0, 0x53)}, {{0, 0x48}, {0, 0x53}}},
      {"grey cursor keys give 224", {Down(0, 0x48, Grey), Down(0, 0x4F, Grey)}, {{224, 0x48}, {224, 0x4F}}},
      {"cursor keys with Ctrl", {Down(0, 0x4B, Ctrl), Down(0, 0x4D, Ctrl), Down(0, 0x47, Ctrl), Down(0, 0x49, Ctrl)},
       {{0, 0x73}, {0, 0x74}, {0, 0x77}, {0, 0x84}}},
      {"cursor keys with Alt", {Down(0, 0x48, Alt | Grey), Down(0, 0x53, Alt | Grey)}, {{0, 0x98}, {0, 0xA3}}},
      {"keypad digit with Num Lock", {Down('7', 0x47)}, {{'7', 0x47}}},
      {"Alt with a letter and a digit", {Down('a', 0x1E, Alt), Down('1', 0x02, Alt)}, {{0, 0x1E}, {0, 0x78}}},
      {"AltGr characters are characters", {Down('@', 0x10, RIGHT_ALT_PRESSED | Ctrl)}, {{'@', 0x10}}},
      {"grey Enter", {Down(13, 0x1C, Grey)}, {{13, 0xE0}}},
      {"Esc without its character", {Down(0, 0x01, 0, VK_ESCAPE)}, {{27, 0x01}}},
      {"Shift, Ctrl, Alt, Caps Lock alone",
       {Down(0, 0x2A, Shift, VK_SHIFT), Down(0, 0x1D, Ctrl, VK_CONTROL), Down(0, 0x38, Alt, VK_MENU),
        Down(0, 0x3A, 0, VK_CAPITAL)},
       {}},
      {"key releases", {Up(0, 0x1E), Up(VK_MENU, 0x38)}, {}},
      {"Alt with keypad 2 5 5", {Down(0, 0x38, Alt, VK_MENU), Down(0, 0x50, Alt), Down(0, 0x4C, Alt), Down(0, 0x4C, Alt), Up(VK_MENU)},
       {{255, 0}}},
      {"Alt keypad code wraps at 256", {Down(0, 0x51, Alt), Down(0, 0x50, Alt), Down(0, 0x4F, Alt), Up(VK_MENU)},
       {{'A', 0}}},
      {"another key abandons the code", {Down(0, 0x4F, Alt), Down('x', 0x2D), Up(VK_MENU)}, {{'x', 0x2D}}},
      {"a key without character or scan code", {Down(0, 0)}, {}},
  };
  for (const TranslationCase& test : cases) {
    SCOPED_TRACE(test.Name);
    // New for each case, so that a half-typed keypad code cannot leak into the next one.
    KeyTranslationState state;
    std::vector<std::pair<int, int>> pairs;
    for (const KEY_EVENT_RECORD& event : test.Events) {
      Key keys[4];
      std::uint32_t count = TranslateKeyEvent(event, state, keys, 4);
      for (std::uint32_t i = 0; i < count; ++i) pairs.emplace_back(keys[i].Character, keys[i].ScanCode);
    }
    // Compares the whole list, so a surplus pair fails too; an empty list demands that the events
    // give nothing.
    EXPECT_EQ(pairs, test.Pairs);
  }
}

TEST(TranslateKeyEvent, RepeatsFitTheRoomGiven) {
  KEY_EVENT_RECORD event = Down('z', 0x2C);
  // Five repeats meet room for three and then for none: the count returned is limited by the room,
  // not by the repeats.
  event.wRepeatCount = 5;
  KeyTranslationState state;
  Key keys[3];
  EXPECT_EQ(TranslateKeyEvent(event, state, keys, 3), 3u);
  EXPECT_EQ(keys[2].Character, 'z');
  EXPECT_EQ(TranslateKeyEvent(event, state, keys, 0), 0u);
}

// --- A terminal's bytes ------------------------------------------------------------

struct TerminalCase {
  const char* Bytes;
  // True when no more bytes are to come. A lone Esc then counts as the key; otherwise it may still
  // be the start of a sequence, and nothing is taken.
  bool Complete;
  // 0 means that the bytes so far are an unfinished sequence and have to be offered again with
  // more behind them.
  std::size_t Taken;
  int Character, ScanCode;  // the PC pair after translation; -1 for none
};

// The number after the semicolon is one more than the modifier bits, Shift 1, Alt 2 and Ctrl 4. So
// "\x1b[1;5D" is Ctrl with cursor left and gives 0x73, the same pair as in the translation table
// above, and "\x1b[15;2~" is F5 with Shift and gives 0x58.
TEST(DecodeTerminalKey, GivesThePcPairOfEachSequence) {
  const TerminalCase cases[] = {
      {"a", false, 1, 'a', 0x1E},
      {"A", false, 1, 'A', 0x1E},
      {"?", false, 1, '?', 0x35},
      {" ", false, 1, ' ', 0x39},
      {"\r", false, 1, 13, 0x1C},
      {"\x7f", false, 1, 8, 0x0E},
      {"\b", false, 1, 8, 0x0E},
      {"\t", false, 1, 9, 0x0F},
      {"\x1a", false, 1, 26, 0x2C},
      {"\x01", false, 1, 1, 0x1E},
      {"\xe9", false, 1, 0xE9, 0},
      // Esc alone, told from a sequence's start by whether more may follow.
      {"\x1b", false, 0, -1, -1},
      {"\x1b", true, 1, 27, 0x01},
      {"\x1b\x1b[A", false, 1, 27, 0x01},
      {"\x1b[", false, 0, -1, -1},
      {"\x1b[", true, 2, 0, 0x1A},  // Alt with [
      {"\x1bx", false, 2, 0, 0x2D},  // Alt with x
      // Cursor and editing keys.
      {"\x1b[A", false, 3, 0, 0x48},
      {"\x1b[B", false, 3, 0, 0x50},
      {"\x1b[C", false, 3, 0, 0x4D},
      {"\x1b[D", false, 3, 0, 0x4B},
      {"\x1bOH", false, 3, 0, 0x47},
      {"\x1b[F", false, 3, 0, 0x4F},
      {"\x1b[2~", false, 4, 0, 0x52},
      {"\x1b[3~", false, 4, 0, 0x53},
      {"\x1b[5~", false, 4, 0, 0x49},
      {"\x1b[6~", false, 4, 0, 0x51},
      {"\x1b[1;5D", false, 6, 0, 0x73},
      {"\x1b[1;5", false, 0, -1, -1},
      {"\x1b[1;3A", false, 6, 0, 0x98},
      // Function keys.
      {"\x1bOP", false, 3, 0, 0x3B},
      {"\x1bOS", false, 3, 0, 0x3E},
      {"\x1b[15~", false, 5, 0, 0x3F},
      {"\x1b[21~", false, 5, 0, 0x44},
      {"\x1b[24~", false, 5, 0, 0x86},
      {"\x1b[15;2~", false, 7, 0, 0x58},
      {"\x1b[1;5P", false, 6, 0, 0x5E},
      {"\x1b[[A", false, 4, 0, 0x3B},
      {"\x1b[Z", false, 3, 0, 0x0F},
      // Sequences that name no key are taken whole.
      {"\x1b[99~", false, 5, -1, -1},
      {"\x1b[200~x", false, 6, -1, -1},
  };
  for (const TerminalCase& test : cases) {
    std::string bytes = test.Bytes;
    // PrintToString shows the Esc and control bytes as escapes, so a failure message stays
    // readable and does not drive the terminal.
    SCOPED_TRACE(testing::PrintToString(bytes) + (test.Complete ? " complete" : ""));
    KEY_EVENT_RECORD event;
    std::size_t taken = posix_layer::DecodeTerminalKey(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                                 test.Complete, event);
    EXPECT_EQ(taken, test.Taken);
    KeyTranslationState state;
    Key key{};
    // The event is looked at only if bytes were taken, because it starts out uninitialized. A
    // sequence that names no key is taken as well, and must end in a count of 0.
    std::uint32_t count = taken > 0 && event.bKeyDown ? TranslateKeyEvent(event, state, &key, 1) : 0;
    if (test.Character < 0) {
      EXPECT_EQ(count, 0u);
    } else {
      // Leaves the whole test when it fails, so the rows after a missing key are not run.
      ASSERT_EQ(count, 1u);
      EXPECT_EQ(key.Character, test.Character);
      EXPECT_EQ(key.ScanCode, test.ScanCode);
    }
  }
}

}  // namespace
