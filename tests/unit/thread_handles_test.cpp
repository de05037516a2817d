// Handles and threads on the POSIX layer: a handle means the same file on
// every thread, before and after a thread start, and closing it on one
// thread closes the file for all.
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "platform/win32.h"

namespace {

// The pipe's reader sees the end: no write end is open anywhere.
void ExpectEndOfData(int reader) {
  pollfd watch{reader, POLLIN, 0};
  if (::poll(&watch, 1, 2000) == 1) {
    char byte;
    EXPECT_EQ(::read(reader, &byte, 1), 0);
  } else {
    ADD_FAILURE() << "the write end is still open somewhere";
  }
}

DWORD WINAPI WaitForEvent(LPVOID event) {
  WaitForSingleObject(static_cast<HANDLE>(event), 5000);
  return 0;
}

// The pipe's only write end is a handle opened before a thread start and
// closed after it, while the thread still runs: its reader sees the end.
TEST(ThreadHandles, CloseAfterAThreadStartClosesTheFile) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  HANDLE writer = CreateFileA(("/proc/self/fd/" + std::to_string(ends[1])).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  ::close(ends[1]);

  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, WaitForEvent, release, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(CloseHandle(writer), TRUE);

  ExpectEndOfData(ends[0]);

  SetEvent(release);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  CloseHandle(thread);
  CloseHandle(release);
  ::close(ends[0]);
}

// A file opened on the starter after a thread's start is open for that
// thread too.
struct LateHandle {
  HANDLE Opened;
  HANDLE Ready;
  BOOL Written;
};

DWORD WINAPI WriteThroughLateHandle(LPVOID argument) {
  auto* late = static_cast<LateHandle*>(argument);
  WaitForSingleObject(late->Ready, 5000);
  DWORD written = 0;
  late->Written = WriteFile(late->Opened, "x", 1, &written, nullptr) && written == 1;
  return 0;
}

TEST(ThreadHandles, ThreadUsesAHandleOpenedAfterItsStart) {
  LateHandle late{INVALID_HANDLE_VALUE, CreateEventA(nullptr, TRUE, FALSE, nullptr), FALSE};
  HANDLE thread = CreateThread(nullptr, 0, WriteThroughLateHandle, &late, 0, nullptr);
  ASSERT_NE(thread, nullptr);

  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  late.Opened = CreateFileA(("/proc/self/fd/" + std::to_string(ends[1])).c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(late.Opened, INVALID_HANDLE_VALUE);
  SetEvent(late.Ready);
  ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(late.Written);
  char byte = 0;
  pollfd watch{ends[0], POLLIN, 0};
  ASSERT_EQ(::poll(&watch, 1, 0), 1);
  EXPECT_EQ(::read(ends[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'x');

  for (HANDLE handle : {thread, late.Opened, late.Ready}) CloseHandle(handle);
  ::close(ends[0]);
  ::close(ends[1]);
}

BOOL WINAPI AnswerNothing(DWORD) { return FALSE; }

// The watcher of control events, started by the first handler, holds no
// copy of the program's files but the standard ones: a pipe's write end open
// at its start and closed after it gives its reader the end. Nor does it share the table
// (which would cost every read and write): a file opened later is not
// among its descriptors.
TEST(ThreadHandles, ControlEventWatcherHoldsNoneOfTheProgramsFiles) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(SetConsoleCtrlHandler(AnswerNothing, TRUE), TRUE);
  std::string watcher;
  for (int wait = 0; wait < 200 && watcher.empty(); ++wait) {
    if (DIR* tasks = ::opendir("/proc/self/task")) {
      std::string self = std::to_string(::gettid());
      while (dirent* task = ::readdir(tasks))
        if (task->d_name[0] != '.' && self != task->d_name) watcher = task->d_name;
      ::closedir(tasks);
    }
    if (watcher.empty()) ::usleep(10000);
  }
  ASSERT_FALSE(watcher.empty()) << "no watcher thread";
  ::close(ends[1]);
  ExpectEndOfData(ends[0]);

  int late = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(late, 0);
  std::string path = "/proc/self/task/" + watcher + "/fd/" + std::to_string(late);
  for (int wait = 0; wait < 200 && ::access(path.c_str(), F_OK) == 0; ++wait) ::usleep(10000);
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the watcher shares the descriptor table";
  SetConsoleCtrlHandler(AnswerNothing, FALSE);
  ::close(late);
  ::close(ends[0]);
}

}  // namespace
#endif
