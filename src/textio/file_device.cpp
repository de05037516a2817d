// The file device: a stream's slots over a file or a standard handle.
#include "textio/file_identity.h"
#include "textio/text_stream.h"

namespace {

#if defined(_WIN32)
// As the Windows build always has: there a pipe's writer never reads back
// its own bytes.
constexpr DWORD WritingAccess = GENERIC_READ | GENERIC_WRITE;
#else
// A new file is only written. Read access too would make the run a reader of
// its own FIFO, which then never waits for a reader nor sees it go, and
// would refuse a file that its owner may only write.
constexpr DWORD WritingAccess = GENERIC_WRITE;
#endif

// A new file is emptied only once it is open and known to be the file meant:
// emptying by name could reach a file swapped in meanwhile.
std::uint32_t MakeReadyForWriting(TextStream& stream, HANDLE handle) {
  std::uint32_t code = SameFileRefusal(stream, handle);
  if (code != 0 || stream.Name[0] == '\0') return code;
  if (GetFileType(handle) == FILE_TYPE_DISK && !SetEndOfFile(handle)) return GetLastError();
  return 0;
}

}  // namespace

std::uint32_t FileDeviceOpen(TextStream& stream) {
  bool reading = stream.Mode == StreamReading;
  HANDLE handle;
  if (stream.Name[0] == '\0') {
    handle = GetStdHandle(reading ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE);
  } else {
    // The name is passed as it came: the command line is in the file-name
    // character set already. A file being written is shared with readers
    // only, so that a second writer is refused.
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    handle = CreateFileA(stream.Name, reading ? GENERIC_READ : WritingAccess,
                         reading ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ, &security,
                         reading ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  }
  if (!reading) {
    std::uint32_t code = MakeReadyForWriting(stream, handle);
    if (code != 0) {
      if (stream.Name[0] != '\0') CloseHandle(handle);
      return code;
    }
  }
  stream.Handle = handle;
  if (HandleWriteWatcher.Opened) HandleWriteWatcher.Opened(handle);
  stream.CloseOp = FileDeviceClose;
  stream.UserData.File.WriteFailure = 0;
  if (reading) {
    stream.TransferOp = FileDeviceRefill;
    stream.LineEndOp = nullptr;
  } else {
    stream.TransferOp = FileDeviceWriteOut;
    // A console or a pipe shows each line as it is ended, and so does
    // standard output of a kind the platform cannot tell; a disk file, also
    // one that standard output was sent to, is written a full data area at a
    // time.
    DWORD type = GetFileType(handle);
    bool standard = stream.Name[0] == '\0';
    bool byLine = type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE || (standard && type != FILE_TYPE_DISK);
    stream.LineEndOp = byLine ? FileDeviceWriteOut : nullptr;
  }
  return 0;
}

// The loops make both in their own frame (stream_inline.h).
std::uint32_t FileDeviceRefill(TextStream& stream) { return stream_inline::RefillFromFile(stream); }

std::uint32_t FileDeviceWriteOut(TextStream& stream) { return stream_inline::WriteOutToFile(stream); }

std::uint32_t FileDeviceClose(TextStream& stream) {
  return CloseHandle(stream.Handle) ? 0 : GetLastError();
}
