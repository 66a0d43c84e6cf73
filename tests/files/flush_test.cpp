// The one flush of everything below a folder, before a record says it is there.

#include "files/flush.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace mh::files {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(FlushBelow, FlushesATreeOfFilesAndKeepsThemWhole) {
  TempDir dir;
  write_file(dir / "versions" / "1.21" / "client.jar", "jar");
  write_file(dir / "assets" / "objects" / "ab" / "abcdef", "object");
  write_file(dir / "launcher-state.json", "{}");
  ASSERT_TRUE(flush_below(dir.path()));
  EXPECT_EQ(testing::read_file(dir / "versions" / "1.21" / "client.jar"), "jar");
  EXPECT_EQ(testing::read_file(dir / "assets" / "objects" / "ab" / "abcdef"), "object");
}

TEST(FlushBelow, AMissingRootIsAnError) {
  TempDir dir;
  auto flushed = flush_below(dir / "missing");
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace mh::files
