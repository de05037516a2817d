// The file device: a stream's slots over a file or a standard handle.
#include "process/thread_data.h"
#include "textio/text_stream.h"

static_assert(sizeof ThreadData::ConvertedName == StreamNameSize);

std::uint32_t FileDeviceOpen(TextStream& stream) {
  bool reading = stream.Mode == StreamReading;
  HANDLE handle;
  if (stream.Name[0] == '\0') {
    handle = GetStdHandle(reading ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE);
  } else {
    // Converted into a per-thread buffer so that Name keeps what was assigned.
    char* converted = CurrentThreadData().ConvertedName;
    OemToCharA(stream.Name, converted);
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    handle = CreateFileA(converted, reading ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                         reading ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  }
  stream.Handle = handle;
  stream.CloseOp = FileDeviceClose;
  if (reading) {
    stream.TransferOp = FileDeviceRefill;
    stream.LineEndOp = nullptr;
  } else {
    stream.TransferOp = FileDeviceWriteOut;
    // A console, a pipe or standard output shows each line as it is ended;
    // a disk file is written a full data area at a time.
    DWORD type = stream.Name[0] == '\0' ? FILE_TYPE_CHAR : GetFileType(handle);
    stream.LineEndOp = (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) ? FileDeviceWriteOut : nullptr;
  }
  return 0;
}

std::uint32_t FileDeviceRefill(TextStream& stream) {
  DWORD count = 0;
  BOOL ok = ReadFile(stream.Handle, stream.Buffer, stream.Capacity, &count, nullptr);
  stream.Filled = count;
  stream.Next = 0;
  if (ok) return 0;
  DWORD code = GetLastError();
  return code == ERROR_BROKEN_PIPE ? 0 : code;  // the writer has gone: end of the data
}

// The bytes are gone once handed over, whatever the outcome.
std::uint32_t FileDeviceWriteOut(TextStream& stream) {
  std::uint32_t count = stream.Next;
  stream.Next = 0;
  return WriteHandle(stream.Handle, stream.Buffer, count);
}

std::uint32_t FileDeviceClose(TextStream& stream) {
  return CloseHandle(stream.Handle) ? 0 : GetLastError();
}
