/*
 * Tests the launcher's quick commands by calling each one by name through a fake shell that sits
 * in front of a dispatcher, then comparing the exact answer text, which starts with "ok: " or
 * "error: ". The fixture writes settings that name a game root, gives the dispatcher a private
 * proc folder holding a made-up meminfo, and sends every open request to an opener recorder.
 * start() rebuilds the dispatcher and the shell, so a test can change the environment after
 * construction. The last two tests go through a served launcher instead, with its own environment
 * and HTTP-style status and body.
 */
#include "commands/quick_commands.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "base/fd.hpp"
#include "fake_shell.hpp"
#include "game/launch.hpp"
#include "online/discord.hpp"
#include "opener_recorder.hpp"
#include "platform/sysinfo.hpp"
#include "shell/serving_launcher.hpp"
#include "store/store.hpp"
#include "temp_dir.hpp"

namespace mh::commands {
namespace {

using app::Dispatcher;
using testing::FakeShell;
using testing::OpenerRecorder;
using testing::TempDir;
using testing::write_file;

// A path as a JSON text, its quotation marks included.
std::string json_text(const fs::path& path) {
  // Goes through UTF-8 text and then compact JSON serialization, so a test can search an answer
  // for a path in its quoted, escaped JSON form.
  return json::compact(json::ordered_json(base::utf8_text(path)));
}

// Builds a minimal meminfo text in kB with MemFree fixed at 1 kB; for example meminfo(16384 *
// 1024, 4096 * 1024) describes 16384 MB total and 4096 MB available.
std::string meminfo(std::uint64_t total_kb, std::uint64_t available_kb) {
  return "MemTotal: " + std::to_string(total_kb) +
         " kB\nMemFree: 1 kB\nMemAvailable: " + std::to_string(available_kb) + " kB\n";
}

// A data folder, a game root named in its settings, a proc folder of the
// test's own and the opener recorder, behind the dispatcher as start-up builds it.
class QuickCommands : public ::testing::Test {
 protected:
  // Order matters: the old presence report is cleared, and meminfo and settings are written before
  // start(), so the first dispatcher already sees them.
  QuickCommands() {
    // The presence report is the process's: each test starts with none.
    presence_control().forget_report();
    // 16384 MB total and 4096 MB available are the defaults that the exact memory answers below
    // depend on (used = 16384 - 4096 = 12288).
    write_file(proc_ / "meminfo", meminfo(std::uint64_t{16384} * 1024, std::uint64_t{4096} * 1024));
    Settings settings;
    settings.game_root = root().string();
    // EXPECT rather than ASSERT: a failed write is reported, but the constructor still builds the
    // dispatcher.
    EXPECT_TRUE(write_settings(settings, settings_file_path(data())));
    start(true);
  }

  // Drops the shell first, so the shell that holds the old dispatcher's invoke handler is gone
  // before that dispatcher is replaced.
  void start(bool data_folder_found) {
    shell_.reset();
    dispatcher_ = std::make_unique<Dispatcher>(CommandEnvironment{
        .data_folder = data(),
        .data_folder_found = data_folder_found,
        .proc_root = proc_.path(),
        .opener = recorder_.settings(),
        .link_discord = "https://chat.example.invalid/invite",
        .link_instagram = "https://pictures.example.invalid/morvenhald",
    });
    shell_ = std::make_unique<FakeShell>(platform::ShellHooks{{}, dispatcher_->invoke_handler()});
  }

  // Returns the shell's answer as shown text, for example "ok: null" or "error: ..."; commands
  // without arguments get "{}".
  std::string call(std::string name, std::string args = "{}") {
    return testing::show(shell_->call(std::move(name), std::move(args)));
  }

  fs::path data() const { return dir_ / "data"; }
  fs::path root() const { return dir_ / "root"; }
  fs::path game() const { return root() / "game"; }

