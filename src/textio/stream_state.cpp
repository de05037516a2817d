// Binding, opening and closing a stream. None of these tests the latch:
// a close after a failure still writes out what the data area holds.
#include <cstring>

#include "textio/text_stream.h"

namespace {

void Latch(std::uint32_t code) {
  if (code != 0) PendingIoError() = code;
}

void Open(TextStream& stream, std::uint32_t mode) {
  if (stream.Mode == StreamReading || stream.Mode == StreamWriting) {
    CloseStream(stream);
  } else if (stream.Mode != StreamClosed) {
    PendingIoError() = ErrorNeverAssigned;
    return;
  }
  stream.Mode = mode;
  stream.Next = 0;
  stream.Filled = 0;
  std::uint32_t code = stream.OpenOp(stream);
  if (code != 0) {
    PendingIoError() = code;
    stream.Mode = StreamClosed;
  }
}

}  // namespace

// An open stream is not closed: its handle stays open and unwritten output is dropped.
void AssignStream(TextStream& stream, const CountedString& name) {
  stream.Handle = nullptr;
  stream.Mode = StreamClosed;
  stream.Capacity = StreamCapacity;
  stream.Next = 0;
  stream.Filled = 0;
  stream.Buffer = stream.InlineBuffer;
  stream.OpenOp = FileDeviceOpen;
  stream.TransferOp = nullptr;
  stream.LineEndOp = nullptr;
  stream.CloseOp = nullptr;
  std::memset(&stream.UserData, 0, sizeof stream.UserData);
  std::size_t length = 0;
  while (length < name.Length && name.Chars[length] != '\0') ++length;
  std::memcpy(stream.Name, name.Chars, length);
  stream.Name[length] = '\0';
}

void OpenForReading(TextStream& stream) { Open(stream, StreamReading); }

void CreateForWriting(TextStream& stream) { Open(stream, StreamWriting); }

// The mode becomes StreamClosed even when the device reports a failure.
void CloseStream(TextStream& stream) {
  if (stream.Mode == StreamReading) {
    Latch(stream.CloseOp(stream));
  } else if (stream.Mode == StreamWriting) {
    Latch(stream.TransferOp(stream));
    Latch(stream.CloseOp(stream));
  } else {
    PendingIoError() = ErrorNotOpen;
    return;
  }
  stream.Mode = StreamClosed;
}

void WriteOutStream(TextStream& stream) {
  if (stream.Mode != StreamWriting) {
    PendingIoError() = ErrorNotForWriting;
    return;
  }
  Latch(stream.TransferOp(stream));
}
