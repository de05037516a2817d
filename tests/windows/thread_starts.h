// Under wine a process that ends while one of its threads is still being set
// up now and then dies of a segmentation fault instead of exiting. The
// runtime's thread start waits until its thread runs; GoogleTest starts threads
// of its own (one for each thread that uses its per-thread values, the
// first for the test's own thread at its first SCOPED_TRACE), so a test
// program waits for those before it ends.
#pragma once

// Returns once every other thread of the process has begun to run (or after
// five seconds).
void AwaitEveryThreadStart();
