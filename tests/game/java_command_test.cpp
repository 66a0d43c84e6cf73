/*
 * Tests how a launch is turned into a Java command line. It covers heap sizing and splitting the
 * player's JVM argument text, building LaunchOptions from settings and an account, and ${name}
 * substitution. It also covers the class path and the final argument list of a LaunchPlan for a
 * Linux or Windows target. Further tests move the token flag into a private argument file, remove
 * stale argument files and check the GPU preference text.
 */
#include "game/java_command.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace mh::game {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Args = std::vector<std::string>;

// Both targets are x86-64 and differ only in OS, which picks the class path separator and decides
// which OS rules apply.
constexpr net::TargetPlatform kLinux{net::TargetOs::Linux, net::TargetArch::X86_64};
constexpr net::TargetPlatform kWindows{net::TargetOs::Windows, net::TargetArch::X86_64};

// --- Heap sizes ------------------------------------------------------------------

struct HeapCase {
  const char* name;
  std::uint64_t setting_mb;
  std::uint64_t total_mb;
  std::uint64_t heap_mb;
  std::uint64_t initial_mb;
};

class HeapSize : public ::testing::TestWithParam<HeapCase> {};

TEST_P(HeapSize, FollowsTheSettingWithinTheMachinesBounds) {
  const HeapCase& c = GetParam();
  const std::uint64_t heap = heap_size_mb(c.setting_mb, c.total_mb);
  EXPECT_EQ(heap, c.heap_mb);
  EXPECT_EQ(initial_heap_mb(heap), c.initial_mb);
}

// The automatic setting (0) takes 40% of memory, clamped to 2048..8192: 8192 × 0.4 = 3276.8 gives
// 3276. A chosen size is capped at 60% of memory (16384 × 0.6 = 9830.4 gives 9830) and at 16384.
// Neither goes below 2048, even past the machine's memory, as 1024 on 512 MiB shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeapSize,
    ::testing::Values(HeapCase{"AutomaticOn8GiB", 0, 8192, 3276, 1024},
                      HeapCase{"AutomaticOn4GiB", 0, 4096, 2048, 1024},
                      HeapCase{"AutomaticOn32GiB", 0, 32768, 8192, 1024},
                      HeapCase{"AutomaticOnATinyMachine", 0, 1024, 2048, 1024},
                      HeapCase{"SmallChoiceRaisedTo2048", 1024, 65536, 2048, 1024},
                      HeapCase{"SmallChoiceOnATinyMachine", 1024, 512, 2048, 1024},
                      HeapCase{"ChoiceCappedAt60Percent", 12000, 16384, 9830, 1024},
                      HeapCase{"ChoiceWithinTheCap", 4096, 16384, 4096, 1024},
                      HeapCase{"ChoiceCappedAt16384", 20000, 65536, 16384, 1024},
                      HeapCase{"ChoiceOn2GiBKeeps2048", 3000, 2048, 2048, 1024}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InitialHeap, IsTheHeapItselfBelow1024) {
  // The initial heap is the smaller of the heap and 1024.
  EXPECT_EQ(initial_heap_mb(512), 512U);
  EXPECT_EQ(initial_heap_mb(1024), 1024U);
  EXPECT_EQ(initial_heap_mb(1025), 1024U);
}

// --- The player's JVM arguments ---------------------------------------------------

TEST(SplitAtWhiteSpace, SplitsAtEveryUnicodeWhiteSpaceAndDropsEmptyPieces) {
  // Tab, line feed, no-break space, ideographic space, line separator.
  EXPECT_EQ(split_at_white_space("  -Xss2M\t-Da=1\n\n-Db=2\u00a0-Dc=3\u3000-Dd=4\u2028 "),
            (Args{"-Xss2M", "-Da=1", "-Db=2", "-Dc=3", "-Dd=4"}));
  EXPECT_TRUE(split_at_white_space(" \t\u00a0 ").empty());
  EXPECT_TRUE(split_at_white_space("").empty());
}

TEST(SplitAtWhiteSpace, KeepsOtherCharactersAndStrayBytesInTheirPiece) {
  // Only white space splits, so multi-byte letters and bytes that are not valid UTF-8 stay inside
  // their piece unchanged.
  EXPECT_EQ(split_at_white_space("-Dname=çığ -Dx=\xff\xfe"), (Args{"-Dname=çığ", "-Dx=\xff\xfe"}));
  // Zero width space is no white space.
  EXPECT_EQ(split_at_white_space("a\u200bb"), (Args{"a\u200bb"}));
}

