// The file device over Windows handles: what the POSIX cases of the unit
// tests show with descriptors, here with pipes, NUL, named pipes and the
// standard handles, and what only Windows has: sharing, inheritable handles
// and names opened as they are given.
#include <gtest/gtest.h>

#include <string>

#include "memory_device.h"
#include "platform/win32.h"
#include "temp_folder.h"

namespace {

// Puts a standard handle in place for one test and back afterwards.
class StandardHandle {
 public:
  StandardHandle(DWORD which, HANDLE replacement) : which_(which), saved_(GetStdHandle(which)) {
    SetStdHandle(which, replacement);
  }
  ~StandardHandle() { SetStdHandle(which_, saved_); }
  StandardHandle(const StandardHandle&) = delete;
  StandardHandle& operator=(const StandardHandle&) = delete;

 private:
  DWORD which_;
  HANDLE saved_;
};

class WindowsFileDevice : public ::testing::Test {
 protected:
  void SetUp() override { ClearPendingIoError(); }
  TempFolder folder;
};

std::string Bytes(HANDLE pipe) {
  char buffer[256];
  DWORD got = 0;
  if (!ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) return "<read failed>";
  return {buffer, got};
}

DWORD Available(HANDLE pipe) {
  DWORD available = 0;
  PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr);
  return available;
}

// A pipe whose writer has gone is at its end: no failure.
TEST_F(WindowsFileDevice, ReadingAPipeWhoseWriterHasGone) {
  HANDLE reader, writer;
  ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(writer, "ab\n", 3, &written, nullptr));
  CloseHandle(writer);
  StandardHandle input(STD_INPUT_HANDLE, reader);
  TextStream stream{};
  AssignStream(stream, CountedString{});
  OpenForReading(stream);
  CountedString line;
  EXPECT_EQ(ReadText(stream, line, 255).View(), "ab");
  SkipLineEnd(stream);
  EXPECT_TRUE(AtEnd(stream));
  EXPECT_EQ(PendingIoError(), 0u) << "the broken pipe is the end of the data";
  CloseStream(stream);  // closes `reader`
  EXPECT_EQ(PendingIoError(), 0u);
}

// Writing into a pipe whose reader has gone fails with the code Windows
// gives for it, and does not end the process.
TEST_F(WindowsFileDevice, WritingAPipeWhoseReaderHasGone) {
  HANDLE reader, writer;
  ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
  CloseHandle(reader);
  StandardHandle output(STD_OUTPUT_HANDLE, writer);
  std::uint32_t code = LineToStandardOutput();
  EXPECT_EQ(code, ERROR_NO_DATA);
}

// Binding a standard handle never fails; a missing one shows at the first read.
TEST_F(WindowsFileDevice, MissingStandardInputShowsAtTheFirstRead) {
  StandardHandle input(STD_INPUT_HANDLE, nullptr);
  TextStream stream{};
  AssignStream(stream, CountedString{});
  OpenForReading(stream);
  EXPECT_EQ(PendingIoError(), 0u);
  EXPECT_TRUE(AtEnd(stream));
  EXPECT_EQ(PendingIoError(), ERROR_INVALID_HANDLE);
}

// Standard output is written out at every line end, also when it is a disk
// file, and closing the stream closes the standard handle.
TEST_F(WindowsFileDevice, EmptyNameIsStandardOutput) {
  std::string file = folder / "standard-output";
  HANDLE target = CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(target, INVALID_HANDLE_VALUE);
  StandardHandle output(STD_OUTPUT_HANDLE, target);
  TextStream stream{};
  AssignStream(stream, CountedString{});
  CreateForWriting(stream);
  EXPECT_EQ(stream.Handle, target);
  // On a disk file a data area at a time, as a disk file by name.
  EXPECT_EQ(stream.LineEndOp, nullptr);
  WriteText(stream, ToCounted("line"), 0);
  WriteLineEnd(stream);
  EXPECT_EQ(TempFolder::Contents(file), "");
  CloseStream(stream);
  EXPECT_EQ(TempFolder::Contents(file), "line\r\n");
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(target, &flags)) << "the standard handle was closed";
  EXPECT_EQ(PendingIoError(), 0u);
}

