// The reading and writing operations of text_stream.h, inline, so that a
// loop of them runs without a call: with no failure pending and the stream
// open the right way, each operation is done here, the file device's refill
// and write-out included. After a system call the processor's return
// predictions are cold, and every frame between the loop and the call would
// cost a mispredicted return; here the call is made in the loop's own frame.
// What is left (a failure pending, the wrong mode, a line end across a
// refill, padding) is done by the general case.
#pragma once

#include <cstddef>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/calls_in_frame.h"
#include "textio/text_stream.h"

namespace general_case {
SkippedLineEnd SkipLineEnd(TextStream& stream);
bool AtEnd(TextStream& stream);
void WriteText(TextStream& stream, const CountedString& text, std::int32_t width);
void WriteDecimal(TextStream& stream, std::int32_t value, std::int32_t width);
void WriteLineEnd(TextStream& stream);
}  // namespace general_case

namespace stream_inline {

constexpr std::uint8_t LineFeed = 10;
constexpr std::uint8_t CarriageReturn = 13;
constexpr std::uint8_t EndOfFile = 26;  // Ctrl-Z

// --- The file device's slots, for the loops to make without a call ---

// A read from a console echoes what is typed: watched as a write is.
inline std::uint32_t RefillFromFile(TextStream& stream) {
  DWORD count = 0;
  bool follow = HandleWriteWatcher.Before && HandleWriteWatcher.Before(stream.Handle);
  BOOL ok = ReadFileInFrame(stream.Handle, stream.Buffer, stream.Capacity, &count);
  if (follow) HandleWriteWatcher.After(stream.Handle, nullptr, 0);
  stream.Filled = count;
  stream.Next = 0;
  if (ok) return 0;
  DWORD code = GetLastError();
  return code == ERROR_BROKEN_PIPE ? 0 : code;  // the writer has gone: end of the data
}

// The count the platform reports as written is not examined: a write that
// succeeds counts as complete.
inline std::uint32_t WriteHandleInFrame(HANDLE handle, const void* bytes, std::uint32_t count) {
  bool follow = HandleWriteWatcher.Before && HandleWriteWatcher.Before(handle);
  DWORD written = 0;
  std::uint32_t code = WriteFileInFrame(handle, bytes, count, &written) ? 0 : GetLastError();
  if (follow) HandleWriteWatcher.After(handle, bytes, count);
  return code;
}

// The bytes are gone once handed over, whatever the outcome. After a failed
// write-out nothing more reaches the file, the close's write-out included:
// later bytes would stand behind a gap, so the file keeps the whole blocks
// written before the failure, and every later write-out repeats its code.
inline std::uint32_t WriteOutToFile(TextStream& stream) {
  std::uint32_t count = stream.Next;
  stream.Next = 0;
  std::uint32_t& failure = stream.UserData.File.WriteFailure;
  if (failure != 0) return failure;
  failure = WriteHandleInFrame(stream.Handle, stream.Buffer, count);
  return failure;
}

// A slot of the stream: the file device's here, any other device's through
// the slot.
inline std::uint32_t Call(StreamSlot slot, TextStream& stream) {
  if (slot == FileDeviceRefill) return RefillFromFile(stream);
  if (slot == FileDeviceWriteOut) return WriteOutToFile(stream);
  return slot(stream);
}

// Refills an empty data area; false when the data is at its end. A failed
// refill ends the read only by leaving the data area empty.
inline bool Refilled(TextStream& stream, std::uint32_t& pending) {
  if (stream.Next != stream.Filled) return true;
  std::uint32_t code = Call(stream.TransferOp, stream);
  if (code != 0) pending = code;
  return stream.Next != stream.Filled;
}

// --- Reading ---

#if defined(__SSE2__)

// Bit i is set when byte i of the sixteen in `bytes` is an LF, CR or Ctrl-Z.
inline unsigned SpecialBytes(__m128i bytes) {
  __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(LineFeed)),
                                              _mm_cmpeq_epi8(bytes, _mm_set1_epi8(CarriageReturn))),
                                 _mm_cmpeq_epi8(bytes, _mm_set1_epi8(EndOfFile)));
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}

#endif

constexpr std::uintptr_t EveryByte = ~std::uintptr_t{0} / 0xFF;  // 0x01 in every byte

// The high bit of every zero byte of `word` is set, and of no byte before
// the first zero.
inline std::uintptr_t ZeroBytes(std::uintptr_t word) { return (word - EveryByte) & ~word & (EveryByte * 0x80); }

// Whether any byte of `word` is an LF, CR or Ctrl-Z.
inline bool HasSpecialByte(std::uintptr_t word) {
  return (ZeroBytes(word ^ (EveryByte * LineFeed)) | ZeroBytes(word ^ (EveryByte * CarriageReturn)) |
          ZeroBytes(word ^ (EveryByte * EndOfFile))) != 0;
}

