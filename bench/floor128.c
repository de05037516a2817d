/* The fair floor: the same calls the program makes and no conversion work.
 * OLD is read in 128-byte read() calls to its end; the reference output (the
 * right new file) is written in 128-byte write() calls, spread among the
 * reads in proportion, as the program's writes fall among its reads. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: floor128 OLD REFERENCE NEW\n");
    return 2;
  }
  int in = open(argv[1], O_RDONLY);
  int reference = open(argv[2], O_RDONLY);
  int out = open(argv[3], O_RDWR | O_CREAT | O_TRUNC, 0666);
  struct stat old_stat, reference_stat;
  if (in < 0 || reference < 0 || out < 0 || fstat(in, &old_stat) != 0 ||
      fstat(reference, &reference_stat) != 0) {
    perror("open");
    return 1;
  }
  const size_t block = 128;
  size_t total = (size_t)reference_stat.st_size;
  const char* bytes = "";
  if (total != 0) {
    bytes = mmap(NULL, total, PROT_READ, MAP_PRIVATE | MAP_POPULATE, reference, 0);
    if (bytes == MAP_FAILED) {
      perror("mmap");
      return 1;
    }
  }
  /* The reads the program makes: one per block and the one that finds the end. */
  unsigned long long reads = (unsigned long long)old_stat.st_size / block + 1;
  unsigned long long writes = (total + block - 1) / block;
  char data[128];
  unsigned long long done_reads = 0, done_writes = 0;
  ssize_t got;
  do {
    got = read(in, data, block);
    if (got < 0) {
      perror("read");
      return 1;
    }
    ++done_reads;
    /* At the end of OLD, whatever is left of the writes. */
    unsigned long long due = got == 0 || done_reads >= reads ? writes : done_reads * writes / reads;
    for (; done_writes < due; ++done_writes) {
      size_t at = (size_t)done_writes * block;
      size_t count = total - at < block ? total - at : block;
      if (write(out, bytes + at, count) != (ssize_t)count) {
        perror("write");
        return 1;
      }
    }
  } while (got > 0);
  return close(out) != 0;
}
