// errno to Windows error numbers, converted once, here, for the whole layer.
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "platform/posix/posix_handles.h"

namespace {

thread_local DWORD LastError = 0;

// ENOENT on open: is the folder that should hold the name there at all?
bool ParentFolderExists(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return true;  // the current folder
  if (slash == path) return true;     // the root
  char parent[MAX_PATH + 1];
  std::size_t length = static_cast<std::size_t>(slash - path);
  if (length >= sizeof parent) return true;
  std::memcpy(parent, path, length);
  parent[length] = '\0';
  struct stat info;
  return ::stat(parent, &info) == 0 && S_ISDIR(info.st_mode);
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
