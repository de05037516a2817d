// The buffered text stream: one record, a 128-byte data area and four device
// slots, so that one set of reading and writing operations serves files and
// the console alike. Failures are never returned: they are latched in the
// calling thread's PendingIoError, and while it holds a code every read,
// write and end test does nothing.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/win32.h"
#include "process/thread_data.h"  // PendingIoError, the calling thread's latch
#include "textio/counted_string.h"
#include "textio/format_decimal.h"

enum StreamMode : std::uint32_t {
  StreamClosed = 0xA55AD7B0u,
  StreamReading = 0xA55AD7B1u,
  StreamWriting = 0xA55AD7B2u,
  StreamAppending = 0xA55AD7B3u,  // reserved; nothing asks for it
};

// The system's own failure codes; every other code is the platform's.
enum : std::uint32_t {
  ErrorNeverAssigned = 102,  // open of a stream never assigned
  ErrorNotOpen = 103,        // close of a stream that is not open
  ErrorNotForReading = 104,  // read, skip or end test of a stream not open for reading
  ErrorNotForWriting = 105,  // write to a stream not open for writing
};

constexpr std::uint32_t StreamCapacity = 128;
constexpr std::uint32_t StreamNameSize = 260;

struct TextStream;

// A device routine: 0 for success, otherwise the code to latch.
using StreamSlot = std::uint32_t (*)(TextStream& stream);

// What the file device keeps in a stream of its own.
struct FileDeviceData {
  std::uint32_t WriteFailure;  // the first failed write-out's code, 0 while none
  HANDLE RefusedFileOf;        // a new file must not be the file this handle reaches (file_identity.h)
};

// The device's own part of the record, 32 bytes zeroed by AssignStream.
union StreamUserData {
  FileDeviceData File;
  void* Device;  // a device that keeps its state elsewhere
  std::uint8_t Bytes[32];
};
static_assert(sizeof(StreamUserData) == 32);

struct TextStream {
  HANDLE Handle;
  std::uint32_t Mode;
  std::uint32_t Capacity;
  std::uint32_t Next;    // next byte to read, or next free byte when writing
  std::uint32_t Filled;  // reading: one past the last valid byte; 0 when writing
  std::uint8_t* Buffer;  // always InlineBuffer
  StreamSlot OpenOp;
  StreamSlot TransferOp;  // reading: refill; writing: write out
  StreamSlot LineEndOp;   // may be empty
  StreamSlot CloseOp;
  StreamUserData UserData;
  char Name[StreamNameSize];  // NUL-terminated; empty means a standard handle
  std::uint8_t InlineBuffer[StreamCapacity];
};

void AssignStream(TextStream& stream, const CountedString& name);
void OpenForReading(TextStream& stream);
void CreateForWriting(TextStream& stream);
void CloseStream(TextStream& stream);

inline CountedString& ReadText(TextStream& stream, CountedString& destination, std::uint32_t maximum);
// What SkipLineEnd passed: the bytes of the line discarded before its line
// end, so that a caller can tell a cut line from a whole one (64 bits: a rest
// of 2^32 bytes is still a cut), and whether a line end came after them; it
// does not before a Ctrl-Z, at the end of the data, or when skipped.
struct SkippedLineEnd {
  std::uint64_t Discarded;
  bool LineEnded;
};
inline SkippedLineEnd SkipLineEnd(TextStream& stream);
inline bool AtEnd(TextStream& stream);

inline void WriteText(TextStream& stream, const CountedString& text, std::int32_t width);
inline void WriteDecimal(TextStream& stream, std::int32_t value, std::int32_t width);
inline void WriteLineEnd(TextStream& stream);

// CR LF: every line the streams and the console write ends so.
constexpr char LineEnd[2] = {13, 10};

// Hands what the data area of a writing stream holds to its device without
// closing it; like the first half of CloseStream, it does not test the latch.
void WriteOutStream(TextStream& stream);

// The process-wide standard streams.
extern TextStream ConsoleIn;
extern TextStream ConsoleOut;
void OpenStandardStreams();
void CloseStandardStreams();

// One platform write; 0 or the platform's error code.
std::uint32_t WriteHandle(HANDLE handle, const void* bytes, std::uint32_t count);

// Called around every WriteHandle and every refill of the file device while
// set, so that a device sharing a console with the file device (the console
// behind standard output, or opened by name) can follow the text that went to
// it, written or echoed; a refill passes no bytes. After follows the call only
// when Before asked for it: most calls reach no console, and a call through a
// pointer right after the kernel would cost a mispredicted return. Opened is
// told of every handle the file device opens. Set once at start-up, before
// any write.
struct HandleWriteWatch {
  bool (*Before)(HANDLE handle);
  void (*After)(HANDLE handle, const void* bytes, std::uint32_t count);
  void (*Opened)(HANDLE handle);
};
extern HandleWriteWatch HandleWriteWatcher;

// The file device's slots.
std::uint32_t FileDeviceOpen(TextStream& stream);
std::uint32_t FileDeviceRefill(TextStream& stream);
std::uint32_t FileDeviceWriteOut(TextStream& stream);
std::uint32_t FileDeviceClose(TextStream& stream);

// The reading and writing operations, inline: stream_inline.h.
#include "textio/stream_inline.h"