TEST(LaunchJvmArgs, PutsTheSystemPairFirst) {
  // The pair comes first even when the player gave nothing.
  EXPECT_EQ(launch_jvm_args(""), (Args{"--add-modules", "jdk.incubator.vector"}));
  EXPECT_EQ(launch_jvm_args("-Xss4M"), (Args{"--add-modules", "jdk.incubator.vector", "-Xss4M"}));
}

TEST(LaunchJvmArgs, LeavesOutThePlayersOwnCopyOfThePair) {
  // Only the two pieces as an adjacent pair, in that order, are dropped, however often they repeat
  // and whatever white space lies between them.
  EXPECT_EQ(launch_jvm_args("--add-modules jdk.incubator.vector -XX:+UseZGC"),
            (Args{"--add-modules", "jdk.incubator.vector", "-XX:+UseZGC"}));
  EXPECT_EQ(launch_jvm_args("-Da=1 --add-modules  jdk.incubator.vector --add-modules "
                            "jdk.incubator.vector -Db=2"),
            (Args{"--add-modules", "jdk.incubator.vector", "-Da=1", "-Db=2"}));
}

TEST(LaunchJvmArgs, KeepsTheJoinedFormAndLonePieces) {
  // The joined form, a different module after --add-modules, and the reversed order are not the
  // pair and stay as given after the system pair.
  EXPECT_EQ(launch_jvm_args("--add-modules=jdk.incubator.vector"),
            (Args{"--add-modules", "jdk.incubator.vector", "--add-modules=jdk.incubator.vector"}));
  EXPECT_EQ(launch_jvm_args("--add-modules java.sql jdk.incubator.vector"),
            (Args{"--add-modules", "jdk.incubator.vector", "--add-modules", "java.sql",
                  "jdk.incubator.vector"}));
  // Reversed, the two are no pair.
  EXPECT_EQ(
      launch_jvm_args("jdk.incubator.vector --add-modules"),
      (Args{"--add-modules", "jdk.incubator.vector", "jdk.incubator.vector", "--add-modules"}));
}

TEST(LaunchOptionsFromSettings, CarriesTheAccountTheHeapAndTheWindow) {
  const Settings settings{.fullscreen = true, .width = 1280, .height = 720, .jvm_args = "-Da=1"};
  const LaunchOptions options =
      launch_options(settings, Account{.username = "Oyuncu", .token = "tok"}, 3276);
  EXPECT_EQ(options.player_name, "Oyuncu");
  EXPECT_EQ(options.token, std::optional<std::string>("tok"));
  EXPECT_EQ(options.memory_mb, 3276U);
  EXPECT_EQ(options.jvm_args, (Args{"--add-modules", "jdk.incubator.vector", "-Da=1"}));
  EXPECT_EQ(options.window_size, (std::optional<WindowSize>(WindowSize{1280, 720})));
  EXPECT_TRUE(options.full_screen);
  EXPECT_TRUE(options.quick_play);
  EXPECT_TRUE(options.kiosk);
}

TEST(LaunchOptionsFromSettings, HasNoWindowSizeUnlessBothSidesAreGiven) {
  const Account account{.username = "Oyuncu", .token = "tok"};
  // A window size needs both width and height, and full screen is off by default.
  EXPECT_FALSE(launch_options(Settings{.width = 1280}, account, 2048).window_size);
  EXPECT_FALSE(launch_options(Settings{.height = 720}, account, 2048).window_size);
  EXPECT_FALSE(launch_options(Settings{}, account, 2048).full_screen);
}

// --- Placeholders -------------------------------------------------------------------

struct SubstituteCase {
  const char* name;
  const char* text;
  const char* result;
};

class Substitute : public ::testing::TestWithParam<SubstituteCase> {};

TEST_P(Substitute, ReplacesKnownNamesInOnePass) {
  // "loop" maps to placeholder text, so a case can show that inserted values are not scanned
  // again.
  const PlaceholderMap map{{"a", "1"}, {"name", "Oyuncu"}, {"loop", "${a}"}, {"empty", ""}};
  EXPECT_EQ(substitute_placeholders(GetParam().text, map), GetParam().result);
}

