/* The floor: the old file copied to the new one in the same 128-byte read()
 * and write() calls that the program's streams make, and nothing else. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: copy128 OLD NEW\n");
    return 2;
  }
  int in = open(argv[1], O_RDONLY);
  int out = open(argv[2], O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (in < 0 || out < 0) {
    perror("open");
    return 1;
  }
  char block[128];
  ssize_t got;
  while ((got = read(in, block, sizeof block)) > 0) {
    if (write(out, block, (size_t)got) != got) {
      perror("write");
      return 1;
    }
  }
  return got < 0 || close(out) != 0;
}
