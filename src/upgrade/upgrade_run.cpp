// The upgrade run: a 1.11 file of two-line records becomes the 1.20 layout,
// each record followed by a line "23".
#include "upgrade/upgrade_run.h"

#include "process/process.h"
#include "textio/file_identity.h"
#include "textio/text_stream.h"
#include "upgrade/messages.h"

TextStream OldConfig;
TextStream NewConfig;
CountedString FirstLine;
CountedString SecondLine;

namespace {

constexpr std::uint32_t LineLimit = 255;
constexpr std::int32_t RecordLine = 23;

// Notes the first failure only: once the latch holds a code, every later
// read and write is skipped, so later steps cannot fail on their own.
void NoteFailure(Failure& failure, FailedStep step) {
  std::uint32_t code = PendingIoError();
  if (code != 0 && failure.Step == FailedStep::None) failure = {step, code};
}

void ReadLine(TextStream& from, CountedString& line, CutLines& cut, std::uint32_t& lineNumber) {
  ReadText(from, line, LineLimit);
  ++lineNumber;
  if (SkipLineEnd(from) != 0) {
    if (cut.Count++ == 0) cut.FirstLine = lineNumber;
  }
}

void WriteLine(TextStream& to, const CountedString& line) {
  WriteText(to, line, 0);
  WriteLineEnd(to);
}

[[noreturn]] void Fail(const Failure& failure, const Names& names) {
  PendingIoError() = 0;  // so that the line that tells of it is shown
  ShowFailure(failure, names);
  Terminate(1);
}

}  // namespace

void UpgradeRecords(TextStream& from, TextStream& to, CutLines& cut, Failure& failure) {
  std::uint32_t lineNumber = 0;
  do {
    ReadLine(from, FirstLine, cut, lineNumber);
    ReadLine(from, SecondLine, cut, lineNumber);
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
  ShowBanner();
  // A console that refuses the banner must not pass for a failure of the files.
  PendingIoError() = 0;

  if (ArgumentCount() == 0) {
    ShowUsage();
    Terminate(0);
  }

  Names names{ArgumentAt(1), ArgumentAt(2)};
  // A longer name would be cut to another, shorter one: refuse it instead.
  if (ArgumentLength(1) > CountedStringCapacity) Fail({FailedStep::OldNameTooLong, 0}, names);
  if (ArgumentLength(2) > CountedStringCapacity) Fail({FailedStep::NewNameTooLong, 0}, names);

  AssignStream(OldConfig, names.Old);
  AssignStream(NewConfig, names.New);

  // The new file is created only once the old one is open and known to be
  // another file, so that a failure never empties a file that was there.
  OpenForReading(OldConfig);
  Failure failure;
  NoteFailure(failure, FailedStep::OpenOld);
  if (failure.Step != FailedStep::None) Fail(failure, names);
  if (DesignatesSameFile(OldConfig, NewConfig)) {
    CloseStream(OldConfig);
    Fail({FailedStep::SameFile, 0}, names);
  }
  CreateForWriting(NewConfig);
  NoteFailure(failure, FailedStep::CreateNew);
  if (failure.Step != FailedStep::None) {
    PendingIoError() = 0;
    CloseStream(OldConfig);
    Fail(failure, names);
  }

  CutLines cut;
  UpgradeRecords(OldConfig, NewConfig, cut, failure);

  // Both closes run whatever came before; what they report counts only when
  // nothing failed earlier.
  PendingIoError() = 0;
  CloseStream(OldConfig);
  NoteFailure(failure, FailedStep::CloseOld);
  PendingIoError() = 0;
  if (NewConfig.Name[0] != '\0') {
    CloseStream(NewConfig);
  } else {
    // Standard output stays open: the messages that follow may need it.
    WriteOutStream(NewConfig);
  }
  NoteFailure(failure, FailedStep::WriteNew);
  if (failure.Step != FailedStep::None) Fail(failure, names);

  PendingIoError() = 0;
  ShowCompletion(cut);
  Terminate(0);
}
