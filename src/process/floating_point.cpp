#include "process/process.h"

// All registers cleared; invalid operation, division by zero and overflow
// raise faults, the other three are masked; 64-bit significand; round to
// nearest: control word 0x1332.
void ResetFloatingPoint() {
#if defined(__i386__) || defined(__x86_64__)
  const unsigned short controlWord = 0x1332;
  __asm__ __volatile__("fninit\n\tfldcw %0" : : "m"(controlWord));
#endif
}
