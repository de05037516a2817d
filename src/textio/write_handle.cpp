#include "textio/console_device.h"
#include "textio/text_stream.h"

// The count the platform reports as written is not examined: a write that
// succeeds counts as complete. Text for the console begins at the device
// position and the device goes on behind it.
std::uint32_t WriteHandle(HANDLE handle, const void* bytes, std::uint32_t count) {
  SettleCursor(handle);
  DWORD written = 0;
  std::uint32_t code = WriteFile(handle, bytes, count, &written, nullptr) ? 0 : GetLastError();
  RefreshCursor(handle);
  return code;
}
