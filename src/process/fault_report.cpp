// Fault numbers and the one-line report of a fault.
#include "process/fault_location.h"
#include "process/process.h"
#include "process/thread_data.h"
#include "textio/text_stream.h"

// Composes the text of a fault report piece by piece in a counted string, from the shared
// termination code, fault address, exception code and thread number. These must therefore be set
// before BuildFaultReport runs.
std::uint32_t FaultExceptionCode = 0;

namespace {

void AppendHex8(CountedString& to, std::uint32_t value) {
  static const char Digits[] = "0123456789ABCDEF";
  char text[8];
  // Filled from the right because the lowest digit comes off first; leading zeros stay, so 0x1F
  // gives 0000001F.
  for (int i = 7; i >= 0; --i) {
    text[i] = Digits[value & 0xF];
    value >>= 4;
  }
  AppendCounted(to, {text, 8});
}

void AppendDecimal(CountedString& to, std::int32_t value) {
  // Eleven characters fit the longest value, -2147483648, with no terminator.
  char digits[11];
  AppendCounted(to, {digits, FormatDecimal(value, digits)});
}

}  // namespace

void RaiseInternalError(InternalError error, std::uintptr_t address) { RaiseFault(error, address); }

void BuildFaultReport(CountedString& report) {
  report.Length = 0;
  AppendCounted(report, "Runtime error ");
  AppendDecimal(report, TerminationCode);
  AppendCounted(report, " at ");
  AppendHex8(report, static_cast<std::uint32_t>(FaultAddress));
  FaultLocation location;
  if (FindFaultLocation(FaultAddress, location)) {
    AppendCounted(report, " (");
    // Marks where the name begins, so that the exclusive or below leaves the text already in the
    // report alone.
    std::uint32_t start = report.Length;
    AppendCounted(report, location.ScrambledName);
    // The names are stored scrambled; only the copy in the report is plain.
    for (std::uint32_t i = start; i < report.Length; ++i) report.Chars[i] ^= location.Mask;
    AppendCounted(report, "#");
    AppendDecimal(report, location.Line);
    AppendCounted(report, ")");
  }
  // An integer division by zero, for example, reports error 200 and adds C0000094 here.
  if (FaultExceptionCode != 0) {
    AppendCounted(report, " (Exception ");
    AppendHex8(report, FaultExceptionCode);
    AppendCounted(report, ")");
  }
  AppendCounted(report, " TID=");
  AppendDecimal(report, FaultThread != 0 ? FaultThread : CurrentThreadNumber());
  AppendCounted(report, ".\r\n");
}