  // Members are destroyed in reverse order, so shell_ goes before dispatcher_, and both go before
  // the recorder and the temporary folders they point into.
  TempDir dir_;
  TempDir proc_;
  OpenerRecorder recorder_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<FakeShell> shell_;
};

// Before the presence thread's first report.
TEST_F(QuickCommands, PresenceBeforeTheFirstReportIsBeingChecked) {
  // With no report yet, the answer is a fixed "checking" message with connected false.
  EXPECT_EQ(call("discord_state"), R"(ok: {"connected":false,"message":"Kontrol ediliyor…"})");
}

// Each report replaces the previous one; only the latest is answered.
TEST_F(QuickCommands, PresenceAnswersTheLastReport) {
  report_presence("Discord'a bağlı", true);
  EXPECT_EQ(call("discord_state"), R"(ok: {"connected":true,"message":"Discord'a bağlı"})");
  report_presence("Discord bulunamadı", false);
  EXPECT_EQ(call("discord_state"), R"(ok: {"connected":false,"message":"Discord bulunamadı"})");
}

// The total in MB and the recommended and maximum heap sizes in MB expected for it.
struct MemoryCase {
  std::uint64_t total_mb;
  std::uint64_t recommended;
  std::uint64_t maximum;
};

class SystemInfoMemory : public QuickCommands, public ::testing::WithParamInterface<MemoryCase> {};

// Only the total matters here; available is set to 1024 kB, and the answer is checked up to the
// cpuCount key.
TEST_P(SystemInfoMemory, RecommendsAndCapsTheHeapFromTheTotal) {
  MH_SKIP_UNLESS(MH_TEST_HAS_PROC_FILES);
  write_file(proc_ / "meminfo", meminfo(GetParam().total_mb * 1024, 1024));
  const std::string prefix = "ok: {\"totalMemoryMb\":" + std::to_string(GetParam().total_mb) +
                             ",\"recommendedMemoryMb\":" + std::to_string(GetParam().recommended) +
                             ",\"maxMemoryMb\":" + std::to_string(GetParam().maximum) +
                             ",\"cpuCount\":";
  EXPECT_TRUE(call("system_info").starts_with(prefix)) << call("system_info");
}

// The expected figures fit a recommendation of 40% and a maximum of 60% of the total, both rounded
// down, with the recommendation kept between 2048 and 8192 and the maximum between 2048 and 16384.
// For example 16384 gives 6553 and 9830, 4000 gives 1600 raised to 2048 and 2400, and 65536 is
// capped at 8192 and 16384.
INSTANTIATE_TEST_SUITE_P(Totals, SystemInfoMemory,
                         ::testing::Values(MemoryCase{16384, 6553, 9830},
                                           MemoryCase{2048, 2048, 2048},
                                           MemoryCase{65536, 8192, 16384},
                                           MemoryCase{4000, 2048, 2400},
                                           MemoryCase{0, 2048, 2048}));

// With proc files the whole answer is exact; otherwise the memory figures come from the platform,
// so only the total and the fixed tail are checked.
TEST_F(QuickCommands, SystemInfoNamesTheDataFolderAndTheSystemJvmArguments) {
  const std::string answer = call("system_info");
  const std::string cpus = std::to_string(platform::logical_processor_count());
  const std::string rest = ",\"cpuCount\":" + cpus + ",\"defaultRoot\":" + json_text(data()) +
                           ",\"systemJvmArgs\":[\"--add-modules\",\"jdk.incubator.vector\"]}";
#if MH_TEST_HAS_PROC_FILES
  EXPECT_EQ(answer,
            "ok: {\"totalMemoryMb\":16384,\"recommendedMemoryMb\":6553,\"maxMemoryMb\":"
            "9830" +
                rest);
#else
  // The memory figures are the system's own.
  EXPECT_TRUE(answer.starts_with(
      "ok: {\"totalMemoryMb\":" + std::to_string(platform::total_memory_mb()) + ","))
      << answer;
  EXPECT_TRUE(answer.ends_with(rest)) << answer;
#endif
}

// A data folder name holding the byte 0xff is not valid UTF-8; the answer shows it with U+FFFD in
// its place. The test runs only where file names are raw bytes.
TEST(QuickCommandsDataFolder, SystemInfoReplacesDataFolderBytesThatAreNotText) {
  MH_SKIP_UNLESS(MH_TEST_NAMES_ARE_CASE_SENSITIVE_BYTES);
  TempDir dir;
  Dispatcher dispatcher(
      CommandEnvironment{.data_folder = dir / "Morven\xffhald", .data_folder_found = true});
  FakeShell shell(platform::ShellHooks{{}, dispatcher.invoke_handler()});
  const std::string answer = testing::show(shell.call("system_info"));
  EXPECT_NE(answer.find("\"defaultRoot\":\"" + dir.path().string() + "/Morven\uFFFDhald\""),
            std::string::npos)
      << answer;
}

// Rebuilding with data_folder_found false makes defaultRoot a JSON null.
TEST_F(QuickCommands, SystemInfoWithoutADataFolderHasNoDefaultRoot) {
  start(false);
  EXPECT_NE(call("system_info").find(R"("defaultRoot":null,)"), std::string::npos);
}

// game_pid is process-wide, so it is cleared here; used is 16384 - 4096 = 12288 MB.
TEST_F(QuickCommands, MemoryUsageCountsUsedAsTotalLessAvailable) {
  MH_SKIP_UNLESS(MH_TEST_HAS_PROC_FILES);
  game::game_pid.store(0);
  EXPECT_EQ(call("memory_usage"), R"(ok: {"totalMb":16384,"usedMb":12288,"gameMb":0})");
}

TEST_F(QuickCommands, MemoryUsageReadsTheRunningGamesResidentMemory) {
  MH_SKIP_UNLESS(MH_TEST_HAS_PROC_FILES);
  // VmRSS of 3145728 kB is 3072 MB, read from proc_/31337/status.
  write_file(proc_ / "31337" / "status", "Name:\tjava\nVmRSS:\t3145728 kB\n");
  game::game_pid.store(31337);
  EXPECT_EQ(call("memory_usage"), R"(ok: {"totalMb":16384,"usedMb":12288,"gameMb":3072})");
  // The game has gone but the flag is not yet cleared.
  fs::remove_all(proc_ / "31337");
  // When the status file is gone, gameMb falls back to 0 rather than giving an error.
  EXPECT_EQ(call("memory_usage"), R"(ok: {"totalMb":16384,"usedMb":12288,"gameMb":0})");
  // Clears the shared pid so later tests see no running game.
  game::game_pid.store(0);
}

TEST_F(QuickCommands, MemoryUsageNeverCountsMoreUsedThanTotal) {
  MH_SKIP_UNLESS(MH_TEST_HAS_PROC_FILES);
  // Available (2048 MB) is above total (1024 MB); used comes out as 0 instead of a negative or
  // wrapped figure.
  write_file(proc_ / "meminfo", meminfo(std::uint64_t{1024} * 1024, std::uint64_t{2048} * 1024));
  EXPECT_EQ(call("memory_usage"), R"(ok: {"totalMb":1024,"usedMb":0,"gameMb":0})");
}

// Each line ends in CRLF and carries its index, so the last line of 5000 is "... 4999".
void write_log_lines(const fs::path& file, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "[10:00:00] [main/INFO]: " + std::to_string(i) + "\r\n";
  write_file(file, text);
}

// Counts entries by the "time" key, which each log line object has exactly once.
std::size_t count_lines(const std::string& answer) {
  std::size_t lines = 0;
  for (std::size_t at = answer.find("\"time\""); at != std::string::npos;
       at = answer.find("\"time\"", at + 1)) {
    ++lines;
  }
  return lines;
}

// Out of 5000 lines, a limit of 10 is raised to 50, 800 is kept, and 100000 is cut to 4000.
TEST_F(QuickCommands, GameLogClampsTheLimit) {
  write_log_lines(game() / "logs" / "latest.log", 5000);
  EXPECT_EQ(count_lines(call("game_log", R"({"limit": 10})")), 50u);
  EXPECT_EQ(count_lines(call("game_log", R"({"limit": 800})")), 800u);
  EXPECT_EQ(count_lines(call("game_log", R"({"limit": 100000})")), 4000u);
  const std::string last = call("game_log", R"({"limit": 50})");
  EXPECT_NE(
      last.find(R"({"time":"10:00:00","level":"info","text":"[10:00:00] [main/INFO]: 4999"}])"),
      std::string::npos)
      << last.substr(last.size() - 200);
}

// The level is lower-cased from the tag; a line without a leading bracketed time gets an empty
// time; CRLF is removed, and the invalid byte 0xff becomes U+FFFD.
TEST_F(QuickCommands, GameLogAnswersTheLinesWithTimeAndLevel) {
  write_file(game() / "logs" / "latest.log",
             "[12:34:56] [Server thread/WARN]: Can't keep up\r\n[main/ERROR]: bad \xff\r\n");
  EXPECT_EQ(
      call("game_log", R"({"limit": 50})"),
      R"(ok: [{"time":"12:34:56","level":"warn","text":"[12:34:56] [Server thread/WARN]: Can't keep up"},)"
      R"({"time":"","level":"error","text":"[main/ERROR]: bad )"
      "\uFFFD"
      R"("}])");
}

