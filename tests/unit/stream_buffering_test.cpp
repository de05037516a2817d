// When buffered output reaches its device: a full data area at once, the
// rest at the close, and every line end only on a console, a pipe or
// standard output.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "memory_device.h"
#include "temp_folder.h"

namespace {

// Distinct bytes, so that order and loss show in the output.
std::string Pattern(std::size_t count, std::size_t from = 0) {
  std::string bytes;
  for (std::size_t i = from; i < from + count; ++i) bytes += static_cast<char>('A' + i % 26);
  return bytes;
}

std::vector<std::size_t> Sizes(const std::vector<std::string>& writeOuts) {
  std::vector<std::size_t> sizes;
  for (const std::string& part : writeOuts) sizes.push_back(part.size());
  return sizes;
}

class Buffering : public ::testing::Test {
 protected:
  void SetUp() override { ClearPendingIoError(); }
};

TEST_F(Buffering, FullDataAreaWrittenOutAtOnce) {
  struct Row {
    std::vector<std::size_t> Writes;  // one WriteText each
    std::vector<std::size_t> BeforeClose;
    std::vector<std::size_t> AfterClose;
  };
  const std::vector<Row> rows = {
      {{127}, {}, {127}},
      {{128}, {128}, {128, 0}},  // the close writes out an empty area too
      {{127, 1}, {128}, {128, 0}},
      {{129}, {128}, {128, 1}},
      {{100, 100, 100}, {128, 128}, {128, 128, 44}},
      {{255, 1}, {128, 128}, {128, 128, 0}},
  };
  for (const Row& row : rows) {
    std::string trace;
    for (std::size_t n : row.Writes) trace += std::to_string(n) + " ";
    SCOPED_TRACE("writes of " + trace);
    MemoryDevice device;
    TextStream stream{};
    device.Assign(stream);
    CreateForWriting(stream);
    std::size_t written = 0;
    for (std::size_t n : row.Writes) {
      WriteText(stream, ToCounted(Pattern(n, written)), 0);
      written += n;
    }
    EXPECT_EQ(Sizes(device.WriteOuts), row.BeforeClose);
    CloseStream(stream);
    EXPECT_EQ(Sizes(device.WriteOuts), row.AfterClose);
    EXPECT_EQ(device.Output, Pattern(written));
    EXPECT_EQ(PendingIoError(), 0u);
  }
}

TEST_F(Buffering, LineEndWritesOutOnlyWhereTheDeviceAsks) {
  for (bool pipeLike : {false, true}) {
    SCOPED_TRACE(pipeLike ? "pipe-like" : "disk-like");
    MemoryDevice device;
    device.LineEndWritesOut = pipeLike;
    TextStream stream{};
    device.Assign(stream);
    CreateForWriting(stream);
    WriteText(stream, ToCounted("ab"), 0);
    EXPECT_TRUE(device.WriteOuts.empty()) << "text alone is never written out";
    WriteLineEnd(stream);
    EXPECT_EQ(device.WriteOuts, pipeLike ? std::vector<std::string>{"ab\r\n"} : std::vector<std::string>{});

    // A line end whose CR fills the data area: the full area first, then the LF.
    device.WriteOuts.clear();
    WriteText(stream, ToCounted(Pattern(pipeLike ? 127 : 123)), 0);
    WriteLineEnd(stream);
    if (pipeLike) {
      EXPECT_EQ(device.WriteOuts, (std::vector<std::string>{Pattern(127) + "\r", "\n"}));
    } else {
      EXPECT_EQ(device.WriteOuts, (std::vector<std::string>{"ab\r\n" + Pattern(123) + "\r"}));
    }
    CloseStream(stream);
  }
}

// A failed write-out loses its bytes but does not stop the operation: the
// rest goes into the emptied area and reaches the device at the close.
TEST_F(Buffering, FailedWriteOutPartWay) {
  MemoryDevice device;
  device.FailingWriteOuts[0] = 29;
  TextStream stream{};
  device.Assign(stream);
  CreateForWriting(stream);
  WriteText(stream, ToCounted(Pattern(255)), 0);
  EXPECT_EQ(PendingIoError(), 29u);
  EXPECT_EQ(stream.Next, 127u);
  WriteText(stream, ToCounted("skipped"), 0);
  CloseStream(stream);
  EXPECT_EQ(device.Output, Pattern(255).substr(128));
  EXPECT_EQ(PendingIoError(), 29u);

  // Two failures inside one operation: the later code replaces the first.
  ClearPendingIoError();
  MemoryDevice twice;
  twice.FailingWriteOuts = {{0, 29}, {1, 30}};
  TextStream spaces{};
  twice.Assign(spaces);
  CreateForWriting(spaces);
  WriteText(spaces, ToCounted("ab"), 300);  // 298 spaces in one go, then "ab" skipped
  EXPECT_EQ(PendingIoError(), 30u);
  CloseStream(spaces);
  EXPECT_EQ(twice.Output, std::string(42, ' '));
}

// The same rules over real files, pipes and standard output.
class FileBuffering : public Buffering {
 protected:
  std::string Bind(TextStream& stream, const std::string& name) {
    AssignStream(stream, ToCounted(name));
    return name;
  }
  TempFolder folder;
};

TEST_F(FileBuffering, DiskFileGetsFullAreasAndTheRestAtTheClose) {
  for (std::size_t count : {std::size_t{127}, std::size_t{128}}) {
    SCOPED_TRACE(count);
    std::string file = folder / ("out" + std::to_string(count));
    TextStream stream{};
    Bind(stream, file);
    CreateForWriting(stream);
    ASSERT_EQ(PendingIoError(), 0u);
    EXPECT_EQ(stream.LineEndOp, nullptr);
    WriteText(stream, ToCounted(Pattern(count)), 0);
    EXPECT_EQ(TempFolder::Contents(file), count == 128 ? Pattern(128) : "");
    CloseStream(stream);
    EXPECT_EQ(TempFolder::Contents(file), Pattern(count));
  }

  std::string file = folder / "lines";
  TextStream stream{};
  Bind(stream, file);
  CreateForWriting(stream);
  WriteText(stream, ToCounted("ab"), 0);
  WriteLineEnd(stream);
  EXPECT_EQ(TempFolder::Contents(file), "") << "a disk file is not written out at a line end";
  CloseStream(stream);
  EXPECT_EQ(TempFolder::Contents(file), "ab\r\n");
  EXPECT_EQ(PendingIoError(), 0u);
}

#if !defined(_WIN32)  // POSIX descriptors; tests/windows has the Windows counterparts
TEST_F(FileBuffering, PipeIsWrittenOutAtEveryLineEnd) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
  TextStream stream{};
  Bind(stream, "/dev/fd/" + std::to_string(ends[1]));
  CreateForWriting(stream);
  ASSERT_EQ(PendingIoError(), 0u);
  EXPECT_EQ(stream.LineEndOp, &FileDeviceWriteOut);

