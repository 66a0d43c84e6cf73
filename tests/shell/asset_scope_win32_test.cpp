// The local asset protocol's scope on Windows paths: drive letters, names
// that ignore case, reparse points on the way and names Windows reinterprets.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shell/asset_scope.hpp"

namespace mh::shell {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, base);
    static int counter = 0;
    path_ = fs::path(std::wstring(base, length)) /
            (L"mh-scope-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
             std::to_wstring(counter++));
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    fs::create_directories(path_);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A game folder with screenshots, a file beside it and the scope allowing the
// screenshots alone.
class WindowsScope : public ::testing::Test {
 protected:
  void SetUp() override {
    shots_ = temp_.path() / L"oyun" / L"screenshots";
    put(shots_ / L"ekran görüntüsü.png", "png bytes");
    put(shots_ / L"alt" / L"b.png", "nested");
    put(temp_.path() / L"oyun" / L"options.txt", "secret");
    ASSERT_TRUE(scope_.allow(shots_));
  }

  TempFolder temp_;
  fs::path shots_;
  AssetScope scope_;
};

TEST_F(WindowsScope, ServesFilesBelowTheAllowedFolder) {
  auto bytes = scope_.read(shots_ / L"ekran görüntüsü.png");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "png bytes");
  auto nested = scope_.read(shots_ / L"alt" / L"b.png");
  ASSERT_TRUE(nested);
  EXPECT_EQ(*nested, "nested");
}

TEST_F(WindowsScope, NamesDifferingOnlyInCaseAreTheSameFolder) {
  // The page may give the drive letter or a folder in another case than the
  // settings did; Windows' names are the same either way.
  std::wstring text = shots_.native();
  for (wchar_t& c : text) c = static_cast<wchar_t>(::towupper(c));
  auto bytes = scope_.read(fs::path(text).parent_path() / L"SCREENSHOTS" / L"alt" / L"b.png");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "nested");
}

TEST_F(WindowsScope, RefusesWhatLiesOutsideTheFolder) {
  const fs::path cases[] = {
      temp_.path() / L"oyun" / L"options.txt",
      shots_ / L".." / L"options.txt",
      shots_.parent_path() / L"screenshots-other" / L"x.png",
      shots_,
  };
  for (const fs::path& path : cases) {
    auto bytes = scope_.read(path);
    ASSERT_FALSE(bytes) << path.string();
    EXPECT_EQ(bytes.error(), AssetRefusal::Forbidden) << path.string();
  }
}

TEST_F(WindowsScope, AMissingFileBelowTheFolderIsNotFound) {
  auto bytes = scope_.read(shots_ / L"yok.png");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), AssetRefusal::NotFound);
}

TEST_F(WindowsScope, RefusesAFolderAndNamesWindowsReinterprets) {
  // A folder is no file; a stream, a device name or a trailing dot would let
  // the system read another file than the name says.
  const fs::path cases[] = {
      shots_ / L"alt",
      shots_ / L"alt" / L"b.png:hidden",
      shots_ / L"CON",
      shots_ / L"alt" / L"NUL.png",
      shots_ / L"alt" / L"b.png.",
  };
  for (const fs::path& path : cases) {
    auto bytes = scope_.read(path);
    ASSERT_FALSE(bytes) << path.string();
    EXPECT_EQ(bytes.error(), AssetRefusal::Forbidden) << path.string();
  }
}

TEST_F(WindowsScope, ARelativePathIsRefused) {
  auto bytes = scope_.read(fs::path(L"screenshots") / L"alt" / L"b.png");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), AssetRefusal::Forbidden);
  EXPECT_FALSE(scope_.allow(fs::path(L"relative")));
}

#ifdef MH_LINK_FIXTURE
// The fixture's link is the host's symbolic link to a folder, which Wine
// shows as a reparse point.
TEST(WindowsScopeLinks, AReparsePointBelowTheFolderLeadsNowhere) {
  AssetScope scope;
  const fs::path fixture = fs::u8path(MH_LINK_FIXTURE);
  ASSERT_TRUE(scope.allow(fixture));
  auto through = scope.read(fixture / L"folder-link" / L"file.txt");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error(), AssetRefusal::Forbidden);
  auto real = scope.read(fixture / L"real" / L"file.txt");
  ASSERT_TRUE(real);
  EXPECT_EQ(*real, "the real file\n");
}

TEST(WindowsScopeLinks, AReparsePointInTheFolderOwnPlaceAllowsNothing) {
  AssetScope scope;
  const fs::path fixture = fs::u8path(MH_LINK_FIXTURE);
  ASSERT_TRUE(scope.allow(fixture / L"folder-link"));
  auto through = scope.read(fixture / L"folder-link" / L"file.txt");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error(), AssetRefusal::Forbidden);
}
#endif

}  // namespace
}  // namespace mh::shell
