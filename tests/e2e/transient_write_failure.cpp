// Preloaded into the program under test: one write to a chosen file fails
// with EIO, once, and every write before and after it goes through, as a
// disk or a network file system that hiccups does. FAILING_WRITE_FILE gives
// the end of the file's path, FAILING_WRITE_NUMBER which of its writes fails.
// FAILING_READ_FILE and FAILING_READ_NUMBER do the same for one read.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

using WriteCall = ssize_t (*)(int, const void*, size_t);
using ReadCall = ssize_t (*)(int, void*, size_t);

std::atomic<int> TargetWrites{0};
std::atomic<int> TargetReads{0};

bool IsTarget(int fd, const char* ending) {
  char link[64];
  char path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = ::readlink(link, path, sizeof path - 1);
  if (length < 0) return false;
  path[length] = '\0';
  std::size_t size = std::strlen(ending);
  return static_cast<std::size_t>(length) >= size + 1 && path[length - size - 1] == '/' &&
         std::strcmp(path + length - size, ending) == 0;
}

// Counts the calls of one kind on the file that `fileVariable` names: true
// for the one that `numberVariable` picks.
bool FailsNow(int fd, const char* fileVariable, const char* numberVariable, std::atomic<int>& calls) {
  const char* ending = std::getenv(fileVariable);
  const char* number = std::getenv(numberVariable);
  return ending != nullptr && number != nullptr && IsTarget(fd, ending) && calls.fetch_add(1) + 1 == std::atoi(number);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  static WriteCall next = reinterpret_cast<WriteCall>(::dlsym(RTLD_NEXT, "write"));
  if (FailsNow(fd, "FAILING_WRITE_FILE", "FAILING_WRITE_NUMBER", TargetWrites)) {
    errno = EIO;
    return -1;
  }
  return next(fd, bytes, count);
}

extern "C" ssize_t read(int fd, void* bytes, size_t count) {
  static ReadCall next = reinterpret_cast<ReadCall>(::dlsym(RTLD_NEXT, "read"));
  if (FailsNow(fd, "FAILING_READ_FILE", "FAILING_READ_NUMBER", TargetReads)) {
    errno = EIO;
    return -1;
  }
  return next(fd, bytes, count);
}