  char got[64];
  WriteText(stream, ToCounted("ab"), 0);
  EXPECT_EQ(::read(ends[0], got, sizeof got), -1) << "nothing before the line end";
  WriteLineEnd(stream);
  ASSERT_EQ(::read(ends[0], got, sizeof got), 4);
  EXPECT_EQ(std::string(got, 4), "ab\r\n");
  CloseStream(stream);
  EXPECT_EQ(PendingIoError(), 0u);
  ::close(ends[0]);
  ::close(ends[1]);
}

// An empty name is standard output, with no file opened, and closing the
// stream closes the standard handle. Sent to a disk file, it is written a
// data area at a time, as a disk file by name is.
TEST_F(FileBuffering, EmptyNameIsStandardOutput) {
  std::string file = folder / "standard-output";
  int target = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(target, 0);
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(target, STDOUT_FILENO);
  ::close(target);

  TextStream stream{};
  Bind(stream, "");
  CreateForWriting(stream);
  std::uint32_t openCode = PendingIoError();
  bool lineEndWritesOut = stream.LineEndOp == &FileDeviceWriteOut;
  WriteText(stream, ToCounted("line"), 0);
  std::string early = TempFolder::Contents(file);
  WriteLineEnd(stream);
  std::string late = TempFolder::Contents(file);
  CloseStream(stream);
  bool standardClosed = ::fcntl(STDOUT_FILENO, F_GETFD) == -1;

  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_EQ(openCode, 0u);
  EXPECT_FALSE(lineEndWritesOut);
  EXPECT_EQ(early, "");
  EXPECT_EQ(late, "");
  EXPECT_EQ(TempFolder::Contents(file), "line\r\n");
  EXPECT_TRUE(standardClosed);
  EXPECT_EQ(PendingIoError(), 0u);
}

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for (auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

#endif

TEST_F(FileBuffering, CreateEmptiesAnExistingFile) {
  std::string file = folder / "existing";
  TempFolder::Write(file, "old contents\r\n");
  TextStream stream{};
  Bind(stream, file);
  CreateForWriting(stream);
  EXPECT_EQ(TempFolder::Contents(file), "");
  CloseStream(stream);
  EXPECT_EQ(TempFolder::Contents(file), "");
  EXPECT_EQ(PendingIoError(), 0u);
}

#if !defined(_WIN32)
// Opening a stream that is open for writing closes the old binding first,
// writing out what it holds.
TEST_F(FileBuffering, ReopeningAWritingStreamClosesItFirst) {
  std::string file = folder / "reopened";
  std::size_t before = OpenDescriptors();
  TextStream stream{};
  Bind(stream, file);
  CreateForWriting(stream);
  WriteText(stream, ToCounted("abc"), 0);
  OpenForReading(stream);
  EXPECT_EQ(stream.Mode, StreamReading);
  CountedString line;
  EXPECT_EQ(ReadText(stream, line, 255).View(), "abc") << "written out before the reopen";

  CreateForWriting(stream);
  WriteText(stream, ToCounted("de"), 0);
  CreateForWriting(stream);  // writes "de" out, closes, then empties the file again
  EXPECT_EQ(TempFolder::Contents(file), "");
  EXPECT_EQ(OpenDescriptors(), before + 1) << "each old handle was closed";
  CloseStream(stream);
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(PendingIoError(), 0u);
}
#endif

}  // namespace
