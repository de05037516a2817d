// Where a thread of the POSIX layer runs: it starts on its starter's
// processor, but neither it nor the starter may stay pinned there.
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <sched.h>

#include "platform/win32.h"

namespace {

struct Seen {
  cpu_set_t Processors;
  bool Read = false;
};

DWORD WINAPI RecordProcessors(LPVOID argument) {
  auto* seen = static_cast<Seen*>(argument);
  seen->Read = sched_getaffinity(0, sizeof seen->Processors, &seen->Processors) == 0;
  return 0;
}

cpu_set_t Mine() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  return set;
}

void ExpectThreadGets(const cpu_set_t& expected, const char* context) {
  Seen seen;
  HANDLE thread = CreateThread(nullptr, 0, RecordProcessors, &seen, 0, nullptr);
  ASSERT_NE(thread, nullptr) << context;
  ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0) << context;
  CloseHandle(thread);
  ASSERT_TRUE(seen.Read) << context;
  EXPECT_TRUE(CPU_EQUAL(&seen.Processors, &expected)) << context << ": the thread has "
                                                        << CPU_COUNT(&seen.Processors) << " processors, not "
                                                        << CPU_COUNT(&expected);
  cpu_set_t after = Mine();
  EXPECT_TRUE(CPU_EQUAL(&after, &expected)) << context << ": the starter is left with " << CPU_COUNT(&after);
}

TEST(ThreadPlacement, ThreadAndStarterKeepTheStartersProcessors) {
  cpu_set_t all = Mine();
  ExpectThreadGets(all, "the process's processors");

  // A starter held to two of them: the thread gets those two, not all.
  if (CPU_COUNT(&all) < 3) GTEST_SKIP() << "fewer than three processors to choose two of";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
    if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &two), ++taken;
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  ExpectThreadGets(two, "two processors");
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

}  // namespace
#endif
