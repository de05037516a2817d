// The end of the process: exit handlers, then the report of a fault, then
// the exit code, on whichever thread asked for it.
#include "process/process.h"
#include "textio/text_stream.h"

std::int32_t TerminationCode = 0;
std::uintptr_t FaultAddress = 0;

namespace {

[[noreturn]] void TerminationSequence() {
  RunExitHandlers();
  // Read again: an exit handler may have changed either.
  if (FaultAddress != 0) {
    CountedString report;
    BuildFaultReport(report);
    // Nowhere else to report to: a refused write leaves the exit code alone.
    WriteHandle(GetStdHandle(STD_ERROR_HANDLE), report.Chars, report.Length);
  }
  ExitProcess(static_cast<UINT>(TerminationCode));
}

}  // namespace

void Terminate(std::int32_t code) {
  TerminationCode = code;
  FaultAddress = 0;
  TerminationSequence();
}

void RaiseFault(std::int32_t number, std::uintptr_t address) {
  TerminationCode = number;
  FaultAddress = address;
  TerminationSequence();
}
