/*
 * Wraps the inline handle write as an ordinary function; the watch starts unset.
 */
#include "textio/text_stream.h"

HandleWriteWatch HandleWriteWatcher = {nullptr, nullptr, nullptr};

std::uint32_t WriteHandle(HANDLE handle, const void* bytes, std::uint32_t count) {
  return stream_inline::WriteHandleInFrame(handle, bytes, count);
}
