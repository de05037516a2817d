// The upgrade run: a 1.11 file of two-line records becomes the 1.20 layout,
// each record followed by a line "23".
#include "upgrade/upgrade_run.h"

#include <cstring>

#include "process/process.h"
#include "textio/file_identity.h"
#include "textio/text_stream.h"
#include "upgrade/converted_layout.h"
#include "upgrade/messages.h"
#include "upgrade/options.h"
#include "upgrade/record_loop.h"

TextStream OldConfig;
TextStream NewConfig;
CountedString FirstLine;
CountedString SecondLine;

namespace {

// How much of the old file decides whether it is in the 1.20 layout already:
// a disk file has it at once, a pipe or a device might make the run wait for
// a writer that sends more only once it has seen some output.
constexpr std::uint32_t DiskLayoutWindow = 1024;
constexpr std::uint32_t StreamLayoutWindow = StreamCapacity;
// How far the text after a Ctrl-Z is counted on a pipe, whose writer may
// never end: far enough to tell a few stray bytes from a file.
constexpr std::uint64_t PipeCountLimit = 65536;

[[noreturn]] void Fail(const Failure& failure, const Names& names) {
  ClearLatch();
  ShowFailure(failure, names);
  Terminate(1);
}

// The start of the old file as the layout check read it, block by block, so
// that the record loop then reads the very same blocks: nothing is read twice
// and nothing sought back, whatever kind of file OLD is.
struct ReadAhead {
  std::uint8_t Bytes[DiskLayoutWindow + StreamCapacity];
  std::uint16_t BlockEnds[DiskLayoutWindow];  // a block holds a byte at least
  std::uint32_t Blocks = 0;
  std::uint32_t Given = 0;  // blocks handed back to the stream so far
  StreamSlot Refill = nullptr;
};
ReadAhead Ahead;

// The stream's refill while the blocks read ahead last.
std::uint32_t RefillFromReadAhead(TextStream& stream) {
  std::uint32_t from = Ahead.Given == 0 ? 0 : Ahead.BlockEnds[Ahead.Given - 1];
  std::uint32_t count = Ahead.BlockEnds[Ahead.Given] - from;
  std::memcpy(stream.Buffer, Ahead.Bytes + from, count);
  stream.Next = 0;
  stream.Filled = count;
  if (++Ahead.Given == Ahead.Blocks) stream.TransferOp = Ahead.Refill;
  return 0;
}

}  // namespace

// As much of the old file as the window holds, or all of a shorter file,
// however the writer of a pipe cuts it; less only when what came already
// decides, so that a console or a pipe that gives a few lines and then
// waits is not waited on.
std::uint32_t CheckNotConverted(bool& converted) {
  std::uint32_t window = GetFileType(OldConfig.Handle) == FILE_TYPE_DISK ? DiskLayoutWindow : StreamLayoutWindow;
  std::uint32_t total = 0;
  bool ended = false;
  Ahead.Blocks = 0;
  while (total < window && !LayoutDecided(Ahead.Bytes, total)) {
    if (std::uint32_t code = OldConfig.TransferOp(OldConfig); code != 0) return code;
    if (OldConfig.Filled == 0) {
      ended = true;
      break;
    }
    std::memcpy(Ahead.Bytes + total, OldConfig.Buffer, OldConfig.Filled);
    total += OldConfig.Filled;
    Ahead.BlockEnds[Ahead.Blocks++] = static_cast<std::uint16_t>(total);
  }
  converted = LooksConverted(Ahead.Bytes, total < window ? total : window, ended);
  OldConfig.Next = 0;
  OldConfig.Filled = 0;
  if (Ahead.Blocks > 1) {
    Ahead.Given = 0;
    Ahead.Refill = OldConfig.TransferOp;
    OldConfig.TransferOp = RefillFromReadAhead;
  } else {
    OldConfig.Filled = total;  // the one block is still in the data area
  }
  return 0;
}

namespace {

// What follows the Ctrl-Z at which the conversion stopped, read on through
// the stream: counted to the end of a disk file, to the end or the bound on a
// pipe, and on a console only as far as the last read went. Ctrl-Z bytes
// alone are an old end mark, padding, and not text.
void CountTextAfterCtrlZ(TextAfterEnd& after) {
  bool textSeen = false;
  auto count = [&](std::uint32_t from) {
    after.Bytes += OldConfig.Filled - from;
    for (std::uint32_t i = from; i < OldConfig.Filled && !textSeen; ++i) textSeen = OldConfig.Buffer[i] != CtrlZ;
  };
  count(OldConfig.Next + 1);
  DWORD type = GetFileType(OldConfig.Handle);
  if (type != FILE_TYPE_CHAR) {
    bool bounded = type != FILE_TYPE_DISK;
    for (;;) {
      if (bounded && after.Bytes >= PipeCountLimit) {
        // Said as the bound, whatever the last block brought past it.
        after.Bytes = PipeCountLimit;
        after.AtLeast = true;
        break;
      }
      if (std::uint32_t code = OldConfig.TransferOp(OldConfig); code != 0) {
        count(0);
        after.AtLeast = true;
        after.ReadError = code;
        break;
      }
      if (OldConfig.Filled == 0) break;
      count(0);
    }
  }
  if (!textSeen) after = {after.CtrlZLine, 0, false, after.ReadError};
}

}  // namespace

