// The allocator policy set at start: large blocks freed on any thread go back to the system.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace {

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

TEST(ProcessMemory, BlocksFreedOnAWorkerThreadGoBackEvenAfterALargerOneWasFreed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#endif
  platform::return_freed_memory_promptly();
  // A large block freed once (the voice model's buffers) would raise the allocator's thresholds
  // to its size, and worker threads would then keep what they free.
  {
    std::unique_ptr<char[]> model(new char[24 << 20]);
    std::memset(model.get(), 1, 24 << 20);
  }
  long before = 0, after = 0;
  std::thread([&] {
    before = resident_kib();
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 16; ++i) {
      blocks.emplace_back(new char[1 << 20]);
      std::memset(blocks.back().get(), 1, 1 << 20);
    }
    blocks.clear();
    after = resident_kib();
  }).join();
  EXPECT_LT(after - before, 4 * 1024) << "KiB still resident after 16 MiB were freed";
}

}  // namespace