TEST_F(QuickCommands, GameLogWithoutALogIsEmpty) {
  EXPECT_EQ(call("game_log", R"({"limit": 50})"), "ok: []");
}

// A missing key and a wrongly typed value give different messages; the column points just past the
// bad value.
TEST_F(QuickCommands, GameLogRefusesALimitThatIsNotAnUnsignedInteger) {
  EXPECT_EQ(call("game_log", "{}"), "error: command game_log missing required key limit");
  EXPECT_EQ(call("game_log", R"({"limit": -5})"),
            "error: invalid args `limit` for command `game_log`: invalid value: integer `-5`, "
            "expected u64 at line 1 column 12");
  EXPECT_EQ(call("game_log", R"({"limit": 12.5})"),
            "error: invalid args `limit` for command `game_log`: invalid type: floating point "
            "`12.5`, expected u64 at line 1 column 14");
  EXPECT_EQ(call("game_log", R"({"limit": "50"})"),
            "error: invalid args `limit` for command `game_log`: invalid type: string \"50\", "
            "expected u64 at line 1 column 14");
}

// The extension match ignores case (a.PNG is listed); c.jpeg is left out, and so is a folder named
// e.png. Only the start is compared because the modification time varies.
TEST_F(QuickCommands, ScreenshotsListThePicturesOfTheGameRoot) {
  write_file(game() / "screenshots" / "a.PNG", "12345");
  write_file(game() / "screenshots" / "c.jpeg", "x");
  fs::create_directories(game() / "screenshots" / "e.png");
  const std::string answer = call("screenshots");
  const std::string path = json_text(game() / "screenshots" / "a.PNG");
  EXPECT_TRUE(
      answer.starts_with(R"(ok: [{"name":"a.PNG","path":)" + path + R"(,"size":5,"modified":)"))
      << answer;
  EXPECT_EQ(answer.find("c.jpeg"), std::string::npos);
  EXPECT_EQ(answer.find("e.png"), std::string::npos);
}

