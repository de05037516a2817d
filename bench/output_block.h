/* The new file's 128-byte output block, shared by the conversion loops:
 * bytes collect in it and go out in one write() each time it fills, and the
 * rest at the end. Inline, as after the kernel the return predictions are
 * cold, and every frame between a loop and its call costs a return. */
#pragma once

#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { OutputBlock = 128 };

static unsigned char out[OutputBlock];
static unsigned out_next;
static int new_fd, failed;

static inline __attribute__((always_inline)) void write_out(void) {
  if (out_next != 0 && write(new_fd, out, out_next) != (ssize_t)out_next) {
    perror("write");
    failed = 1;
  }
  out_next = 0;
}

static void put(const void* from, unsigned count) {
  const unsigned char* bytes = from;
  while (count != 0) {
    unsigned room = OutputBlock - out_next, part = count < room ? count : room;
    memcpy(out + out_next, bytes, part);
    out_next += part;
    bytes += part;
    count -= part;
    if (out_next == OutputBlock) write_out();
  }
}
