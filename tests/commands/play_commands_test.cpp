#include "commands/play_commands.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.hpp"
#include "base/json.hpp"
#include "fake_shell.hpp"
#include "game/game_files.hpp"
#include "game/launch.hpp"
#include "game/metadata.hpp"
#include "game/watcher.hpp"
#include "gpu_preferences.hpp"
#include "http_client.hpp"
#include "mh/install_settings_values.hpp"
#include "net/test_world.hpp"
#include "platform/gpu_preference.hpp"
#include "platform/process.hpp"
#include "platform/sysinfo.hpp"
#include "process_view.hpp"
#include "shell/serving_launcher.hpp"
#include "store/player_name.hpp"
#include "store/store.hpp"
#include "temp_dir.hpp"

#ifndef MH_STAND_IN_JAR
#error "the stand-in game's jar comes from the build"
#endif

namespace mh::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using game::LaunchOptions;
using game::LaunchPlan;
using platform::WindowOp;
using testing::FakeShell;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Args = std::vector<std::string>;

// What the system answers for a program in a folder that is not there: on
// Windows its own message (in its language) for the missing path.
std::string no_such_folder() {
#ifdef _WIN32
  // The Windows error code for a missing path, passed to the platform's own text lookup so the
  // expected message matches the system's language.
  constexpr int kPathNotFound = 3;  // ERROR_PATH_NOT_FOUND
  return platform::os_error_text(std::error_code(kPathNotFound, std::system_category()));
#else
  // Elsewhere the expected text is fixed and carries errno 2 in the form the launcher reports.
  return "No such file or directory (os error 2)";
#endif
}
// The quotes, backslash and spaces check that the token survives quoting in the argument file and
// that its text never shows on any visible command line.
constexpr std::string_view kToken = "site-token \"with\" quotes\\and spaces";
constexpr std::string_view kStandInMain = "net.morvenhald.standin.StandInGame";
constexpr std::string_view kPlayerUuid = "6a0e3f52-1c4d-3b8e-9f21-7d5c3b2a1e90";
#ifdef _WIN32
// The class-path joiner matches the platform's separator, so the expected `-cp` value can be built
// the way the launcher builds it.
constexpr std::string_view kClassPathSeparator = ";";
#else
constexpr std::string_view kClassPathSeparator = ":";
#endif

// A path as the launcher writes it into the command line and its records.
std::string text(const fs::path& path) {
  // Paths are compared as UTF-8 text, the form the launcher writes, so non-ASCII folders compare
  // equal on every platform.
  return base::utf8_text(path);
}