// memcpy of the few bytes of a line, without a call and with few branches
// on the count: a count in a range of sizes is two copies of the range's
// least size, which meet or overlap.
inline void CopyBytes(std::uint8_t* to, const char* from, std::uint32_t count) {
  if (__builtin_constant_p(count)) {
    std::memcpy(to, from, count);
    return;
  }
  if (count >= 16) {
    for (std::uint32_t at = 0; at + 16 < count; at += 16) std::memcpy(to + at, from + at, 16);
    std::memcpy(to + count - 16, from + count - 16, 16);
  } else if (count >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + count - 8, from + count - 8, 8);
  } else if (count >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + count - 4, from + count - 4, 4);
  } else if (count != 0) {
    to[0] = static_cast<std::uint8_t>(from[0]);
    to[count / 2] = static_cast<std::uint8_t>(from[count / 2]);
    to[count - 1] = static_cast<std::uint8_t>(from[count - 1]);
  }
}

inline bool IsSpecial(std::uint8_t byte) {
  return byte == LineFeed || byte == CarriageReturn || byte == EndOfFile;
}

// Copies the bytes before the first LF, CR or Ctrl-Z among the `limit` at
// `at` to `to` and returns their count (`limit` when none is special). The
// copy is made while scanning, a word at a time, so it may write past the
// count, never past `room` bytes (room >= limit); nothing outside the data
// area is read.
inline std::uint32_t CopyPlain(const TextStream& stream, const std::uint8_t* at, std::uint32_t limit, char* to,
                               std::uint32_t room) {
  const std::uint8_t* areaEnd = stream.Buffer + stream.Capacity;
  std::uint32_t offset = 0;
#if defined(__SSE2__)
  if (stream.Capacity >= 16) {
    // The chunks that lie in the area and fit in `room`, stored whole: one
    // test per chunk besides the mask's, which ends most lines.
    std::uint32_t inArea = static_cast<std::uint32_t>(areaEnd - at);
    std::uint32_t wholeEnd = inArea < room ? inArea : room;
    for (; offset + 16 <= wholeEnd; offset += 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + offset));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + offset), bytes);
      if (unsigned mask = SpecialBytes(bytes); mask != 0) {
        std::uint32_t found = offset + static_cast<std::uint32_t>(__builtin_ctz(mask));
        return found < limit ? found : limit;
      }
      if (offset + 16 >= limit) return limit;
    }
    // Near the area's end (or the room's): the sixteen bytes that end the
    // area, shifted, and copied only as far as the count.
    for (; offset < limit; offset += 16) {
      const std::uint8_t* from = at + offset;
      std::ptrdiff_t left = areaEnd - from;
      unsigned mask = SpecialBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(left >= 16 ? from : areaEnd - 16)));
      if (left < 16) mask >>= 16 - left;
      std::uint32_t found = mask != 0 ? offset + static_cast<std::uint32_t>(__builtin_ctz(mask)) : offset + 16;
      if (found > limit) found = limit;
      CopyBytes(reinterpret_cast<std::uint8_t*>(to + offset), reinterpret_cast<const char*>(from), found - offset);
      if (found < offset + 16) return found;
    }
    return limit;
  }
#endif
  constexpr std::uint32_t Word = sizeof(std::uintptr_t);
  for (; offset + Word <= limit && at + offset + Word <= areaEnd; offset += Word) {
    std::uintptr_t word;
    std::memcpy(&word, at + offset, Word);
    if (HasSpecialByte(word)) break;
    std::memcpy(to + offset, &word, Word);
  }
  (void)room;
  while (offset < limit && !IsSpecial(at[offset])) {
    to[offset] = static_cast<char>(at[offset]);
    ++offset;
  }
  return offset;
}

}  // namespace stream_inline

// The line up to its LF or Ctrl-Z, without its CRs, cut once `maximum`
// bytes (CRs included) are counted. A CR LF is passed up to its LF; the LF,
// or a Ctrl-Z, is left for the next operation.
inline CountedString& ReadText(TextStream& stream, CountedString& destination, std::uint32_t maximum) {
  using namespace stream_inline;
  // Outside 1 to 255 the destination could overflow: hold the maximum to it.
  if (maximum > CountedStringCapacity) maximum = CountedStringCapacity;
  destination.Length = 0;
  if (maximum == 0) return destination;
  std::uint32_t& pending = PendingIoError();
  if (pending != 0) return destination;
  if (stream.Mode != StreamReading) {
    pending = ErrorNotForReading;
    return destination;
  }
  // The running read does not look at the latch again: a refill that fails
  // ends it only by leaving the data area empty.
  std::uint32_t stored = 0;
  std::uint32_t remaining = maximum;
  while (remaining != 0 && Refilled(stream, pending)) {
    const std::uint8_t* at = stream.Buffer + stream.Next;
    std::uint32_t available = stream.Filled - stream.Next;
    std::uint32_t limit = available < remaining ? available : remaining;
    std::uint32_t plain = CopyPlain(stream, at, limit, destination.Chars + stored, CountedStringCapacity - stored);
    stored += plain;
    if (plain == limit) {  // cut, or the line goes on in the next data area
      stream.Next += plain;
      remaining -= plain;
      continue;
    }
    if (at[plain] != CarriageReturn) {  // LF or Ctrl-Z
      stream.Next += plain;
      break;
    }
    // A CR is counted, not stored; the LF of a CR LF ends the line.
    stream.Next += plain + 1;
    remaining -= plain + 1;
    if (stream.Next != stream.Filled && stream.Buffer[stream.Next] == LineFeed) break;
  }
  destination.Length = static_cast<std::uint8_t>(stored);
  return destination;
}

