// The POSIX layer's swappable system calls, and the file device under a
// write that fails once and then works again: after the failure nothing more
// may reach the file, so it holds a prefix of the right bytes.
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "memory_device.h"
#include "platform/posix/posix_handles.h"
#include "platform/posix/system_calls.h"
#include "temp_folder.h"

namespace {

using posix_layer::SystemCallPointer;

TEST(SystemCallTable, NamesSwapsAndGivesTheDefaultBack) {
  std::vector<std::string> names;
  for (const char* name = posix_layer::NextSystemCall(nullptr); name != nullptr; name = posix_layer::NextSystemCall(name))
    names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"read", "write"}));

  SystemCallPointer original = posix_layer::GetSystemCall("write");
  ASSERT_NE(original, nullptr);
  auto refuse = +[](int, const void*, std::size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  ASSERT_TRUE(posix_layer::SetSystemCall("write", reinterpret_cast<SystemCallPointer>(refuse)));
  EXPECT_EQ(posix_layer::GetSystemCall("write"), reinterpret_cast<SystemCallPointer>(refuse));
  EXPECT_EQ(posix_layer::SystemWrite(-1, "x", 1), -1);
  EXPECT_EQ(errno, ENOSPC);
  ASSERT_TRUE(posix_layer::SetSystemCall("write", nullptr));
  EXPECT_EQ(posix_layer::GetSystemCall("write"), original);

  EXPECT_FALSE(posix_layer::SetSystemCall("unlink", nullptr));
  EXPECT_EQ(posix_layer::GetSystemCall("unlink"), nullptr);
  EXPECT_EQ(posix_layer::NextSystemCall("unlink"), nullptr);
}

// A new default is in place at once, and is what a swapped call gives back.
TEST(SystemCallTable, NewDefaultIsWhatASwapGivesBack) {
  SystemCallPointer original = posix_layer::GetSystemCall("write");
  auto other = +[](int fd, const void* bytes, std::size_t count) -> ssize_t { return ::write(fd, bytes, count); };
  auto refuse = +[](int, const void*, std::size_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  ASSERT_TRUE(posix_layer::SetSystemCallDefault("write", reinterpret_cast<SystemCallPointer>(other)));
  EXPECT_EQ(posix_layer::GetSystemCall("write"), reinterpret_cast<SystemCallPointer>(other));
  ASSERT_TRUE(posix_layer::SetSystemCall("write", reinterpret_cast<SystemCallPointer>(refuse)));
  ASSERT_TRUE(posix_layer::SetSystemCall("write", nullptr));
  EXPECT_EQ(posix_layer::GetSystemCall("write"), reinterpret_cast<SystemCallPointer>(other));
  EXPECT_FALSE(posix_layer::SetSystemCallDefault("unlink", reinterpret_cast<SystemCallPointer>(other)));
  EXPECT_FALSE(posix_layer::SetSystemCallDefault("write", nullptr));
  ASSERT_TRUE(posix_layer::SetSystemCallDefault("write", original));
}

// The write of one descriptor fails once, with EIO, on its chosen call; every
// other write goes through. A test swaps it in for as long as it lives.
class TransientWriteFailure {
 public:
  TransientWriteFailure(int fd, int failingCall) {
    Fd = fd;
    FailingCall = failingCall;
    Calls = 0;
    Default = reinterpret_cast<WriteCall>(posix_layer::GetSystemCall("write"));
    posix_layer::SetSystemCall("write", reinterpret_cast<SystemCallPointer>(&Write));
  }
  ~TransientWriteFailure() { posix_layer::SetSystemCall("write", nullptr); }
  TransientWriteFailure(const TransientWriteFailure&) = delete;
  TransientWriteFailure& operator=(const TransientWriteFailure&) = delete;

  static int Calls;  // writes of the descriptor so far

 private:
  using WriteCall = ssize_t (*)(int, const void*, std::size_t);
  static ssize_t Write(int fd, const void* bytes, std::size_t count) {
    if (fd == Fd && ++Calls == FailingCall) {
      errno = EIO;
      return -1;
    }
    return Default(fd, bytes, count);
  }
  static inline int Fd = -1;
  static inline int FailingCall = 0;
  static inline WriteCall Default = nullptr;
};
int TransientWriteFailure::Calls = 0;

// Lines of 100 bytes: every one ends in another 128-byte block.
std::string NumberedLine(int number) {
  std::string line = "line " + std::to_string(number) + " ";
  line.resize(100, static_cast<char>('a' + number));
  return line;
}

void WriteLines(TextStream& stream, int count) {
  for (int i = 0; i < count; ++i) {
    WriteText(stream, ToCounted(NumberedLine(i)), 0);
    WriteLineEnd(stream);
  }
}

std::string LinesText(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += NumberedLine(i) + "\r\n";
  return text;
}

class AfterAFailedWrite : public ::testing::Test {
 protected:
  void SetUp() override { ClearPendingIoError(); }
  TempFolder folder;
};

// A disk file is written a block at a time: the first block reaches it, the
// second is refused, and neither the later blocks nor the close's rest may
// follow, or the file would have a hole with later bytes behind it.
TEST_F(AfterAFailedWrite, ADiskFileKeepsTheBlocksBeforeIt) {
  std::string path = folder / "new.cfg";
  TextStream stream{};
  AssignStream(stream, ToCounted(path));
  CreateForWriting(stream);
  ASSERT_EQ(PendingIoError(), 0u);
  {
    TransientWriteFailure failure(posix_layer::DescriptorOf(stream.Handle), 2);
    WriteLines(stream, 6);  // 612 bytes: four full blocks and a rest
    EXPECT_EQ(PendingIoError(), ERROR_IO_DEVICE);
    EXPECT_EQ(TransientWriteFailure::Calls, 2) << "no write after the failed one";
    ClearPendingIoError();  // as the upgrade run does before its close
    CloseStream(stream);
    EXPECT_EQ(TransientWriteFailure::Calls, 2) << "the close wrote out the rest";
  }
  EXPECT_EQ(PendingIoError(), ERROR_IO_DEVICE) << "the close repeats the failure";
  EXPECT_EQ(stream.Mode, StreamClosed);
  EXPECT_EQ(TempFolder::Contents(path), LinesText(6).substr(0, 128));

  // Created anew, the stream writes again.
  ClearPendingIoError();
  CreateForWriting(stream);
  WriteLines(stream, 2);
  CloseStream(stream);
  EXPECT_EQ(PendingIoError(), 0u);
  EXPECT_EQ(TempFolder::Contents(path), LinesText(2));
}

// A pipe is written at every line end: the first line reaches it, the second
// is refused, and nothing after it follows.
TEST_F(AfterAFailedWrite, APipeKeepsTheLinesBeforeIt) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  TextStream stream{};
  AssignStream(stream, ToCounted("/dev/fd/" + std::to_string(ends[1])));
  CreateForWriting(stream);
  ::close(ends[1]);
  ASSERT_EQ(PendingIoError(), 0u);
  {
    TransientWriteFailure failure(posix_layer::DescriptorOf(stream.Handle), 2);
    WriteLines(stream, 4);
    ClearPendingIoError();
    CloseStream(stream);
    EXPECT_EQ(TransientWriteFailure::Calls, 2);
  }
  EXPECT_EQ(PendingIoError(), ERROR_IO_DEVICE);
  std::string got;
  char chunk[512];
  for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<std::size_t>(n));
  ::close(ends[0]);
  EXPECT_EQ(got, LinesText(1));
}

}  // namespace
#endif