std::string sha256_hex(std::string_view text) {
  // EVP_MAX_MD_SIZE bounds every digest; for SHA-256, `size` comes back as 32.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // Each byte becomes two lowercase hex digits, high nibble first: byte 0xa5 gives "a5". A
    // 32-byte digest therefore gives 64 characters.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// "ok: <json>" or "error: <text>", for comparisons that print well.
std::string shown(const CommandResult& result) {
  // Turns both outcomes into one string, so a failed `EXPECT_EQ` prints the error text instead of
  // an opaque result.
  return result ? "ok: " + json::compact(*result) : "error: " + result.error();
}

std::string meminfo_of(std::uint64_t total_mb) {
  // Writes a minimal meminfo in kB: 8192 MB gives "MemTotal: 8388608 kB". The available memory is
  // fixed and small.
  return "MemTotal: " + std::to_string(total_mb * 1024) + " kB\nMemAvailable: 1024 kB\n";
}

game::VersionJson real_merged_version() {
  const fs::path real = fs::path(MH_SOURCE_DIR) / "tests/fixtures/real";
  // Loads the real vendor and loader version files from the fixtures and merges them with the
  // loader first. The plan then carries the metadata a real install would have.
  auto vendor = game::parse_version_json(read_file(real / "vendor/1.21.4.json"));
  auto fabric =
      game::parse_version_json(read_file(real / "fabric/fabric-loader-0.16.10-1.21.4.json"));
  EXPECT_TRUE(vendor.has_value() && fabric.has_value());
  // A missing or unparsable fixture has already failed the test through the EXPECT above;
  // returning an empty version lets the test carry on without crashing.
  if (!vendor || !fabric) return {};
  return game::merge_version(*fabric, *vendor);
}

// What the session answers for a game root with the stand-in installed as the
// loader: the real merged metadata, the stand-in's jar where the loader's jar
// lies, the machine's JDK as the runtime.
// (On Windows the runtime is the stand-in javaw.exe, which reads no class path:
// any file does for the jar.)
LaunchPlan stand_in_plan(const fs::path& root, const LaunchOptions& options) {
  const fs::path loader_jar =
      root / "libraries/net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar";
  fs::create_directories(loader_jar.parent_path());
  // Overwrites any earlier copy, so a second launch in the same test finds the jar in place
  // without failing on an existing file.
  fs::copy_file(MH_STAND_IN_JAR, loader_jar, fs::copy_options::overwrite_existing);
  fs::create_directories(root / "game");
  LaunchPlan plan;
  plan.java_executable = MH_JDK_JAVA;
  plan.game_folder = root / "game";
  plan.assets_folder = root / "assets";
  plan.natives_folder = root / "game/natives";
  // Loader jar first, then the version jar, which need not exist; the expected `-cp` value in the
  // argument-order test follows this order.
  plan.class_path = {loader_jar, root / "versions/1.21.4/1.21.4.jar"};
  plan.main_class = kStandInMain;
  plan.player_name = options.player_name;
  plan.player_uuid = kPlayerUuid;
  plan.asset_index_name = "19";
  plan.version_name = "1.21.4";
  // Quick play is given a fixed loopback server only when the options ask for it, so the last two
  // game arguments can be checked.
  if (options.quick_play) plan.quick_play_server = "127.0.0.1:25565";
  // JVM flags, memory, window size and full-screen come from the options the command built. Tests
  // then see the settings carried through the launcher's own code and not fixed here.
  plan.extra_jvm_flags = game::extra_jvm_flags(options);
  plan.memory_mb = options.memory_mb;
  plan.window_size = options.window_size;
  plan.full_screen = options.full_screen;
  plan.version = real_merged_version();
  return plan;
}

std::size_t count_events(const FakeShell& shell, std::string_view name) {
  std::size_t count = 0;
  // Counts events by name only; the game-closed event is counted this way to tell one game's end
  // from another's.
  for (const auto& event : shell.events()) count += event.name == name ? 1 : 0;
  return count;
}

// Waits until more than `already` games have been announced closed.
bool wait_for_game_closed(const FakeShell& shell, std::size_t already = 0,
                          std::chrono::milliseconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Waits for the count to go above `already`. If `already` is the count before a launch, an
  // earlier game's event cannot satisfy the wait. Polls every 5 ms and gives up at the deadline.
  while (count_events(shell, game::kGameClosedEvent) <= already) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

Args strings_of(const json::Value* value) {
  Args out;
  // A missing array gives an empty list, so an absent field shows up as a mismatch and does not
  // crash.
  if (value == nullptr) return out;
  for (const json::Value& item : value->items) out.push_back(item.text);
  return out;
}

std::vector<fs::path> argument_files(const fs::path& temp) {
  std::vector<fs::path> found;
  std::error_code ignored;
  // Errors, such as a temp folder that was never made, are ignored and give an empty list. The
  // tests read that as "no argument file left".
  for (const auto& entry : fs::directory_iterator(temp, ignored)) {
    if (entry.path().extension() == ".args") found.push_back(entry.path());
  }
  return found;
}

// What the stand-in wrote about its start.
struct Report {
  std::string working_folder;
  Args args;
  Args command_line;
  std::string offline_uuid;
  json::Value properties;

  // Gives "<absent>" for a property the game did not report, so such a value cannot be mistaken
  // for an empty string.
  std::string property(std::string_view name) const {
    const json::Value* value = properties.find(name);
    return value == nullptr ? "<absent>" : value->text;
  }
};

Report read_report(const fs::path& game_folder) {
  // The report lies in the game folder under a fixed name and is rewritten on each launch.
  auto parsed = json::parse(read_file(game_folder / "stand-in-report.json"));
  EXPECT_TRUE(parsed.has_value());
  // On a missing or broken report, an empty Report is returned after the EXPECT has failed, so
  // later comparisons fail without crashing.
  if (!parsed) return {};
  Report report;
  // The fields are read without null checks; the game's report is expected to carry all of them
  // once it parses.
  report.working_folder = parsed->find("workingFolder")->text;
  report.args = strings_of(parsed->find("args"));
  report.command_line = strings_of(parsed->find("commandLine"));
  report.offline_uuid = parsed->find("offlineUuid")->text;
  report.properties = *parsed->find("properties");
  return report;
}

// A signed-in player, a game root and a machine of a chosen memory; play is
// called as the dispatcher's task calls it.
class Play : public ::testing::Test {
 protected:
  Play() {
    // Every test starts on an 8 GiB machine, whose automatic heap is the 3276 MB of
    // `automatic_heap_mb`.
    set_total_memory_mb(8192);
    settings_.game_root = text(root());
    settings_.close_behaviour = CloseBehaviour::Keep;
    settings_.jvm_args = "-Dmorvenhald.standin.millis=300";
    write_settings_now();
    // The account needs both a username and a token; tests that check refusal overwrite or delete
    // this file.
    EXPECT_TRUE(write_account({.username = "Oyuncu_1", .token = std::string(kToken)},
                              account_file_path(data())));
  }

  ~Play() override {
    // No game of one test may outlive it: the flag is the process's.
    if (game::game_running()) {
      // The count taken now makes the wait need one more closed event than has already arrived, so
      // the game still running is the one awaited.
      EXPECT_TRUE(wait_for_game_closed(*shell_, count_events(*shell_, game::kGameClosedEvent)));
    }
    // Where preferences live in a shared per-user registry key rather than a file under `data()`,
    // entries this test added for the JDK or for paths under its folder are removed by name.
    // Entries of other programs stay.
    if (!MH_TEST_GPU_PREFERENCE_IS_A_FILE) {
      // The preferences of this test's launches: the stand-in's and those below its folder.
      std::vector<std::string> recorded;
      for (const auto& value : platform::read_gpu_preferences(data()).values) {
        if (value.name == MH_JDK_JAVA || value.name.starts_with(text(dir_.path()))) {
          recorded.push_back(value.name);
        }
      }
      testing::remove_gpu_preferences(recorded);
    }
  }

  void set_total_memory_mb(std::uint64_t total_mb) {
    write_file(proc_ / "meminfo", meminfo_of(total_mb));
  }
  // The automatic heap for the fixture's machine of 8 GiB; where no test can
  // set the memory, for the machine's own.
  static std::uint64_t automatic_heap_mb() {
    // Without fake proc files the launcher sizes the heap from the real machine, so the
    // expectation is computed the same way. Otherwise it is the fixed value for the fixture's 8
    // GiB.
    if (!MH_TEST_HAS_PROC_FILES) {
      return game::recommended_memory_mb(platform::total_memory_mb());
    }
    return 3276;
  }
  // The graphics-card preferences the launcher keeps; on Windows the values of
  // the user's registry key named after `program` (other programs' share it).
  platform::GpuPreferences gpu_preferences_for(std::string_view program) const {
    // Where preferences are a file under this test's data folder, everything in it belongs to the
    // test. A shared registry key is filtered down to `program`.
    platform::GpuPreferences all = platform::read_gpu_preferences(data());
    if (MH_TEST_GPU_PREFERENCE_IS_A_FILE) return all;
    std::erase_if(all.values, [&](const auto& value) { return value.name != program; });
    return all;
  }
  // Settings are read from disk by the command, so each change to `settings_` needs this call
  // before `play`.
  void write_settings_now() { EXPECT_TRUE(write_settings(settings_, settings_file_path(data()))); }

  CommandResult play(const SessionRunner& runner) {
    // The shell goes in both as a reference and as the shared pointer the watcher keeps after the
    // call returns.
    CommandContext ctx{*shell_, environment_, shell_};
    return play_with_session(ctx, runner);
  }

  // Plays the stand-in and waits for its end.
  CommandResult play_stand_in() {
    // Taking the count before launching keeps an earlier game's closed event from ending the wait
    // early.
    const std::size_t already = count_events(*shell_, game::kGameClosedEvent);
    CommandResult result = play(stand_in_runner());
    // A failed play starts no game, so no closed event will arrive and there is nothing to wait
    // for.
    if (result) {
      EXPECT_TRUE(wait_for_game_closed(*shell_, already));
    }
    return result;
  }

  SessionRunner stand_in_runner() {
    return [this](const net::SessionContext& context, std::string_view, const LaunchOptions& o) {
      // Records the options the command built, for tests that check what settings and account
      // turned into.
      options_seen_ = o;
      return std::expected<LaunchPlan, CoreError>(stand_in_plan(context.game_root, o));
    };
  }

  // Data, game root and game folder are all under one temp dir, so the destructor can find every
  // path this test touched.
  fs::path data() const { return dir_ / "data"; }
  fs::path root() const { return dir_ / "root"; }
  fs::path game() const { return root() / "game"; }

  TempDir dir_;
  TempDir proc_;
  Settings settings_;
  std::optional<LaunchOptions> options_seen_;
  // Shared with the clock lambda below, which may be copied into the environment; the counter
  // stays one counter across copies.
  std::shared_ptr<std::atomic<int>> monotonic_readings_ = std::make_shared<std::atomic<int>>(0);
  // Tests set this before playing; the clock reads it by reference at each call. It is declared
  // before `environment_` so it exists when the lambda captures it.
  std::chrono::steady_clock::duration session_length_ = 1s;
  CommandEnvironment environment_{
      .data_folder = data(),
      .clock = [] { return std::chrono::system_clock::time_point{} + 1765432100s; },
      .manifest_url = "http://127.0.0.1:9/manifest.json",
      .proc_root = proc_.path(),
      // The first reading starts the session, the second ends it.
      .monotonic_clock =
          [readings = monotonic_readings_, &length = session_length_] {
            // A fixed start far from zero, with the end `length` later. A test setting 29 s gets a
            // session of exactly 29 s, whatever time the game really took.
            const auto start = std::chrono::steady_clock::time_point{} + 500h;
            return (*readings)++ == 0 ? start : start + length;
          },
  };
  // Shared with the game's watcher, which may still use it after the event.
  std::shared_ptr<FakeShell> shell_ = std::make_shared<FakeShell>();
};

// --- The Java command line, on the machine's JDK ---------------------------------------

TEST_F(Play, StartsTheGameWithTheWholeArgumentListInOrder) {
  // Width, height and full-screen are all set so that every optional window argument appears in
  // the expected list.
  settings_.width = 1280;
  settings_.height = 720;
  settings_.fullscreen = true;
  // The settings put `--add-modules jdk.incubator.vector` after the test's own flag. The expected
  // list has the pair once, ahead of that flag.
  settings_.jvm_args = "-Dmorvenhald.standin.millis=300 --add-modules jdk.incubator.vector";
  write_settings_now();
  // "ok: null" means the launch succeeded; `play_stand_in` has also waited for the game to end, so
  // the report is complete.
  ASSERT_EQ(shown(play_stand_in()), "ok: null");

  const Report report = read_report(game());
  ASSERT_GE(report.command_line.size(), 10U);
  // Index 9 follows the java path, two heap flags and six fixed JVM flags. Its name holds a random
  // part, so only its prefix under root/temp is checked, and the exact string is reused in the
  // expected list.
  const std::string& argument_file = report.command_line[9];
  EXPECT_TRUE(argument_file.starts_with("@" + text(root() / "temp" / "launch-"))) << argument_file;
  const std::string natives = text(root() / "game/natives");
  const std::string class_path =
      text(root() / "libraries/net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar") +
      std::string(kClassPathSeparator) + text(root() / "versions/1.21.4/1.21.4.jar");
  Args expected{MH_JDK_JAVA,
                "-Xmx" + std::to_string(automatic_heap_mb()) + "M",
                "-Xms1024M",
                "-XX:+UnlockExperimentalVMOptions",
                "-XX:+UseG1GC",
                "-XX:G1NewSizePercent=20",
                "-XX:MaxGCPauseMillis=50",
                "-Dfile.encoding=UTF-8",
                "-Dmorvenhald.kiosk=true",
                argument_file,
                "--add-modules",
                "jdk.incubator.vector",
                "-Dmorvenhald.standin.millis=300",
                "-Djava.library.path=" + natives,
                "-Djna.tmpdir=" + natives,
                "-Dorg.lwjgl.system.SharedLibraryExtractPath=" + natives,
                "-Dio.netty.native.workdir=" + natives,
                "-Dminecraft.launcher.brand=MorvenhaldLauncher",
                "-Dminecraft.launcher.version=0.1.0",
                "-cp",
                class_path,
                "-DFabricMcEmu= net.minecraft.client.main.Main ",
                std::string(kStandInMain),
                "--username",
                "Oyuncu_1",
                "--version",
                "1.21.4",
                "--gameDir",
                text(game()),
                "--assetsDir",
                text(root() / "assets"),
                "--assetIndex",
                "19",
                "--uuid",
                std::string(kPlayerUuid),
                "--accessToken",
                "0",
                "--clientId",
                "",
                "--xuid",
                "",
                "--userType",
                "msa",
                "--versionType",
                "release",
                "--width",
                "1280",
                "--height",
                "720",
                "--fullscreen",
                "--quickPlayMultiplayer",
                "127.0.0.1:25565"};
#ifdef _WIN32
  // The game vendor's own option for Windows, before the version's others.
  expected.insert(std::ranges::find(expected, "-Djava.library.path=" + natives),
                  "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe."
                  "heapdump");
#endif
  // Compares the whole command line in order, as the game process reported it: java path, heap,
  // fixed flags, argument file, user flags, natives paths, brand, class path, main class, game
  // arguments.
  EXPECT_EQ(report.command_line, expected);
  // The game's own view: its arguments after the main class, its folder, its properties.
  EXPECT_EQ(report.args, Args(std::ranges::find(expected, kStandInMain) + 1, expected.end()));
  EXPECT_EQ(report.working_folder, text(game()));
  EXPECT_EQ(report.property("morvenhald.kiosk"), "true");
  EXPECT_EQ(report.property("java.library.path"), natives);
  EXPECT_EQ(report.property("java.class.path"), class_path);
  // The leading and trailing spaces in this property value must reach the game as they are.
  EXPECT_EQ(report.property("FabricMcEmu"), " net.minecraft.client.main.Main ");
  EXPECT_EQ(report.property("minecraft.launcher.brand"), "MorvenhaldLauncher");
}

TEST_F(Play, TheTokenArrivesAsThePropertyAndNeverOnTheCommandLine) {
  // 1.5 s keeps the game running long enough to read its command line as another process would.
  settings_.jvm_args = "-Dmorvenhald.standin.millis=1500";
  write_settings_now();
  ASSERT_EQ(shown(play(stand_in_runner())), "ok: null");
  // `game_pid` is set when `play` returns, before the game has ended.
  const std::uint32_t pid = game::game_pid.load();
  ASSERT_NE(pid, 0U);
  // While it runs, as anyone on the machine can see it.
  const std::string cmdline = testing::visible_command_line(pid);
  ASSERT_NE(cmdline.find(MH_JDK_JAVA), std::string::npos) << cmdline;
  EXPECT_NE(cmdline.find("-Dmorvenhald.kiosk=true"), std::string::npos);
  // Neither the token's text nor the property name may appear in the visible command line; both
  // travel only in the argument file.
  EXPECT_EQ(cmdline.find("site-token"), std::string::npos);
  EXPECT_EQ(cmdline.find("morvenhald.token"), std::string::npos);
  // While the game runs, exactly one argument file exists; it is removed after the game ends
  // (checked below).
  ASSERT_EQ(argument_files(root() / "temp").size(), 1U);

  ASSERT_TRUE(wait_for_game_closed(*shell_));
  const Report report = read_report(game());
  // The game reports this property as "sha256:" and the hex digest, so the raw token never shows
  // in the report.
  EXPECT_EQ(report.property("morvenhald.token"), "sha256:" + sha256_hex(kToken));
  for (const std::string& argument : report.command_line) {
    EXPECT_EQ(argument.find("site-token"), std::string::npos) << argument;
  }
  EXPECT_TRUE(argument_files(root() / "temp").empty());
  // The game's own log must not contain the token either.
  EXPECT_EQ(read_file(game() / "logs/latest.log").find("site-token"), std::string::npos);
}

struct HeapCase {
  const char* name;
  std::uint64_t setting_mb;
  std::uint64_t total_mb;
  const char* max_flag;
  const char* initial_flag;
};

// Runs the `Play` fixture once for each `HeapCase` row, named after the row.
class PlayHeap : public Play, public ::testing::WithParamInterface<HeapCase> {};

TEST_P(PlayHeap, SizesTheHeapFromTheMachinesMemory) {
  // Needs the fake meminfo to set the machine's memory; elsewhere the real total would make the
  // expected flags wrong.
  MH_SKIP_UNLESS(MH_TEST_HAS_PROC_FILES);
  const HeapCase& c = GetParam();
  set_total_memory_mb(c.total_mb);
  settings_.memory_mb = c.setting_mb;
  // Zero run time ends the game at once; only its command line is needed.
  settings_.jvm_args = "-Dmorvenhald.standin.millis=0";
  write_settings_now();
  ASSERT_EQ(shown(play_stand_in()), "ok: null");
  const Report report = read_report(game());
  ASSERT_GE(report.command_line.size(), 3U);
  // Index 1 is the -Xmx flag and index 2 the -Xms flag, right after the java path.
  EXPECT_EQ(report.command_line[1], c.max_flag);
  EXPECT_EQ(report.command_line[2], c.initial_flag);
}

// Setting 0 means automatic. The rows expect 3276 MB on 8 GiB, 2048 on 4 GiB and 8192 on 32 GiB. A
// choice of 1024 is raised to 2048. A choice of 12000 on 16384 is cut to 9830, and 20000 on 65536
// to 16384. The initial heap is always 1024.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayHeap,
    ::testing::Values(HeapCase{"AutomaticOn8GiB", 0, 8192, "-Xmx3276M", "-Xms1024M"},
                      HeapCase{"AutomaticOn4GiB", 0, 4096, "-Xmx2048M", "-Xms1024M"},
                      HeapCase{"AutomaticOn32GiB", 0, 32768, "-Xmx8192M", "-Xms1024M"},
                      HeapCase{"SmallChoice", 1024, 65536, "-Xmx2048M", "-Xms1024M"},
                      HeapCase{"ChoiceAt60Percent", 12000, 16384, "-Xmx9830M", "-Xms1024M"},
                      HeapCase{"ChoiceAtTheCap", 20000, 65536, "-Xmx16384M", "-Xms1024M"}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks that a width without a height sends no size at all, and that full-screen off sends no
// flag.
TEST_F(Play, SendsNoSizeWithOnlyAWidthAndNoFullScreenFlagUnlessAsked) {
  settings_.width = 1280;
  settings_.height = 0;
  settings_.fullscreen = false;
  write_settings_now();
  ASSERT_EQ(shown(play_stand_in()), "ok: null");
  const Report report = read_report(game());
  for (const char* flag : {"--width", "--height", "--fullscreen"}) {
    EXPECT_EQ(std::ranges::count(report.args, std::string(flag)), 0) << flag;
  }
  ASSERT_GE(report.args.size(), 2U);
  // Quick play still comes last, so the missing size flags did not shift the tail.
  EXPECT_EQ(Args(report.args.end() - 2, report.args.end()),
            (Args{"--quickPlayMultiplayer", "127.0.0.1:25565"}));
}

TEST_F(Play, HandsTheSessionTheOptionsOfTheSettingsAndAccount) {
  // The no-break space between the two flags splits them like a plain space; the expected list
  // holds them as two arguments.
  settings_.jvm_args = "-Dmorvenhald.standin.millis=0\u00a0-Da=1";
  settings_.width = 800;
  settings_.height = 600;
  write_settings_now();
  ASSERT_EQ(shown(play_stand_in()), "ok: null");
  ASSERT_TRUE(options_seen_);
  EXPECT_EQ(options_seen_->player_name, "Oyuncu_1");
  EXPECT_EQ(options_seen_->token, std::optional<std::string>(kToken));
  // The memory in the options is the already-sized automatic heap, not the setting's 0.
  EXPECT_EQ(options_seen_->memory_mb, automatic_heap_mb());
  EXPECT_EQ(options_seen_->jvm_args, (Args{"--add-modules", "jdk.incubator.vector",
                                           "-Dmorvenhald.standin.millis=0", "-Da=1"}));
  EXPECT_EQ(options_seen_->window_size,
            (std::optional<game::WindowSize>(game::WindowSize{800, 600})));
  // Quick play and kiosk are both on although no setting here asks for them.
  EXPECT_TRUE(options_seen_->quick_play);
  EXPECT_TRUE(options_seen_->kiosk);
}

TEST_F(Play, GivesTheSessionAnAbsoluteGameRoot) {
  // A relative root from the settings must reach the session resolved against the current
  // directory.
  settings_.game_root = "relative/root";
  write_settings_now();
  fs::path seen;
  auto result = play([&](const net::SessionContext& context, std::string_view,
                         const LaunchOptions&) -> std::expected<LaunchPlan, CoreError> {
    seen = context.game_root;
    // Failing in the runner stops the launch after the root has been seen, so no game starts.
    return std::unexpected(CoreError::message("stop here"));
  });
  EXPECT_EQ(shown(result), "error: stop here");
  EXPECT_EQ(seen, fs::current_path() / "relative/root");
}

// --- One launch at a time, and every failure gives the game back -----------------------------

TEST_F(Play, ASecondPlayWhileTheFirstInstallsIsRefusedAndKeepsTheFlag) {
  // `entered` tells the test the first call is inside the session; `finish` holds it there until
  // the second call has been refused.
  std::promise<void> entered;
  std::promise<void> finish;
  auto finish_signal = finish.get_future().share();
  std::atomic<int> sessions = 0;
  SessionRunner slow = [&](const net::SessionContext&, std::string_view,
                           const LaunchOptions&) -> std::expected<LaunchPlan, CoreError> {
    sessions += 1;
    entered.set_value();
    finish_signal.wait();
    // The runner fails once released, so the first play ends with a network error and gives the
    // flag back.
    return std::unexpected(CoreError::network("bağlantı koptu"));
  };
  // The first play runs on its own thread so the test can call play again while it waits in the
  // runner.
  std::future<CommandResult> first = std::async(std::launch::async, [&] { return play(slow); });
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);

  // The second play is refused while the first still holds the claim. `sessions` stays 1, so the
  // runner never runs a second time.
  EXPECT_EQ(shown(play(slow)), "error: Oyun zaten açık.");
  EXPECT_TRUE(game::game_running());
  EXPECT_EQ(sessions.load(), 1);

  finish.set_value();
  // The network error reaches the caller with its category prefix, and only then is the flag
  // released.
  EXPECT_EQ(shown(first.get()), "error: ağ hatası: bağlantı koptu");
  EXPECT_FALSE(game::game_running());
}

TEST_F(Play, AMissingJavaExecutableFailsAndGivesTheGameBack) {
  const fs::path missing = root() / "java/bin/java";
  auto result = play([&](const net::SessionContext& context, std::string_view,
                         const LaunchOptions& options) -> std::expected<LaunchPlan, CoreError> {
    LaunchPlan plan = stand_in_plan(context.game_root, options);
    // Only the java path is changed; the rest of the plan is valid, so the failure is the process
    // start.
    plan.java_executable = missing;
    return plan;
  });
  // The start error joins the system's missing-path text and the path on a new line.
  EXPECT_EQ(shown(result), "error: Oyun başlatılamadı: " + no_such_folder() + "\n" + text(missing));
  EXPECT_FALSE(game::game_running());
  EXPECT_EQ(game::game_pid.load(), 0U);
  EXPECT_TRUE(argument_files(root() / "temp").empty());
  // A start that failed sends no closed event, and the argument file written for it is removed.
  EXPECT_TRUE(shell_->events().empty());
}

TEST_F(Play, WithoutAnAccountAsksToSignIn) {
  // Three account states are each refused before the session runs: no file, a username without a
  // token, a token without a username.
  ASSERT_TRUE(delete_account_file(account_file_path(data())));
  bool ran = false;
  SessionRunner runner = [&](const net::SessionContext&, std::string_view,
                             const LaunchOptions&) -> std::expected<LaunchPlan, CoreError> {
    ran = true;
    return std::unexpected(CoreError::message("never"));
  };
  EXPECT_EQ(shown(play(runner)), "error: Önce giriş yapmanız gerekiyor.");
  EXPECT_FALSE(game::game_running());

  ASSERT_TRUE(write_account({.username = "Oyuncu_1"}, account_file_path(data())));
  EXPECT_EQ(shown(play(runner)), "error: Önce giriş yapmanız gerekiyor.");
  ASSERT_TRUE(write_account({.token = "t"}, account_file_path(data())));
  EXPECT_EQ(shown(play(runner)), "error: Önce giriş yapmanız gerekiyor.");
  EXPECT_FALSE(ran);
  EXPECT_FALSE(game::game_running());
}

TEST_F(Play, ARefusedPlayerNameAnswersTheRulesOwnMessage) {
  // The name with a space is refused before the session runs, so the runner never records options.
  ASSERT_TRUE(write_account({.username = "a b", .token = "t"}, account_file_path(data())));
  // The expected message comes from the same rule the command uses, so the test does not depend on
  // its wording.
  const std::string rule = check_player_name("a b").error();
  EXPECT_EQ(shown(play(stand_in_runner())), "error: " + rule);
  EXPECT_FALSE(game::game_running());
  EXPECT_FALSE(options_seen_);
}

TEST_F(Play, ASessionFailureAnswersItsDisplayText) {
  auto result = play([](const net::SessionContext&, std::string_view,
                        const LaunchOptions&) -> std::expected<LaunchPlan, CoreError> {
    // The session's own message is passed through unchanged, without a prefix.
    return std::unexpected(CoreError::message("Minecraft 9.9 Mojang listesinde bulunamadı"));
  });
  EXPECT_EQ(shown(result), "error: Minecraft 9.9 Mojang listesinde bulunamadı");
  EXPECT_FALSE(game::game_running());
}

TEST_F(Play, IsRunningFromTheClaimUntilTheGameHasEnded) {
  // 800 ms keeps the game alive through the checks before its end.
  settings_.jvm_args = "-Dmorvenhald.standin.millis=800";
  write_settings_now();
  ASSERT_EQ(shown(play(stand_in_runner())), "ok: null");
  EXPECT_TRUE(game::game_running());
  const std::uint32_t pid = game::game_pid.load();
  ASSERT_NE(pid, 0U);
  EXPECT_TRUE(testing::process_runs(pid));
  // A second play while the game runs is refused, as during an install.
  EXPECT_EQ(shown(play(stand_in_runner())), "error: Oyun zaten açık.");
  ASSERT_TRUE(wait_for_game_closed(*shell_));
  EXPECT_FALSE(game::game_running());
  EXPECT_EQ(game::game_pid.load(), 0U);
  // Waits a while after the first closed event so a duplicate event would be counted.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(count_events(*shell_, game::kGameClosedEvent), 1U);
  // And the next launch may start.
  ASSERT_EQ(shown(play_stand_in()), "ok: null");
  EXPECT_EQ(count_events(*shell_, game::kGameClosedEvent), 2U);
}

TEST_F(Play, RemovesArgumentFilesAnEarlierLauncherLeftBehind) {
  // A leftover file in the launcher's naming form, with a token inside. It must be removed by the
  // next launch.
  write_file(root() / "temp/launch-old123.args", "\"-Dmorvenhald.token=old\"\n");
  ASSERT_EQ(shown(play_stand_in()), "ok: null");
  EXPECT_TRUE(argument_files(root() / "temp").empty());
}

// --- Graphics-card preference ------------------------------------------------------------------

TEST_F(Play, RecordsTheGraphicsPreferenceEvenWhenAutomatic) {
  ASSERT_EQ(shown(play_stand_in()), "ok: null");
  // With the default (automatic) setting a preference is still written for the java path, with
  // value 0.
  EXPECT_EQ(gpu_preferences_for(MH_JDK_JAVA),
            (platform::GpuPreferences{{{MH_JDK_JAVA, "GpuPreference=0;"}}}));
  // Changing the setting to high performance rewrites the same entry to 2, and no second entry is
  // added.
  settings_.gpu = GpuPreference::HighPerformance;
  write_settings_now();
  ASSERT_EQ(shown(play_stand_in()), "ok: null");
  EXPECT_EQ(gpu_preferences_for(MH_JDK_JAVA),
            (platform::GpuPreferences{{{MH_JDK_JAVA, "GpuPreference=2;"}}}));
}

TEST_F(Play, AnUnwritableGraphicsPreferenceDoesNotStopTheLaunch) {
  MH_SKIP_UNLESS(MH_TEST_GPU_PREFERENCE_IS_A_FILE);
  // A directory where the preference file belongs makes the write fail; the launch must still
  // succeed.
  fs::create_directories(platform::gpu_preference_file(data()));
  EXPECT_EQ(shown(play_stand_in()), "ok: null");
}

// --- Statistics --------------------------------------------------------------------------------

TEST_F(Play, ASessionOf29SecondsIsNotCounted) {
  // The fake clock makes the session exactly 29 s, one second under what is counted.
  session_length_ = 29s;
  ASSERT_EQ(shown(play_stand_in()), "ok: null");
  EXPECT_EQ(read_stats(stats_path(data())), Stats{});
  // The stats file is written even when nothing is added, and reads as empty stats.
  EXPECT_TRUE(fs::exists(stats_path(data())));
}

TEST_F(Play, ASessionOf30SecondsIsCounted) {
  ASSERT_TRUE(
      write_stats({.total_seconds = 600, .sessions = 4, .last_played = 1}, stats_path(data())));
  session_length_ = 30s;
  ASSERT_EQ(shown(play_stand_in()), "ok: null");
  EXPECT_EQ(read_stats(stats_path(data())),
            (Stats{.total_seconds = 630, .sessions = 5, .last_played = 1765432100}));
}

// --- Close behaviour
// ------------------------------------------------------------------------------

TEST_F(Play, HideHidesTheWindowWhileTheGameRunsAndBringsItBack) {
  settings_.close_behaviour = CloseBehaviour::Hide;
  settings_.jvm_args = "-Dmorvenhald.standin.millis=600";
  write_settings_now();
  ASSERT_EQ(shown(play(stand_in_runner())), "ok: null");
  // The window is hidden before `play` returns, while the game runs.
  ASSERT_EQ(shell_->window_calls().size(), 1U);
  EXPECT_EQ(shell_->window_calls()[0].op, WindowOp::Hide);
  ASSERT_TRUE(wait_for_game_closed(*shell_));
  // The window comes back right after the event.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Show and SetFocus come after the closed event on the watcher's thread, so the test polls up to
  // 5 s for three calls.
  while (shell_->window_calls().size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  std::vector<WindowOp> ops;
  for (const auto& call : shell_->window_calls()) ops.push_back(call.op);
  EXPECT_EQ(ops, (std::vector<WindowOp>{WindowOp::Hide, WindowOp::Show, WindowOp::SetFocus}));
}

TEST_F(Play, KeepLeavesTheWindowAlone) {
  settings_.close_behaviour = CloseBehaviour::Keep;
  write_settings_now();
  ASSERT_EQ(shown(play_stand_in()), "ok: null");
  EXPECT_TRUE(shell_->window_calls().empty());
  EXPECT_FALSE(shell_->exit_code());
}

TEST_F(Play, ExitEndsTheLauncherWhileTheGameRunsOn) {
  settings_.close_behaviour = CloseBehaviour::Exit;
  settings_.jvm_args = "-Dmorvenhald.standin.millis=800";
  write_settings_now();
  ASSERT_EQ(shown(play(stand_in_runner())), "ok: null");
  // The shell is asked to exit with 0 while the game, checked just below, keeps running.
  EXPECT_EQ(shell_->exit_code(), std::optional<int>(0));
  const std::uint32_t pid = game::game_pid.load();
  ASSERT_NE(pid, 0U);
  EXPECT_TRUE(testing::process_runs(pid));
  EXPECT_TRUE(shell_->window_calls().empty());
  // Waits for the game to end so it does not outlive this test and leave the process-wide flag
  // set.
  ASSERT_TRUE(wait_for_game_closed(*shell_));
}

// --- Through the HTTP shell, against the test world's demo ------------------------------------
// The launcher is started as a process of its own, its serving line read from a pipe.

// One request to the served launcher on a connection of its own; the body of
// the answer, or "" when none came within `timeout`.
std::string ipc(int port, const std::string& token, const std::string& command,
                const std::string& body, std::chrono::seconds timeout = 20s) {
  // Each call opens its own connection with the token header, so parallel callers do not share a
  // socket.
  return testing::http_request(
             static_cast<unsigned short>(port), boost::beast::http::verb::post, "/ipc/" + command,
             {{"X-MH-Token", token}, {"Content-Type", "application/json"}}, body, timeout)
      .body;
}

// The launcher's event stream, read as the page reads it.
class EventStream {
 public:
  // The request is written by hand, so the socket stays open and the event stream can be read as
  // it arrives.
  EventStream(int port, const std::string& token) {
    namespace asio = boost::asio;
    boost::system::error_code ec;
    socket_.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, ec);
    // On a failed connect the socket is left closed; `readable` then reports false and `wait_for`
    // runs to its deadline.
    if (ec) return;
    asio::write(socket_,
                asio::buffer("GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nX-MH-Token: " + token + "\r\nAccept: text/event-stream\r\n\r\n"),
                ec);
  }

  // Whether `text` arrives within `timeout`.
  bool wait_for(std::string_view text, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char chunk[4096];
    while (seen_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Waits at most one second per poll, so the deadline is checked at least once a second even
      // when no data comes.
      if (!readable(1000)) continue;
      boost::system::error_code ec;
      const std::size_t n = socket_.read_some(boost::asio::buffer(chunk), ec);
      // A read error, including the server closing the stream, ends the wait as not seen.
      if (ec) return false;
      // Everything read is kept, so a text split across two reads is still found, and `count` sees
      // the whole stream.
      seen_.append(chunk, n);
    }
    return true;
  }

  std::size_t count(std::string_view text) const {
    std::size_t found = 0;
    for (std::size_t at = seen_.find(text); at != std::string::npos;
         at = seen_.find(text, at + 1)) {
      ++found;
    }
    return found;
  }

 private:
  // Whether a read would not wait, waiting at most `millis` for it.
  bool readable(int millis) {
    if (!socket_.is_open()) return false;
#ifdef _WIN32
    WSAPOLLFD watched{socket_.native_handle(), POLLRDNORM, 0};
    return ::WSAPoll(&watched, 1, millis) > 0;
#else
    pollfd watched{socket_.native_handle(), POLLIN, 0};
    return ::poll(&watched, 1, millis) > 0;
#endif
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_{io_};
  std::string seen_;
};

// One complete server-sent event frame with its blank-line end, so a partial frame does not match.
constexpr std::string_view kGameClosedFrame = "event: mh://game-closed\ndata: null\n\n";

// The demo world: the community site, the pack with a runtime that runs the
// machine's JDK, and the loader whose jar is the stand-in game.
class PlayServed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    world_ = testing::TestWorld::start(
                 std::string(MH_SOURCE_DIR) + "/tests/world/scenarios/demo.json", why)
                 .release();
    // The reason for a failed start is kept for each test's SetUp to print, since a suite setup
    // cannot fail a test.
    if (world_ == nullptr) start_failure_ = why;
  }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }

  void TearDown() override {
    // The launcher child is reset before this test's preferences are removed.
    launcher_.reset();
    if (!MH_TEST_GPU_PREFERENCE_IS_A_FILE) {
      // The preference the launcher recorded for the runtime below this test's folder.
      std::vector<std::string> recorded;
      for (const auto& value : platform::read_gpu_preferences(data()).values) {
        // Here only paths under this test's folder are removed, such as the runtime the launcher
        // installed there.
        if (value.name.starts_with(text(dir_.path()))) recorded.push_back(value.name);
      }
      testing::remove_gpu_preferences(recorded);
    }
  }

  void SetUp() override {
    // Skips when the launcher binary or its development overrides are not in this build.
    if (!fs::exists(MH_LAUNCHER_EXE)) GTEST_SKIP() << "the launcher is not built";
    if (!MH_DEV_OVERRIDES) GTEST_SKIP() << "this build ignores the development overrides";
    ASSERT_NE(world_, nullptr) << start_failure_;
    fs::create_directories(dir_ / "run");
  }

  // The data folder lies under `dir_`, which `start_launcher` passes as APPDATA.
  fs::path data() const { return dir_ / "Morvenhald"; }
  fs::path root() const { return dir_ / "root"; }

  void write_launcher_settings(CloseBehaviour behaviour, int run_millis) {
    Settings settings;
    settings.game_root = text(root());
    settings.close_behaviour = behaviour;
    // The run time written here decides how long the game stays up after play.
    settings.jvm_args = "-Dmorvenhald.standin.millis=" + std::to_string(run_millis);
    ASSERT_TRUE(write_settings(settings, settings_file_path(data())));
  }

  // Starts the launcher with --serve on the world; port and token from its first line.
  void start_launcher() {
    // The environment is built from scratch: the test's folders, loopback without a proxy, a
    // minimal PATH, then the world's variables.
    std::vector<std::string> env{"APPDATA=" + text(dir_.path()),
                                 "XDG_RUNTIME_DIR=" + text(dir_ / "run"),
                                 "no_proxy=127.0.0.1,localhost"};
#ifdef _WIN32
    for (const char* name : {"PATH", "SystemRoot", "TEMP", "TMP"}) {
      env.push_back(std::string(name) + "=" + testing::own_variable(name));
    }
#else
    env.emplace_back("PATH=/usr/bin:/bin");
#endif
    for (const auto& [name, value] : world_->info()["env"].items()) {
      env.push_back(name + "=" + value.get<std::string>());
    }
    launcher_.emplace(MH_LAUNCHER_EXE, std::vector<std::string>{"--serve"}, std::move(env));
    // The launcher's first line names its port and token; an empty or different line fails the
    // match and the test.
    const std::string line = launcher_->read_line().value_or("");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match,
                                 std::regex(R"(serving http://127\.0\.0\.1:(\d+)/\?token=(\w+))")))
        << line;
    // Group 1 is the port digits and group 2 the token's word characters.
    port_ = std::stoi(match[1]);
    token_ = match[2];
  }

  // The pid the stand-in game wrote in its report on starting, waiting at most
  // `timeout` for the report; 0 without one.
  std::uint32_t started_game(std::chrono::seconds timeout) const {
    const fs::path report_file = root() / "game/stand-in-report.json";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls every 50 ms until the report exists or the deadline passes.
    while (!fs::exists(report_file) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    auto report = json::parse(read_file(report_file));
    // No report, or no pid in it, gives 0; the callers assert on that.
    if (!report || report->find("pid") == nullptr) return 0;
    return static_cast<std::uint32_t>(std::stoul(report->find("pid")->text));
  }

  // The launcher's exit status, waiting at most `timeout`; none while it runs.
  std::optional<int> launcher_exit(std::chrono::seconds timeout) {
    // Without a launcher there is no status to wait for.
    return launcher_ ? launcher_->wait_for(timeout) : std::nullopt;
  }

  std::string call(const std::string& command, const std::string& body = "{}",
                   std::chrono::seconds timeout = 20s) {
    return ipc(port_, token_, command, body, timeout);
  }

  void sign_in() {
    // The exact reply checks a signed-in state with no second factor needed.
    EXPECT_EQ(call("login", R"({"username":"MorvenDemo","password":"demo1234","code":null})"),
              R"({"ok":{"loggedIn":true,"username":"MorvenDemo","needsTwoFactor":false}})");
  }

  static testing::TestWorld* world_;
  static std::string start_failure_;
  TempDir dir_;
  std::optional<testing::ChildProcess> launcher_;
  int port_ = 0;
  std::string token_;
};

