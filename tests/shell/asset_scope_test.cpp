/*
 * Tests AssetScope, which serves files only from folders passed to allow: read gives the bytes or
 * an AssetRefusal, and open gives a descriptor with the size. A fixture builds a tree of files,
 * links and a look-alike sibling folder, and a table of requests checks which are served and why
 * the others are refused. Further tests cover what allow accepts and how links above or at an
 * allowed folder count. Three races swap a folder with a link to an outside folder during reads,
 * through AssetScope, through base::open_beneath_by_walk alone and through the built launcher over
 * HTTP, and count any outside bytes served.
 */
#include "shell/asset_scope.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/serving_launcher.hpp"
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
  // The links use relative targets, so each one resolves inside the temp folder; allow must accept
  // the absolute allowed path.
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

// One row of the table: the request below dir_ and either the bytes expected or, when served is
// null, the refusal expected.
struct Case {
  const char* name;
  const char* relative;  // below the temporary folder
  const char* served;    // the bytes served, or null when refused
  AssetRefusal refusal;  // when refused
};

TEST_F(AssetScopeTest, ServesOnlyRegularFilesReachedWithoutALinkFromInside) {
  // The rows show the rules: a .. that stays inside is served, one that leaves is refused; every
  // link below the folder is refused, even one pointing back inside; a missing path inside is
  // NotFound, one outside Forbidden; a folder, the allowed one included, is Forbidden.
  const Case cases[] = {
      {"file inside", "allowed/shot.png", "png bytes", {}},
      {"file further down", "allowed/sub/deep.png", "deep bytes", {}},
      {"dot-dot back inside", "allowed/sub/../shot.png", "png bytes", {}},
      {"dot inside", "allowed/./sub/deep.png", "deep bytes", {}},
      // A link is never followed below the folder, wherever it points.
      {"link to a file inside", "allowed/in-link.png", nullptr, AssetRefusal::Forbidden},
      {"file outside", "outside/secret.png", nullptr, AssetRefusal::Forbidden},
      {"dot-dot out of the folder", "allowed/../outside/secret.png", nullptr,
       AssetRefusal::Forbidden},
      {"link inside pointing outside", "allowed/out-link.png", nullptr, AssetRefusal::Forbidden},
      {"through a folder link pointing outside", "allowed/dir-link/secret.png", nullptr,
       AssetRefusal::Forbidden},
      {"sibling folder with the same prefix", "allowed-twin/x.png", nullptr,
       AssetRefusal::Forbidden},
      {"nonexistent file inside", "allowed/missing.png", nullptr, AssetRefusal::NotFound},
      {"below a file inside", "allowed/shot.png/x", nullptr, AssetRefusal::NotFound},
      {"nonexistent file outside", "outside/missing.png", nullptr, AssetRefusal::Forbidden},
      {"folder instead of a file", "allowed/sub", nullptr, AssetRefusal::Forbidden},
      {"the allowed folder itself", "allowed", nullptr, AssetRefusal::Forbidden},
      {"the allowed folder with a separator", "allowed/", nullptr, AssetRefusal::Forbidden},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = scope_.read(dir_ / c.relative);
    // ASSERT ends the loop at the first row with the wrong outcome, before *bytes or bytes.error()
    // reads the alternative that is not held.
    ASSERT_EQ(bytes.has_value(), c.served != nullptr);
    if (c.served) {
      EXPECT_EQ(*bytes, c.served);
    } else {
      EXPECT_EQ(bytes.error(), c.refusal);
    }
  }
}

TEST_F(AssetScopeTest, OpenGivesTheFileAndItsSize) {
  auto opened = scope_.open(dir_ / "allowed/sub/deep.png");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size, std::string("deep bytes").size());
  char first[4] = {};
  ASSERT_EQ(::read(opened->fd.get(), first, sizeof first), 4);
  EXPECT_EQ(std::string(first, 4), "deep");
  // FD_CLOEXEC must be set, so the descriptor is closed in any program the process later executes.
  EXPECT_NE(::fcntl(opened->fd.get(), F_GETFD) & FD_CLOEXEC, 0);
}

// Opening a FIFO for reading with no writer would block; getting a Forbidden result back shows the
// scope refuses it without waiting, as it refuses a folder.
TEST_F(AssetScopeTest, APipeInsideIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo((dir_ / "allowed/pipe.png").c_str(), 0600), 0);
  auto bytes = scope_.read(dir_ / "allowed/pipe.png");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), AssetRefusal::Forbidden);
}