// A relative game root is resolved against the current directory, which ScopedCwd changes for this
// test's scope; the listed path is absolute.
TEST_F(QuickCommands, ScreenshotsOfARelativeGameRootHaveFullPaths) {
  Settings settings;
  settings.game_root = "relative-root";
  ASSERT_TRUE(write_settings(settings, settings_file_path(data())));
  write_file(dir_ / "relative-root" / "game" / "screenshots" / "a.png", "x");
  testing::ScopedCwd here(dir_.path());
  const std::string answer = call("screenshots");
  const std::string path =
      json_text(fs::current_path() / "relative-root" / "game" / "screenshots" / "a.png");
  EXPECT_TRUE(answer.starts_with(R"(ok: [{"name":"a.png","path":)" + path)) << answer;
}

TEST_F(QuickCommands, ScreenshotsWithoutTheFolderAreNone) {
  EXPECT_EQ(call("screenshots"), "ok: []");
}

// The game folder itself may be opened, not just what is inside it.
TEST_F(QuickCommands, OpenPathOpensTheGameFolderItselfAndWhatIsInIt) {
  MH_SKIP_UNLESS(MH_TEST_OPENER_IS_A_PROGRAM);
  write_file(game() / "screenshots" / "a.png", "x");
  EXPECT_EQ(call("open_path", R"({"path": ")" + game().string() + R"("})"), "ok: null");
  // The canonical form is what is opened.
  EXPECT_EQ(call("open_path",
                 R"({"path": ")" +
                     (game() / "screenshots" / ".." / "screenshots" / "a.png").string() + R"("})"),
            "ok: null");
  // Both calls reach the opener in order, each as its canonical path, so the ".." form is recorded
  // as the plain a.png path.
  EXPECT_EQ(recorder_.opened(),
            (std::vector<std::string>{fs::canonical(game()).string(),
                                      fs::canonical(game() / "screenshots" / "a.png").string()}));
}

