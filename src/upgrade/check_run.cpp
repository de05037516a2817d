// Looking at files without touching them: the layout each is in, and what
// an upgrade would make of it.
#include <cstring>

#include "process/process.h"
#include "textio/text_stream.h"
#include "upgrade/in_place_run.h"
#include "upgrade/messages.h"
#include "upgrade/upgrade_run.h"

namespace {

// The records the run would write go nowhere.
std::uint32_t DiscardWriteOut(TextStream& stream) {
  stream.Next = 0;
  return 0;
}

std::uint32_t DiscardClose(TextStream&) { return 0; }

std::uint32_t DiscardOpen(TextStream& stream) {
  stream.TransferOp = DiscardWriteOut;
  stream.LineEndOp = nullptr;
  stream.CloseOp = DiscardClose;
  return 0;
}

TextStream Discarded;

// Exit codes as comparing programs give them.
enum : std::int32_t { AllConverted = 0, SomeToUpgrade = 1, SomeUnreadable = 2 };
std::int32_t Worst = AllConverted;

CheckAnswer Unreadable(std::uint32_t code) {
  CheckAnswer answer;
  answer.Layout = CheckedLayout::Unreadable;
  answer.Code = code;
  return answer;
}

std::uint64_t LinesOfOpenFile() {
  std::uint64_t lines = 0;
  CountedString line;
  do {
    ReadText(OldConfig, line, CountedStringCapacity);
    SkipLineEnd(OldConfig);
    ++lines;
  } while (!AtEnd(OldConfig));
  return lines;
}

CheckAnswer CheckOpenFile() {
  CheckAnswer answer;
  // Reading a pipe or a device would take its bytes from whoever reads it next.
  if (GetFileType(OldConfig.Handle) != FILE_TYPE_DISK) return Unreadable(0);
  bool converted = false;
  if (std::uint32_t code = CheckNotConverted(converted); code != 0) return Unreadable(code);
  if (converted) {
    answer.Layout = CheckedLayout::New;
    std::uint64_t lines = LinesOfOpenFile();
    answer.Records = lines / 3;
  } else {
    LineCount count;
    Failure failure;
    AssignStream(Discarded, CountedString{});
    Discarded.OpenOp = DiscardOpen;
    CreateForWriting(Discarded);
    UpgradeRecords(OldConfig, Discarded, count, failure);
    ClearLatch();
    if (failure.Step != FailedStep::None) return Unreadable(failure.Code);
    answer.Records = count.Lines / 2;
    answer.Cut = count.Cut;
    answer.After = TextAfterRecords(count);
  }
  if (std::uint32_t code = PendingIoError(); code != 0) return Unreadable(code);
  return answer;
}

void CheckFile(const CountedString& name, std::uint32_t fullLength) {
  CheckAnswer answer = Unreadable(ERROR_FILENAME_EXCED_RANGE);
  // Opened for reading, a FIFO would wait for a writer: it is refused first.
  char path[CountedStringCapacity + 1];
  std::memcpy(path, name.Chars, name.Length);
  path[name.Length] = '\0';
  DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    answer = Unreadable(0);
  } else if (fullLength <= CountedStringCapacity) {
    ClearLatch();
    AssignStream(OldConfig, name);
    OpenForReading(OldConfig);
    std::uint32_t code = TakeLatch();
    if (code != 0) {
      answer = Unreadable(code);
    } else {
      answer = CheckOpenFile();
      ClearLatch();
      CloseStream(OldConfig);
      ClearLatch();
    }
  }
  std::int32_t verdict = answer.Layout == CheckedLayout::New   ? AllConverted
                         : answer.Layout == CheckedLayout::Old ? SomeToUpgrade
                                                               : SomeUnreadable;
  if (verdict > Worst) Worst = verdict;
  PrintCheck(name, answer);
}

}  // namespace

void CheckRun() {
  ForEachFileArgument(CheckFile);
  Terminate(Worst);
}
