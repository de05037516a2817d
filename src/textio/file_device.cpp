// The file device: a stream's slots over a file or a standard handle.
#include <cstring>

#include "process/thread_data.h"
#include "textio/text_stream.h"

namespace {

// The code of the first failed write-out of a writing stream, 0 while none
// has failed, kept in the device's part of the record.
std::uint32_t WriteFailure(const TextStream& stream) {
  std::uint32_t code;
  std::memcpy(&code, stream.UserData, sizeof code);
  return code;
}

void SetWriteFailure(TextStream& stream, std::uint32_t code) {
  std::memcpy(stream.UserData, &code, sizeof code);
}

}  // namespace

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
  SetWriteFailure(stream, 0);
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

// The bytes are gone once handed over, whatever the outcome. After a failed
// write-out nothing more reaches the file, the close's write-out included:
// later bytes would stand behind a gap, so the file keeps the whole blocks
// written before the failure, and every later write-out repeats its code.
std::uint32_t FileDeviceWriteOut(TextStream& stream) {
  std::uint32_t count = stream.Next;
  stream.Next = 0;
  if (std::uint32_t failed = WriteFailure(stream)) return failed;
  std::uint32_t code = WriteHandle(stream.Handle, stream.Buffer, count);
  SetWriteFailure(stream, code);
  return code;
}

std::uint32_t FileDeviceClose(TextStream& stream) {
  return CloseHandle(stream.Handle) ? 0 : GetLastError();
}
