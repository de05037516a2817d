// The upgrade run: a 1.11 file of two-line records becomes the 1.20 layout,
// each record followed by a line "23".
#include "upgrade/upgrade_run.h"

#include "process/process.h"
#include "textio/file_identity.h"
#include "textio/text_stream.h"
#include "upgrade/converted_layout.h"
#include "upgrade/messages.h"
#include "upgrade/options.h"

TextStream OldConfig;
TextStream NewConfig;
CountedString FirstLine;
CountedString SecondLine;

namespace {

constexpr std::uint32_t LineLimit = 255;
constexpr std::int32_t RecordLine = 23;
constexpr std::uint8_t CtrlZ = 26;
// How much of a disk file decides whether it is in the 1.20 layout already.
constexpr std::uint32_t LayoutWindow = 1024;

// The latch holds the first failure of the thread's text I/O and makes every
// later read and write do nothing. Once the run has noted a failure, the
// latch has told it all it can: it is cleared before each step that must be
// done whatever came before (a close, a message), which it would skip.
void ClearLatch() { PendingIoError() = 0; }

// Notes the first failure only: once the latch holds a code, every later
// read and write is skipped, so later steps cannot fail on their own.
void NoteFailure(Failure& failure, FailedStep step) {
  std::uint32_t code = PendingIoError();
  if (code != 0 && failure.Step == FailedStep::None) failure = {step, code};
}

// The old file's text ends at a Ctrl-Z that the next read would meet.
bool AtCtrlZ(const TextStream& from) { return from.Next < from.Filled && from.Buffer[from.Next] == CtrlZ; }

// Skipping a cut line stops before a Ctrl-Z as it does after a line end;
// the byte it passed last tells which. (Right after a refill it cannot be
// seen, and the Ctrl-Z is taken to be in the cut line.)
bool LineEndPassed(const TextStream& from) {
  if (from.Next == 0) return false;
  std::uint8_t last = from.Buffer[from.Next - 1];
  return last == 10 || last == 13;
}

void ReadLine(TextStream& from, CountedString& line, LineCount& count) {
  ReadText(from, line, LineLimit);
  ++count.Lines;
  if (count.CtrlZLine == 0 && AtCtrlZ(from)) count.CtrlZLine = count.Lines;
  if (SkipLineEnd(from) != 0) {
    if (count.Cut.Count++ == 0) count.Cut.FirstLine = count.Lines;
    if (count.CtrlZLine == 0 && AtCtrlZ(from) && !LineEndPassed(from)) count.CtrlZLine = count.Lines;
  }
}

void WriteLine(TextStream& to, const CountedString& line) {
  WriteText(to, line, 0);
  WriteLineEnd(to);
}

[[noreturn]] void Fail(const Failure& failure, const Names& names) {
  ClearLatch();
  ShowFailure(failure, names);
  Terminate(1);
}

// Reads the start of the old file to see whether it is in the 1.20 layout.
// A disk file is read from its start again afterwards; anything else keeps
// its first data area in the stream, for the run to go on from. Returns 0 or
// the platform's error number of the failed read.
std::uint32_t CheckNotConverted(bool& converted) {
  HANDLE old = OldConfig.Handle;
  if (GetFileType(old) == FILE_TYPE_DISK) {
    std::uint8_t window[LayoutWindow];
    DWORD total = 0;
    while (total < LayoutWindow) {
      DWORD got = 0;
      if (!ReadFile(old, window + total, LayoutWindow - total, &got, nullptr)) return GetLastError();
      if (got == 0) break;
      total += got;
    }
    if (SetFilePointer(old, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return GetLastError();
    converted = LooksConverted(window, total, total < LayoutWindow);
    return 0;
  }
  std::uint32_t code = OldConfig.TransferOp(OldConfig);
  if (code != 0) return code;
  converted = LooksConverted(OldConfig.Buffer, OldConfig.Filled, OldConfig.Filled < OldConfig.Capacity);
  return 0;
}

// What follows the Ctrl-Z at which the conversion stopped: its bytes are
// counted to the end of the file, or, on a console, as far as the last read
// went. Ctrl-Z bytes alone are an old end mark, padding, and not text.
void CountTextAfterCtrlZ(TextAfterEnd& after) {
  bool textSeen = false;
  auto count = [&](const std::uint8_t* bytes, std::uint32_t length) {
    after.Bytes += length;
    for (std::uint32_t i = 0; i < length && !textSeen; ++i) textSeen = bytes[i] != CtrlZ;
  };
  count(OldConfig.Buffer + OldConfig.Next + 1, OldConfig.Filled - OldConfig.Next - 1);
  if (GetFileType(OldConfig.Handle) != FILE_TYPE_CHAR) {
    std::uint8_t rest[16384];
    DWORD got = 0;
    while (ReadFile(OldConfig.Handle, rest, sizeof rest, &got, nullptr) && got != 0) count(rest, got);
  }
  if (!textSeen) after.Bytes = 0;
}

}  // namespace

void UpgradeRecords(TextStream& from, TextStream& to, LineCount& count, Failure& failure) {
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

  TextAfterEnd after;
  if (failure.Step == FailedStep::None && AtCtrlZ(OldConfig)) {
    after.CtrlZLine = count.CtrlZLine != 0 ? count.CtrlZLine : count.Lines + 1;
    CountTextAfterCtrlZ(after);
  }

  // Both closes run whatever came before; what they report counts only when
  // nothing failed earlier.
  ClearLatch();
  CloseStream(OldConfig);
  NoteFailure(failure, FailedStep::CloseOld);
  ClearLatch();
  if (NewConfig.Name[0] != '\0') {
    CloseStream(NewConfig);
  } else {
    // Standard output stays open: the messages that follow may need it.
    WriteOutStream(NewConfig);
  }
  NoteFailure(failure, FailedStep::WriteNew);
  if (failure.Step != FailedStep::None) Fail(failure, names);

  ClearLatch();
  ShowCompletion(count.Cut, after);
  Terminate(0);
}
