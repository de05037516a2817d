// The console device against an in-memory screen buffer: what each write
// leaves in the cells, where the device position ends, which calls it costs;
// and the cursor thread's hand-over with the main thread.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "memory_console.h"
#include "process/interrupts.h"
#include "process/process.h"
#include "console/console_device.h"
#include "console/console_state.h"
#include "textio/text_stream.h"

namespace {

// Lets the state say that a cursor thread runs, without one: positions are
// only stored and signalled, so a test sees exactly what a write stored.
HANDLE const QuietEvent = reinterpret_cast<HANDLE>(std::uintptr_t{0xE0});

// The device as start-up leaves it, but with the cursor thread's state set
// up by each test.
void ResetDevice(int columns, int rows) {
  // What an earlier test's thread left, once it has run to its very end.
  if (CursorThreadHandle != nullptr) ::WaitForSingleObject(CursorThreadHandle, 5000);
  for (HANDLE object : {CursorEvent.load(), CursorAppliedEvent.load(), CursorThreadHandle})
    if (object != nullptr && object != QuietEvent) ::CloseHandle(object);
  ConsoleInputHandle = MemoryConsole::Input();
  ConsoleOutputHandle = MemoryConsole::Output();
  ScreenSize = {static_cast<std::int16_t>(columns), static_cast<std::int16_t>(rows)};
  ConsoleWindow = {0, 0, static_cast<std::uint16_t>(columns - 1), static_cast<std::uint16_t>(rows - 1)};
  TextColour = 7;
  StartColour = 7;
  CursorCache.Column = -1;
  CursorCache.Row = -1;
  CursorThreadState = NoCursorThread;
  CursorEvent = nullptr;
  CursorRequests = 0;
  CursorApplied = 0;
  CursorAppliedEvent = nullptr;
  CursorThreadHandle = nullptr;
  CursorThreadRefused = false;
  ForgetAllHandles();
  PendingIoError() = 0;
}

int EventsSignalled = 0;
BOOL WINAPI CountSignal(HANDLE event) {
  if (event == QuietEvent) ++EventsSignalled;
  return TRUE;
}

void PretendCursorThread(int column, int row) {
  CursorCache.Column = column;
  CursorCache.Row = row;
  CursorThreadState = 4;
  CursorEvent = QuietEvent;
  EventsSignalled = 0;
  ConsoleCalls.SetEvent = CountSignal;
}

void Write(const std::string& bytes) { ConsoleWrite(bytes.data(), static_cast<std::uint32_t>(bytes.size())); }

CursorPoint Position() {
  return {static_cast<std::uint16_t>(CursorCache.Column.load()), static_cast<std::uint16_t>(CursorCache.Row.load())};
}

struct WriteCase {
  const char* Name;
  int Columns;
  int Rows;
  ConsoleRect Window;  // Right 0: the whole screen
  CursorPoint Start;
  std::vector<std::string> Before;  // rows from the top; the rest blank
  std::string Bytes;
  std::vector<std::string> After;   // every row
  CursorPoint End;
  int Writes;   // WriteConsoleOutputA calls
  int Scrolls;
};

const WriteCase WriteCases[] = {
    // Wrapping: the position moves on at once after the last column.
    {"line as wide as the window leaves one empty row", 5, 3, {}, {0, 0}, {}, "abcde\r\n",
     {"abcde", "     ", "     "}, {0, 2}, 1, 0},
    {"line as wide as the window on the bottom row scrolls at once", 5, 3, {}, {0, 2}, {"11111", "22222"},
     "abcde\r\n", {"abcde", "     ", "     "}, {0, 2}, 1, 2},
    {"bottom-right cell scrolls at once", 3, 2, {}, {2, 1}, {"aaa", "bb "}, "x", {"bbx", "   "}, {0, 1}, 1, 1},
    {"long line wraps row by row", 4, 3, {}, {2, 0}, {}, "abcdefgh", {"  ab", "cdef", "gh  "}, {2, 2}, 3, 0},
    // The four control bytes.
    {"LF keeps the column", 4, 3, {}, {2, 0}, {}, "\nx", {"    ", "  x ", "    "}, {3, 1}, 1, 0},
    {"LF on the bottom row scrolls and keeps the row", 4, 2, {}, {1, 1}, {"aaaa", "bbbb"}, "\n",
     {"bbbb", "    "}, {1, 1}, 0, 1},
    {"CR returns to the left edge of the same row", 4, 2, {}, {3, 1}, {}, "\rz", {"    ", "z   "}, {1, 1}, 1, 0},
    {"BS at the left edge does nothing", 4, 2, {}, {0, 1}, {"abcd"}, "\b", {"abcd", "    "}, {0, 1}, 0, 0},
    {"BS moves back without erasing and never to the row above", 4, 2, {}, {0, 1}, {}, "ab\b\b\bc",
     {"    ", "cb  "}, {1, 1}, 2, 0},
    {"BEL takes no cell", 4, 1, {}, {0, 0}, {}, "a\ab", {"ab  "}, {2, 0}, 1, 0},
    // Every other byte is one cell showing its code.
    {"control bytes are cells", 8, 1, {}, {0, 0}, {}, std::string("\0\t\f\x1a\x1bz", 6),
     {std::string("\0\t\f\x1a\x1bz  ", 8)}, {6, 0}, 1, 0},
    {"a write of 0 bytes", 4, 2, {}, {2, 1}, {"abcd"}, "", {"abcd", "    "}, {2, 1}, 0, 0},
    // A window inside the screen: nothing outside it changes.
    {"window inside the screen wraps and scrolls inside it", 6, 3, {1, 0, 3, 1}, {1, 1},
     {"......", "......", "......"}, "abcd", {".abc..", ".d  ..", "......"}, {2, 1}, 2, 1},
    {"window at the bottom of the screen scrolls only its rows", 6, 4, {2, 2, 4, 3}, {2, 3},
     {"......", "......", "......", "......"}, "ab\n", {"......", "......", "..ab..", "..   ."}, {4, 3}, 1, 1},
    {"window of one row is blanked", 4, 3, {0, 1, 3, 1}, {0, 1}, {"....", "....", "...."}, "ab\n",
     {"....", "    ", "...."}, {2, 1}, 1, 1},
};

void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.Name; }

