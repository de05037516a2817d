// Reading: a driver that refills the data area and three scanners that
// resume after each refill where they stopped, never scanning a byte twice.
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "textio/text_stream.h"

namespace {

constexpr std::uint8_t LineFeed = 10;
constexpr std::uint8_t CarriageReturn = 13;
constexpr std::uint8_t EndOfFile = 26;  // Ctrl-Z

struct ScanWork;
using Scanner = void (*)(TextStream& stream, ScanWork& work);

// The working values of one read; they carry over from a scanner to the one
// it names to go on with after a refill.
struct ScanWork {
  std::uint32_t Remaining = 0;
  char* Destination = nullptr;
  std::uint32_t Stored = 0;
  std::uint32_t Discarded = 0;
  bool Result = true;
  Scanner Continue = nullptr;  // empty: finished
};

// Refills an empty data area; false when the data is at its end. A failed
// refill ends the read only by leaving the data area empty.
bool Refilled(TextStream& stream, std::uint32_t& pending) {
  if (stream.Next != stream.Filled) return true;
  std::uint32_t code = stream.TransferOp(stream);
  if (code != 0) pending = code;
  return stream.Next != stream.Filled;
}

// Runs `First`, then each scanner it names after a refill. False when the
// outcome was skipped: a failure was pending or the stream is not open for
// reading. The first scanner is called directly, so that it can be inlined.
template <Scanner First>
bool ReadDriver(TextStream& stream, ScanWork& work) {
  std::uint32_t& pending = PendingIoError();
  if (pending != 0) return false;
  if (stream.Mode != StreamReading) {
    pending = ErrorNotForReading;
    return false;
  }
  if (!Refilled(stream, pending)) return true;
  First(stream, work);
  while (Scanner next = work.Continue) {
    if (!Refilled(stream, pending)) return true;
    work.Continue = nullptr;
    next(stream, work);
  }
  return true;
}

#if defined(__SSE2__)

// Bit i is set when byte i of the sixteen at `from` is an LF, CR or Ctrl-Z.
unsigned SpecialBytes(const std::uint8_t* from) {
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  __m128i special = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(LineFeed)),
                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8(CarriageReturn))),
      _mm_cmpeq_epi8(bytes, _mm_set1_epi8(EndOfFile)));
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}

// Fewer than sixteen bytes, in at most two overlapping moves.
void CopyShort(char* out, const std::uint8_t* from, std::size_t count) {
  if (count >= 8) {
    std::memcpy(out, from, 8);
    std::memcpy(out + count - 8, from + count - 8, 8);
  } else if (count >= 4) {
    std::memcpy(out, from, 4);
    std::memcpy(out + count - 4, from + count - 4, 4);
  } else {
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<char>(from[i]);
  }
}

// Copies the bytes from `at` to `out` up to the first LF, CR or Ctrl-Z before
// `stop`, sixteen at a time, and returns where it stopped. `out` may be
// written up to `outLimit` and the data area read from `area` to `areaEnd`:
// bytes beyond the stopping point may be copied too, but are neither looked
// at nor counted.
const std::uint8_t* CopyPlain(const std::uint8_t* at, const std::uint8_t* stop, char*& out,
                              const char* outLimit, const std::uint8_t* area,
                              const std::uint8_t* areaEnd) {
  while (at < stop) {
    std::ptrdiff_t left = stop - at;
    if (areaEnd - at >= 16 && outLimit - out >= 16) {
      unsigned mask = SpecialBytes(at);
      if (left < 16) mask |= 1u << left;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
      if (mask != 0) {
        unsigned plain = static_cast<unsigned>(__builtin_ctz(mask));
        out += plain;
        return at + plain;
      }
      out += 16;
      at += 16;
    } else if (areaEnd - at < 16 && areaEnd - area >= 16) {
      // The last bytes of the data area: the sixteen that end it, shifted.
      const std::uint8_t* base = areaEnd - 16;
      unsigned mask = SpecialBytes(base) >> (at - base) | 1u << left;
      unsigned plain = static_cast<unsigned>(__builtin_ctz(mask));
      CopyShort(out, at, plain);
      out += plain;
      return at + plain;
    } else {
      break;  // the destination is nearly full: byte by byte
    }
  }
  while (at < stop && *at != LineFeed && *at != CarriageReturn && *at != EndOfFile) {
    *out++ = static_cast<char>(*at++);
  }
  return at;
}

