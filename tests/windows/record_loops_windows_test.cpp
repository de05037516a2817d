// The two record loops of the 32-bit build, the one made with SSE2 and the
// plain one, over the same old text: the same new text, the same counts,
// the same failure. The processors that run the tests have SSE2, so only
// here does the plain loop run at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_device.h"
#include "temp_folder.h"
#include "upgrade/upgrade_run.h"

#if defined(__i386__) && !defined(__SSE2__)

namespace {

struct Outcome {
  std::string NewText;
  std::uint64_t Lines, CtrlZLine, CutCount, FirstCut;
  FailedStep Step;
  std::uint32_t Code;

  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << "lines " << outcome.Lines << ", Ctrl-Z line " << outcome.CtrlZLine << ", cut " << outcome.CutCount
       << " from line " << outcome.FirstCut << ", failed step " << static_cast<int>(outcome.Step) << " code "
       << outcome.Code << ", new text " << ::testing::PrintToString(outcome.NewText);
}

// Runs the loop, with or without SSE2, from `from` into `to`, both open.
Outcome Loop(bool sse2, TextStream& from, TextStream& to) {
  RecordLoopTakesSse2 = sse2;
  LineCount count;
  Failure failure;
  UpgradeRecords(from, to, count, failure);
  RecordLoopTakesSse2 = true;
  return {"", count.Lines, count.CtrlZLine, count.Cut.Count, count.Cut.FirstLine, failure.Step, failure.Code};
}

// Through the file device, as a run reads and writes.
Outcome OverFiles(bool sse2, const std::string& old) {
  TempFolder folder;
  TempFolder::Write(folder / "old.cfg", old);
  TextStream from, to;
  OpenFileStream(from, folder / "old.cfg", true);
  OpenFileStream(to, folder / "new.cfg", false);
  Outcome outcome = Loop(sse2, from, to);
  CloseStream(from);
  CloseStream(to);
  ClearPendingIoError();
  outcome.NewText = TempFolder::Contents(folder / "new.cfg");
  return outcome;
}

// Through the memory device, the old text in blocks of the sizes given, in
// turn, the last refill failing when `failAt` is not 0.
Outcome OverMemory(bool sse2, const std::string& old, const std::vector<std::uint32_t>& sizes, std::size_t failAt) {
  ClearPendingIoError();
  MemoryDevice oldDevice, newDevice;
  oldDevice.Input = old;
  for (std::size_t delivered = 0, i = 0; delivered < old.size(); ++i) {
    std::uint32_t size = sizes[i % sizes.size()];
    oldDevice.Blocks.push_back({size, oldDevice.Blocks.size() + 1 == failAt ? 5u : 0u});
    delivered += size;
  }
  TextStream from{}, to{};
  oldDevice.Assign(from);
  newDevice.Assign(to);
  OpenForReading(from);
  CreateForWriting(to);
  Outcome outcome = Loop(sse2, from, to);
  ClearPendingIoError();
  CloseStream(from);
  CloseStream(to);
  ClearPendingIoError();
  outcome.NewText = newDevice.Output;
  return outcome;
}

// Lines of every length from 0 to `longest`, with CR LF ends.
std::string EveryLength(std::uint32_t longest) {
  std::string text;
  for (std::uint32_t length = 0; length <= longest; ++length) {
    for (std::uint32_t i = 0; i < length; ++i) text += static_cast<char>('a' + (length + i) % 26);
    text += "\r\n";
  }
  return text;
}

struct Case {
  const char* Name;
  std::string Old;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"empty", ""},
      {"one record", "Key\r\nValue\r\n"},
      {"half a record", "Key\r\nValue\r\nKey2\r\n"},
      {"no last line end", "Key\r\nValue"},
      {"LF ends", "Key\nValue\nKey2\nValue2\n"},
      {"lone CRs", "K\rey\r\nVa\r\rlue\r\n\r\r\n\r"},
      {"Ctrl-Z in a line", "Key\r\nVal\x1Aue\r\nafter\r\n"},
      {"Ctrl-Z after a line end", "Key\r\nValue\r\n\x1A" "after"},
      {"Ctrl-Z after a CR", "Key\r\nValue\r\x1A"},
      {"lines cut at 255", std::string(300, 'x') + "\r\n" + std::string(255, 'y') + "\r\n" + std::string(256, 'z') +
                               "\r" + std::string(600, 'w') + "\n"},
      {"every length to 300", EveryLength(300)},
      {"lines of 14 to 18 bytes", EveryLength(18).substr(EveryLength(13).size())},
  };
  return cases;
}

TEST(RecordLoops, SameOverFiles) {
  for (const Case& c : Cases()) EXPECT_EQ(OverFiles(true, c.Old), OverFiles(false, c.Old)) << c.Name;
}

TEST(RecordLoops, SameOverMemoryInBlocks) {
  // Line ends and chunks of sixteen across refills, at every place.
  const std::vector<std::vector<std::uint32_t>> scripts = {{1}, {7}, {15, 16, 17}, {127, 1}, {31, 128, 3}};
  for (const Case& c : Cases()) {
    for (const auto& sizes : scripts) {
      for (std::size_t failAt : {std::size_t{0}, std::size_t{3}}) {
        EXPECT_EQ(OverMemory(true, c.Old, sizes, failAt), OverMemory(false, c.Old, sizes, failAt))
            << c.Name << ", blocks from " << sizes[0] << ", failing refill " << failAt;
      }
    }
  }
}

}  // namespace

#endif
