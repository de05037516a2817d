// errno to Windows error numbers, converted once, here, for the whole layer.
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix_handles.h"

namespace {

thread_local DWORD LastError = 0;

constexpr std::size_t PathRoom = 4096;
// As many links as Linux follows in one name before it gives ELOOP.
constexpr int LinksFollowed = 40;

// The folder part of `path` with `name` behind it, into `into`; false when
// it does not fit.
bool InFolderOf(const char* path, const char* name, char (&into)[PathRoom]) {
  const char* slash = std::strrchr(path, '/');
  std::size_t folder = slash == nullptr || name[0] == '/' ? 0 : static_cast<std::size_t>(slash - path) + 1;
  std::size_t length = std::strlen(name);
  if (folder + length >= PathRoom) return false;
  std::memmove(into + folder, name, length + 1);
  if (into != path) std::memcpy(into, path, folder);
  return true;
}

// ENOENT on open: is the folder that should hold the name there at all? For
// a dangling symbolic link, the folder that should hold what it names.
bool ParentFolderExists(const char* path) {
  char name[PathRoom];
  if (!InFolderOf("", path, name)) return true;
  for (int links = 0; links < LinksFollowed; ++links) {
    struct stat info;
    if (::lstat(name, &info) != 0 || !S_ISLNK(info.st_mode)) break;
    char target[PathRoom];
    ssize_t length = ::readlink(name, target, sizeof target - 1);
    if (length < 0) return true;
    target[length] = '\0';
    if (!InFolderOf(name, target, name)) return true;
  }
  const char* slash = std::strrchr(name, '/');
  if (slash == nullptr) return true;  // the current folder
  if (slash == name) return true;     // the root
  name[slash - name] = '\0';
  struct stat info;
  return ::stat(name, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

DWORD GetLastError() { return LastError; }

void SetLastError(DWORD code) { LastError = code; }

namespace posix_layer {

DWORD WindowsErrorFromErrno(int error, const char* path) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT:
      return (path != nullptr && !ParentFolderExists(path)) ? ERROR_PATH_NOT_FOUND
                                                            : ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EBUSY: return ERROR_BUSY;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EIO: return ERROR_IO_DEVICE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    default: return ERROR_GEN_FAILURE;  // "a device is not functioning": the honest catch-all
  }
}

}  // namespace posix_layer
