// Writing, the general case: bytes collect in the data area, which is
// written out the moment it is full, even when the last byte of an operation
// fills it. Bytes with nothing in front are written inline (stream_inline.h).
#include <cstring>

#include "textio/text_stream.h"

namespace {

// The loop of WriteBytes and WriteSpaces (`bytes` empty: spaces). False when
// skipped. A failed write-out does not stop it: the rest still goes into the
// emptied data area.
[[gnu::noinline]] bool WriteLoop(TextStream& stream, const char* bytes, std::uint32_t count) {
  std::uint32_t& pending = PendingIoError();
  if (pending != 0) return false;
  if (stream.Mode != StreamWriting) {
    pending = ErrorNotForWriting;
    return false;
  }
  while (count != 0) {
    std::uint32_t room = stream.Capacity - stream.Next;
    std::uint32_t part = count < room ? count : room;
    if (bytes != nullptr) {
      std::memcpy(stream.Buffer + stream.Next, bytes, part);
      bytes += part;
    } else {
      std::memset(stream.Buffer + stream.Next, ' ', part);
    }
    stream.Next += part;
    count -= part;
    if (stream.Next == stream.Capacity) {
      std::uint32_t code = stream_inline::Call(stream.TransferOp, stream);
      if (code != 0) pending = code;
    }
  }
  return true;
}

// WriteBytes: the loop inline, with the checks around it here.
bool WriteBytes(TextStream& stream, const char* bytes, std::uint32_t count) {
  return stream_inline::PutBytes(stream, bytes, count) || WriteLoop(stream, bytes, count);
}

}  // namespace

namespace general_case {

void WriteText(TextStream& stream, const CountedString& text, std::int32_t width) {
  if (width > static_cast<std::int32_t>(text.Length))
    WriteLoop(stream, nullptr, static_cast<std::uint32_t>(width - text.Length));
  if (text.Length != 0) WriteBytes(stream, text.Chars, text.Length);
}

void WriteDecimal(TextStream& stream, std::int32_t value, std::int32_t width) {
  char digits[11];
  std::uint32_t count = FormatDecimal(value, digits);
  if (width > static_cast<std::int32_t>(count))
    WriteLoop(stream, nullptr, static_cast<std::uint32_t>(width) - count);
  WriteBytes(stream, digits, count);
}

void WriteLineEnd(TextStream& stream) {
  if (!WriteBytes(stream, LineEnd, sizeof LineEnd)) return;
  if (stream.LineEndOp != nullptr) {
    std::uint32_t code = stream.LineEndOp(stream);
    if (code != 0) PendingIoError() = code;
  }
}

}  // namespace general_case
