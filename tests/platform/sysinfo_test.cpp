/*
 * Tests the parsing of meminfo-style text and of a process's status text, then SystemInfoReader
 * over a folder laid out like /proc and over the running system. The text fixtures give sizes in
 * kB and expect bytes, that is times 1024. The reader is given a folder holding meminfo at its
 * root and <pid>/status for each process. With nothing to read it answers zeros or none rather
 * than failing.
 */
#include "platform/sysinfo.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace mh::platform {
namespace {

using testing::TempDir;
using testing::write_file;

// MemFree and Buffers are present, so the tests show that available memory comes from MemAvailable
// when that line exists.
constexpr std::string_view kMeminfo =
    "MemTotal:       16384000 kB\n"
    "MemFree:         1000000 kB\n"
    "MemAvailable:    8192000 kB\n"
    "Buffers:          100000 kB\n";

TEST(Meminfo, GivesTotalAndAvailableInBytes) {
  const auto memory = parse_meminfo(kMeminfo);
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->total_bytes, 16384000ull * 1024);
  EXPECT_EQ(memory->available_bytes, 8192000ull * 1024);
}

TEST(Meminfo, WithoutMemAvailableTakesMemFree) {
  const auto memory = parse_meminfo("MemTotal: 2048 kB\nMemFree: 1024 kB\n");
  ASSERT_TRUE(memory);
  // With no MemAvailable line, MemFree's 1024 kB becomes the available 1048576 bytes.
  EXPECT_EQ(memory->available_bytes, 1024ull * 1024);
}

TEST(Meminfo, WithoutATotalSaysNothing) {
  // Each text lacks a usable MemTotal: empty text, no MemTotal line, a word in place of a number,
  // a name with an extra letter, no value, and 99999999999999999999, which exceeds the largest
  // 64-bit value of about 1.8e19.
  for (std::string_view text : {"", "MemFree: 1 kB\n", "MemTotal: lots\n", "MemTotalX: 5 kB\n",
                                "MemTotal:\n", "MemTotal: 99999999999999999999 kB\n"}) {
    EXPECT_FALSE(parse_meminfo(text)) << text;
  }
}

TEST(ProcessStatus, GivesTheResidentMemory) {
  EXPECT_EQ(parse_resident_bytes("Name:\tjava\nVmPeak:\t 9 kB\nVmRSS:\t  524288 kB\n"),
            524288ull * 1024);
  // This status text has no VmRSS line, so there is no resident size.
  EXPECT_FALSE(parse_resident_bytes("Name:\tjava\nState:\tZ (zombie)\n"));
}

TEST(SystemInfoReader, ReadsItsProcFolder) {
  TempDir proc;
  write_file(proc / "meminfo", kMeminfo);
  write_file(proc / "4242" / "status", "Name:\tjava\nVmRSS:\t2097152 kB\n");
  const SystemInfoReader reader(proc.path());
  EXPECT_EQ(reader.physical_memory().total_bytes, 16384000ull * 1024);
  EXPECT_EQ(reader.resident_bytes(4242), 2097152ull * 1024);
  // A process with no folder gives none, and so does pid 0.
  EXPECT_FALSE(reader.resident_bytes(4243));
  EXPECT_FALSE(reader.resident_bytes(0));
  // 16384000 kB is 16777216000 bytes, and dividing by 1024 twice gives 16000 MB.
  EXPECT_EQ(total_memory_mb(reader), 16000u);
}

TEST(SystemInfoReader, WithNothingToReadGivesZeros) {
  TempDir proc;
  const SystemInfoReader reader(proc.path());
  EXPECT_EQ(reader.physical_memory().total_bytes, 0u);
  EXPECT_EQ(reader.physical_memory().available_bytes, 0u);
}

TEST(SystemInfoReader, OnThisSystemSeesMemoryAndThisProcess) {
  const SystemInfoReader reader;
  const PhysicalMemory memory = reader.physical_memory();
  EXPECT_GT(memory.total_bytes, 0u);
  EXPECT_LE(memory.available_bytes, memory.total_bytes);
  // This process holds at least the memory of a buffer it has touched.
  std::vector<char> touched(std::size_t{8} << 20, 'x');
  const auto resident = reader.resident_bytes(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(resident);
  EXPECT_GE(*resident, touched.size());
  EXPECT_GE(logical_processor_count(), 1u);
}

}  // namespace
}  // namespace mh::platform