#else

// As above, eight bytes at a time while none of them is below 27 (those are
// copied whole); a word that holds one is left to the byte loop.
const std::uint8_t* CopyPlain(const std::uint8_t* at, const std::uint8_t* stop, char*& out,
                              const char*, const std::uint8_t*, const std::uint8_t*) {
  constexpr std::uint64_t Ones = 0x0101010101010101u;
  constexpr std::uint64_t HighBits = 0x8080808080808080u;
  while (stop - at >= 8) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    if (((word - Ones * (EndOfFile + 1)) & ~word & HighBits) != 0) break;
    std::memcpy(out, at, 8);
    out += 8;
    at += 8;
  }
  while (at < stop && *at != LineFeed && *at != CarriageReturn && *at != EndOfFile) {
    *out++ = static_cast<char>(*at++);
  }
  return at;
}

#endif

// The line up to its LF or Ctrl-Z, without its CRs, cut once `Remaining`
// bytes (CRs included) are counted.
void TextScanner(TextStream& stream, ScanWork& work) {
  const std::uint8_t* at = stream.Buffer + stream.Next;
  const std::uint8_t* start = at;
  std::uint32_t available = stream.Filled - stream.Next;
  // Every consumed byte is counted, so the count bounds the bytes to look at.
  const std::uint8_t* stop = at + (available < work.Remaining ? available : work.Remaining);
  char* out = work.Destination + work.Stored;
  // The destination holds room for every byte still to be counted.
  const char* outLimit = out + work.Remaining;
  const std::uint8_t* areaEnd = stream.Buffer + stream.Capacity;
  bool atLineEnd = false;
  for (;;) {
    at = CopyPlain(at, stop, out, outLimit, stream.Buffer, areaEnd);
    if (at == stop) break;
    if (*at != CarriageReturn) {
      atLineEnd = true;  // LF or Ctrl-Z: left for the next operation
      break;
    }
    ++at;  // a CR is counted, not stored
    if (at != stop && *at == LineFeed) {
      atLineEnd = true;  // the common CR LF, without another look
      break;
    }
  }
  work.Remaining -= static_cast<std::uint32_t>(at - start);
  stream.Next = static_cast<std::uint32_t>(at - stream.Buffer);
  work.Stored = static_cast<std::uint32_t>(out - work.Destination);
  if (!atLineEnd && work.Remaining != 0) work.Continue = TextScanner;
}

void AfterCarriageReturnScanner(TextStream& stream, ScanWork&) {
  if (stream.Buffer[stream.Next] == LineFeed) ++stream.Next;
}

// The rest of the line through its LF, or through a CR and an LF directly
// after it; a Ctrl-Z is never passed.
void LineEndScanner(TextStream& stream, ScanWork& work) {
  while (stream.Next != stream.Filled) {
    std::uint8_t byte = stream.Buffer[stream.Next];
    if (byte == EndOfFile) return;
    ++stream.Next;
    if (byte == LineFeed) return;
    if (byte == CarriageReturn) {
      if (stream.Next == stream.Filled) {
        work.Continue = AfterCarriageReturnScanner;
      } else if (stream.Buffer[stream.Next] == LineFeed) {
        ++stream.Next;
      }
      return;
    }
    ++work.Discarded;
  }
  work.Continue = LineEndScanner;
}

void EndScanner(TextStream& stream, ScanWork& work) {
  work.Result = stream.Buffer[stream.Next] == EndOfFile;
}

}  // namespace