// A link inside the game folder whose target is also inside is allowed, and the opener gets the
// target's canonical path.
TEST_F(QuickCommands, OpenPathFollowsALinkThatStaysInside) {
  MH_SKIP_UNLESS(MH_TEST_OPENER_IS_A_PROGRAM && MH_TEST_CAN_PLANT_LINKS);
  write_file(game() / "mods" / "real.jar", "x");
  fs::create_symlink(game() / "mods" / "real.jar", game() / "alias.jar");
  EXPECT_EQ(call("open_path", R"({"path": ")" + (game() / "alias.jar").string() + R"("})"),
            "ok: null");
  EXPECT_EQ(recorder_.opened(),
            (std::vector<std::string>{fs::canonical(game() / "mods" / "real.jar").string()}));
}

// One path that open_path must refuse: name becomes the test name, answer is the expected text
// after "error: ", and when holds is false the case is skipped, naming needs.
struct Attack {
  std::string name;
  std::string path;  // relative to the test folder unless absolute
  std::string answer;
  // The named condition the case needs (tests/support/temp_dir.hpp), if any.
  std::string needs;
  bool holds = true;
};

// A file and the root of the system, outside every game folder.
#ifdef _WIN32
constexpr const char* kFileElsewhere = "C:\\windows\\win.ini";
constexpr const char* kSystemRoot = "C:\\";
#else
constexpr const char* kFileElsewhere = "/etc/passwd";
constexpr const char* kSystemRoot = "/";
#endif
// Name of the condition the link cases depend on, shown in their skip message.
constexpr const char* kLinks = "MH_TEST_CAN_PLANT_LINKS";

class OpenPathAttack : public QuickCommands, public ::testing::WithParamInterface<Attack> {};

// Lays out a file beside the game folder, a sibling game2 whose name starts with "game", an
// outside folder and, where links can be made, links that lead out of the game folder or to
// themselves.
TEST_P(OpenPathAttack, OpensNothingOutsideTheGameFolder) {
  if (!GetParam().holds) GTEST_SKIP() << GetParam().needs << " does not hold on this system";
  fs::create_directories(game() / "logs");
  write_file(root() / "launcher-state.json", "{}");
  write_file(root() / "game2" / "secret.txt", "x");
  write_file(dir_ / "outside" / "secret.txt", "x");
  if (MH_TEST_CAN_PLANT_LINKS) {
    fs::create_symlink(dir_ / "outside", game() / "link-out");
    fs::create_symlink(dir_ / "outside" / "secret.txt", game() / "logs" / "latest.log");
    // Resolved from root/game, "../../outside" reaches dir_/outside.
    fs::create_symlink("../../outside", game() / "relative-out");
    fs::create_symlink("/etc", game() / "etc");
    fs::create_symlink(game() / "loop", game() / "loop");
  }

  // Relative case paths are joined to the test folder as UTF-8 text; absolute ones are used as
  // given.
  const std::string path = fs::path(GetParam().path).is_absolute()
                               ? GetParam().path
                               : base::utf8_text(dir_ / GetParam().path);
  EXPECT_EQ(call("open_path", json::compact(json::ordered_json{{"path", path}})),
            "error: " + GetParam().answer);
  // A refused path never reaches the opener at all.
  EXPECT_TRUE(recorder_.calls().empty());
}

