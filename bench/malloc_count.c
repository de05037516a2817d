/* Preloaded into a run, counts the calls that take memory from the heap and
 * appends "N" to the file named by MALLOC_COUNT_OUT when the process ends.
 * The program ends with _exit, so that is where the count is written. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static atomic_long Calls;

void* malloc(size_t size) {
  atomic_fetch_add(&Calls, 1);
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  atomic_fetch_add(&Calls, 1);
  return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
  atomic_fetch_add(&Calls, 1);
  return __libc_realloc(block, size);
}

void* memalign(size_t alignment, size_t size) {
  atomic_fetch_add(&Calls, 1);
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** result, size_t alignment, size_t size) {
  void* block = memalign(alignment, size);
  if (block == NULL) return ENOMEM;
  *result = block;
  return 0;
}

static void Report(void) {
  static atomic_flag Reported = ATOMIC_FLAG_INIT;
  if (atomic_flag_test_and_set(&Reported)) return;
  const char* name = getenv("MALLOC_COUNT_OUT");
  if (name == NULL) return;
  int fd = open(name, O_WRONLY | O_CREAT | O_APPEND, 0666);
  if (fd < 0) return;
  char text[32];
  int length = snprintf(text, sizeof text, "%ld\n", atomic_load(&Calls));
  if (length > 0) (void)!write(fd, text, (size_t)length);
  close(fd);
}

void _exit(int code) {
  Report();
  syscall(SYS_exit_group, code);
  for (;;) {
  }
}

__attribute__((destructor)) static void AtNormalExit(void) { Report(); }
