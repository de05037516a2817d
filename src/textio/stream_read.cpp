// Reading, the general case: a driver with two scanners for the line end
// and the end test, which resume after a refill where they stopped. No byte
// is looked at twice. Lines are read inline (stream_inline.h).
#include "textio/text_stream.h"

namespace {

using stream_inline::CarriageReturn;
using stream_inline::EndOfFile;
using stream_inline::LineFeed;
using stream_inline::Refilled;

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
    std::uint32_t code = stream_inline::Call(stream.LineEndOp, stream);
    if (code != 0) PendingIoError() = code;
  }
  return skipped;
}

// A stream open for reading with no failure pending was seen to inline.
bool AtEnd(TextStream& stream) {
  ScanWork work;
  ReadDriver<EndScanner>(stream, work);
  return work.Result;
}

}  // namespace general_case