class ConsoleWriteTable : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ConsoleWriteTable, CellsPositionAndCalls) {
  const WriteCase& c = GetParam();
  MemoryConsole console(c.Columns, c.Rows);
  ResetDevice(c.Columns, c.Rows);
  if (c.Window.Right != 0) ConsoleWindow = c.Window;
  for (std::size_t row = 0; row < c.Before.size(); ++row) console.Put(0, static_cast<int>(row), c.Before[row], 7);
  PretendCursorThread(c.Start.Column, c.Start.Row);

  Write(c.Bytes);

  for (int row = 0; row < c.Rows; ++row) EXPECT_EQ(console.Row(row), c.After[static_cast<std::size_t>(row)]) << "row " << row;
  EXPECT_EQ(Position().Column, c.End.Column);
  EXPECT_EQ(Position().Row, c.End.Row);
  EXPECT_EQ(console.Count("write"), c.Writes);
  EXPECT_EQ(console.Count("scroll"), c.Scrolls);
  // While the thread runs, writing never moves the console cursor itself.
  EXPECT_EQ(console.Count("cursor"), 0);
  EXPECT_EQ(EventsSignalled, 1);
  EXPECT_EQ(console.Count("bad"), 0);
  EXPECT_EQ(console.Count("upper"), 0);
}