namespace {

// Where the first LF, CR or Ctrl-Z lies among the `limit` bytes at `at`, or
// `limit` when none does. The data area ends at `areaEnd` and holds at
// least sixteen bytes; nothing beyond it is read.
std::uint32_t FirstSpecial(const std::uint8_t* at, std::uint32_t limit, const std::uint8_t* areaEnd) {
#if defined(__SSE2__)
  for (std::uint32_t offset = 0; offset < limit; offset += 16) {
    const std::uint8_t* from = at + offset;
    std::ptrdiff_t left = areaEnd - from;
    unsigned mask = left >= 16 ? SpecialBytes(from) : SpecialBytes(areaEnd - 16) >> (16 - left);
    if (mask != 0) {
      std::uint32_t found = offset + static_cast<std::uint32_t>(__builtin_ctz(mask));
      return found < limit ? found : limit;
    }
  }
  return limit;
#else
  (void)areaEnd;
  std::uint32_t i = 0;
  while (i < limit && at[i] != LineFeed && at[i] != CarriageReturn && at[i] != EndOfFile) ++i;
  return i;
#endif
}

// The common read: the line ends in the data area, at an LF, a Ctrl-Z or a
// CR LF, or is cut there at `maximum`. False, with nothing done, otherwise.
bool ReadWaitingLine(TextStream& stream, CountedString& destination, std::uint32_t maximum) {
  if (!ByteWaiting(stream) || stream.Capacity < 16) return false;
  const std::uint8_t* at = stream.Buffer + stream.Next;
  std::uint32_t available = stream.Filled - stream.Next;
  std::uint32_t limit = available < maximum ? available : maximum;
  std::uint32_t length = FirstSpecial(at, limit, stream.Buffer + stream.Capacity);
  std::uint32_t consumed = length;
  if (length == limit) {
    if (limit != maximum) return false;  // the line goes on past the data area
  } else if (at[length] == CarriageReturn) {
    // A CR LF: the CR is counted, not stored, and the LF left for the next
    // operation. Any other CR is the whole form's.
    if (length + 1 == limit || at[length + 1] != LineFeed) return false;
    consumed = length + 1;
  }
  std::memcpy(destination.Chars, at, length);
  destination.Length = static_cast<std::uint8_t>(length);
  stream.Next += consumed;
  return true;
}

// Every read that the common one is not.
[[gnu::noinline]] void ReadTextWhole(TextStream& stream, CountedString& destination, std::uint32_t maximum) {
  ScanWork work;
  work.Remaining = maximum;
  work.Destination = destination.Chars;
  ReadDriver<TextScanner>(stream, work);
  destination.Length = static_cast<std::uint8_t>(work.Stored);
}

}  // namespace

CountedString& ReadText(TextStream& stream, CountedString& destination, std::uint32_t maximum) {
  // Outside 1 to 255 the destination could overflow: hold the maximum to it.
  if (maximum > CountedStringCapacity) maximum = CountedStringCapacity;
  if (maximum == 0) {
    destination.Length = 0;
  } else if (!ReadWaitingLine(stream, destination, maximum)) {
    ReadTextWhole(stream, destination, maximum);
  }
  return destination;
}

namespace stream_whole {

std::uint32_t SkipLineEnd(TextStream& stream) {
  std::uint32_t discarded = 0;
  if (ByteWaiting(stream) && stream.Buffer[stream.Next] == LineFeed) {
    ++stream.Next;
  } else {
    ScanWork work;
    if (!ReadDriver<LineEndScanner>(stream, work)) return 0;
    discarded = work.Discarded;
  }
  if (stream.LineEndOp != nullptr) {
    std::uint32_t code = stream.LineEndOp(stream);
    if (code != 0) PendingIoError() = code;
  }
  return discarded;
}

bool AtEnd(TextStream& stream) {
  if (ByteWaiting(stream)) return stream.Buffer[stream.Next] == EndOfFile;
  ScanWork work;
  ReadDriver<EndScanner>(stream, work);
  return work.Result;
}

}  // namespace stream_whole
