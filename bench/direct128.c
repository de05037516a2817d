/* The direct conversion: the program's calls and the conversion's work done
 * the shortest way this machine allows. OLD is read in 128-byte read() calls
 * and the new file written in 128-byte write() calls, as the program does;
 * the LF, CR and Ctrl-Z bytes of each block are found with SIMD masks, and
 * the bytes between them go straight from the input block to the output
 * block. A byte state machine keeps the program's rules: CRs dropped and
 * counted, lines cut after 255 counted bytes, a CR LF in the cut part one
 * line end, Ctrl-Z the end of the content. What the work itself costs. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "output_block.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

enum { Block = 128, LineMax = 255 };

/* Sixteen bytes past the block, so that a mask load at its end stays inside. */
static _Alignas(16) unsigned char in[Block + 16];
static unsigned in_filled;
static uint64_t special[2]; /* bit i: in[i] is LF, CR or Ctrl-Z; bit in_filled is set too */
static int old_fd;

/* Inline, as is write_out. */
static inline __attribute__((always_inline)) void refill(void) {
  ssize_t got = read(old_fd, in, Block);
  if (got < 0) {
    perror("read");
    failed = 1;
    got = 0;
  }
  in_filled = (unsigned)got;
  special[0] = special[1] = 0;
#if defined(__SSE2__)
  for (unsigned i = 0; i < Block / 16; ++i) {
    __m128i bytes = _mm_load_si128((const __m128i*)(in + 16 * i));
    __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(10)),
                                             _mm_cmpeq_epi8(bytes, _mm_set1_epi8(13))),
                                _mm_cmpeq_epi8(bytes, _mm_set1_epi8(26)));
    special[i / 4] |= (uint64_t)(unsigned)_mm_movemask_epi8(hits) << (16 * (i % 4));
  }
#else
  for (unsigned i = 0; i < Block; ++i)
    if (in[i] == 10 || in[i] == 13 || in[i] == 26) special[i / 64] |= (uint64_t)1 << (i % 64);
#endif
  /* What lies past the bytes read is no byte; the end is a stop of its own. */
  if (in_filled < 64) {
    special[0] = (special[0] & (((uint64_t)1 << in_filled) - 1)) | ((uint64_t)1 << in_filled);
    special[1] = 0;
  } else if (in_filled < Block) {
    special[1] = (special[1] & (((uint64_t)1 << (in_filled - 64)) - 1)) | ((uint64_t)1 << (in_filled - 64));
  }
}

/* The first special byte at or after `from`, or in_filled. */
static unsigned next_special(unsigned from) {
  if (from < 64) {
    uint64_t low = special[0] & (~(uint64_t)0 << from);
    if (low != 0) return (unsigned)__builtin_ctzll(low);
    from = 64;
  }
  uint64_t high = from < Block ? special[1] & (~(uint64_t)0 << (from - 64)) : 0;
  return high != 0 ? 64 + (unsigned)__builtin_ctzll(high) : in_filled;
}

static const unsigned char FirstEnd[] = "\r\n", SecondEnd[] = "\r\n23\r\n";

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: direct128 OLD NEW\n");
    return 2;
  }
  old_fd = open(argv[1], O_RDONLY);
  new_fd = open(argv[2], O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (old_fd < 0 || new_fd < 0) {
    perror("open");
    return 1;
  }
  /* Counting: the line's first 255 bytes; Skipping: the cut part, to its
   * line end; AfterCr: a CR in the cut part, which an LF may follow. */
  enum { Counting, Skipping, AfterCr } phase = Counting;
  unsigned second = 0, counted = 0, next = 0;
  int open_record = 1; /* the first record is read whatever the file holds */
  refill();
  for (;;) {
    if (next == in_filled) {
      refill();
      next = 0;
      if (in_filled == 0) break;
    }
    if (!open_record) {
      if (in[next] == 26) break;
      open_record = 1;
    }
    if (phase == AfterCr) {
      if (in[next] == 10) ++next;
    } else {
      unsigned stop = next_special(next);
      if (phase == Counting) {
        unsigned room = LineMax - counted;
        if (stop - next >= room) {
          put(in + next, room);
          next += room;
          phase = Skipping;
          continue;
        }
        put(in + next, stop - next);
        counted += stop - next;
      }
      next = stop;
      if (next == in_filled) continue;
      unsigned char byte = in[next];
      if (byte == 26) break;
      ++next;
      if (byte == 13) {
        if (phase == Skipping) {
          phase = AfterCr;
        } else if (++counted == LineMax) {
          phase = Skipping;
        }
        continue;
      }
    }
    /* A line end. */
    phase = Counting;
    counted = 0;
    if (second) {
      put(SecondEnd, 6);
      open_record = 0;
    } else {
      put(FirstEnd, 2);
    }
    second = !second;
  }
  if (open_record) {
    if (!second) put(FirstEnd, 2);
    put(SecondEnd, 6);
  }
  write_out();
  return failed || close(new_fd) != 0;
}
