#pragma once

#include <cstdint>

#include "textio/text_stream.h"
#include "upgrade/messages.h"

// Upgrades the 1.11 configuration file named by the first argument into the
// 1.20 layout under the name given by the second. Never returns.
[[noreturn]] void UpgradeRun();

struct LineCount {
  std::uint64_t Lines = 0;
  std::uint64_t CtrlZLine = 0;  // the line in which the Ctrl-Z that ended the text stands; 0 for none
  CutLines Cut;
};

// The record loop over two open streams: two lines read, both written back
// and the line "23", until `from` is at its end. Notes the first failure in
// `failure`, and in `count` the lines read, the lines cut at 255 bytes and
// the line of the Ctrl-Z that ended the text; leaves both streams open.
void UpgradeRecords(TextStream& from, TextStream& to, LineCount& count, Failure& failure);

#if defined(__i386__) && !defined(__SSE2__)
// Whether UpgradeRecords takes its loop made with SSE2 where the processor
// has it: cleared by the tests, whose processors have it, to run the other.
extern bool RecordLoopTakesSse2;
#endif

// The run's two streams.
extern TextStream OldConfig;
extern TextStream NewConfig;

// Reads the start of OldConfig, open, to see whether it is in the 1.20
// layout; the record loop then reads the same blocks from the stream, so
// that nothing is read twice. Returns 0 or the platform's error number of
// the failed read.
std::uint32_t CheckNotConverted(bool& converted);

// After the record loop over OldConfig: what follows the Ctrl-Z at which it
// stopped, if it did.
TextAfterEnd TextAfterRecords(const LineCount& count);
