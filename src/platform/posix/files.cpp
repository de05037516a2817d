// Files and standard handles over POSIX descriptors.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix_handles.h"
#include "platform/posix/signals.h"
#include "platform/posix/system_calls.h"

using posix_layer::DescriptorOf;
using posix_layer::Fail;
using posix_layer::HandleFromDescriptor;
using posix_layer::WindowsErrorFromErrno;

namespace {

// Before main: every program built on the layer, a test too, sees a failed
// write as an error number from its first write on.
const bool WritesFailWithErrors = [] {
  posix_layer::IgnoreWriteSignals();
  return true;
}();

// A new file never lands on descriptors 0 to 2: one of them may have been
// closed, and a later write to the standard handle would then reach the file.
int AboveStandardDescriptors(int fd, bool inherit) {
  if (fd > 2) return fd;
  int moved = ::fcntl(fd, inherit ? F_DUPFD : F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

// A new file takes its template's owner, group and mode. It was made
// readable by its owner alone, so nobody else could open it meanwhile. The
// owner goes first: a change of owner clears the set-user-ID bits.
bool TakeTemplate(int fd, HANDLE templateFile) {
  struct stat model;
  int from = DescriptorOf(templateFile);
  if (from < 0 || ::fstat(from, &model) != 0) return false;
  // Another owner takes privileges the process may not have; the mode is
  // the part that matters to the file's readers.
  if (::fchown(fd, model.st_uid, model.st_gid) != 0) (void)!::fchown(fd, static_cast<uid_t>(-1), model.st_gid);
  return ::fchmod(fd, model.st_mode & 07777) == 0;
}

// False when the wait itself fails; the write's own error then stands.
bool UntilWritable(int fd) {
  pollfd wait{fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&wait, 1, -1);
  } while (ready < 0 && errno == EINTR);
  return ready >= 0;
}

}  // namespace

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD, HANDLE templateFile) {
  bool inherit = security != nullptr && security->bInheritHandle;
  int how = O_NOCTTY | (inherit ? 0 : O_CLOEXEC);
  bool reading = (access & GENERIC_READ) != 0;
  bool writing = (access & GENERIC_WRITE) != 0;
  how |= !writing ? O_RDONLY : reading ? O_RDWR : O_WRONLY;
  // A new file is emptied through its handle, never here by its name.
  switch (disposition) {
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: how |= O_CREAT; break;
    case CREATE_NEW: how |= O_CREAT | O_EXCL; break;
    default: return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  }
  if (name == nullptr || name[0] == '\0') return Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);

  bool modelled = disposition == CREATE_NEW && templateFile != nullptr && templateFile != INVALID_HANDLE_VALUE;
  int fd;
  do {
    fd = ::open(name, how, modelled ? 0600 : 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(WindowsErrorFromErrno(errno, name), INVALID_HANDLE_VALUE);
  if (modelled && !TakeTemplate(fd, templateFile)) {
    DWORD code = WindowsErrorFromErrno(errno);
    ::unlink(name);
    ::close(fd);
    return Fail(code, INVALID_HANDLE_VALUE);
  }

  // Windows refuses a folder opened as a file; POSIX would open it for reading.
  struct stat info;
  bool known = ::fstat(fd, &info) == 0;
  if (known && S_ISDIR(info.st_mode)) {
    ::close(fd);
    return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  }
  // A writer that does not share writing keeps other such writers out of a
  // file (a device, as on Windows, is not kept). A file system without locks
  // cannot say: the open goes ahead unlocked.
  if (writing && (share & FILE_SHARE_WRITE) == 0 && known && S_ISREG(info.st_mode)) {
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      return Fail(ERROR_SHARING_VIOLATION, INVALID_HANDLE_VALUE);
    }
  }
  fd = AboveStandardDescriptors(fd, inherit);
  if (fd < 0) return Fail(WindowsErrorFromErrno(errno), INVALID_HANDLE_VALUE);
  return HandleFromDescriptor(fd);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED) {
  if (read != nullptr) *read = 0;
  int fd = DescriptorOf(file);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE, FALSE);
  ssize_t got;
  do {
    got = posix_layer::SystemRead(fd, buffer, count);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return Fail(WindowsErrorFromErrno(errno), FALSE);
  if (read != nullptr) *read = static_cast<DWORD>(got);
  return TRUE;
}

// Windows writes a disk file whole or fails; a short POSIX write is carried on
// until every byte is down or the descriptor refuses.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED) {
  if (written != nullptr) *written = 0;
  int fd = DescriptorOf(file);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE, FALSE);
  // Nothing to write still needs a live descriptor, as it does on Windows.
  if (count == 0 && ::fcntl(fd, F_GETFD) < 0) return Fail(WindowsErrorFromErrno(errno), FALSE);
  const char* bytes = static_cast<const char*>(buffer);
  DWORD done = 0;
  while (done < count) {
    ssize_t put = posix_layer::SystemWrite(fd, bytes + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    // A descriptor that another program left non-blocking (a shared standard
    // output): wait until it can take more, as a blocking one would.
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && UntilWritable(fd)) continue;
    if (put < 0) {
      if (written != nullptr) *written = done;
      return Fail(WindowsErrorFromErrno(errno), FALSE);
    }
    if (put == 0) {
      if (written != nullptr) *written = done;
      return Fail(ERROR_DISK_FULL, FALSE);
    }
    done += static_cast<DWORD>(put);
  }
  if (written != nullptr) *written = done;
  return TRUE;
}

