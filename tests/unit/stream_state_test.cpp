// The stream's modes and the per-thread latch: which operations test it,
// which set it, and what each mode does with each binding operation.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "memory_device.h"
#include "process/process.h"
#include "process/thread_data.h"

namespace {

using Log = std::vector<std::string>;

class StreamState : public ::testing::Test {
 protected:
  void SetUp() override { ClearPendingIoError(); }

  // A stream on `device` in one of the states of the lifecycle: 0 for a
  // zero-filled record, 1 for a garbage mode, else a StreamMode code.
  void Prepare(TextStream& stream, std::uint32_t state) {
    stream = TextStream{};
    if (state == 0) return;
    device.Assign(stream);
    if (state == 1) stream.Mode = 0x12345678u;
    if (state == StreamReading) OpenForReading(stream);
    if (state == StreamWriting) {
      CreateForWriting(stream);
      WriteText(stream, ToCounted("unwritten"), 0);
    }
    device.Log.clear();
  }

  MemoryDevice device;
};

enum Event { Assign, OpenRead, OpenWrite, Close };

TEST_F(StreamState, EveryStateAgainstEveryBindingOperation) {
  struct Row {
    const char* Name;
    std::uint32_t From;
    Event What;
    std::uint32_t To;  // 0: the zero record's mode, 1: the garbage mode
    std::uint32_t Code;
    Log Calls;
  };
  const std::vector<Row> rows = {
      {"never assigned, assign", 0, Assign, StreamClosed, 0, {}},
      {"never assigned, open for reading", 0, OpenRead, 0, ErrorNeverAssigned, {}},
      {"never assigned, create", 0, OpenWrite, 0, ErrorNeverAssigned, {}},
      {"never assigned, close", 0, Close, 0, ErrorNotOpen, {}},
      {"garbage mode, assign", 1, Assign, StreamClosed, 0, {}},
      {"garbage mode, open for reading", 1, OpenRead, 1, ErrorNeverAssigned, {}},
      {"garbage mode, close", 1, Close, 1, ErrorNotOpen, {}},
      {"closed, assign", StreamClosed, Assign, StreamClosed, 0, {}},
      {"closed, open for reading", StreamClosed, OpenRead, StreamReading, 0, {"open r"}},
      {"closed, create", StreamClosed, OpenWrite, StreamWriting, 0, {"open w"}},
      {"closed, close", StreamClosed, Close, StreamClosed, ErrorNotOpen, {}},
      {"reading, assign: the device is not closed", StreamReading, Assign, StreamClosed, 0, {}},
      {"reading, open for reading", StreamReading, OpenRead, StreamReading, 0, {"close", "open r"}},
      {"reading, create", StreamReading, OpenWrite, StreamWriting, 0, {"close", "open w"}},
      {"reading, close", StreamReading, Close, StreamClosed, 0, {"close"}},
      {"writing, assign: nothing written out", StreamWriting, Assign, StreamClosed, 0, {}},
      {"writing, open for reading", StreamWriting, OpenRead, StreamReading, 0,
       {"write unwritten", "close", "open r"}},
      {"writing, create: the old binding written out and closed first", StreamWriting, OpenWrite,
       StreamWriting, 0, {"write unwritten", "close", "open w"}},
      {"writing, close", StreamWriting, Close, StreamClosed, 0, {"write unwritten", "close"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    ClearPendingIoError();
    TextStream stream;
    Prepare(stream, row.From);
    switch (row.What) {
      case Assign: AssignStream(stream, ToCounted("other")); break;
      case OpenRead: OpenForReading(stream); break;
      case OpenWrite: CreateForWriting(stream); break;
      case Close: CloseStream(stream); break;
    }
    std::uint32_t expectedMode = row.To == 1 ? 0x12345678u : row.To;
    EXPECT_EQ(stream.Mode, expectedMode);
    EXPECT_EQ(PendingIoError(), row.Code);
    EXPECT_EQ(device.Log, row.Calls);
  }
}

TEST_F(StreamState, AssignResetsTheRecord) {
  TextStream stream;
  std::memset(&stream, 0xAB, sizeof stream);
  AssignStream(stream, ToCounted(std::string("ab\0cd", 5)));
  EXPECT_STREQ(stream.Name, "ab") << "only the characters before an embedded NUL";
  EXPECT_EQ(stream.Mode, StreamClosed);
  EXPECT_EQ(stream.Capacity, StreamCapacity);
  EXPECT_EQ(stream.Next, 0u);
  EXPECT_EQ(stream.Filled, 0u);
  EXPECT_EQ(stream.Buffer, stream.InlineBuffer);
  EXPECT_EQ(stream.OpenOp, &FileDeviceOpen);
  EXPECT_EQ(stream.LineEndOp, nullptr);
  for (std::uint8_t byte : stream.UserData.Bytes) EXPECT_EQ(byte, 0);

  AssignStream(stream, ToCounted(std::string(255, 'n')));
  EXPECT_EQ(std::string(stream.Name), std::string(255, 'n'));
  AssignStream(stream, CountedString{});
  EXPECT_STREQ(stream.Name, "");
  EXPECT_EQ(PendingIoError(), 0u) << "assigning never fails";
}

// Opening and closing do not test the latch, and a failure there replaces
// what it holds; a success never clears it.
TEST_F(StreamState, OpenAndCloseIgnoreThePendingFailure) {
  TextStream stream;
  Prepare(stream, StreamClosed);
  PendingIoError() = 7;
  CreateForWriting(stream);
  EXPECT_EQ(stream.Mode, StreamWriting);
  EXPECT_EQ(PendingIoError(), 7u) << "a successful open leaves the latch as it was";

  ClearPendingIoError();
  WriteText(stream, ToCounted("kept"), 0);
  PendingIoError() = 7;
  WriteText(stream, ToCounted("dropped"), 0);
  CloseStream(stream);
  EXPECT_EQ(device.Output, "kept") << "the close still writes out what was written before";
  EXPECT_EQ(stream.Mode, StreamClosed);
  EXPECT_EQ(PendingIoError(), 7u);

  device.OpenCode = 32;
  OpenForReading(stream);
  EXPECT_EQ(PendingIoError(), 32u) << "a failed open replaces the pending code";
  EXPECT_EQ(stream.Mode, StreamClosed);

  CloseStream(stream);
  EXPECT_EQ(PendingIoError(), static_cast<std::uint32_t>(ErrorNotOpen));
  TextStream zero{};
  OpenForReading(zero);
  EXPECT_EQ(PendingIoError(), static_cast<std::uint32_t>(ErrorNeverAssigned));
}

// A failing close: both slots still run and the mode still becomes closed;
// the later failure is the one kept.
TEST_F(StreamState, FailingCloseStillCloses) {
  TextStream stream;
  Prepare(stream, StreamWriting);
  device.FailingWriteOuts[0] = 29;
  device.CloseCode = 31;
  CloseStream(stream);
  EXPECT_EQ(device.Log, (Log{"write unwritten", "close"}));
  EXPECT_EQ(stream.Mode, StreamClosed);
  EXPECT_EQ(PendingIoError(), 31u);

  ClearPendingIoError();
  device.CloseCode = 0;
  Prepare(stream, StreamWriting);
  device.FailingWriteOuts[1] = 29;
  CloseStream(stream);
  EXPECT_EQ(PendingIoError(), 29u);
  EXPECT_EQ(stream.Mode, StreamClosed);
}

// Reads, writes and end tests do nothing while a failure is pending; the
// first one to fail sets the code and the later ones keep it.
TEST_F(StreamState, TestedOperationsKeepTheFirstFailure) {
  TextStream reading;
  TextStream writing;
  MemoryDevice other;
  Prepare(reading, StreamReading);
  other.Assign(writing);
  CreateForWriting(writing);
  device.Input = "abc\n";

  WriteText(reading, ToCounted("x"), 0);
  EXPECT_EQ(PendingIoError(), static_cast<std::uint32_t>(ErrorNotForWriting));
  EXPECT_TRUE(AtEnd(writing)) << "end test answers true while a failure is pending";
  CountedString line = ToCounted("stale");
  ReadText(writing, line, 255);
  EXPECT_EQ(line.Length, 0);
  WriteDecimal(reading, 5, 0);
  WriteLineEnd(reading);
  EXPECT_EQ(PendingIoError(), static_cast<std::uint32_t>(ErrorNotForWriting))
      << "no later tested operation replaces the first code";

  // Nothing moved on either stream while the code stood.
  WriteText(writing, ToCounted("y"), 3);
  WriteDecimal(writing, 5, 0);
  WriteLineEnd(writing);
  EXPECT_EQ(writing.Next, 0u);
  ReadText(reading, line, 255);
  EXPECT_EQ(line.Length, 0);
  EXPECT_EQ(SkipLineEnd(reading).Discarded, 0u);
  EXPECT_EQ(device.Refills, 0u);
  EXPECT_EQ(device.LineEnds, 0u);

  ClearPendingIoError();
  EXPECT_FALSE(AtEnd(reading)) << "the stream itself is unharmed";
  EXPECT_EQ(ReadText(reading, line, 255).View(), "abc");
}

// The latch is per thread: a failure pending on one thread does not
// suspend text I/O on another, and the other's failures stay its own.
DWORD OtherThreadStreams(void* parameter) {
  auto* seen = static_cast<std::uint32_t*>(parameter);
  seen[0] = PendingIoError();
  MemoryDevice device;
  TextStream stream{};
  device.Assign(stream);
  CreateForWriting(stream);
  WriteText(stream, ToCounted("ok"), 0);
  CloseStream(stream);
  seen[1] = device.Output == "ok" ? 1 : 0;
  TextStream zero{};
  AtEnd(zero);
  seen[2] = PendingIoError();
  return 0;
}

// Started by the process services, or by somebody else (the platform's
// interrupt thread, a library's): either way the thread has a latch of its own.
TEST_F(StreamState, LatchIsPerThread) {
  CurrentThreadNumber();  // the test's own thread keeps number 1
  struct Row {
    const char* StartedBy;
    void (*Run)(std::uint32_t* seen);
  };
  const Row rows[] = {
      {"the process services",
       [](std::uint32_t* seen) {
         DWORD id = 0;
         HANDLE thread = StartThread(OtherThreadStreams, seen, 0, &id);
         ASSERT_NE(thread, nullptr);
         EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
         CloseHandle(thread);
       }},
      {"another", [](std::uint32_t* seen) { std::thread([seen] { OtherThreadStreams(seen); }).join(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("started by ") + row.StartedBy);
    PendingIoError() = 7;
    std::uint32_t seen[3] = {99, 0, 0};
    row.Run(seen);
    EXPECT_EQ(seen[0], 0u) << "a new thread starts with no failure pending";
    EXPECT_EQ(seen[1], 1u) << "and writes although this thread has one";
    EXPECT_EQ(seen[2], static_cast<std::uint32_t>(ErrorNotForReading));
    EXPECT_EQ(PendingIoError(), 7u);
  }
}

TEST_F(StreamState, WriteToAStreamNotOpenForWriting) {
  struct Row {
    const char* Name;
    std::uint32_t State;
  };
  const Row rows[] = {{"reading", StreamReading}, {"closed", StreamClosed}, {"never assigned", 0}};
  for (const Row& row : rows) {
    for (int which = 0; which < 4; ++which) {
      SCOPED_TRACE(std::string(row.Name) + ", op " + std::to_string(which));
      ClearPendingIoError();
      TextStream stream;
      Prepare(stream, row.State);
      if (which == 0) WriteText(stream, ToCounted("ab"), 0);
      if (which == 1) WriteText(stream, CountedString{}, 1);  // spaces alone are a write
      if (which == 2) WriteDecimal(stream, 0, 0);
      if (which == 3) WriteLineEnd(stream);
      EXPECT_EQ(PendingIoError(), static_cast<std::uint32_t>(ErrorNotForWriting));
      EXPECT_EQ(device.Refills + device.WriteOuts.size() + device.LineEnds, 0u);
    }
  }
}

// An empty text with no field to fill does nothing at all, not even the mode test.
TEST_F(StreamState, EmptyTextWithoutWidthIsNoOperation) {
  for (std::int32_t width : {0, -1, INT_MIN}) {
    TextStream zero{};
    WriteText(zero, CountedString{}, width);
    EXPECT_EQ(PendingIoError(), 0u) << "width " << width;
  }
}

// Field widths: right-aligned, a width not above the length adds nothing.
TEST_F(StreamState, FieldWidths) {
  struct Row {
    const char* Name;
    bool Decimal;
    std::string Text;
    std::int32_t Value;
    std::int32_t Width;
    std::string Expected;
  };
  const std::vector<Row> rows = {
      {"ab width 5", false, "ab", 0, 5, "   ab"},
      {"ab width 2", false, "ab", 0, 2, "ab"},
      {"ab width 1", false, "ab", 0, 1, "ab"},
      {"ab width -4", false, "ab", 0, -4, "ab"},
      {"ab width INT_MIN", false, "ab", 0, INT_MIN, "ab"},
      {"empty width 3", false, "", 0, 3, "   "},
      {"ab width 300 spans write-outs", false, "ab", 0, 300, std::string(298, ' ') + "ab"},
      {"23 width 0", true, "", 23, 0, "23"},
      {"23 width 3", true, "", 23, 3, " 23"},
      {"-7 width 4", true, "", -7, 4, "  -7"},
      {"-7 width -4", true, "", -7, -4, "-7"},
      {"0 width 0", true, "", 0, 0, "0"},
      {"INT32_MIN width 0", true, "", INT32_MIN, 0, "-2147483648"},
      {"INT32_MIN width 12", true, "", INT32_MIN, 12, " -2147483648"},
      {"INT32_MAX width 11", true, "", INT32_MAX, 11, " 2147483647"},
  };
  for (const Row& row : rows) {
    ClearPendingIoError();
    MemoryDevice sink;
    TextStream stream{};
    sink.Assign(stream);
    CreateForWriting(stream);
    if (row.Decimal) {
      WriteDecimal(stream, row.Value, row.Width);
    } else {
      WriteText(stream, ToCounted(row.Text), row.Width);
    }
    CloseStream(stream);
    EXPECT_EQ(sink.Output, row.Expected) << row.Name;
    EXPECT_EQ(PendingIoError(), 0u) << row.Name;
  }
}

template <typename Value>
struct DigitsRow {
  Value Number;
  const char* Expected;
};

// Formats each row into a buffer of '#' one byte longer than the longest
// form, so that a byte written beyond the count shows.
template <typename Value, std::size_t N, typename Format>
void ExpectDigits(const DigitsRow<Value> (&rows)[N], Format format) {
  for (const DigitsRow<Value>& row : rows) {
    char digits[22];
    std::memset(digits, '#', sizeof digits);
    std::uint32_t count = format(row.Number, digits);
    EXPECT_EQ(std::string(digits, count), row.Expected) << row.Number;
    EXPECT_EQ(digits[count], '#') << row.Number << ": nothing written beyond the count";
  }
}

TEST(FormatDecimalTable, Digits) {
  const DigitsRow<std::int32_t> rows[] = {
      {0, "0"},
      {1, "1"},
      {-1, "-1"},
      {9, "9"},
      {10, "10"},
      {-10, "-10"},
      {100, "100"},
      {1000000000, "1000000000"},
      {123456789, "123456789"},
      {-987654321, "-987654321"},
      {INT32_MAX, "2147483647"},
      {INT32_MIN + 1, "-2147483647"},
      {INT32_MIN, "-2147483648"},
  };
  ExpectDigits(rows, FormatDecimal);
}

// The 64-bit counts of the messages: up to twenty digits.
TEST(FormatDecimalTable, SixtyFourBitDigits) {
  const DigitsRow<std::uint64_t> rows[] = {
      {0, "0"},
      {4294967295u, "4294967295"},
      {4294967296u, "4294967296"},
      {10000000000000000000u, "10000000000000000000"},
      {UINT64_MAX, "18446744073709551615"},
  };
  ExpectDigits(rows, FormatDigits<std::uint64_t>);
}

}  // namespace
