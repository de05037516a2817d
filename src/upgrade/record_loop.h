// The record loop and the steps it takes, for the files that make it: the
// upgrade run, and on a 32-bit x86 build the second loop for processors with
// SSE2 (record_loop_sse2.cpp). Internal to each file that includes it, so
// that the two loops share no copy of a step.
#pragma once

#include "textio/text_stream.h"
#include "upgrade/upgrade_run.h"

extern CountedString FirstLine;
extern CountedString SecondLine;

#if defined(__i386__)
// UpgradeRecords made with SSE2.
void UpgradeRecordsSse2(TextStream& from, TextStream& to, LineCount& count, Failure& failure);
#endif

namespace {

constexpr std::uint32_t LineLimit = 255;
constexpr std::int32_t RecordLine = 23;
constexpr std::uint8_t CtrlZ = 26;

// Notes the first failure only: once the latch holds a code, every later
// read and write is skipped, so later steps cannot fail on their own.
inline void NoteFailure(Failure& failure, FailedStep step) {
  std::uint32_t code = PendingIoError();
  if (code != 0 && failure.Step == FailedStep::None) failure = {step, code};
}

// The old file's text ends at a Ctrl-Z that the next read would meet.
inline bool AtCtrlZ(const TextStream& from) { return from.Next < from.Filled && from.Buffer[from.Next] == CtrlZ; }

inline void ReadLine(TextStream& from, CountedString& line, LineCount& count) {
  ReadText(from, line, LineLimit);
  ++count.Lines;
  bool ctrlZ = AtCtrlZ(from);
  SkippedLineEnd skipped = SkipLineEnd(from);
  if (skipped.Discarded != 0 && count.Cut.Count++ == 0) count.Cut.FirstLine = count.Lines;
  // A Ctrl-Z that the skip stopped before, with no line end passed, stands in
  // this line; one right after a line end begins the next.
  if (!skipped.LineEnded && AtCtrlZ(from)) ctrlZ = true;
  if (ctrlZ && count.CtrlZLine == 0) count.CtrlZLine = count.Lines;
}

inline void WriteLine(TextStream& to, const CountedString& line) {
  WriteText(to, line, 0);
  WriteLineEnd(to);
}

// Every stream operation of the loop is to be inlined into it, the file
// device's system calls with them, so that no frame lies between the loop
// and a call: after the kernel, each would cost a mispredicted return.
[[gnu::always_inline]] inline void RecordLoop(TextStream& from, TextStream& to, LineCount& count, Failure& failure) {
  do {
    ReadLine(from, FirstLine, count);
    ReadLine(from, SecondLine, count);
    NoteFailure(failure, FailedStep::ReadOld);
    WriteLine(to, FirstLine);
    WriteLine(to, SecondLine);
    WriteDecimal(to, RecordLine, 0);
    WriteLineEnd(to);
    NoteFailure(failure, FailedStep::WriteNew);
  } while (!AtEnd(from));
  NoteFailure(failure, FailedStep::ReadOld);
  // Met only by the end test: it stands right after the last line end.
  if (count.CtrlZLine == 0 && AtCtrlZ(from)) count.CtrlZLine = count.Lines + 1;
}

}  // namespace
