// Preloaded into the program under test: another program writes a file
// while the run works on it. At the run's first fsync, the moment a new
// file is complete and before it replaces the old one, OTHER_WRITER_FILE
// gets OTHER_WRITER_TEXT appended, as an editor saving it would.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

using FsyncCall = int (*)(int);

std::atomic<bool> Written{false};

}  // namespace

extern "C" int fsync(int fd) {
  static FsyncCall next = reinterpret_cast<FsyncCall>(::dlsym(RTLD_NEXT, "fsync"));
  const char* file = std::getenv("OTHER_WRITER_FILE");
  const char* text = std::getenv("OTHER_WRITER_TEXT");
  if (file != nullptr && text != nullptr && !Written.exchange(true)) {
    int other = ::open(file, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (other >= 0) {
      ssize_t ignored = ::write(other, text, std::strlen(text));
      (void)ignored;
      ::close(other);
    }
  }
  return next(fd);
}
