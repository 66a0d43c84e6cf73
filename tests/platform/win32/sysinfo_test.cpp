/*
 * Checks the system information reader against Windows' own figures: physical memory from the
 * performance information, this process's resident size before and after touching memory, no
 * figure for an ended process or pid 0, and the logical processor count.
 */
#include "platform/sysinfo.hpp"

#include <windows.h>

#include <gtest/gtest.h>
#include <psapi.h>

#include <vector>

#include "platform/process.hpp"
#include "test_support.hpp"

namespace mh::platform {
namespace {

TEST(PhysicalMemory, AgreesWithTheSystemsPerformanceFigures) {
  PERFORMANCE_INFORMATION performance{};
  ASSERT_TRUE(::GetPerformanceInfo(&performance, sizeof(performance)));
  // PhysicalTotal counts pages, so it is multiplied by PageSize; total_memory_mb is that shifted
  // right by 20, so 8 GiB gives 8192.
  const std::uint64_t total = std::uint64_t{performance.PhysicalTotal} * performance.PageSize;
  const PhysicalMemory memory = SystemInfoReader().physical_memory();
  EXPECT_EQ(memory.total_bytes, total);
  EXPECT_GT(memory.available_bytes, 0u);
  EXPECT_LE(memory.available_bytes, memory.total_bytes);
  EXPECT_EQ(total_memory_mb(), total >> 20);
}

TEST(ResidentMemory, GrowsWithWhatTheProcessTouches) {
  const auto before = SystemInfoReader().resident_bytes(::GetCurrentProcessId());
  ASSERT_TRUE(before.has_value());
  // 64 MiB is written; only half must show up as resident, leaving room for pages trimmed
  // meanwhile.
  constexpr std::size_t kTouched = 64 << 20;
  std::vector<char> block(kTouched, 1);  // every page written
  const auto after = SystemInfoReader().resident_bytes(::GetCurrentProcessId());
  ASSERT_TRUE(after.has_value());
  EXPECT_GE(*after, *before + kTouched / 2);
  // Reading the block keeps it in use after the second measurement.
  EXPECT_EQ(block[kTouched - 1], 1);
}

TEST(ResidentMemory, IsNoneForAProcessThatHasEnded) {
  win32::testing::TempFolder folder;
  auto pid = start_process({.program = win32::testing::sibling_program(L"echo_args.exe"),
                            .args = {},
                            .working_folder = folder.path()});
  ASSERT_TRUE(pid.has_value());
  ASSERT_TRUE(wait_for_exit(*pid).has_value());
  EXPECT_EQ(SystemInfoReader().resident_bytes(static_cast<std::uint32_t>(*pid)), std::nullopt);
  EXPECT_EQ(SystemInfoReader().resident_bytes(0), std::nullopt);
}

TEST(ProcessorCount, CountsEveryLogicalProcessor) {
  SYSTEM_INFO system{};
  ::GetNativeSystemInfo(&system);
  EXPECT_GE(logical_processor_count(), 1u);
  // dwNumberOfProcessors may count only the current processor group, so the count must be at least
  // that figure.
  EXPECT_GE(logical_processor_count(), std::uint64_t{system.dwNumberOfProcessors});
}

}  // namespace
}  // namespace mh::platform