testing::TestWorld* PlayServed::world_ = nullptr;
std::string PlayServed::start_failure_;

TEST_F(PlayServed, SignsInInstallsPlaysAndSeesTheGameEnd) {
  write_launcher_settings(CloseBehaviour::Keep, 2500);
  start_launcher();
  sign_in();
  // Before any play the status is "install", so play itself has to install.
  EXPECT_TRUE(call("check_status").starts_with(R"({"ok":{"state":"install")"));
  EventStream events(port_, token_);
  // The server's ": connected" comment shows the stream is live before play, so no event can be
  // missed.
  ASSERT_TRUE(events.wait_for(": connected", 10s));

  // Play includes the install, hence the long timeout.
  EXPECT_EQ(call("play", "{}", 240s), R"({"ok":null})");
  EXPECT_EQ(call("is_game_running"), R"({"ok":true})");
  ASSERT_TRUE(events.wait_for(kGameClosedFrame, 60s));
  EXPECT_EQ(call("is_game_running"), R"({"ok":false})");
  EXPECT_EQ(events.count(kGameClosedFrame), 1U);
  // A run of 2.5 s is under the 30 s counted, so stats stay empty, though the file is written.
  EXPECT_EQ(read_stats(stats_path(data())), Stats{});
  EXPECT_TRUE(fs::exists(stats_path(data())));

  // What the game received: the name, the offline identity Java itself
  // derives from it, the token as its property only, its own folder.
  const Report report = read_report(root() / "game");
  const auto uuid_at = std::ranges::find(report.args, std::string("--uuid"));
  ASSERT_NE(uuid_at, report.args.end());
  // The --uuid the game got equals the offline id Java itself derives from the player name.
  EXPECT_EQ(*(uuid_at + 1), report.offline_uuid);
  EXPECT_EQ(report.property("morvenhald.token"), "sha256:" + sha256_hex("demo-token-morvendemo"));
  for (const std::string& argument : report.command_line) {
    EXPECT_EQ(argument.find("demo-token"), std::string::npos) << argument;
  }
  EXPECT_EQ(report.working_folder, text(root() / "game"));
  EXPECT_TRUE(argument_files(root() / "temp").empty());
  EXPECT_NE(read_file(root() / "game/logs/latest.log").find("Setting user: MorvenDemo"),
            std::string::npos);
  // Installed by the play run: nothing left to fetch.
  EXPECT_TRUE(call("check_status").starts_with(R"({"ok":{"state":"play","downloadBytes":0,)"));
}

