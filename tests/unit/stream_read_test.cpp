// The three scanners and their driver, over a device that delivers the input
// in blocks of chosen sizes: every answer must be the same however the bytes
// are split, a CR at the end of one block and its LF at the start of the next
// included.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "memory_device.h"

namespace {

struct Op {
  enum Kind { Read, Skip, End } What;
  std::uint32_t Maximum = 0;    // Read
  std::string Text;             // Read: expected characters
  std::uint32_t Discarded = 0;  // Skip: expected count
  bool Ends = false;            // End: expected answer; Skip: whether a line end was passed
};

Op R(std::uint32_t maximum, std::string text) { return {Op::Read, maximum, std::move(text), 0, false}; }
// A skip through a line end, and one that stops before a Ctrl-Z or at the end of the data.
Op S(std::uint32_t discarded) { return {Op::Skip, 0, {}, discarded, true}; }
Op SNoEnd(std::uint32_t discarded) { return {Op::Skip, 0, {}, discarded, false}; }
Op E(bool atEnd) { return {Op::End, 0, {}, 0, atEnd}; }

std::string Show(const std::string& bytes) {
  std::string shown;
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127) {
      shown += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", c);
      shown += hex;
    }
  }
  return shown;
}

// Runs `ops` in order and checks each answer.
void RunOps(TextStream& stream, const std::vector<Op>& ops, const std::string& context) {
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    SCOPED_TRACE(context + ", operation " + std::to_string(i));
    switch (op.What) {
      case Op::Read: {
        CountedString destination = ToCounted("stale");
        ReadText(stream, destination, op.Maximum);
        EXPECT_EQ(Show(std::string(destination.View())), Show(op.Text));
        break;
      }
      case Op::Skip: {
        SkippedLineEnd skipped = SkipLineEnd(stream);
        EXPECT_EQ(skipped.Discarded, op.Discarded);
        EXPECT_EQ(skipped.LineEnded, op.Ends) << "whether a line end was passed";
        break;
      }
      case Op::End: EXPECT_EQ(AtEnd(stream), op.Ends); break;
    }
  }
}

struct ReadCase {
  const char* Name;
  std::string Input;
  std::vector<Op> Ops;
};

std::string Xs(std::size_t n) { return std::string(n, 'x'); }

const std::vector<ReadCase> ReadCases = {
    // Line ends.
    {"abc CR LF", "abc\r\n", {R(255, "abc"), E(false), S(0), E(true), R(255, ""), SNoEnd(0), E(true)}},
    {"CR counted toward the maximum", "a\rbc\n", {R(3, "ab"), S(1), E(true)}},
    {"CR inside a line dropped", "ab\rcd\n", {R(255, "abcd"), S(0), E(true)}},
    {"skip over x CR y leaves y", "x\ry", {S(1), E(false), R(255, "y"), E(true)}},
    {"two CR LF lines", "ab\r\ncd\r\n", {R(255, "ab"), S(0), R(255, "cd"), S(0), E(true)}},
    {"bare LF lines", "ab\ncd\n", {R(255, "ab"), S(0), R(255, "cd"), S(0), E(true)}},
    {"empty lines", "\r\n\n\r\n", {R(255, ""), S(0), R(255, ""), S(0), R(255, ""), S(0), E(true)}},
    {"CR then CR: only the first passed", "a\r\rb\n", {S(1), R(255, "b"), S(0), E(true)}},
    {"CR as the last byte of the data", "ab\r", {S(2), E(true), SNoEnd(0)}},
    {"only CRs counted, none stored", "\r\r\rab\n", {R(3, ""), R(255, "ab"), S(0)}},
    {"LF first", "\nab", {R(255, ""), S(0), R(255, "ab"), E(true)}},
    {"CR LF with the CR at the maximum", "abc\r\nd\n", {R(4, "abc"), S(0), R(255, "d"), S(0), E(true)}},
    // Line ends on either side of sixteen-byte steps, and at the data area's end.
    {"lines of 15, 16, 17 and 31 bytes", Xs(15) + "\r\n" + Xs(16) + "\n" + Xs(17) + "\r\n" + Xs(31) + "\x1a",
     {R(255, Xs(15)), S(0), R(255, Xs(16)), S(0), R(255, Xs(17)), S(0), R(255, Xs(31)), E(true)}},
    {"CR LF as the data area's last two bytes", Xs(126) + "\r\ny", {R(255, Xs(126)), S(0), R(255, "y"), E(true)}},
    {"LF as the data area's last byte", Xs(127) + "\nyz\n", {R(255, Xs(127)), S(0), R(255, "yz"), S(0), E(true)}},
    // Cut lines: the rest stays unread and SkipLineEnd reports it.
    {"line longer than the maximum", "abcdef\n", {R(2, "ab"), R(2, "cd"), S(2), E(true)}},
    {"line longer than the data area", Xs(300) + "\r\nz",
     {R(255, Xs(255)), S(45), R(255, "z"), E(true)}},
    {"maximum 1", "ab\n", {R(1, "a"), R(1, "b"), R(1, ""), S(0)}},
    // Ctrl-Z is never passed.
    {"Ctrl-Z ends the input", "ab\x1a" "cd\n",
     {R(255, "ab"), E(true), E(true), R(255, ""), SNoEnd(0), E(true), R(255, "")}},
    {"skip stops before Ctrl-Z", "abc\x1a\n", {SNoEnd(3), E(true), SNoEnd(0), E(true)}},
    {"skip after a cut stops before Ctrl-Z", "abc\x1a", {R(3, "abc"), SNoEnd(0), E(true)}},
    // The CR ends the line: the Ctrl-Z stands in the next one.
    {"Ctrl-Z after a CR", "a\r\x1a", {S(1), E(true)}},
    {"Ctrl-Z after a cut and a CR", "abcd\r\x1a", {R(2, "ab"), S(2), E(true), SNoEnd(0)}},
    // Bytes other than the four are ordinary.
    {"NUL and high bytes stored", std::string("\0\xff\x80\t", 4) + "\n",
     {R(255, std::string("\0\xff\x80\t", 4)), S(0), E(true)}},
    // No data at all.
    {"empty data", "", {E(true), R(255, ""), SNoEnd(0), E(true)}},
};

