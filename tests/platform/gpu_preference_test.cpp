/*
 * Exercises the per-program GPU preference store, a JSON file in a data folder. set_gpu_preference
 * writes one program's value and answers an expected-like result. read_gpu_preferences gives back
 * every stored name and data pair, and gpu_preference_file names the file. The tests cover the
 * exact file text, replacing one entry while the others stay, creating missing folders, recovering
 * from unreadable content and reporting a write failure.
 */
#include "platform/gpu_preference.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_dir.hpp"

namespace mh::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(GpuPreference, RecordsTheValueUnderTheExecutablesPath) {
  TempDir dir;
  ASSERT_TRUE(set_gpu_preference(dir.path(), "/g/java/bin/java", "GpuPreference=2;").has_value());
  EXPECT_EQ(read_gpu_preferences(dir.path()),
            (GpuPreferences{{{"/g/java/bin/java", "GpuPreference=2;"}}}));
  // The file is two-space indented JSON with a single values array and no trailing line break.
  EXPECT_EQ(read_file(gpu_preference_file(dir.path())),
            "{\n  \"values\": [\n    {\n      \"name\": \"/g/java/bin/java\",\n"
            "      \"data\": \"GpuPreference=2;\"\n    }\n  ]\n}");
}

TEST(GpuPreference, ReplacesItsOwnValueAndKeepsOtherPrograms) {
  TempDir dir;
  ASSERT_TRUE(set_gpu_preference(dir.path(), "/a/java", "GpuPreference=2;").has_value());
  ASSERT_TRUE(set_gpu_preference(dir.path(), "/b/java", "GpuPreference=1;").has_value());
  ASSERT_TRUE(set_gpu_preference(dir.path(), "/a/java", "GpuPreference=0;").has_value());
  // The replaced entry keeps its first place, ahead of /b/java.
  EXPECT_EQ(read_gpu_preferences(dir.path()),
            (GpuPreferences{{{"/a/java", "GpuPreference=0;"}, {"/b/java", "GpuPreference=1;"}}}));
}

TEST(GpuPreference, CreatesTheDataFolder) {
  TempDir dir;
  ASSERT_TRUE(set_gpu_preference(dir / "new/data", "/j", "GpuPreference=0;").has_value());
  EXPECT_EQ(read_gpu_preferences(dir / "new/data").values.size(), 1U);
}

TEST(GpuPreference, AnUnreadableStoreStartsAfresh) {
  TempDir dir;
  // Content that is not JSON reads as an empty store, and the next set writes over it.
  write_file(gpu_preference_file(dir.path()), "not json");
  EXPECT_EQ(read_gpu_preferences(dir.path()), GpuPreferences{});
  ASSERT_TRUE(set_gpu_preference(dir.path(), "/j", "GpuPreference=1;").has_value());
  EXPECT_EQ(read_gpu_preferences(dir.path()), (GpuPreferences{{{"/j", "GpuPreference=1;"}}}));
}

TEST(GpuPreference, FailsWhenTheStoreCannotBeWritten) {
  TempDir dir;
  // A folder where the file belongs makes the write fail, and the error text must not be empty.
  fs::create_directories(gpu_preference_file(dir.path()));
  auto set = set_gpu_preference(dir.path(), "/j", "GpuPreference=1;");
  ASSERT_FALSE(set.has_value());
  EXPECT_FALSE(set.error().empty());
}

}  // namespace
}  // namespace mh::platform