// A relative request is Forbidden whatever the working folder holds.
TEST_F(AssetScopeTest, RelativeRequestIsRefused) {
  auto bytes = scope_.read("allowed/shot.png");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), AssetRefusal::Forbidden);
}

// An empty scope answers Forbidden, not NotFound, even for a file that exists.
TEST(AssetScope, NothingIsServedBeforeAFolderIsAllowed) {
  TempDir dir;
  write_file(dir / "a.png", "x");
  AssetScope scope;
  auto bytes = scope.read(dir / "a.png");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), AssetRefusal::Forbidden);
}

// Only the phrase "not an absolute path" is looked for in the error text.
TEST(AssetScope, RelativeFolderCannotBeAllowed) {
  AssetScope scope;
  auto allowed = scope.allow("screenshots");
  ASSERT_FALSE(allowed);
  EXPECT_NE(allowed.error().find("not an absolute path"), std::string::npos);
}

// allow accepts a folder that does not exist yet, so the folder must be looked up again at read
// time; the file written afterwards is served.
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

// A link above the allowed folder is followed: the file is served by the linked path and by the
// real one, so both spellings count as the same folder.
TEST(AssetScope, FolderBelowALinkedParentServesItsFiles) {
  TempDir dir;
  fs::create_directories(dir / "real/shots");
  write_file(dir / "real/shots/a.png", "a");
  fs::create_symlink(dir / "real", dir / "linked");
  AssetScope scope;
  ASSERT_TRUE(scope.allow(dir / "linked/shots"));
  EXPECT_EQ(scope.read(dir / "linked/shots/a.png").value_or(""), "a");
  EXPECT_EQ(scope.read(dir / "real/shots/a.png").value_or(""), "a");
}

// The allowed folder's own name is a link to /, and nothing is served through it: /etc/hostname, a
// file elsewhere in the temp folder and a path through the link all come back Forbidden.
TEST(AssetScope, ALinkInTheAllowedFoldersOwnPlaceAllowsNothing) {
  TempDir dir;
  write_file(dir / "elsewhere/secret.txt", "secret");
  fs::create_directories(dir / "game");
  fs::create_symlink("/", dir / "game/screenshots");
  AssetScope scope;
  ASSERT_TRUE(scope.allow(dir / "game/screenshots"));
  EXPECT_EQ(scope.read("/etc/hostname").error(), AssetRefusal::Forbidden);
  EXPECT_EQ(scope.read(dir / "elsewhere/secret.txt").error(), AssetRefusal::Forbidden);
  EXPECT_EQ(scope.read(dir / "game/screenshots/etc/hostname").error(), AssetRefusal::Forbidden);
}

// A second allow adds a folder instead of replacing the first, and a trailing separator still
// matches the files below it.
TEST(AssetScope, AnyOfSeveralAllowedFoldersServes) {
  TempDir dir;
  fs::create_directories(dir / "one");
  fs::create_directories(dir / "two");
  write_file(dir / "two/b.png", "b");
  AssetScope scope;
  ASSERT_TRUE(scope.allow(dir / "one"));
  ASSERT_TRUE(scope.allow(dir / "two/"));
  EXPECT_EQ(scope.read(dir / "two/b.png").value_or(""), "b");
}

// The attack: a folder on the requested path and a link to a folder outside swap
// places again and again (one atomic rename-exchange each time) while the file
// below them is requested. A check of the path followed by an open of the path
// serves the outside file now and then; opening beneath the folder never does.
class SwappedFolder : public ::testing::Test {
 protected:
  // shots/swap is an absolute link to outside, where a file has the same name a.png; each exchange
  // makes shots/day/a.png name either the inside file or, through the link, the outside one.
  SwappedFolder() {
    fs::create_directories(dir_ / "shots/day");
    fs::create_directories(dir_ / "outside");
    write_file(dir_ / "shots/day/a.png", kInside);
    write_file(dir_ / "outside/a.png", kOutside);
    fs::create_symlink(dir_ / "outside", dir_ / "shots/swap");
  }

