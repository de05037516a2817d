#include "process/process.h"

// All registers cleared; invalid operation, division by zero and overflow
// raise faults, the other three are masked; 64-bit significand; round to
// nearest: control word 0x1332.
void ResetFloatingPoint() {
#if defined(__i386__) || defined(__x86_64__)
  const unsigned short controlWord = 0x1332;
  __asm__ __volatile__("fninit\n\tfldcw %0" : : "m"(controlWord));
#elif defined(__aarch64__)
  // Arm64 has no such unit: its start state is FPCR 0 (round to nearest,
  // no traps, no flush to zero) and no status flags.
  __asm__ __volatile__("msr fpcr, xzr\n\tmsr fpsr, xzr");
#endif
}