TEST_F(PlayServed, ExitEndsTheLauncherWithCodeZeroWhileTheGameRunsOn) {
  write_launcher_settings(CloseBehaviour::Exit, 4000);
  start_launcher();
  sign_in();
  (void)call("play", "{}", 240s);
  // With Exit, the launcher ends with code 0 after play.
  EXPECT_EQ(launcher_exit(60s), std::optional<int>(0));
  // The game wrote its report on starting and still runs.
  const std::uint32_t game = started_game(20s);
  ASSERT_NE(game, 0U) << "the game wrote no report";
  EXPECT_TRUE(testing::process_runs(game)) << "the game ended with the launcher";
  // No stats file exists, since the launcher ended before the game did.
  EXPECT_FALSE(fs::exists(stats_path(data())));
  // Ends the game, which otherwise runs for 4 s after the test.
  testing::end_process(game);
}

// Commands still busy with the site when play ends the launcher (their HTTP
// clients' threads ending as the process does) must not spoil its ending.
TEST_F(PlayServed, ExitEndsTheLauncherWithCodeZeroWhileOtherCommandsAreStillRunning) {
  // A 60 s run keeps each round's game alive well past the launcher's end.
  write_launcher_settings(CloseBehaviour::Exit, 60'000);
  constexpr int kRounds = 8;
  constexpr int kCallers = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::error_code ignored;
    // Removes the last round's report so `started_game` reads only this round's pid.
    fs::remove(root() / "game/stand-in-report.json", ignored);
    start_launcher();
    // Only the first round signs in; later rounds reuse the account kept in the same data folder.
    if (round == 0) sign_in();
    std::atomic<bool> ended{false};
    std::atomic<int> answered{0};
    std::vector<std::jthread> callers;
    callers.reserve(kCallers);
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([this, &ended, &answered] {
        while (!ended.load()) {
          // Each caller keeps asking for news until the launcher has ended, so requests are in
          // flight as it exits.
          if (call("news", "{}", 10s).starts_with(R"({"ok":)")) ++answered;
        }
      });
    }
    (void)call("play", "{}", 240s);
    const std::optional<int> code = launcher_exit(60s);
    // Stops the callers only after the exit status is in; `clear` joins the threads, each within
    // its 10 s call timeout.
    ended.store(true);
    callers.clear();
    const std::uint32_t game = started_game(20s);
    // The game is ended before the asserts, so a failing round leaves no game running.
    if (game != 0) testing::end_process(game);
    ASSERT_EQ(code, std::optional<int>(0));
    ASSERT_NE(game, 0U) << "the game wrote no report";
    // The callers had answers from the site: they were still asking it as the
    // launcher ended.
    ASSERT_GT(answered.load(), 0);
    // Releases this round's launcher before the next round starts a new one.
    launcher_.reset();
  }
}

}  // namespace
}  // namespace mh::commands
