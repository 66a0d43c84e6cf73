// Protection of the site token under the per-user key file, and the checks the
// key file passes before it is used.

#include "platform/token_protection.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "temp_dir.hpp"

namespace mh::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Reads the path itself with lstat, not a link's target. It keeps the 07777 permission and special
// bits, and answers 0 when lstat fails.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Each test gets a fresh temporary folder as the key folder, holding the key file "token-key".
class TokenKey : public ::testing::Test {
 protected:
  fs::path key() const { return dir_ / "token-key"; }

  // Seals a token so that a key exists, and hands back the sealed value.
  std::string sealed() {
    // Sealing against a folder without a key creates the key, so the tests start from here.
    auto value = protect_token("secret-token", dir_.path());
    EXPECT_TRUE(value) << value.error();
    // On failure the EXPECT records it, and an empty string is handed back.
    return value.value_or("");
  }

  TempDir dir_;
};

TEST_F(TokenKey, AMissingKeyIsCreatedPrivateAndOpensWhatItSealed) {
  const std::string value = sealed();
  EXPECT_TRUE(value.starts_with(kProtectedTokenPrefix));
  EXPECT_EQ(value.find("secret-token"), std::string::npos);
  EXPECT_EQ(mode_of(key()), 0600u);
  // The key is private to its owner (0600) and exactly 32 bytes long.
  EXPECT_EQ(fs::file_size(key()), 32u);
  EXPECT_EQ(unprotect_token(value, dir_.path()), "secret-token");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(TokenKey, ALooseKeyIsMadePrivateBeforeItSealsAnything) {
  const std::string first = sealed();
  const std::string before = read_file(key());
  ASSERT_EQ(::chmod(key().c_str(), 0644), 0);
  auto value = protect_token("another", dir_.path());
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(mode_of(key()), 0600u);
  // The key is tightened in place. Because its contents are unchanged, the value sealed before the
  // chmod still opens.
  EXPECT_EQ(read_file(key()), before);  // the same key, only its mode changed
  EXPECT_EQ(unprotect_token(*value, dir_.path()), "another");
  EXPECT_EQ(unprotect_token(first, dir_.path()), "secret-token");
}

TEST_F(TokenKey, ALooseKeyIsMadePrivateBeforeItOpensAnything) {
  const std::string value = sealed();
  ASSERT_EQ(::chmod(key().c_str(), 0666), 0);
  // Opening also tightens a loose key, here from 0666 back to 0600.
  EXPECT_EQ(unprotect_token(value, dir_.path()), "secret-token");
  EXPECT_EQ(mode_of(key()), 0600u);
}

TEST_F(TokenKey, ALinkInTheKeysPlaceIsRefusedAndItsTargetUntouched) {
  const std::string value = sealed();
  const std::string real_key = read_file(key());
  // The real key moves aside with a loose 0644 mode, and a symbolic link to it takes the key's
  // place.
  fs::rename(key(), dir_ / "elsewhere");
  ASSERT_EQ(::chmod((dir_ / "elsewhere").c_str(), 0644), 0);
  fs::create_symlink(dir_ / "elsewhere", key());

  auto refused = protect_token("t", dir_.path());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("is a link"), std::string::npos) << refused.error();
  // Opening through the link is refused as well, even though the target holds the right key.
  EXPECT_EQ(unprotect_token(value, dir_.path()), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(key()));
  EXPECT_EQ(read_file(dir_ / "elsewhere"), real_key);
  // Neither the target's contents nor its 0644 mode were changed, so the link was not followed.
  EXPECT_EQ(mode_of(dir_ / "elsewhere"), 0644u);
}

TEST_F(TokenKey, AFolderInTheKeysPlaceIsRefused) {
  fs::create_directories(key());
  auto refused = protect_token("t", dir_.path());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("is not a regular file"), std::string::npos) << refused.error();
  EXPECT_TRUE(fs::is_directory(key()));
}

TEST_F(TokenKey, AKeyOfTheWrongSizeIsRefusedAndKept) {
  // A 5-byte key instead of 32 bytes, already private, so only its size is wrong.
  write_file(key(), "short");
  ASSERT_EQ(::chmod(key().c_str(), 0600), 0);
  auto refused = protect_token("t", dir_.path());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("wrong size"), std::string::npos) << refused.error();
  // The short key is left as it was and not replaced by a new one.
  EXPECT_EQ(read_file(key()), "short");
}

TEST_F(TokenKey, AKeyOwnedByAnotherUserIsRefused) {
  // Only root can hand the key to another uid, so other runs skip this test.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the key to another user";
  const std::string value = sealed();
  ASSERT_EQ(::chown(key().c_str(), 65534, 65534), 0);
  auto refused = protect_token("t", dir_.path());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("belongs to another user"), std::string::npos) << refused.error();
  EXPECT_EQ(unprotect_token(value, dir_.path()), std::nullopt);
}

TEST_F(TokenKey, AnAlteredOrForeignValueDoesNotOpen) {
  std::string value = sealed();
  // A character well inside the text: every one of its bits is a sealed bit.
  char& c = value[kProtectedTokenPrefix.size() + 8];
  // The character is flipped between 'A' and 'B', so it always changes whatever it held.
  c = c == 'A' ? 'B' : 'A';
  EXPECT_EQ(unprotect_token(value, dir_.path()), std::nullopt);
  // Neither a bare word nor a value whose body is "!!!!" opens.
  EXPECT_EQ(unprotect_token("plain", dir_.path()), std::nullopt);
  EXPECT_EQ(unprotect_token("mhp1:!!!!", dir_.path()), std::nullopt);
}

}  // namespace
}  // namespace mh::platform