inline bool ByteWaiting(const TextStream& stream) {
  return PendingIoError() == 0 && stream.Mode == StreamReading && stream.Next != stream.Filled;
}

inline SkippedLineEnd SkipLineEnd(TextStream& stream) {
  if (stream.LineEndOp == nullptr && ByteWaiting(stream) && stream.Buffer[stream.Next] == stream_inline::LineFeed) {
    ++stream.Next;
    return {0, true};
  }
  return general_case::SkipLineEnd(stream);
}

// A used-up data area is refilled here; it is read ahead, nothing consumed.
inline bool AtEnd(TextStream& stream) {
  std::uint32_t& pending = PendingIoError();
  if (pending == 0 && stream.Mode == StreamReading) {
    if (!stream_inline::Refilled(stream, pending)) return true;
    return stream.Buffer[stream.Next] == stream_inline::EndOfFile;
  }
  return general_case::AtEnd(stream);
}

// --- Writing ---

namespace stream_inline {

// WriteBytes with no failure pending and the stream open for writing: the
// bytes go into the data area, which is written out the moment it is full,
// even when the last byte fills it. A failed write-out does not stop the
// loop: the rest still goes into the emptied data area. False, and nothing
// done, otherwise.
inline bool PutBytes(TextStream& stream, const char* bytes, std::uint32_t count) {
  std::uint32_t& pending = PendingIoError();
  if (pending != 0 || stream.Mode != StreamWriting) return false;
  if (count < stream.Capacity - stream.Next) {
    CopyBytes(stream.Buffer + stream.Next, bytes, count);
    stream.Next += count;
    return true;
  }
  for (;;) {
    std::uint32_t room = stream.Capacity - stream.Next;
    std::uint32_t part = count < room ? count : room;
    CopyBytes(stream.Buffer + stream.Next, bytes, part);
    stream.Next += part;
    bytes += part;
    count -= part;
    if (stream.Next == stream.Capacity) {
      std::uint32_t code = Call(stream.TransferOp, stream);
      if (code != 0) pending = code;
    }
    if (count == 0) return true;
  }
}

// PutBytes of a counted string's text. Where the data area has room for
// it, the text goes in whole chunks of sixteen, at least two: no branch on
// the count but the end of the chunks. The bytes past the count are read
// from the string's own storage and land in the area's free part.
inline bool PutText(TextStream& stream, const CountedString& text) {
  constexpr std::uint32_t Chunk = 16;
  std::uint32_t length = text.Length;
  std::uint32_t room = stream.Capacity - stream.Next;
  std::uint32_t whole = (length + Chunk - 1) & ~(Chunk - 1);
  if (whole < 2 * Chunk) whole = 2 * Chunk;
  if (whole > room || length == room || whole > CountedStringCapacity) return PutBytes(stream, text.Chars, length);
  std::uint32_t& pending = PendingIoError();
  if (pending != 0 || stream.Mode != StreamWriting) return false;
  std::uint8_t* to = stream.Buffer + stream.Next;
  std::memcpy(to, text.Chars, Chunk);
  std::memcpy(to + Chunk, text.Chars + Chunk, Chunk);
  for (std::uint32_t at = 2 * Chunk; at < length; at += Chunk) std::memcpy(to + at, text.Chars + at, Chunk);
  stream.Next += length;
  return true;
}

}  // namespace stream_inline

inline void WriteText(TextStream& stream, const CountedString& text, std::int32_t width) {
  std::uint32_t length = text.Length;
  if (width <= static_cast<std::int32_t>(length)) {
    // An empty text with nothing in front of it does nothing, not even the mode test.
    if (length == 0 || stream_inline::PutText(stream, text)) return;
  }
  general_case::WriteText(stream, text, width);
}

inline void WriteDecimal(TextStream& stream, std::int32_t value, std::int32_t width) {
  char digits[11];
  std::uint32_t count = FormatDecimal(value, digits);
  if (count > sizeof digits) __builtin_unreachable();  // for the copy's choice of sizes
  if (width <= static_cast<std::int32_t>(count) && stream_inline::PutBytes(stream, digits, count)) return;
  general_case::WriteDecimal(stream, value, width);
}

inline void WriteLineEnd(TextStream& stream) {
  if (stream_inline::PutBytes(stream, LineEnd, 2)) {
    if (stream.LineEndOp != nullptr) {
      std::uint32_t code = stream_inline::Call(stream.LineEndOp, stream);
      if (code != 0) PendingIoError() = code;
    }
    return;
  }
  general_case::WriteLineEnd(stream);
}