BOOL CloseHandle(HANDLE object) {
  int fd = DescriptorOf(object);
  if (fd >= 0) {
    // The descriptor is gone even when close reports a failure, as on Linux.
    if (::close(fd) != 0 && errno != EINTR) return Fail(WindowsErrorFromErrno(errno), FALSE);
    return TRUE;
  }
  posix_layer::ObjectHeader* header = posix_layer::ObjectOf(object);
  if (header == nullptr) return Fail(ERROR_INVALID_HANDLE, FALSE);
  return posix_layer::CloseObject(header);
}

DWORD GetFileType(HANDLE file) {
  int fd = DescriptorOf(file);
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    SetLastError(fd < 0 ? ERROR_INVALID_HANDLE : WindowsErrorFromErrno(errno));
    return FILE_TYPE_UNKNOWN;
  }
  SetLastError(ERROR_SUCCESS);
  if (S_ISCHR(info.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return FILE_TYPE_PIPE;
  if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode) || S_ISDIR(info.st_mode)) return FILE_TYPE_DISK;
  return FILE_TYPE_UNKNOWN;
}

// The device and inode take the places of the volume serial number and the
// file index, which is what tells two names of one file apart on Windows.
BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  int fd = DescriptorOf(file);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE, FALSE);
  struct stat status;
  if (::fstat(fd, &status) != 0) return Fail(WindowsErrorFromErrno(errno), FALSE);
  std::memset(info, 0, sizeof *info);
  auto device = static_cast<std::uint64_t>(status.st_dev);
  auto inode = static_cast<std::uint64_t>(status.st_ino);
  auto size = static_cast<std::uint64_t>(status.st_size);
  info->dwFileAttributes = S_ISDIR(status.st_mode)   ? FILE_ATTRIBUTE_DIRECTORY
                           : S_ISREG(status.st_mode) ? FILE_ATTRIBUTE_NORMAL
                                                     : FILE_ATTRIBUTE_DEVICE;
  // 100 ns steps since 1601, as Windows counts them.
  auto written = static_cast<std::uint64_t>(status.st_mtim.tv_sec + 11644473600LL) * 10000000u +
                 static_cast<std::uint64_t>(status.st_mtim.tv_nsec) / 100u;
  info->ftLastWriteTime = {static_cast<DWORD>(written), static_cast<DWORD>(written >> 32)};
  info->dwVolumeSerialNumber = static_cast<DWORD>(device ^ (device >> 32));
  info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info->nFileSizeLow = static_cast<DWORD>(size);
  info->nNumberOfLinks = static_cast<DWORD>(status.st_nlink);
  info->nFileIndexHigh = static_cast<DWORD>(inode >> 32);
  info->nFileIndexLow = static_cast<DWORD>(inode);
  return TRUE;
}

BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID info, DWORD size) {
  if (infoClass != FileIdInfo || size < sizeof(FILE_ID_INFO)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  int fd = DescriptorOf(file);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE, FALSE);
  struct stat status;
  if (::fstat(fd, &status) != 0) return Fail(WindowsErrorFromErrno(errno), FALSE);
  FILE_ID_INFO identity{};
  identity.VolumeSerialNumber = static_cast<ULONGLONG>(status.st_dev);
  auto inode = static_cast<std::uint64_t>(status.st_ino);
  std::memcpy(identity.FileId.Identifier, &inode, sizeof inode);
  std::memcpy(info, &identity, sizeof identity);
  return TRUE;
}

// The end of the file moves to the current position. Only a regular file has
// an end to move; for a device, as for O_TRUNC, there is nothing to do.
BOOL SetEndOfFile(HANDLE file) {
  int fd = DescriptorOf(file);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE, FALSE);
  struct stat status;
  if (::fstat(fd, &status) != 0) return Fail(WindowsErrorFromErrno(errno), FALSE);
  if (!S_ISREG(status.st_mode)) return TRUE;
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return Fail(WindowsErrorFromErrno(errno), FALSE);
  int done;
  do {
    done = ::ftruncate(fd, at);
  } while (done != 0 && errno == EINTR);
  return done == 0 ? TRUE : Fail(WindowsErrorFromErrno(errno), FALSE);
}

BOOL FlushFileBuffers(HANDLE file) {
  int fd = DescriptorOf(file);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE, FALSE);
  int done;
  do {
    done = ::fsync(fd);
  } while (done != 0 && errno == EINTR);
  return done == 0 ? TRUE : Fail(WindowsErrorFromErrno(errno), FALSE);
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
  int fd = DescriptorOf(file);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE, INVALID_SET_FILE_POINTER);
  std::int64_t offset = distance;
  if (distanceHigh != nullptr) {
    offset = static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distanceHigh)) << 32) |
                                       static_cast<std::uint32_t>(distance));
  }
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  off_t at = ::lseek(fd, static_cast<off_t>(offset), whence);
  if (at < 0) return Fail(errno == ESPIPE ? ERROR_INVALID_PARAMETER : WindowsErrorFromErrno(errno),
                          INVALID_SET_FILE_POINTER);
  auto position = static_cast<std::uint64_t>(at);
  if (distanceHigh != nullptr) *distanceHigh = static_cast<LONG>(position >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(position);
}

HANDLE GetStdHandle(DWORD which) {
  switch (which) {
    case STD_INPUT_HANDLE: return HandleFromDescriptor(STDIN_FILENO);
    case STD_OUTPUT_HANDLE: return HandleFromDescriptor(STDOUT_FILENO);
    case STD_ERROR_HANDLE: return HandleFromDescriptor(STDERR_FILENO);
    default: return Fail(ERROR_INVALID_HANDLE, INVALID_HANDLE_VALUE);
  }
}
