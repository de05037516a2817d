/* Runs one command and prints its wall time in seconds and its peak
 * resident set in KiB: "SECONDS KIB". The command's own output is dropped.
 * With -n COUNT the command runs COUNT times, one after the other, and the
 * time is that of all the runs together (the peak is the largest). With
 * -o FILE its standard output goes to FILE, emptied for each run. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
  struct timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  return (double)at.tv_sec + (double)at.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  long count = 1;
  const char* output = "/dev/null";
  int first = 1;
  while (argc > first + 1 && argv[first][0] == '-') {
    if (strcmp(argv[first], "-n") == 0) {
      count = strtol(argv[first + 1], NULL, 10);
    } else if (strcmp(argv[first], "-o") == 0) {
      output = argv[first + 1];
    } else {
      break;
    }
    first += 2;
  }
  if (argc <= first || count < 1) {
    fprintf(stderr, "usage: measure [-n COUNT] [-o FILE] COMMAND [ARGUMENT...]\n");
    return 2;
  }
  int nothing = open("/dev/null", O_WRONLY);
  long peak = 0;
  int status = 0;
  double start = Now();
  for (long run = 0; run < count; ++run) {
    pid_t child = fork();
    if (child == 0) {
      int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (out < 0) _exit(126);
      dup2(out, 1);
      dup2(nothing, 2);
      execvp(argv[first], argv + first);
      _exit(127);
    }
    struct rusage usage;
    if (child < 0 || wait4(child, &status, 0, &usage) != child) {
      perror("measure");
      return 1;
    }
    if (usage.ru_maxrss > peak) peak = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) break;
  }
  double seconds = Now() - start;
  printf("%.4f %ld\n", seconds, peak);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