class ReadScanners : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  void SetUp() override { ClearPendingIoError(); }
};

TEST_P(ReadScanners, SameAnswersWhateverTheBlockSizes) {
  std::uint32_t blockSize = GetParam();
  for (const ReadCase& row : ReadCases) {
    MemoryDevice device;
    device.Input = row.Input;
    device.Blocks.assign(400, {blockSize, 0});
    TextStream stream{};
    device.Assign(stream);
    OpenForReading(stream);
    RunOps(stream, row.Ops, std::string(row.Name) + " in blocks of " + std::to_string(blockSize));
    std::size_t skips = 0;
    for (const Op& op : row.Ops) skips += op.What == Op::Skip;
    EXPECT_EQ(device.LineEnds, skips) << row.Name << ": LineEndOp runs after every SkipLineEnd";
    EXPECT_EQ(PendingIoError(), 0u) << row.Name;
  }
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, ReadScanners, ::testing::Values(1u, 2u, 3u, 4u, 5u, 7u, 128u));

// A CR that ends one block and an LF that starts the next are one line end,
// also when a single SkipLineEnd or ReadText meets the split.
TEST(ReadScannersSplit, LineEndAcrossARefill) {
  ClearPendingIoError();
  MemoryDevice device;
  device.Input = "abc\r\nde\r\nf";
  device.Blocks = {{4, 0}, {4, 0}, {128, 0}};  // "abc\r" "\nde\r" "\nf"
  TextStream stream{};
  device.Assign(stream);
  OpenForReading(stream);
  RunOps(stream, {R(3, "abc"), S(0), R(255, "de"), S(0), R(255, "f"), E(true)}, "split");
  EXPECT_EQ(device.Refills, 5u);  // three blocks, then the end found by ReadText and by AtEnd
}

// Only AtEnd reads ahead: a read that ends exactly at the end of a block
// does not wait for the next one, which on a pipe or console would block.
TEST(ReadScannersSplit, NoRefillBeyondWhatTheOperationNeeds) {
  struct Row {
    const char* Name;
    std::string Input;
    std::uint32_t Block;
    std::vector<Op> Ops;
    std::size_t Refills;
  };
  const std::vector<Row> rows = {
      {"maximum reached at the block end", "abcdef", 3, {R(3, "abc")}, 1},
      {"LF at the block end", "ab\ncd", 3, {R(255, "ab"), S(0)}, 1},
      {"CR LF at the block end", "ab\r\ncd", 4, {R(255, "ab"), S(0)}, 1},
      {"AtEnd after the LF reads the next block", "ab\ncd", 3, {R(255, "ab"), S(0), E(false)}, 2},
  };
  for (const Row& row : rows) {
    ClearPendingIoError();
    MemoryDevice device;
    device.Input = row.Input;
    device.Blocks.assign(10, {row.Block, 0});
    TextStream stream{};
    device.Assign(stream);
    OpenForReading(stream);
    RunOps(stream, row.Ops, row.Name);
    EXPECT_EQ(device.Refills, row.Refills) << row.Name;
  }
}

// A failed refill ends the read by leaving the data area empty; what it did
// deliver is still read, and from then on every read is skipped.
struct FailureCase {
  const char* Name;
  std::string Input;
  std::vector<MemoryDevice::Block> Blocks;
  std::vector<Op> Ops;
  std::uint32_t Pending;
  std::size_t Refills;
};

