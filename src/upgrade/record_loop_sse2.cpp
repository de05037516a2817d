// The record loop made with SSE2, for a 32-bit x86 build whose other code
// runs without it. Only the loop may be made here: a copy of a stream
// operation that this file left out of line could be taken by the linker
// for the plain code as well (a test checks the symbols).
#include "upgrade/record_loop.h"

#if !defined(__SSE2__)
#error "made with SSE2 only"
#endif

[[gnu::flatten]] void UpgradeRecordsSse2(TextStream& from, TextStream& to, LineCount& count, Failure& failure) {
  RecordLoop(from, to, count, failure);
}