TextAfterEnd TextAfterRecords(const LineCount& count) {
  TextAfterEnd after;
  if (AtCtrlZ(OldConfig)) {
    after.CtrlZLine = count.CtrlZLine;
    CountTextAfterCtrlZ(after);
  }
  return after;
}

#if defined(__i386__) && !defined(__SSE2__)
bool RecordLoopTakesSse2 = true;
#endif

[[gnu::flatten]] void UpgradeRecords(TextStream& from, TextStream& to, LineCount& count, Failure& failure) {
#if defined(__i386__) && !defined(__SSE2__)
  // SSE2 scans a line sixteen bytes at a time, four words of this processor.
  if (RecordLoopTakesSse2 && __builtin_cpu_supports("sse2")) return UpgradeRecordsSse2(from, to, count, failure);
#endif
  RecordLoop(from, to, count, failure);
}

void UpgradeRun() {
  TakeOptions();
  ShowBanner();
  // A console that refuses the banner must not pass for a failure of the files.
  ClearLatch();

  if (ArgumentCount() == 0) {
    ShowUsage();
    Terminate(0);
  }

  Names names{ArgumentAt(1), ArgumentAt(2)};
  // A shell expands `cfglift *.cfg` before the run: the first file would be
  // converted over the second, and the rest ignored without a word.
  if (ArgumentCount() > 2) Fail({FailedStep::TooManyFiles, static_cast<std::uint32_t>(ArgumentCount())}, names);
  // A longer name would be cut to another, shorter one: refuse it instead.
  if (ArgumentLength(1) > CountedStringCapacity) Fail({FailedStep::OldNameTooLong, 0}, names);
  if (ArgumentLength(2) > CountedStringCapacity) Fail({FailedStep::NewNameTooLong, 0}, names);
  // A name the ANSI code page cannot spell arrives as another name, of a file
  // that may exist: refused before anything is opened.
  if (!ArgumentSpeltExactly(1)) Fail({FailedStep::OldNameNotAnsi, 0}, names);
  if (!ArgumentSpeltExactly(2)) Fail({FailedStep::NewNameNotAnsi, 0}, names);

  AssignStream(OldConfig, names.Old);
  AssignStream(NewConfig, names.New);

  // The new file is opened only once the old one is open and known to need
  // the conversion, and emptied only once its open handle is known to reach
  // another file, so that a failure never empties a file that was there.
  OpenForReading(OldConfig);
  Failure failure;
  NoteFailure(failure, FailedStep::OpenOld);
  if (failure.Step != FailedStep::None) Fail(failure, names);
  bool converted = false;
  if (std::uint32_t code = CheckNotConverted(converted); code != 0 || converted) {
    CloseStream(OldConfig);
    Fail({code != 0 ? FailedStep::ReadOldFirst : FailedStep::AlreadyConverted, code}, names);
  }
  RefuseSameFileAs(NewConfig, OldConfig);
  CreateForWriting(NewConfig);
  NoteFailure(failure, FailedStep::CreateNew);
  if (failure.Step != FailedStep::None) {
    if (failure.Code == ErrorSameFile) failure = {FailedStep::SameFile, 0};
    if (failure.Code == ErrorIdentityUnknown) failure = {FailedStep::IdentityUnknown, 0};
    if (failure.Code == ErrorSameAsInput) failure = {FailedStep::SameAsInput, 0};
    ClearLatch();
    CloseStream(OldConfig);
    Fail(failure, names);
  }

  LineCount count;
  UpgradeRecords(OldConfig, NewConfig, count, failure);

  // NEW is complete and closed before anything after a Ctrl-Z is read: on a
  // pipe that read may wait for its writer. Both closes run whatever came
  // before; what they report counts only when nothing failed earlier.
  ClearLatch();
  if (NewConfig.Name[0] != '\0') {
    CloseStream(NewConfig);
  } else {
    // Standard output stays open: the messages that follow may need it.
    WriteOutStream(NewConfig);
  }
  NoteFailure(failure, FailedStep::WriteNew);

  TextAfterEnd after;
  if (failure.Step == FailedStep::None) after = TextAfterRecords(count);

  ClearLatch();
  CloseStream(OldConfig);
  NoteFailure(failure, FailedStep::CloseOld);
  if (failure.Step != FailedStep::None) Fail(failure, names);

  ClearLatch();
  ShowCompletion(count.Cut, after);
  Terminate(0);
}