const std::vector<FailureCase> FailureCases = {
    {"failure with nothing delivered", "abcdef", {{3, 0}, {0, 38}},
     {R(255, "abc"), E(true), R(255, ""), SNoEnd(0)}, 38, 2},
    // The running read does not look at the latch again: it refills on.
    {"bytes delivered with the failure still read", "ab\ncd", {{2, 31}},
     {R(255, "ab"), SNoEnd(0), R(255, ""), E(true)}, 31, 2},
    {"failure after a CR at a block end", "ab\r\ncd", {{3, 0}, {0, 5}},
     {S(2), E(true), R(255, "")}, 5, 2},
    {"failure on the first end test", "ab", {{0, 6}}, {E(true), R(255, "")}, 6, 1},
};

TEST(ReadFailures, RefillFailureLatches) {
  for (const FailureCase& row : FailureCases) {
    ClearPendingIoError();
    MemoryDevice device;
    device.Input = row.Input;
    device.Blocks = row.Blocks;
    TextStream stream{};
    device.Assign(stream);
    OpenForReading(stream);
    RunOps(stream, row.Ops, row.Name);
    EXPECT_EQ(PendingIoError(), row.Pending) << row.Name;
    EXPECT_EQ(device.Refills, row.Refills) << row.Name << ": no refill once a failure is pending";
  }
}

TEST(ReadFailures, PendingFailureSkipsWithoutReading) {
  ClearPendingIoError();
  MemoryDevice device;
  device.Input = "abc\n";
  TextStream stream{};
  device.Assign(stream);
  OpenForReading(stream);
  PendingIoError() = 7;
  RunOps(stream, {E(true), R(255, ""), SNoEnd(0), E(true)}, "pending");
  EXPECT_EQ(device.Refills, 0u);
  EXPECT_EQ(device.LineEnds, 0u) << "a skipped SkipLineEnd calls no LineEndOp";
  EXPECT_EQ(PendingIoError(), 7u);
}

// Reading ops on a stream that is not open for reading: 104, nothing read,
// and nothing of the writing side touched.
TEST(ReadFailures, NotOpenForReading) {
  struct Row {
    const char* Name;
    std::uint32_t Mode;  // 0: a zero-filled record
  };
  const Row rows[] = {{"writing", StreamWriting}, {"closed", StreamClosed}, {"never assigned", 0}};
  for (const Row& row : rows) {
    for (int which = 0; which < 3; ++which) {
      SCOPED_TRACE(std::string(row.Name) + ", op " + std::to_string(which));
      ClearPendingIoError();
      MemoryDevice device;
      TextStream stream{};
      if (row.Mode != 0) {
        device.Assign(stream);
        if (row.Mode == StreamWriting) CreateForWriting(stream);
      }
      if (which == 0) {
        EXPECT_TRUE(AtEnd(stream));
      }
      if (which == 1) {
        CountedString destination = ToCounted("stale");
        EXPECT_EQ(ReadText(stream, destination, 255).Length, 0);
      }
      if (which == 2) {
        EXPECT_EQ(SkipLineEnd(stream).Discarded, 0u);
      }
      EXPECT_EQ(PendingIoError(), static_cast<std::uint32_t>(ErrorNotForReading));
      EXPECT_EQ(stream.Mode, row.Mode);
      EXPECT_EQ(device.Refills + device.WriteOuts.size() + device.LineEnds, 0u);
    }
  }
}

}  // namespace

// The rest of a cut line is counted in 64 bits: one of 2^32 bytes and more
// is still a cut, not a whole line. The device hands out one large area of
// the same bytes again and again, so that the count, not the copying, is what
// the case costs.
TEST(ReadScannersSplit, RestOfMoreThanFourGigabytesIsCounted) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "4 GiB through the checked scanner takes minutes; the release builds run it";
#endif
  constexpr std::uint32_t Area = 1u << 24;
  constexpr std::uint64_t Rest = (std::uint64_t{1} << 32) + 3;
  static std::vector<std::uint8_t> bytes(Area, 'x');
  static std::uint64_t handedOut;
  ClearPendingIoError();
  handedOut = 0;
  TextStream stream{};
  AssignStream(stream, ToCounted(""));
  stream.Mode = StreamReading;
  stream.Buffer = bytes.data();
  stream.Capacity = Area;
  stream.TransferOp = [](TextStream& s) -> std::uint32_t {
    std::uint64_t left = Rest - handedOut;
    s.Next = 0;
    s.Filled = left == 0 ? 1 : static_cast<std::uint32_t>(left < Area ? left : Area);
    bytes[0] = left == 0 ? '\n' : 'x';
    handedOut += left == 0 ? 0 : s.Filled;
    return 0;
  };
  SkippedLineEnd skipped = SkipLineEnd(stream);
  EXPECT_EQ(skipped.Discarded, Rest);
  EXPECT_TRUE(skipped.LineEnded);
  EXPECT_EQ(PendingIoError(), 0u);
}
