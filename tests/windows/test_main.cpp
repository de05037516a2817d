// The unit tests' main on Windows: GoogleTest's, then a wait for the threads
// that GoogleTest may have started just before the end (thread_starts.h).
#include <gtest/gtest.h>

#include "thread_starts.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  AwaitEveryThreadStart();
  return result;
}