INSTANTIATE_TEST_SUITE_P(Console, ConsoleWriteTable, ::testing::ValuesIn(WriteCases),
                         [](const ::testing::TestParamInfo<WriteCase>& info) {
                           std::string name;
                           for (const char* p = info.param.Name; *p != '\0'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(ConsoleWrite, BellSoundsBeforeTheLettersWhichTakeOneCall) {
  MemoryConsole console(10, 2);
  ResetDevice(10, 2);
  PretendCursorThread(0, 0);
  Write("ab\acd");
  EXPECT_EQ(console.Calls(), (std::vector<std::string>{"beep", "write 4"}));
  EXPECT_EQ(console.Row(0), "abcd      ");
}

TEST(ConsoleWrite, CellsAndScrolledRowTakeTheTextColour) {
  MemoryConsole console(4, 2);
  ResetDevice(4, 2);
  console.Paint(0x47);
  TextColour = 0x1E;
  PretendCursorThread(0, 1);
  Write("ab\n");
  // The row that held "ab" moved up; the bottom row is blank in TextColour,
  // whatever the colours of the rows above were.
  EXPECT_EQ(console.Row(0), "ab  ");
  EXPECT_EQ(console.Colour(0, 0), 0x1E);
  EXPECT_EQ(console.Colour(2, 0), 0x47);
  for (int column = 0; column < 4; ++column) EXPECT_EQ(console.Colour(column, 1), 0x1E) << column;
  EXPECT_EQ(console.Row(1), "    ");
}

// The console refuses a scroll whose destination lies outside the screen
// buffer, as wine's does: the window's top row is the buffer's first one.
TEST(ConsoleWrite, ScrollAtTheTopOfTheBufferStaysInsideIt) {
  MemoryConsole console(3, 3);
  ResetDevice(3, 3);
  for (int row = 0; row < 3; ++row) console.Put(0, row, std::string(3, static_cast<char>('a' + row)), 7);
  PretendCursorThread(0, 2);
  Write("\n");
  EXPECT_EQ(console.Calls(), std::vector<std::string>{"scroll"});
  EXPECT_EQ(console.Row(0), "bbb");
  EXPECT_EQ(console.Row(1), "ccc");
  EXPECT_EQ(console.Row(2), "   ");

  // The whole window moved onto the row above it is what the console refuses.
  SMALL_RECT window = {0, 0, 2, 2};
  CHAR_INFO fill{};
  EXPECT_FALSE(ConsoleCalls.ScrollConsoleScreenBufferA(MemoryConsole::Output(), &window, &window, COORD{0, -1}, &fill));
  EXPECT_EQ(console.Count("bad scroll arguments"), 1);
  EXPECT_EQ(console.Row(0), "bbb");
}

// A console wider than one run: the device still wraps at its right edge.
TEST(ConsoleWrite, ConsoleWiderThanARunKeepsItsWidth) {
  MemoryConsole console(300, 3);
  ResetDevice(300, 3);
  PretendCursorThread(0, 0);
  Write(std::string(301, 'w'));
  EXPECT_EQ(console.Row(0), std::string(300, 'w'));
  EXPECT_EQ(console.Row(1), "w" + std::string(299, ' '));
  EXPECT_EQ(console.Calls(), (std::vector<std::string>{"write 256", "write 44", "write 1"}));
  EXPECT_EQ(Position().Column, 1);
  EXPECT_EQ(Position().Row, 1);
}

// A console whose rows show fewer cells than they hold (a terminal in a
// UTF-8 locale) says where each write stopped: the device goes on at the
// start of the next row there, and a write that fills the row wraps at once.
TEST(ConsoleWrite, RowEndsWhereTheConsoleSays) {
  const struct {
    const char* Name;
    CursorPoint Start;
    std::string Bytes;
    std::vector<std::string> After;
    CursorPoint End;
    std::vector<std::string> Calls;
  } cases[] = {
      {"the rest of a write goes on at the next row", {0, 0}, "abcdefghij", {"abcdefgh    ", "ij          ", "            "},
       {2, 1}, {"write 10", "write 2"}},
      {"a write that fills the row leaves one empty row before a line end", {0, 0}, "abcdefgh\r\n",
       {"abcdefgh    ", "            ", "            "}, {0, 2}, {"write 8"}},
      {"on the bottom row the rest scrolls", {5, 2}, "abcdef", {"            ", "     abc    ", "def         "},
       {3, 2}, {"write 6", "scroll", "write 3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    MemoryConsole console(12, 3);
    console.EndRowsAt(8);
    ResetDevice(12, 3);
    PretendCursorThread(c.Start.Column, c.Start.Row);
    Write(c.Bytes);
    for (int row = 0; row < 3; ++row) EXPECT_EQ(console.Row(row), c.After[static_cast<std::size_t>(row)]) << "row " << row;
    EXPECT_EQ(Position().Column, c.End.Column);
    EXPECT_EQ(Position().Row, c.End.Row);
    EXPECT_EQ(console.Calls(), c.Calls);
  }
}

// Through ConsoleOut, a message longer than the data area arrives in pieces
// of 128 bytes; the pieces join without a seam.
TEST(ConsoleWrite, MessageInPiecesJoinsWithoutASeam) {
  MemoryConsole console(50, 6);
  ResetDevice(50, 6);
  PretendCursorThread(0, 0);
  TextStream stream{};
  AssignConsole(stream);
  CreateForWriting(stream);
  std::string message;
  for (int i = 0; i < 200; ++i) message += static_cast<char>('a' + i % 26);
  CountedString text = ToCounted(message);
  WriteText(stream, text, 0);
  WriteLineEnd(stream);

  EXPECT_EQ(console.Row(0) + console.Row(1) + console.Row(2) + console.Row(3).substr(0, 50),
            message);
  // 200 characters fill four rows exactly: the line end leaves one empty row.
  EXPECT_EQ(console.Row(4), std::string(50, ' '));
  EXPECT_EQ(Position().Column, 0);
  EXPECT_EQ(Position().Row, 5);
  // 128 bytes: rows of 50, 50 and 28; then 72 bytes: 22 to end row 2, 50.
  EXPECT_EQ(console.Calls(), (std::vector<std::string>{"write 50", "write 50", "write 28", "write 22", "write 50"}));
}

TEST(ConsoleStreams, SlotsByMode) {
  TextStream reading{};
  AssignConsole(reading);
  OpenForReading(reading);
  EXPECT_EQ(reading.Mode, StreamReading);
  EXPECT_EQ(reading.TransferOp, ConsoleReadLine);
  EXPECT_EQ(reading.LineEndOp, ConsoleNoOp);
  EXPECT_EQ(reading.CloseOp, ConsoleNoOp);
  EXPECT_EQ(reading.Handle, INVALID_HANDLE_VALUE);

  TextStream writing{};
  AssignConsole(writing);
  CreateForWriting(writing);
  EXPECT_EQ(writing.Mode, StreamWriting);
  EXPECT_EQ(writing.TransferOp, ConsoleWriteOut);
  EXPECT_EQ(writing.LineEndOp, ConsoleWriteOut);
  EXPECT_EQ(writing.CloseOp, ConsoleNoOp);
  EXPECT_EQ(writing.Capacity, StreamCapacity);
  EXPECT_EQ(writing.Name[0], '\0');
}

// --- The cursor thread, for real ------------------------------------------

// Waits for the asynchronous effect of the cursor thread, not for a time.
template <typename Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return condition();
}

bool Visible(MemoryConsole& console, int column, int row) {
  COORD at = console.Cursor();
  return at.X == column && at.Y == row;
}

// Ends whatever cursor thread a test left running, as the exit handlers do.
void EndCursorThread() {
  StopCursorThread();
  Eventually([] { return CursorThreadState.load() == NoCursorThread; });
}

TEST(CursorThread, StartUpReadsSizeCursorAndColourAndStartsTheThread) {
  MemoryConsole console(80, 25);
  ResetDevice(1, 1);
  ConsoleInputHandle = INVALID_HANDLE_VALUE;
  ConsoleOutputHandle = INVALID_HANDLE_VALUE;
  CursorCache.Column = -1;
  console.Put(3, 5, "x", 0x1F);
  console.MoveCursor(3, 5);
  BreakCallback = nullptr;
  ExitHandler before = CurrentExitHandler;
  CurrentExitHandler = nullptr;

  ConsoleStartup();

  EXPECT_EQ(ConsoleOutputHandle, MemoryConsole::Output());
  EXPECT_EQ(ConsoleInputHandle, MemoryConsole::Input());
  EXPECT_EQ(ScreenSize.Columns, 80);
  EXPECT_EQ(ScreenSize.Rows, 25);
  EXPECT_EQ(ConsoleWindow.Right, 79);
  EXPECT_EQ(ConsoleWindow.Bottom, 24);
  EXPECT_EQ(StartColour, 0x1F);
  EXPECT_EQ(TextColour, 0x1F);
  EXPECT_EQ(Position().Column, 3);
  EXPECT_EQ(Position().Row, 5);
  EXPECT_NE(CursorThreadState.load(), NoCursorThread);
  EXPECT_EQ(CurrentExitHandler, DispatchExitHandler);  // StopCursorThread was registered
  CurrentExitHandler = before;
  EXPECT_EQ(ConsoleOut.OpenOp, ConsoleOpen);
  EXPECT_EQ(ConsoleOut.Mode, StreamWriting);
  EXPECT_EQ(ConsoleIn.Mode, StreamReading);
  ASSERT_NE(BreakCallback, nullptr);
  EXPECT_FALSE(BreakCallback());
  BreakCheck = 0;
  EXPECT_TRUE(BreakCallback());
  BreakCheck = 1;

  Write("ab");
  EXPECT_TRUE(Eventually([&] { return Visible(console, 5, 5); }));
  EXPECT_EQ(console.Row(5).substr(3, 2), "ab");
  EXPECT_EQ(console.Colour(3, 5), 0x1F);
  EndCursorThread();
  EXPECT_TRUE(Visible(console, 5, 5));
}

// Below the first 234 rows of a tall buffer the window reaches down to the
// buffer's last row: line ends use the unused rows, and only a full buffer
// loses its oldest row, as the console itself does. Nothing above is lost.
TEST(CursorThread, TallBufferKeepsEveryRowAboveTheCursor) {
  struct TallCase {
    const char* Name;
    int StartRow;
    int Lost;  // rows the buffer had to give up at its top
  };
  const TallCase cases[] = {
      {"room below", 280, 0},
      {"two rows short of full", 297, 1},
      {"on the last row", 299, 3},
  };
  auto label = [](int row) {
    std::string text = "r";
    return text += std::to_string(row);
  };
  for (const TallCase& tall : cases) {
    SCOPED_TRACE(tall.Name);
    MemoryConsole console(80, 300);
    ResetDevice(1, 1);
    for (int row = 0; row < tall.StartRow; ++row) console.Put(0, row, label(row), 7);
    console.MoveCursor(0, tall.StartRow);
    ConsoleStartup();
    EXPECT_EQ(ScreenSize.Rows, 234);
    EXPECT_EQ(ConsoleWindow.Top, 0);
    EXPECT_EQ(ConsoleWindow.Bottom, 299);
    Write("a\r\nb\r\nc\r\n");
    for (int row = tall.Lost; row < tall.StartRow; ++row) {
      std::string shown = label(row) + ' ';
      ASSERT_EQ(console.Row(row - tall.Lost).substr(0, shown.size()), shown) << row;
    }
    int first = tall.StartRow - tall.Lost;
    EXPECT_EQ(console.Row(first).substr(0, 2), "a ");
    EXPECT_EQ(console.Row(first + 2).substr(0, 2), "c ");
    EXPECT_EQ(Position().Row, first + 3);
    EXPECT_EQ(console.Count("scroll"), tall.Lost);
    EndCursorThread();
  }
}

TEST(CursorThread, SettleMakesTheVisibleCursorTheDevicePosition) {
  MemoryConsole console(20, 5);
  ResetDevice(20, 5);
  for (int round = 0; round < 20; ++round) {
    Write("abc\r\n");
    SettleCursor(MemoryConsole::Output());
    COORD at = console.Cursor();
    ASSERT_EQ(at.X, Position().Column) << round;
    ASSERT_EQ(at.Y, Position().Row) << round;
  }
  EndCursorThread();
}

TEST(CursorThread, PositionStoredAfterTheStopRequestReachesTheConsole) {
  MemoryConsole console(40, 5);
  ResetDevice(40, 5);
  console.SlowForeignCursorMoves(std::chrono::milliseconds(100));
  Write("x");  // starts the thread, which is now slowly applying (1, 0)
  ASSERT_TRUE(Eventually([&] { return console.ForeignMovesStarted.load() > 0; }));
  StopCursorThread();
  Write("yy");
  // A write after the thread ended starts it anew, with its own stop
  // handler, which the exit chain runs next.
  if (CursorThreadState.load() != NoCursorThread && CursorThreadState.load() != CursorThreadStopping)
    StopCursorThread();
  EXPECT_TRUE(Eventually([] { return CursorThreadState.load() == NoCursorThread; }));
  EXPECT_TRUE(Visible(console, 3, 0));
}

// Text that reached the console through any handle of the run (standard
// output, the screen buffer opened by name, the echo of a read from the
// console's input) moves the device on behind it; a handle that is no
// console cannot have moved it.
TEST(CursorThread, RefreshFollowsTextWrittenToTheConsoleByOthers) {
  struct ByOthers {
    const char* Name;
    HANDLE Handle;
    bool Followed;
  };
  const ByOthers ways[] = {
      {"no console", reinterpret_cast<HANDLE>(std::uintptr_t{0x999}), false},
      {"standard output", MemoryConsole::Output(), true},
      {"the screen buffer under another handle", MemoryConsole::OtherOutput(), true},
      {"the console's input", MemoryConsole::Input(), true},
  };
  for (const ByOthers& way : ways) {
    SCOPED_TRACE(way.Name);
    MemoryConsole console(20, 5);
    ResetDevice(20, 5);
    Write("ab");
    // Asked for its refresh only where that follows anything.
    EXPECT_EQ(SettleCursor(way.Handle), way.Followed);
    console.MoveCursor(4, 3);  // as a write through the handle does
    RefreshCursor(way.Handle, "x", 1);
    EXPECT_EQ(Position().Column, way.Followed ? 4 : 2);
    EXPECT_EQ(Position().Row, way.Followed ? 3 : 0);
    Write("z");
    EXPECT_EQ(console.Row(way.Followed ? 3 : 0).substr(way.Followed ? 4 : 2, 1), "z");
    EndCursorThread();
  }
}

// Whether a handle is a console is asked once, not at every write: the
// question costs a round trip on some platforms (a run with standard output
// on a file writes a line at a time). A handle opened anew is asked again.
TEST(CursorThread, AsksOnceWhetherAHandleIsAConsole) {
  MemoryConsole console(20, 5);
  ResetDevice(20, 5);
  Write("ab");
  // Two files written beside the console; the output handle stays the
  // console's, as the cursor thread read it at its start.
  HANDLE file = reinterpret_cast<HANDLE>(std::uintptr_t{0x999});
  HANDLE other = reinterpret_cast<HANDLE>(std::uintptr_t{0x99C});
  for (int write = 0; write < 100; ++write) {
    for (HANDLE handle : {file, other}) {
      SettleCursor(handle);
      RefreshCursor(handle, "x", 1);
    }
  }
  EXPECT_EQ(console.RefusedInfoCalls.load(), 2);
  ForgetHandle(other);
  RefreshCursor(other, "x", 1);
  EXPECT_EQ(console.RefusedInfoCalls.load(), 3);
  EndCursorThread();
}

// A console that follows the bytes written to it is handed them before it
// is asked for its cursor, and the writes through the output handle do not
// wait for the cursor thread: the position is put on the console at once.
TEST(CursorThread, FollowingConsoleGetsTheBytesAndNoWait) {
  MemoryConsole console(20, 5);
  console.FollowOutputs();
  ResetDevice(20, 5);
  for (int round = 0; round < 20; ++round) {
    Write("abc\r\n");
    console.SlowForeignCursorMoves(std::chrono::milliseconds(0));
    ASSERT_TRUE(SettleCursor(MemoryConsole::Output())) << round;
    COORD at = console.Cursor();
    ASSERT_EQ(at.X, Position().Column) << round;
    ASSERT_EQ(at.Y, Position().Row) << round;
    console.MoveCursor(2, 4);  // what the bytes did
    RefreshCursor(MemoryConsole::Output(), "x\r\nyz", 5);
    ASSERT_EQ(Position().Column, 2) << round;
    ASSERT_EQ(Position().Row, 4) << round;
  }
  std::vector<std::string> calls = console.Calls();
  EXPECT_EQ(console.Count("follow 5"), 20);
  EXPECT_EQ(console.Followed().size(), 100u);
  EXPECT_FALSE(SettleCursor(reinterpret_cast<HANDLE>(std::uintptr_t{0x999})));
  RefreshCursor(reinterpret_cast<HANDLE>(std::uintptr_t{0x999}), "x", 1);
  EXPECT_EQ(console.Followed().size(), 100u) << "bytes to another handle are none of the console's";
  EndCursorThread();
  // Without the thread the bytes are still followed and the device goes on
  // behind them, so that a message never overwrites them.
  console.MoveCursor(7, 1);
  RefreshCursor(MemoryConsole::Output(), "y", 1);
  EXPECT_EQ(console.Followed().size(), 101u);
  EXPECT_EQ(Position().Column, 7);
  EXPECT_EQ(Position().Row, 1);
}

// A one-argument run to a terminal: the records go out through the standard
// output handle between the messages. Start-up has the device watch those
// writes, so that the completion line comes after the records, not over
// them, and neither is cut.
TEST(CursorThread, StartUpWatchesTheRecordsWrittenBetweenTheMessages) {
  MemoryConsole console(40, 10);
  console.FollowOutputsAsATerminal();
  ResetDevice(1, 1);
  ConsoleInputHandle = INVALID_HANDLE_VALUE;
  ConsoleOutputHandle = INVALID_HANDLE_VALUE;
  HandleWriteWatch watcher = HandleWriteWatcher;
  ExitHandler before = CurrentExitHandler;
  CurrentExitHandler = nullptr;
  ConsoleStartup();
  CurrentExitHandler = before;

  Write("banner\r\n");
  const std::string records = "A\r\nB\r\n23\r\n";
  WriteHandle(MemoryConsole::Output(), records.data(), static_cast<std::uint32_t>(records.size()));
  Write("Upgrade completed!\r\n");
  EndCursorThread();
  HandleWriteWatcher = watcher;

  const char* const rows[] = {"banner", "A", "B", "23", "Upgrade completed!", ""};
  for (int row = 0; row < 6; ++row)
    EXPECT_EQ(console.Row(row).substr(0, console.Row(row).find_last_not_of(' ') + 1), rows[row]) << "row " << row;
}

HANDLE RefuseThread(ThreadRoutine, void*, std::uint32_t, DWORD*) {
  ++EventsSignalled;
  return nullptr;
}

TEST(CursorThread, RefusedThreadMovesTheCursorAtOnceAndIsNotRetried) {
  MemoryConsole console(20, 5);
  ResetDevice(20, 5);
  EventsSignalled = 0;
  ConsoleCalls.StartThread = RefuseThread;
  ExitHandler before = CurrentExitHandler;
  Write("ab");
  EXPECT_TRUE(Visible(console, 2, 0));
  Write("cd");
  EXPECT_TRUE(Visible(console, 4, 0));
  EXPECT_EQ(EventsSignalled, 1);  // one try
  EXPECT_EQ(CursorThreadState.load(), NoCursorThread);
  EXPECT_EQ(CurrentExitHandler, before);
}

BOOL WINAPI NoConsoleInfo(HANDLE, PCONSOLE_SCREEN_BUFFER_INFO) { return FALSE; }

// Standard output redirected, no console behind it: no cursor to move, so no
// thread, no event and no exit handler, however many messages are written.
TEST(CursorThread, NotStartedWithoutAConsole) {
  MemoryConsole console(20, 5);
  ResetDevice(20, 5);
  EventsSignalled = 0;
  ConsoleCalls.StartThread = RefuseThread;
  ConsoleCalls.GetConsoleScreenBufferInfo = NoConsoleInfo;
  ExitHandler before = CurrentExitHandler;
  Write("ab");
  Write("cd");
  EXPECT_EQ(EventsSignalled, 0) << "a thread start was tried";
  EXPECT_EQ(CursorThreadState.load(), NoCursorThread);
  EXPECT_EQ(CursorEvent.load(), nullptr);
  EXPECT_EQ(CurrentExitHandler, before);
}

}  // namespace
