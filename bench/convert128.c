/* The bare conversion: the program's calls and the conversion work, nothing
 * else. OLD is read in 128-byte read() calls and the new file written in
 * 128-byte write() calls, as the program does; each line goes through a line
 * buffer of 255 bytes, as it goes through a counted string in the program.
 * No latch, no slots, no layers: what any loop doing this work costs here.
 * Good for the benchmark's files only: lines under 256 bytes, no Ctrl-Z. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "output_block.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

enum { Block = 128, LineMax = 255 };

static unsigned char in[Block];
static unsigned in_next, in_filled;
static int old_fd;

static void refill(void) {
  ssize_t got = read(old_fd, in, Block);
  if (got < 0) {
    perror("read");
    failed = 1;
    got = 0;
  }
  in_filled = (unsigned)got;
  in_next = 0;
}

static int special(unsigned char c) { return c == 10 || c == 13 || c == 26; }

/* How many of the `limit` bytes at `at` come before an LF, CR or Ctrl-Z. */
static unsigned plain_bytes(const unsigned char* at, unsigned limit) {
  unsigned offset = 0;
#if defined(__SSE2__)
  unsigned area_left = (unsigned)(in + Block - at);
  for (; offset + 16 <= area_left && offset < limit; offset += 16) {
    __m128i bytes = _mm_loadu_si128((const __m128i*)(at + offset));
    __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(10)),
                                             _mm_cmpeq_epi8(bytes, _mm_set1_epi8(13))),
                                _mm_cmpeq_epi8(bytes, _mm_set1_epi8(26)));
    unsigned mask = (unsigned)_mm_movemask_epi8(hits);
    if (mask != 0) {
      offset += (unsigned)__builtin_ctz(mask);
      return offset < limit ? offset : limit;
    }
  }
#endif
  while (offset < limit && !special(at[offset])) ++offset;
  return offset < limit ? offset : limit;
}

/* A line without its CRs, up to its LF; the LF is left. */
static unsigned read_line(char* line) {
  unsigned stored = 0, remaining = LineMax;
  while (remaining != 0) {
    if (in_next == in_filled) {
      refill();
      if (in_next == in_filled) break;
    }
    unsigned available = in_filled - in_next;
    unsigned plain = plain_bytes(in + in_next, available < remaining ? available : remaining);
    memcpy(line + stored, in + in_next, plain);
    stored += plain;
    in_next += plain;
    remaining -= plain;
    if (in_next == in_filled) continue;
    if (in[in_next] != 13) break;
    ++in_next;
    --remaining;
    if (in_next != in_filled && in[in_next] == 10) break;
  }
  return stored;
}

static void skip_line_end(void) {
  if (in_next == in_filled) refill();
  if (in_next != in_filled && in[in_next] == 10) ++in_next;
}

static int at_end(void) {
  if (in_next == in_filled) refill();
  return in_next == in_filled;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: convert128 OLD NEW\n");
    return 2;
  }
  old_fd = open(argv[1], O_RDONLY);
  new_fd = open(argv[2], O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (old_fd < 0 || new_fd < 0) {
    perror("open");
    return 1;
  }
  char first[LineMax], second[LineMax];
  do {
    unsigned first_length = read_line(first);
    skip_line_end();
    unsigned second_length = read_line(second);
    skip_line_end();
    put(first, first_length);
    put("\r\n", 2);
    put(second, second_length);
    put("\r\n23\r\n", 6);
  } while (!at_end() && !failed);
  write_out();
  return failed;
}