// Substitution is one left-to-right pass, and "${" starts a name that ends at the first "}". An
// unknown name becomes nothing, while "$" without "{" and an unclosed "${" are copied. "${a${b}"
// reads the unknown name "a${b", so all of it vanishes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Substitute,
    ::testing::Values(SubstituteCase{"Whole", "${name}", "Oyuncu"},
                      SubstituteCase{"Embedded", "-Dn=${name}-${a}", "-Dn=Oyuncu-1"},
                      SubstituteCase{"UnknownNameRemoved", "x${nope}y", "xy"},
                      SubstituteCase{"EmptyValueKept", "${empty}", ""},
                      SubstituteCase{"DollarWithoutBrace", "$a $ ${a}", "$a $ 1"},
                      SubstituteCase{"TrailingDollar", "cost$", "cost$"},
                      SubstituteCase{"UnclosedCopied", "a ${name", "a ${name"},
                      SubstituteCase{"UnclosedAfterAReplacement", "${a}${name", "1${name"},
                      SubstituteCase{"FirstClosingBraceEndsTheName", "${a}}", "1}"},
                      SubstituteCase{"BraceInsideNameIsPartOfNothing", "${a${b}", ""},
                      SubstituteCase{"ValuesAreNotScannedAgain", "${loop}", "${a}"},
                      SubstituteCase{"EmptyName", "${}", ""},
                      SubstituteCase{"NoPlaceholder", "plain", "plain"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JoinClasspath, UsesTheTargetsSeparator) {
  const std::vector<fs::path> paths{"/g/libraries/a.jar", "/g/versions/1.21.4/1.21.4.jar"};
  // true selects ':' and false ';', and an empty list gives an empty string.
  EXPECT_EQ(join_classpath(paths, true), "/g/libraries/a.jar:/g/versions/1.21.4/1.21.4.jar");
  EXPECT_EQ(join_classpath(paths, false), "/g/libraries/a.jar;/g/versions/1.21.4/1.21.4.jar");
  EXPECT_EQ(join_classpath({}, true), "");
}

TEST(JoinClasspath, ReplacesBytesThatAreNotText) {
  MH_SKIP_UNLESS(MH_TEST_NAMES_ARE_CASE_SENSITIVE_BYTES);
  // A path byte that is not valid UTF-8 comes out as U+FFFD.
  EXPECT_EQ(join_classpath({fs::path("/g/\xff.jar")}, true), "/g/\uFFFD.jar");
}

LaunchPlan sample_plan() {
  // Sets every plan field that the map and argument tests read; version stays default, so it has
  // no argument lists.
  LaunchPlan plan;
  plan.java_executable = "/root/java/bin/java";
  plan.game_folder = "/root/game";
  plan.assets_folder = "/root/assets";
  plan.natives_folder = "/root/game/natives";
  plan.class_path = {"/root/libraries/a.jar", "/root/versions/1.21.4/1.21.4.jar"};
  plan.main_class = "net.example.Main";
  plan.player_name = "Oyuncu";
  plan.player_uuid = "0f5a4c2e-1111-3222-8333-444455556666";
  plan.asset_index_name = "19";
  plan.version_name = "1.21.4";
  plan.memory_mb = 3276;
  return plan;
}

TEST(PlaceholderMapOfAPlan, HoldsEveryNameTheMetadataUses) {
  const PlaceholderMap map = placeholder_map(sample_plan(), kLinux);
  // The access token and session hold fixed dummy values, library_directory is empty, and the
  // Linux class path is joined with ':'.
  const PlaceholderMap expected{
      {"auth_player_name", "Oyuncu"},
      {"auth_uuid", "0f5a4c2e-1111-3222-8333-444455556666"},
      {"auth_access_token", "0"},
      {"auth_session", "token:0"},
      {"user_type", "msa"},
      {"user_properties", "{}"},
      {"version_name", "1.21.4"},
      {"version_type", "release"},
      {"game_directory", "/root/game"},
      {"assets_root", "/root/assets"},
      {"game_assets", "/root/assets"},
      {"assets_index_name", "19"},
      {"natives_directory", "/root/game/natives"},
      {"launcher_name", "MorvenhaldLauncher"},
      {"launcher_version", "0.1.0"},
      {"classpath", "/root/libraries/a.jar:/root/versions/1.21.4/1.21.4.jar"},
      {"classpath_separator", ":"},
      {"library_directory", ""},
  };
  EXPECT_EQ(map, expected);
}

TEST(PlaceholderMapOfAPlan, UsesTheWindowsSeparatorForAWindowsTarget) {
  const PlaceholderMap map = placeholder_map(sample_plan(), kWindows);
  EXPECT_EQ(map.at("classpath_separator"), ";");
  EXPECT_EQ(map.at("classpath"), "/root/libraries/a.jar;/root/versions/1.21.4/1.21.4.jar");
}

// --- The argument list ----------------------------------------------------------------

const Args kHeadFlags{"-XX:+UnlockExperimentalVMOptions", "-XX:+UseG1GC", "-XX:G1NewSizePercent=20",
                      "-XX:MaxGCPauseMillis=50", "-Dfile.encoding=UTF-8"};

// Joins argument lists in order, for writing expected command lines as pieces.
Args concat(std::initializer_list<Args> parts) {
  Args all;
  for (const Args& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(JavaArguments, WithoutArgumentListsUsesTheLibraryPathAndClassPath) {
  LaunchPlan plan = sample_plan();
  plan.extra_jvm_flags = {"-Dmorvenhald.kiosk=true", "--add-modules", "jdk.incubator.vector"};
  // -Xmx is memory_mb and -Xms is its initial heap (1024 for 3276). The head flags and the extra
  // flags follow, then java.library.path set to the natives folder, -cp with the joined class
  // path, and the main class.
  EXPECT_EQ(
      java_arguments(plan, kLinux),
      concat({{"-Xmx3276M", "-Xms1024M"},
              kHeadFlags,
              {"-Dmorvenhald.kiosk=true", "--add-modules", "jdk.incubator.vector",
               "-Djava.library.path=/root/game/natives", "-cp",
               "/root/libraries/a.jar:/root/versions/1.21.4/1.21.4.jar", "net.example.Main"}}));
}

TEST(JavaArguments, SubstitutesTheVersionsJvmAndGameArgumentsForTheTarget) {
  LaunchPlan plan = sample_plan();
  plan.memory_mb = 800;
  // The feature-gated --demo is left out on Linux, and the os rule admits its argument only on
  // Windows.
  const Rule on_windows{.action = "allow", .os = OsRule{.name = "windows"}};
  const Rule with_feature{.action = "allow", .features = AnyJson{}};
  plan.version.arguments = Arguments{
      .game = {{std::string("--username")},
               {std::string("${auth_player_name}")},
               {std::string("--clientId")},
               {std::string("${clientid}")},
               {ConditionalArg{{with_feature}, {"--demo"}}}},
      .jvm = {{ConditionalArg{{on_windows}, {"-XX:HeapDumpPath=x"}}},
              {std::string("-Dlib=${natives_directory}")},
              {std::string("-cp")},
              {std::string("${classpath}")}},
  };
  // At 800 MiB both heap flags are 800. The version's jvm arguments replace the library path and
  // -cp the plan would add, and game arguments follow the main class. ${clientid}, which the map
  // lacks, leaves an empty argument rather than none.
  EXPECT_EQ(java_arguments(plan, kLinux),
            concat({{"-Xmx800M", "-Xms800M"},
                    kHeadFlags,
                    {"-Dlib=/root/game/natives", "-cp",
                     "/root/libraries/a.jar:/root/versions/1.21.4/1.21.4.jar", "net.example.Main",
                     "--username", "Oyuncu", "--clientId", ""}}));
  // Index 7 follows the two heap flags and the five head flags, where the first jvm argument
  // lands.
  EXPECT_EQ(java_arguments(plan, kWindows)[7], "-XX:HeapDumpPath=x");
}

TEST(JavaArguments, EndsWithSizeFullScreenAndQuickPlay) {
  LaunchPlan plan = sample_plan();
  plan.window_size = WindowSize{1280, 720};
  plan.full_screen = true;
  plan.quick_play_server = "play.example.net:25565";
  const Args args = java_arguments(plan, kLinux);
  // Window size, full screen and quick play are appended after the game arguments, in that order,
  // as the last seven pieces.
  const Args tail(args.end() - 7, args.end());
  EXPECT_EQ(tail, (Args{"--width", "1280", "--height", "720", "--fullscreen",
                        "--quickPlayMultiplayer", "play.example.net:25565"}));
  EXPECT_EQ(*(args.end() - 8), "net.example.Main");
}

// --- The token's argument file ---------------------------------------------------------

TEST(ArgumentFileLine, QuotesTheArgumentAndEscapesWhatTheReaderInterprets) {
  // Each argument is wrapped in double quotes and ends with a line feed. Inside, '"' and '\' get a
  // backslash, and line feed, carriage return, tab and form feed become \n, \r, \t and \f. Spaces,
  // single quotes and '#' stay as they are.
  EXPECT_EQ(java_argument_file_line("-Dt=abc"), "\"-Dt=abc\"\n");
  EXPECT_EQ(java_argument_file_line("-Dt=a b\"c\\d'e#f"), "\"-Dt=a b\\\"c\\\\d'e#f\"\n");
  EXPECT_EQ(java_argument_file_line("-Dt=\n\r\t\f"), "\"-Dt=\\n\\r\\t\\f\"\n");
}

TEST(TokenArgumentFile, MovesTheTokenFlagIntoAPrivateFile) {
  TempDir dir;
  LaunchPlan plan = sample_plan();
  plan.extra_jvm_flags = {"-Dmorvenhald.kiosk=true", "-Dmorvenhald.token=s3cret\"x", "-Da=1"};
  // The outer result carries failure, and the inner optional is empty when no token flag is
  // present.
  auto file = move_token_to_argument_file(plan, dir / "temp");
  ASSERT_TRUE(file.has_value()) << file.error().detail;
  ASSERT_TRUE(file->has_value());
  const fs::path path = **file;
  EXPECT_EQ(path.parent_path(), dir / "temp");
  EXPECT_TRUE(path.filename().string().starts_with("launch-"));
  EXPECT_EQ(path.extension(), ".args");
  // The file holds only the token flag, as one quoted and escaped line.
  EXPECT_EQ(read_file(path), "\"-Dmorvenhald.token=s3cret\\\"x\"\n");
#if MH_TEST_HAS_POSIX_MODES
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Only the owner may read or write it.
  EXPECT_EQ(info.st_mode & 0777, 0600U);
#endif
  // The flag is replaced in place by "@" plus the file path, which Java reads as an argument file,
  // so the other flags keep their order.
  EXPECT_EQ(plan.extra_jvm_flags, (Args{"-Dmorvenhald.kiosk=true", "@" + path.string(), "-Da=1"}));
}

TEST(TokenArgumentFile, NoTokenNoFile) {
  TempDir dir;
  LaunchPlan plan = sample_plan();
  plan.extra_jvm_flags = {"-Dmorvenhald.kiosk=true"};
  auto file = move_token_to_argument_file(plan, dir / "temp");
  ASSERT_TRUE(file.has_value());
  EXPECT_FALSE(file->has_value());
  EXPECT_EQ(plan.extra_jvm_flags, (Args{"-Dmorvenhald.kiosk=true"}));
  // The temp folder isn't created when there is nothing to write.
  EXPECT_FALSE(fs::exists(dir / "temp"));
}

TEST(TokenArgumentFile, FailsWhenTheTempFolderCannotBeMade) {
  TempDir dir;
  write_file(dir / "temp", "a file where the folder belongs");
  LaunchPlan plan = sample_plan();
  plan.extra_jvm_flags = {"-Dmorvenhald.token=t"};
  auto file = move_token_to_argument_file(plan, dir / "temp");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().kind, CoreErrorKind::Io);
  // On failure the plan's flags are left untouched, token included.
  EXPECT_EQ(plan.extra_jvm_flags, (Args{"-Dmorvenhald.token=t"}));
}

TEST(StaleArgumentFiles, AreRemovedAndNothingElse) {
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS);
  TempDir dir;
  write_file(dir / "temp/launch-abc123.args", "\"-Dmorvenhald.token=old\"\n");
  write_file(dir / "temp/jre.zip", "zip");
  write_file(dir / "temp/launch-notes.txt", "keep");
  write_file(dir / "elsewhere.args", "keep");
  fs::create_directories(dir / "temp/launch-folder.args");
  fs::create_symlink(dir / "elsewhere.args", dir / "temp/launch-link.args");
  // Only regular files named launch-*.args are removed. Other names, a directory matching the
  // pattern, and a symbolic link along with its target are kept.
  remove_stale_argument_files(dir / "temp");
  EXPECT_FALSE(fs::exists(dir / "temp/launch-abc123.args"));
  EXPECT_TRUE(fs::exists(dir / "temp/jre.zip"));
  EXPECT_TRUE(fs::exists(dir / "temp/launch-notes.txt"));
  EXPECT_TRUE(fs::is_directory(dir / "temp/launch-folder.args"));
  EXPECT_TRUE(fs::is_symlink(dir / "temp/launch-link.args"));
  EXPECT_EQ(read_file(dir / "elsewhere.args"), "keep");
  // A missing folder is not an error.
  remove_stale_argument_files(dir / "missing");  // no folder: nothing to do
}

TEST(GpuPreferenceData, NamesThePreferenceOfEachSetting) {
  // Auto is 0, PowerSaving is 1 and HighPerformance is 2, each written as "GpuPreference=<n>;".
  EXPECT_EQ(gpu_preference_data(GpuPreference::Auto), "GpuPreference=0;");
  EXPECT_EQ(gpu_preference_data(GpuPreference::HighPerformance), "GpuPreference=2;");
  EXPECT_EQ(gpu_preference_data(GpuPreference::PowerSaving), "GpuPreference=1;");
}

}  // namespace
}  // namespace mh::game
