#include "textio/text_stream.h"

HandleWriteWatch HandleWriteWatcher = {nullptr, nullptr};

// The count the platform reports as written is not examined: a write that
// succeeds counts as complete.
std::uint32_t WriteHandle(HANDLE handle, const void* bytes, std::uint32_t count) {
  if (HandleWriteWatcher.Before) HandleWriteWatcher.Before(handle);
  DWORD written = 0;
  std::uint32_t code = WriteFile(handle, bytes, count, &written, nullptr) ? 0 : GetLastError();
  if (HandleWriteWatcher.After) HandleWriteWatcher.After(handle, bytes, count);
  return code;
}
