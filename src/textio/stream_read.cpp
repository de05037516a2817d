// Reading: lines read in one pass over the data area and each refill, and a
// driver with two scanners for the line end and the end test, which resume
// after a refill where they stopped. No byte is looked at twice.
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
  std::uint64_t Discarded = 0;
  bool LineEnded = false;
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

#endif

// Where the first LF, CR or Ctrl-Z lies among the `limit` bytes at `at`, or
// `limit` when none does. Nothing outside the data area is read.
std::uint32_t FirstSpecial([[maybe_unused]] const TextStream& stream, const std::uint8_t* at, std::uint32_t limit) {
#if defined(__SSE2__)
  const std::uint8_t* areaEnd = stream.Buffer + stream.Capacity;
  if (stream.Capacity >= 16) {
    for (std::uint32_t offset = 0; offset < limit; offset += 16) {
      const std::uint8_t* from = at + offset;
      std::ptrdiff_t left = areaEnd - from;
      // Near the area's end, the sixteen bytes that end it, shifted.
      unsigned mask = left >= 16 ? SpecialBytes(from) : SpecialBytes(areaEnd - 16) >> (16 - left);
      if (mask != 0) {
        std::uint32_t found = offset + static_cast<std::uint32_t>(__builtin_ctz(mask));
        return found < limit ? found : limit;
      }
    }
    return limit;
  }
#endif
  std::uint32_t i = 0;
  while (i < limit && at[i] != LineFeed && at[i] != CarriageReturn && at[i] != EndOfFile) ++i;
  return i;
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
    if (byte == LineFeed || byte == CarriageReturn) work.LineEnded = true;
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

// The line up to its LF or Ctrl-Z, without its CRs, cut once `maximum`
// bytes (CRs included) are counted. A CR LF is passed up to its LF; the LF,
// or a Ctrl-Z, is left for the next operation.
CountedString& ReadText(TextStream& stream, CountedString& destination, std::uint32_t maximum) {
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
    std::uint32_t plain = FirstSpecial(stream, at, limit);
    std::memcpy(destination.Chars + stored, at, plain);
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

namespace general_case {

SkippedLineEnd SkipLineEnd(TextStream& stream) {
  SkippedLineEnd skipped{0, true};
  if (ByteWaiting(stream) && stream.Buffer[stream.Next] == LineFeed) {
    ++stream.Next;
  } else {
    ScanWork work;
    if (!ReadDriver<LineEndScanner>(stream, work)) return {0, false};
    skipped = {work.Discarded, work.LineEnded};
  }
  if (stream.LineEndOp != nullptr) {
    std::uint32_t code = stream.LineEndOp(stream);
    if (code != 0) PendingIoError() = code;
  }
  return skipped;
}

// A byte waiting was seen to by the inline form.
bool AtEnd(TextStream& stream) {
  ScanWork work;
  ReadDriver<EndScanner>(stream, work);
  return work.Result;
}

}  // namespace general_case