// game2 checks that a shared name prefix does not count as inside; a missing path and a link loop
// are not found rather than outside; the dot-dot-through-a-missing-folder case runs only where
// ".." is looked up on disk.
INSTANTIATE_TEST_SUITE_P(
    Paths, OpenPathAttack,
    ::testing::Values(Attack{"dot_dot_to_the_root", "root/game/..", std::string(kPathOutsideGame)},
                      Attack{"dot_dot_to_a_file_beside", "root/game/../launcher-state.json",
                             std::string(kPathOutsideGame)},
                      Attack{"dot_dot_far_out", "root/game/logs/../../../outside/secret.txt",
                             std::string(kPathOutsideGame)},
                      Attack{"folder_sharing_the_prefix", "root/game2/secret.txt",
                             std::string(kPathOutsideGame)},
                      Attack{"link_to_a_folder_outside", "root/game/link-out/secret.txt",
                             std::string(kPathOutsideGame), kLinks, MH_TEST_CAN_PLANT_LINKS},
                      Attack{"link_to_a_file_outside", "root/game/logs/latest.log",
                             std::string(kPathOutsideGame), kLinks, MH_TEST_CAN_PLANT_LINKS},
                      Attack{"relative_link_out", "root/game/relative-out",
                             std::string(kPathOutsideGame), kLinks, MH_TEST_CAN_PLANT_LINKS},
                      Attack{"absolute_link_to_etc", "root/game/etc/passwd",
                             std::string(kPathOutsideGame), kLinks, MH_TEST_CAN_PLANT_LINKS},
                      Attack{"absolute_elsewhere", kFileElsewhere, std::string(kPathOutsideGame)},
                      Attack{"the_system_root", kSystemRoot, std::string(kPathOutsideGame)},
                      Attack{"missing", "root/game/nothing-here", std::string(kPathNotFound)},
                      Attack{"link_loop", "root/game/loop", std::string(kPathNotFound), kLinks,
                             MH_TEST_CAN_PLANT_LINKS},
                      Attack{"dot_dot_through_a_missing_folder", "root/game/nothing/../logs",
                             std::string(kPathNotFound), "MH_TEST_DOT_DOT_IS_LOOKED_UP",
                             MH_TEST_DOT_DOT_IS_LOOKED_UP}),
    [](const auto& info) { return info.param.name; });

// An empty path is not found. cut is the quoted game path with its closing quote removed, so the
// sent string is the game path, a NUL, then "/../.."; it is refused as not found.
TEST_F(QuickCommands, OpenPathRefusesEmptyAndCutShortPaths) {
  fs::create_directories(game());
  EXPECT_EQ(call("open_path", R"({"path": ""})"), "error: " + std::string(kPathNotFound));
  std::string cut = json_text(game());
  cut.pop_back();
  EXPECT_EQ(call("open_path", R"({"path": )" + cut + R"(\u0000/../.."})"),
            "error: " + std::string(kPathNotFound));
  EXPECT_TRUE(recorder_.calls().empty());
}

// No game folder exists in this test, so even a file that exists answers not found rather than
// outside.
TEST_F(QuickCommands, OpenPathWithoutAGameFolderFindsNothing) {
  write_file(dir_ / "x.txt", "x");
  EXPECT_EQ(call("open_path", R"({"path": )" + json_text(dir_ / "x.txt") + "}"),
            "error: " + std::string(kPathNotFound));
}

// The opener's failure text is passed through as the error.
TEST_F(QuickCommands, OpenPathAnswersTheOpenersError) {
  MH_SKIP_UNLESS(MH_TEST_OPENER_IS_A_PROGRAM);
  fs::create_directories(game());
  recorder_.fail_with("gio: Operation not supported");
  EXPECT_EQ(call("open_path", R"({"path": ")" + game().string() + R"("})"),
            "error: gio: Operation not supported");
}

TEST_F(QuickCommands, OpenPathRefusesAMissingArgument) {
  EXPECT_EQ(call("open_path", "{}"), "error: command open_path missing required key path");
}

// The two ids map to the links given in the fixture's environment.
TEST_F(QuickCommands, OpenLinkOpensTheTwoLinks) {
  MH_SKIP_UNLESS(MH_TEST_OPENER_IS_A_PROGRAM);
  EXPECT_EQ(call("open_link", R"({"id": "discord"})"), "ok: null");
  EXPECT_EQ(call("open_link", R"({"id": "instagram"})"), "ok: null");
  EXPECT_EQ(recorder_.opened(),
            (std::vector<std::string>{"https://chat.example.invalid/invite",
                                      "https://pictures.example.invalid/morvenhald"}));
}

// Ids must match exactly: case, a trailing space, empty text and a URL are all refused with the id
// echoed back.
TEST_F(QuickCommands, OpenLinkRefusesAnyOtherId) {
  for (std::string id : {"Discord", "INSTAGRAM", "discord ", "", "https://evil.example/"}) {
    EXPECT_EQ(call("open_link", json::compact(json::ordered_json{{"id", id}})),
              "error: bilinmeyen bağlantı: " + id);
  }
  EXPECT_TRUE(recorder_.calls().empty());
}

TEST_F(QuickCommands, OpenLinkAnswersTheOpenersError) {
  MH_SKIP_UNLESS(MH_TEST_OPENER_IS_A_PROGRAM);
  recorder_.fail_with("no browser");
  EXPECT_EQ(call("open_link", R"({"id": "discord"})"), "error: no browser");
}

