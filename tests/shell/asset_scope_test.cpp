#include "shell/asset_scope.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "temp_dir.hpp"

namespace mh::shell {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// allowed/           the folder in scope
//   shot.png         a regular file
//   sub/deep.png     a file further down
//   sub/             a folder
//   out-link.png ->  ../outside/secret.png
//   in-link.png  ->  shot.png
//   dir-link     ->  ../outside
// outside/secret.png
// allowed-twin/x.png a sibling whose name starts like the allowed folder
class AssetScopeTest : public ::testing::Test {
 protected:
  AssetScopeTest() {
    fs::create_directories(dir_ / "allowed/sub");
    fs::create_directories(dir_ / "outside");
    fs::create_directories(dir_ / "allowed-twin");
    write_file(dir_ / "allowed/shot.png", "png bytes");
    write_file(dir_ / "allowed/sub/deep.png", "deep bytes");
    write_file(dir_ / "outside/secret.png", "secret");
    write_file(dir_ / "allowed-twin/x.png", "twin");
    fs::create_symlink("../outside/secret.png", dir_ / "allowed/out-link.png");
    fs::create_symlink("shot.png", dir_ / "allowed/in-link.png");
    fs::create_symlink("../outside", dir_ / "allowed/dir-link");
    EXPECT_TRUE(scope_.allow(dir_ / "allowed"));
  }

  TempDir dir_;
  AssetScope scope_;
};

struct Case {
  const char* name;
  const char* relative;  // below the temporary folder
  bool served;
  AssetRefusal refusal;  // when not served
};

TEST_F(AssetScopeTest, ServesOnlyRegularFilesWhoseRealPathIsInside) {
  const Case cases[] = {
      {"file inside", "allowed/shot.png", true, {}},
      {"file further down", "allowed/sub/deep.png", true, {}},
      {"link to a file inside", "allowed/in-link.png", true, {}},
      {"dot-dot back inside", "allowed/sub/../shot.png", true, {}},
      {"file outside", "outside/secret.png", false, AssetRefusal::Forbidden},
      {"dot-dot out of the folder", "allowed/../outside/secret.png", false,
       AssetRefusal::Forbidden},
      {"link inside pointing outside", "allowed/out-link.png", false, AssetRefusal::Forbidden},
      {"through a folder link pointing outside", "allowed/dir-link/secret.png", false,
       AssetRefusal::Forbidden},
      {"sibling folder with the same prefix", "allowed-twin/x.png", false, AssetRefusal::Forbidden},
      {"nonexistent file inside", "allowed/missing.png", false, AssetRefusal::NotFound},
      {"nonexistent file outside", "outside/missing.png", false, AssetRefusal::Forbidden},
      {"folder instead of a file", "allowed/sub", false, AssetRefusal::Forbidden},
      {"the allowed folder itself", "allowed", false, AssetRefusal::Forbidden},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto resolved = scope_.resolve(dir_ / c.relative);
    ASSERT_EQ(resolved.has_value(), c.served);
    if (c.served) {
      EXPECT_EQ(*resolved, fs::canonical(dir_ / c.relative));
    } else {
      EXPECT_EQ(resolved.error(), c.refusal);
    }
  }
}

TEST_F(AssetScopeTest, ReadGivesTheBytesOfAServedFile) {
  auto bytes = scope_.read(dir_ / "allowed/sub/deep.png");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "deep bytes");
}

TEST_F(AssetScopeTest, ReadRefusesWhatResolveRefuses) {
  auto outside = scope_.read(dir_ / "allowed/out-link.png");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), AssetRefusal::Forbidden);
  auto missing = scope_.read(dir_ / "allowed/none.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), AssetRefusal::NotFound);
}

TEST_F(AssetScopeTest, RelativeRequestIsRefused) {
  auto resolved = scope_.resolve("allowed/shot.png");
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), AssetRefusal::Forbidden);
}

TEST(AssetScope, NothingIsServedBeforeAFolderIsAllowed) {
  TempDir dir;
  write_file(dir / "a.png", "x");
  AssetScope scope;
  auto resolved = scope.resolve(dir / "a.png");
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), AssetRefusal::Forbidden);
}

TEST(AssetScope, RelativeFolderCannotBeAllowed) {
  AssetScope scope;
  auto allowed = scope.allow("screenshots");
  ASSERT_FALSE(allowed);
  EXPECT_NE(allowed.error().find("not an absolute path"), std::string::npos);
}

TEST(AssetScope, FolderAllowedBeforeItExistsIsServedOnceCreated) {
  TempDir dir;
  AssetScope scope;
  ASSERT_TRUE(scope.allow(dir / "game/screenshots"));
  fs::create_directories(dir / "game/screenshots");
  write_file(dir / "game/screenshots/2024-01-01.png", "shot");
  auto bytes = scope.read(dir / "game/screenshots/2024-01-01.png");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "shot");
}

TEST(AssetScope, FolderBelowALinkedParentServesItsFiles) {
  TempDir dir;
  fs::create_directories(dir / "real/shots");
  write_file(dir / "real/shots/a.png", "a");
  fs::create_symlink(dir / "real", dir / "linked");
  AssetScope scope;
  ASSERT_TRUE(scope.allow(dir / "linked/shots"));
  EXPECT_TRUE(scope.resolve(dir / "linked/shots/a.png"));
  EXPECT_TRUE(scope.resolve(dir / "real/shots/a.png"));
}

TEST(AssetScope, ALinkInTheAllowedFoldersOwnPlaceAllowsNothing) {
  TempDir dir;
  write_file(dir / "elsewhere/secret.txt", "secret");
  fs::create_directories(dir / "game");
  fs::create_symlink("/", dir / "game/screenshots");
  AssetScope scope;
  ASSERT_TRUE(scope.allow(dir / "game/screenshots"));
  EXPECT_EQ(scope.resolve("/etc/hostname").error(), AssetRefusal::Forbidden);
  EXPECT_EQ(scope.resolve(dir / "elsewhere/secret.txt").error(), AssetRefusal::Forbidden);
  EXPECT_EQ(scope.resolve(dir / "game/screenshots/etc/hostname").error(), AssetRefusal::Forbidden);
}

TEST(AssetScope, AnyOfSeveralAllowedFoldersServes) {
  TempDir dir;
  fs::create_directories(dir / "one");
  fs::create_directories(dir / "two");
  write_file(dir / "two/b.png", "b");
  AssetScope scope;
  ASSERT_TRUE(scope.allow(dir / "one"));
  ASSERT_TRUE(scope.allow(dir / "two/"));
  EXPECT_TRUE(scope.resolve(dir / "two/b.png"));
}

}  // namespace
}  // namespace mh::shell