TEST_F(WindowsFileDevice, PipeIsWrittenOutAtEveryLineEnd) {
  std::string name = "\\\\.\\pipe\\cfglift-unit-" + std::to_string(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                   4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  TextStream stream{};
  AssignStream(stream, ToCounted(name));
  CreateForWriting(stream);
  ASSERT_EQ(PendingIoError(), 0u);
  EXPECT_EQ(GetFileType(stream.Handle), FILE_TYPE_PIPE);
  EXPECT_EQ(stream.LineEndOp, &FileDeviceWriteOut);
  WriteText(stream, ToCounted("ab"), 0);
  EXPECT_EQ(Available(server), 0u) << "nothing before the line end";
  WriteLineEnd(stream);
  ASSERT_EQ(Available(server), 4u);
  EXPECT_EQ(Bytes(server), "ab\r\n");
  CloseStream(stream);
  EXPECT_EQ(PendingIoError(), 0u);
  CloseHandle(server);
}

// The handle type decides whether a writing stream writes out at line ends.
TEST_F(WindowsFileDevice, HandleTypes) {
  struct Row {
    const char* Name;
    std::string Path;
    DWORD Type;
  };
  const Row rows[] = {
      {"disk file", folder / "disk", FILE_TYPE_DISK},
      {"NUL", "NUL", FILE_TYPE_CHAR},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    ExpectLineEndWriteOutByType(row.Path, row.Type);
  }
}

// An old file is open to others for reading and writing while the run holds
// it, a new file for reading only; both handles are inherited by child
// processes.
TEST_F(WindowsFileDevice, OpenedSharedAndInheritable) {
  std::string file = folder / "shared";
  TempFolder::Write(file, "abc\r\n");
  for (bool reading : {true, false}) {
    SCOPED_TRACE(reading ? "reading" : "writing");
    TextStream stream;
    OpenFileStream(stream, file, reading);
    ASSERT_EQ(PendingIoError(), 0u);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(stream.Handle, &flags));
    EXPECT_TRUE(flags & HANDLE_FLAG_INHERIT);
    HANDLE other = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (reading) {
      EXPECT_NE(other, INVALID_HANDLE_VALUE) << "another open for reading and writing, error " << GetLastError();
    } else {
      EXPECT_EQ(other, INVALID_HANDLE_VALUE) << "another writer is kept out";
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    other = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(other, INVALID_HANDLE_VALUE) << "another open for reading, error " << GetLastError();
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    CloseStream(stream);
    EXPECT_EQ(PendingIoError(), 0u);
  }
}

// A file another process holds without sharing cannot be opened either way.
TEST_F(WindowsFileDevice, LockedFileGivesSharingViolation) {
  std::string file = folder / "locked";
  TempFolder::Write(file, "abc\r\n");
  HANDLE lock = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  for (bool reading : {true, false}) {
    SCOPED_TRACE(reading ? "reading" : "writing");
    TextStream stream;
    OpenFileStream(stream, file, reading);
    EXPECT_EQ(PendingIoError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(stream.Mode, StreamClosed);
  }
  CloseHandle(lock);
  EXPECT_EQ(TempFolder::Contents(file), "abc\r\n") << "the failed create did not empty it";
}

// Names come from the command line in the file-name (ANSI) character set and
// are opened as they are: no conversion from the console's set.
TEST_F(WindowsFileDevice, NameOpenedAsGiven) {
  char ansi[] = "caf\xe9.cfg";  // e-acute in the ANSI code page
  char oem[sizeof ansi];
  OemToCharA(ansi, oem);
  ASSERT_STRNE(oem, ansi) << "OEM and ANSI code pages agree here; nothing to show";
  // Put together by hand: std::filesystem takes narrow names as UTF-8.
  std::string inFolder = folder / "";
  TextStream stream;
  OpenFileStream(stream, inFolder + ansi, false);
  ASSERT_EQ(PendingIoError(), 0u);
  WriteText(stream, ToCounted("inside"), 0);
  CloseStream(stream);
  HANDLE file = CreateFileA((inFolder + ansi).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "the file has the name as given";
  EXPECT_EQ(Bytes(file), "inside");
  CloseHandle(file);
  EXPECT_EQ(GetFileAttributesA((inFolder + oem).c_str()), INVALID_FILE_ATTRIBUTES) << "no converted name";
}

// Opening a stream that is open for writing closes the old binding first,
// writing out what it holds.
TEST_F(WindowsFileDevice, ReopeningAWritingStreamClosesItFirst) {
  std::string file = folder / "reopened";
  TextStream stream{};
  AssignStream(stream, ToCounted(file));
  CreateForWriting(stream);
  HANDLE first = stream.Handle;
  WriteText(stream, ToCounted("abc"), 0);
  OpenForReading(stream);
  EXPECT_EQ(stream.Mode, StreamReading);
  DWORD flags = 0;
  EXPECT_TRUE(stream.Handle == first || !GetHandleInformation(first, &flags)) << "the old handle was closed";
  CountedString line;
  EXPECT_EQ(ReadText(stream, line, 255).View(), "abc") << "written out before the reopen";
  CloseStream(stream);
  EXPECT_EQ(PendingIoError(), 0u);
}

}  // namespace