// The game folder is created first, and the path opened is the plain one, not a canonical one.
TEST_F(QuickCommands, OpenGameFolderCreatesAndOpensIt) {
  MH_SKIP_UNLESS(MH_TEST_OPENER_IS_A_PROGRAM);
  EXPECT_EQ(call("open_game_folder"), "ok: null");
  EXPECT_TRUE(fs::is_directory(game()));
  EXPECT_EQ(recorder_.opened(), (std::vector<std::string>{game().string()}));
}

// The game root is a file, so creating the folder fails with not_a_directory; that system message
// is the answer, and nothing is opened.
TEST_F(QuickCommands, OpenGameFolderAnswersTheSystemsErrorWhenItCannotBeMade) {
  write_file(root(), "a file where the game root belongs");
  const std::string answer = call("open_game_folder");
  EXPECT_EQ(answer, "error: " + std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_TRUE(recorder_.calls().empty());
}

TEST_F(QuickCommands, OpenGameFolderAnswersTheOpenersError) {
  MH_SKIP_UNLESS(MH_TEST_OPENER_IS_A_PROGRAM);
  recorder_.fail_with("xdg-open: no method available");
  EXPECT_EQ(call("open_game_folder"), "error: xdg-open: no method available");
}

// Each command must call its callback before dispatch_command returns. The shared arguments give
// every command the key it needs; "/" and "x" are refused, which still counts as an answer.
TEST_F(QuickCommands, TheyAllAnswerBeforeTheCallReturns) {
  std::vector<std::string_view> names{"system_info",      "memory_usage", "game_log",
                                      "screenshots",      "open_path",    "open_link",
                                      "open_game_folder", "discord_state"};
  // Where the opener is the system's own, nothing may open the game folder.
  if (!MH_TEST_OPENER_IS_A_PROGRAM) std::erase(names, "open_game_folder");
  for (std::string_view name : names) {
    std::optional<platform::CommandAnswer> answer;
    dispatcher_->dispatch_command(*shell_,
                                  {std::string(name), R"({"limit": 50, "path": "/", "id": "x"})",
                                   [&](platform::CommandAnswer a) { answer = std::move(a); }});
    EXPECT_TRUE(answer.has_value()) << name;
  }
}

// The launcher as start-up builds it: the opener from its PATH, the links from
// the installation settings.
TEST(QuickCommandsServed, OpenThroughTheLaunchersOwnPathAndSettings) {
  // PATH lists the recorder's folder first, so the launcher's opener is the recorder;
  // MH_LINK_INSTAGRAM replaces the Instagram link. With no settings, the game folder is "game"
  // under the data folder appdata/Morvenhald.
  MH_SKIP_UNLESS(MH_TEST_OPENER_IS_A_PROGRAM);
  TempDir dir;
  OpenerRecorder recorder;
  testing::ServingLauncher launcher(dir / "appdata", dir / "run",
                                    {"PATH=" + recorder.folder().string() + ":/usr/bin:/bin",
                                     "MH_LINK_INSTAGRAM=https://pictures.example.invalid/served"});
  ASSERT_TRUE(launcher.serving());
  EXPECT_EQ(launcher.call("open_link", R"({"id": "instagram"})"),
            std::pair(200, std::string(R"({"ok":null})")));
  EXPECT_EQ(launcher.call("open_game_folder", "{}"), std::pair(200, std::string(R"({"ok":null})")));
  const fs::path data = dir / "appdata" / "Morvenhald";
  EXPECT_EQ(recorder.opened(), (std::vector<std::string>{"https://pictures.example.invalid/served",
                                                         (data / "game").string()}));
}

// The default root from the launcher's APPDATA.
TEST(QuickCommandsServed, TheDefaultRootIsInTheLaunchersDataFolder) {
  // With no settings written, defaultRoot is the data folder that the launcher builds under its
  // appdata folder.
  TempDir dir;
  testing::ServingLauncher launcher(dir / "appdata", dir / "run");
  ASSERT_TRUE(launcher.serving());
  const auto [status, body] = launcher.call("system_info", "{}");
  EXPECT_EQ(status, 200);
  EXPECT_NE(body.find(R"("defaultRoot":)" + json_text(dir / "appdata" / "Morvenhald")),
            std::string::npos)
      << body;
}

}  // namespace
}  // namespace mh::commands