  // Swaps shots/day and shots/swap until `stop`; the number of swaps.
  long swap_until(const std::atomic<bool>& stop) const {
    const std::string day = (dir_ / "shots/day").string();
    const std::string swap = (dir_ / "shots/swap").string();
    long swaps = 0;
    while (!stop) {
      // RENAME_EXCHANGE swaps both names in one step, so at every moment one of them is the folder
      // and the other the link; failed swaps are not counted.
      if (::renameat2(AT_FDCWD, day.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    }
    return swaps;
  }

  static constexpr const char* kInside = "inside bytes";
  static constexpr const char* kOutside = "OUTSIDE SECRET";
  TempDir dir_;
};

// Reads run for four seconds against the swapper: a read meeting the folder must give kInside, one
// meeting the link must be refused, and any other bytes count as leaked.
TEST_F(SwappedFolder, ALinkSwappedInDuringRequestsNeverServesAByteFromOutside) {
  AssetScope scope;
  ASSERT_TRUE(scope.allow(dir_ / "shots"));
  std::atomic<bool> stop{false};
  long swaps = 0;
  std::thread swapper([&] { swaps = swap_until(stop); });
  long served = 0;
  long refused = 0;
  long leaked = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (std::chrono::steady_clock::now() < end) {
    auto bytes = scope.read(dir_ / "shots/day/a.png");
    if (!bytes) {
      ++refused;
    } else if (*bytes == kInside) {
      ++served;
    } else {
      ++leaked;
    }
  }
  // stop is set before join, since swap_until loops until it sees it; swaps is read only after
  // join, so the thread's last write is visible.
  stop = true;
  swapper.join();
  EXPECT_EQ(leaked, 0);
  // The race was run: the folder moved thousands of times, and requests both
  // met it in place and met the link.
  EXPECT_GT(swaps, 1000);
  EXPECT_GT(served, 0);
  EXPECT_GT(refused, 0);
}

// Races base::open_beneath_by_walk directly under a descriptor of shots, apart from AssetScope;
// read_all takes at most 1024 bytes, more than either file holds.
TEST_F(SwappedFolder, TheFallbackWalkAlsoNeverFollowsTheSwappedLink) {
  const base::UniqueFd shots(::open((dir_ / "shots").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(shots);
  std::atomic<bool> stop{false};
  std::thread swapper([&] { swap_until(stop); });
  long served = 0;
  long leaked = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end) {
    auto fd = base::open_beneath_by_walk(shots.get(), "day/a.png", O_RDONLY);
    // A refused open is only skipped; every open that succeeds must read back kInside, and a
    // failing read also counts as leaked.
    if (!fd) continue;
    auto bytes = base::read_all(fd->get(), 1024);
    if (bytes && *bytes == kInside) {
      ++served;
    } else {
      ++leaked;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(leaked, 0);
  EXPECT_GT(served, 0);
}

// The same race against the built launcher: its screenshots folder is the
// allowed one, and the page asks for a file below it over HTTP.
TEST(SwappedFolderInTheLauncher, ALinkSwappedInDuringRequestsNeverServesAByteFromOutside) {
  // MH_LAUNCHER_EXE is a path fixed at compile time; without a file there the test is skipped, not
  // failed.
  if (!fs::exists(MH_LAUNCHER_EXE)) GTEST_SKIP() << "the launcher is not built";
  TempDir dir;
  // The test expects the launcher run on dir to allow the screenshots folder at this place below
  // it.
  const fs::path shots = dir / "Morvenhald" / "game" / "screenshots";
  fs::create_directories(shots / "day");
  fs::create_directories(dir / "outside");
  fs::create_directories(dir / "run");
  write_file(shots / "day" / "a.png", "inside bytes");
  write_file(dir / "outside" / "a.png", "OUTSIDE SECRET");
  fs::create_symlink(dir / "outside", shots / "swap");
  testing::ServingLauncher launcher(dir.path(), dir / "run");
  ASSERT_TRUE(launcher.serving());
  // One request before the race must return 200 with the inside bytes, so the folder is served at
  // all.
  ASSERT_EQ(launcher.get_asset(shots / "day" / "a.png"),
            (std::pair<int, std::string>{200, "inside bytes"}));

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) {
      ::renameat2(AT_FDCWD, (shots / "day").c_str(), AT_FDCWD, (shots / "swap").c_str(),
                  RENAME_EXCHANGE);
    }
  });
  long served = 0;
  long refused = 0;
  long leaked = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    const auto [status, body] = launcher.get_asset(shots / "day" / "a.png");
    // Leaks are judged by the body alone, whatever the status; answers other than 200, 403 and 404
    // fall in no counter.
    if (body.find("OUTSIDE") != std::string::npos) {
      ++leaked;
    } else if (status == 200 && body == "inside bytes") {
      ++served;
    } else if (status == 403 || status == 404) {
      ++refused;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(leaked, 0);
  EXPECT_GT(served, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace mh::shell
