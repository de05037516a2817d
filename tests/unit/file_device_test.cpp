// The file device's failures as the platform layer reports them, and the
// handle types that decide the line-end write-out.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "memory_device.h"
#include "temp_folder.h"
#include "textio/file_identity.h"

namespace {

class FileDevice : public ::testing::Test {
 protected:
  void SetUp() override { ClearPendingIoError(); }
  TempFolder folder;
};

TEST_F(FileDevice, OpenFailuresGiveThePlatformCode) {
  std::string existing = folder / "file";
  TempFolder::Write(existing, "x");
  struct Row {
    const char* Name;
    std::string Path;
    bool Reading;
    std::uint32_t Code;
  };
  const Row rows[] = {
      {"missing file", folder / "missing.cfg", true, ERROR_FILE_NOT_FOUND},
      {"missing folder", folder / "nowhere/missing.cfg", true, ERROR_PATH_NOT_FOUND},
      {"missing folder, create", folder / "nowhere/new.cfg", false, ERROR_PATH_NOT_FOUND},
      {"a file used as a folder", existing + "/inner.cfg", true, ERROR_PATH_NOT_FOUND},
      {"a folder opened for reading", folder / "", true, ERROR_ACCESS_DENIED},
      {"a folder created", folder / "", false, ERROR_ACCESS_DENIED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    ClearPendingIoError();
    TextStream stream{};
    AssignStream(stream, ToCounted(row.Path));
    if (row.Reading) {
      OpenForReading(stream);
    } else {
      CreateForWriting(stream);
    }
    EXPECT_EQ(PendingIoError(), row.Code);
    EXPECT_EQ(stream.Mode, StreamClosed);
  }
}

// While one stream writes a file, a second writer is refused and leaves the
// file alone; readers are still let in.
TEST_F(FileDevice, SecondWriterIsRefused) {
  std::string file = folder / "written.cfg";
  TextStream first;
  OpenFileStream(first, file, false);
  ASSERT_EQ(PendingIoError(), 0u);
  WriteText(first, ToCounted(std::string(StreamCapacity, 'a')), 0);  // one full block, written out
  TextStream second;
  OpenFileStream(second, file, false);
  EXPECT_EQ(PendingIoError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(second.Mode, StreamClosed);
  TextStream reader;
  OpenFileStream(reader, file, true);
  EXPECT_EQ(PendingIoError(), 0u);
  CloseStream(reader);
  CloseStream(first);
  EXPECT_EQ(TempFolder::Contents(file), std::string(StreamCapacity, 'a')) << "the refused open emptied nothing";
  OpenFileStream(second, file, false);
  EXPECT_EQ(PendingIoError(), 0u) << "free again once the first writer has closed";
  CloseStream(second);
  EXPECT_EQ(TempFolder::Contents(file), "");
}

// A device is no file that two writers could mix: both are let in.
TEST_F(FileDevice, TwoWritersOfADevice) {
#if defined(_WIN32)
  const std::string device = "NUL";
#else
  const std::string device = "/dev/null";
#endif
  TextStream first;
  OpenFileStream(first, device, false);
  ASSERT_EQ(PendingIoError(), 0u);
  TextStream second;
  OpenFileStream(second, device, false);
  EXPECT_EQ(PendingIoError(), 0u);
  CloseStream(second);
  CloseStream(first);
  EXPECT_EQ(PendingIoError(), 0u);
}

// The file a reading stream reads is refused for writing, by whatever name
// it is given, and left whole; another file is emptied as usual.
TEST_F(FileDevice, RefusesTheFileBeingRead) {
  std::string old = folder / "old.cfg";
  std::string other = folder / "other.cfg";
  TempFolder::Write(old, "old\r\n");
  TempFolder::Write(other, "other\r\n");
  TextStream reading;
  OpenFileStream(reading, old, true);
  ASSERT_EQ(PendingIoError(), 0u);
  struct Row {
    std::string Name;
    std::uint32_t Code;
  };
  const Row rows[] = {
      {old, ErrorSameFile},
      {folder / "./old.cfg", ErrorSameFile},
      {other, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    ClearPendingIoError();
    TextStream writing{};
    AssignStream(writing, ToCounted(row.Name));
    RefuseSameFileAs(writing, reading);
    CreateForWriting(writing);
    EXPECT_EQ(PendingIoError(), row.Code);
    EXPECT_EQ(writing.Mode, row.Code == 0 ? StreamWriting : StreamClosed);
    if (writing.Mode == StreamWriting) CloseStream(writing);
  }
  CloseStream(reading);
  EXPECT_EQ(TempFolder::Contents(old), "old\r\n");
  EXPECT_EQ(TempFolder::Contents(other), "");
}

#if !defined(_WIN32)  // POSIX devices; tests/windows has the Windows counterparts
TEST_F(FileDevice, WriteToAFullDevice) {
  TextStream stream{};
  AssignStream(stream, ToCounted("/dev/full"));
  CreateForWriting(stream);
  ASSERT_EQ(PendingIoError(), 0u);
  WriteText(stream, ToCounted("x"), 0);
  EXPECT_EQ(PendingIoError(), 0u);
  WriteLineEnd(stream);  // a character device: written out here
  EXPECT_EQ(PendingIoError(), ERROR_DISK_FULL);
  EXPECT_EQ(stream.Next, 0u) << "the bytes of a failed write-out are gone";
  CloseStream(stream);
  EXPECT_EQ(stream.Mode, StreamClosed);
}

// A pipe whose writer has gone is at its end: no failure.
TEST_F(FileDevice, ReadingAPipeWhoseWriterHasGone) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(::write(ends[1], "ab\n", 3), 3);
  ::close(ends[1]);
  TextStream stream{};
  AssignStream(stream, ToCounted("/dev/fd/" + std::to_string(ends[0])));
  OpenForReading(stream);
  ::close(ends[0]);
  CountedString line;
  EXPECT_EQ(ReadText(stream, line, 255).View(), "ab");
  EXPECT_EQ(SkipLineEnd(stream).Discarded, 0u);
  EXPECT_TRUE(AtEnd(stream));
  EXPECT_EQ(PendingIoError(), 0u);
  CloseStream(stream);
  EXPECT_EQ(PendingIoError(), 0u);
}

// Writing into a pipe whose reader has gone fails with the broken-pipe code
// instead of ending the process. Standard output is the one binding that
// writes to a pipe's own write end (a named reopen would be a reader too).
TEST_F(FileDevice, WritingAPipeWhoseReaderHasGone) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(ends[1], STDOUT_FILENO);
  ::close(ends[0]);
  ::close(ends[1]);
  std::uint32_t code = LineToStandardOutput();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_EQ(code, ERROR_BROKEN_PIPE);
}
#endif

// A handle whose descriptor was closed behind the stream's back.
TEST_F(FileDevice, ClosedHandleGivesInvalidHandle) {
  std::string file = folder / "input";
  TempFolder::Write(file, "abc\n");
  TextStream stream{};
  AssignStream(stream, ToCounted(file));
  OpenForReading(stream);
  ASSERT_EQ(PendingIoError(), 0u);
  ASSERT_TRUE(CloseHandle(stream.Handle));
  EXPECT_TRUE(AtEnd(stream));
  EXPECT_EQ(PendingIoError(), ERROR_INVALID_HANDLE);
  ClearPendingIoError();
  CloseStream(stream);
  EXPECT_EQ(PendingIoError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(stream.Mode, StreamClosed);

  ClearPendingIoError();
  TextStream writing{};
  AssignStream(writing, ToCounted(folder / "output"));
  CreateForWriting(writing);
  ASSERT_TRUE(CloseHandle(writing.Handle));
  WriteText(writing, ToCounted("x"), 0);
  EXPECT_EQ(PendingIoError(), 0u);
  CloseStream(writing);
  EXPECT_EQ(PendingIoError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(writing.Mode, StreamClosed);
}

#if !defined(_WIN32)
// Binding a standard handle never fails; a missing one shows at the first read.
TEST_F(FileDevice, MissingStandardInputShowsAtTheFirstRead) {
  int saved = ::dup(STDIN_FILENO);
  ::close(STDIN_FILENO);
  TextStream stream{};
  AssignStream(stream, CountedString{});
  OpenForReading(stream);
  std::uint32_t openCode = PendingIoError();
  bool atEnd = AtEnd(stream);
  std::uint32_t readCode = PendingIoError();
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  EXPECT_EQ(openCode, 0u);
  EXPECT_TRUE(atEnd);
  EXPECT_EQ(readCode, ERROR_INVALID_HANDLE);
}
#endif

TEST_F(FileDevice, ReadingStreamSlots) {
  std::string file = folder / "input";
  TempFolder::Write(file, "");
  TextStream stream{};
  AssignStream(stream, ToCounted(file));
  OpenForReading(stream);
  EXPECT_EQ(stream.TransferOp, &FileDeviceRefill);
  EXPECT_EQ(stream.LineEndOp, nullptr);
  EXPECT_EQ(stream.CloseOp, &FileDeviceClose);
  EXPECT_TRUE(AtEnd(stream)) << "an empty file is at its end";
  CountedString line = ToCounted("stale");
  EXPECT_EQ(ReadText(stream, line, 255).Length, 0);
  EXPECT_EQ(PendingIoError(), 0u);
  CloseStream(stream);
}

#if !defined(_WIN32)
// The handle type decides whether a writing stream writes out at line ends.
TEST_F(FileDevice, HandleTypes) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  std::string file = folder / "disk";
  struct Row {
    const char* Name;
    std::string Path;
    DWORD Type;
  };
  const Row rows[] = {
      {"regular file", file, FILE_TYPE_DISK},
      {"/dev/null", "/dev/null", FILE_TYPE_CHAR},
      {"terminal", ::ptsname(terminal), FILE_TYPE_CHAR},
      {"pipe", "/dev/fd/" + std::to_string(ends[1]), FILE_TYPE_PIPE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    ExpectLineEndWriteOutByType(row.Path, row.Type);
  }
  EXPECT_EQ(GetFileType(INVALID_HANDLE_VALUE), FILE_TYPE_UNKNOWN);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  ::close(terminal);
  ::close(ends[0]);
  ::close(ends[1]);
}
#endif

}  // namespace
