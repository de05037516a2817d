// Calls on file names rather than on open files.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix_handles.h"

using posix_layer::DescriptorOf;
using posix_layer::Fail;
using posix_layer::WindowsErrorFromErrno;

namespace {

// The folder a name lies in, flushed, so that a change of its entries
// outlives a power cut.
bool FlushFolderOf(const char* name) {
  const char* slash = std::strrchr(name, '/');
  char folder[MAX_PATH + 1] = ".";
  // For "/a" the slash is the first character, so the length below would be 0 and leave an empty
  // name; the root is set by hand instead. "a/b/c" gives "a/b", and a bare "c" keeps the initial
  // ".".
  if (slash == name) {
    std::strcpy(folder, "/");
  } else if (slash != nullptr) {
    auto length = static_cast<std::size_t>(slash - name);
    // A length equal to the buffer's size is refused too, since the terminator needs the last
    // byte.
    if (length >= sizeof folder) return Fail(ERROR_FILENAME_EXCED_RANGE, false);
    std::memcpy(folder, name, length);
    folder[length] = '\0';
  }
  int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(WindowsErrorFromErrno(errno), false);
  int done;
  do {
    done = ::fsync(fd);
  } while (done != 0 && errno == EINTR);
  // close may overwrite errno, so the flush's own error is kept first.
  int saved = errno;
  ::close(fd);
  return done == 0 ? true : Fail(WindowsErrorFromErrno(saved), false);
}

}  // namespace

DWORD GetFinalPathNameByHandleA(HANDLE file, LPSTR path, DWORD size, DWORD) {
  int fd = DescriptorOf(file);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE, 0u);
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  ssize_t length = ::readlink(link, target, sizeof target);
  if (length < 0) return Fail(WindowsErrorFromErrno(errno), 0u);
  // readlink neither terminates the text nor reports a cut, so a completely filled buffer counts
  // as too long.
  if (length == sizeof target) return Fail(ERROR_FILENAME_EXCED_RANGE, 0u);
  auto count = static_cast<DWORD>(length);
  // The size includes the terminator: a 10-character path with size 10 returns 11 and leaves the
  // buffer untouched, while size 11 copies it and returns 10.
  if (count >= size) return count + 1;
  std::memcpy(path, target, count);
  path[count] = '\0';
  return count;
}

DWORD GetFileAttributesA(LPCSTR name) {
  struct stat status;
  // lstat looks at a link itself, so even one whose target is gone is reported.
  if (::lstat(name, &status) != 0) return Fail(WindowsErrorFromErrno(errno, name), INVALID_FILE_ATTRIBUTES);
  if (S_ISLNK(status.st_mode)) return FILE_ATTRIBUTE_REPARSE_POINT;
  if (S_ISDIR(status.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return S_ISREG(status.st_mode) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_DEVICE;
}

BOOL DeleteFileA(LPCSTR name) {
  if (::unlink(name) != 0) return Fail(WindowsErrorFromErrno(errno, name), FALSE);
  return TRUE;
}

// Only the replacing move is asked for; rename gives it in one step.
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
  // rename replaces an existing target unasked, so a call without the flag is refused.
  if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (::rename(from, to) != 0) return Fail(WindowsErrorFromErrno(errno, to), FALSE);
  // The move has already happened here; FALSE then means only that the flush failed.
  if ((flags & MOVEFILE_WRITE_THROUGH) != 0 && !FlushFolderOf(to)) return FALSE;
  return TRUE;
}

BOOL CreateHardLinkA(LPCSTR name, LPCSTR existing, LPSECURITY_ATTRIBUTES) {
  // link takes the existing name first, the reverse of this function's parameters, and never
  // replaces a name already there.
  if (::link(existing, name) != 0) {
    return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : WindowsErrorFromErrno(errno, name), FALSE);
  }
  return TRUE;
}
