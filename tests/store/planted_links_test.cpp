// Links planted in the data folder, against the built launcher: what the
// launcher writes there never goes through them, and their targets stay as they were.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "shell/serving_launcher.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using mh::testing::read_file;
using mh::testing::TempDir;
using mh::testing::write_file;

// Each test gets a fresh temporary folder holding the data folder, a run folder and a file outside
// the data folder, and every test afterwards checks that this file still reads "precious".
class PlantedLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test is skipped rather than failed when the launcher executable named at build time is
    // absent, since every test here runs it.
    if (!fs::exists(MH_LAUNCHER_EXE)) GTEST_SKIP() << "the launcher is not built";
    fs::create_directories(data());
    fs::create_directories(dir_ / "run");
    write_file(victim(), "precious");
  }

  // The tests expect the launcher's files in this Morvenhald folder directly under dir_, the
  // folder the launcher is given.
  fs::path data() const { return dir_ / "Morvenhald"; }
  fs::path victim() const { return dir_ / "outside" / "victim.txt"; }

  TempDir dir_;
};

TEST_F(PlantedLinks, SavingSettingsDoesNotWriteThroughALinkAtTheSiblingName) {
  // The link sits at settings.json-part, beside settings.json, and points at victim(); the save
  // must not write through it, and the last check shows the link is gone afterwards.
  fs::create_symlink(victim(), data() / "settings.json-part");
  mh::testing::ServingLauncher launcher(dir_.path(), dir_ / "run");
  ASSERT_TRUE(launcher.serving());
  const auto [status, body] =
      launcher.call("save_settings", R"({"settings": {"username": "Steve", "memoryMb": 4096}})");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, R"({"ok":null})");
  EXPECT_EQ(read_file(victim()), "precious");
  // The new username reaching the real settings.json shows that the save happened rather than
  // being refused.
  EXPECT_NE(read_file(data() / "settings.json").find("\"username\": \"Steve\""), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::symlink_status(data() / "settings.json-part")));
}

TEST_F(PlantedLinks, SavingSettingsReplacesALinkAtTheTargetItself) {
  // Here the link is at settings.json itself; the save must put a regular file in its place
  // instead of writing into victim().
  fs::create_symlink(victim(), data() / "settings.json");
  mh::testing::ServingLauncher launcher(dir_.path(), dir_ / "run");
  ASSERT_TRUE(launcher.serving());
  EXPECT_EQ(launcher.call("save_settings", R"({"settings": {"username": "Alex"}})").first, 200);
  EXPECT_EQ(read_file(victim()), "precious");
  EXPECT_FALSE(fs::is_symlink(data() / "settings.json"));
}

TEST_F(PlantedLinks, TheCrashReportDoesNotWriteThroughALinkAtItsName) {
  // The link is at the crash report's name; exit status 1 and the report's header read from that
  // name show the report went into a regular file that took the link's place.
  fs::create_symlink(victim(), data() / "launcher-hata.txt");
  // Without a display the window shell cannot start: the start-up failure is reported.
  auto [pid, out] = mh::testing::spawn_with_output(
      MH_LAUNCHER_EXE, {},
      {"APPDATA=" + dir_.path().string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
       "PATH=/usr/bin:/bin"});
  ASSERT_GT(pid, 0);
  int status = 0;
  // waitpid reaps the child so that its exit status can be checked.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_file(victim()), "precious");
  EXPECT_FALSE(fs::is_symlink(data() / "launcher-hata.txt"));
  EXPECT_TRUE(read_file(data() / "launcher-hata.txt").starts_with(mh::testing::kCrashReportHead));
}

}  // namespace
