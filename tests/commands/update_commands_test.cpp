#include "commands/update_commands.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "app/dispatcher.hpp"
#include "fake_shell.hpp"
#include "net/http.hpp"
#include "temp_dir.hpp"
#include "test_world.hpp"
#include "world_suite.hpp"
#ifdef _WIN32
#include <thread>

#include "host_command.hpp"
#include "platform/win32/test_support.hpp"
#include "shell/serving_launcher.hpp"
#endif

namespace mh::commands {
namespace {

using app::Dispatcher;

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Every test starts from these bytes; expect_untouched and the hand-over test compare the
// executable against them to prove nothing was replaced.
constexpr std::string_view kOldLauncher = "#!/bin/sh\necho old launcher 0.4.9\n";

#ifdef _WIN32
// The keys a Windows launcher looks its release up by.
constexpr std::string_view kPlatformKeys = "`windows-x86_64-nsis`, `windows-x86_64`";
#else
// Spliced into the expected "no entry for this platform" message in
// InstallRejectsWhenThereIsNothingToInstall.
constexpr std::string_view kPlatformKeys = "`linux-x86_64`";
#endif

// The update host of the test world; each test points the launcher at one of
// its channels (see update_world.json). On Windows the releases are Windows
// ones (update_world_win32.json), their installer the echo child, which
// records how it was started, or installer_standin_win32.cpp, which replaces
// the launcher once it has ended.
class UpdateCommands : public testing::WorldSuite<UpdateCommands> {
 public:
#ifdef _WIN32
  static std::string scenario() {
    // Static, so the folder and the file written into it are still there after scenario() returns
    // and the world reads the path.
    static const testing::TempDir folder;
    std::string text =
        read_file(fs::path(MH_SOURCE_DIR) / "tests/commands/update_world_win32.json");
    const std::pair<std::string_view, std::string> installers[] = {
        {"@INSTALLER@", testing::host_path(MH_INSTALLER_STANDIN)},
        {"@REPLACING_INSTALLER@", testing::host_path(MH_REPLACING_INSTALLER)},
    };
    for (const auto& [placeholder, path] : installers) {
      // After each replacement the search starts again from the beginning, which handles any
      // number of occurrences as long as the substituted path does not itself contain the
      // placeholder.
      for (std::size_t at = text.find(placeholder); at != std::string::npos;
           at = text.find(placeholder)) {
        text.replace(at, placeholder.size(), path);
      }
    }
    write_file(folder / "update_world.json", text);
    return base::utf8_text(folder / "update_world.json");
  }
#else
  static std::string scenario() {
    // On other platforms the checked-in world file is used as it is, with no substitution.
    return std::string(MH_SOURCE_DIR) + "/tests/commands/update_world.json";
  }
#endif

 protected:
  void SetUp() override {
    WorldSuite::SetUp();
    // Stops if the base SetUp hit a fatal failure, so the launcher file and dispatcher are only
    // set up on a fixture whose world is usable.
    if (HasFatalFailure()) return;
    write_file(executable(), kOldLauncher);
    // The empty channel selects the host's root manifest, which the default-channel tests expect
    // to offer 0.5.0 with notes.
    use_channel("");
  }

  // The shell is reset before the dispatcher whose invoke handler it was given, the same order
  // use() follows.
  void TearDown() override {
    shell_.reset();
    dispatcher_.reset();
  }

  // Example: channel "big" gives the host base followed by "/big/launcher/latest.json"; the empty
  // channel gives the base followed by "/launcher/latest.json".
  static std::string endpoint(std::string_view channel) {
    const std::string prefix = channel.empty() ? "" : "/" + std::string(channel);
    return world_->base("update", "https") + prefix + "/launcher/latest.json";
  }

  // Rebuilds the dispatcher and shell around a new environment. The shared restart flag is kept
  // from the environment, so tests can still read it after the Dispatcher has taken the
  // environment by move.
  void use(CommandEnvironment environment) {
    shell_.reset();
    dispatcher_.reset();
    // Copied before the move on the next line; after that, environment's members must not be read.
    restart_ = environment.update.restart_requested;
    dispatcher_ = std::make_unique<Dispatcher>(std::move(environment));
    // The shell receives only the dispatcher's invoke handler; the first hook is left empty.
    shell_ = std::make_unique<testing::FakeShell>(
        platform::ShellHooks{{}, dispatcher_->invoke_handler()});
  }

  // Every environment uses the world's CA file and the public key the world publishes in its info,
  // so only the endpoint differs between them; data goes below the test's temporary folder.
  CommandEnvironment environment_for(std::string url) {
    CommandEnvironment environment{.data_folder = dir_ / "data"};
    environment.http.extra_ca_file = world_->ca_file();
    environment.update.endpoint = std::move(url);
    environment.update.pubkey = world_->info()["env"]["MH_UPDATE_PUBKEY"].get<std::string>();
    environment.update.executable = executable();
    return environment;
  }

  void use_channel(std::string_view channel) {
    use(environment_for(endpoint(channel)));
  }

  std::string call(std::string name) {
    // Each call waits at most 30 seconds and is rendered by testing::show into the "ok: ..." or
    // "error: ..." text the tests compare against.
    return testing::show(shell_->call(std::move(name), "{}", std::chrono::seconds(30)));
  }

  // Keeps only the payloads of update-progress events, in the order the shell recorded them.
  std::vector<std::string> progress() const {
    std::vector<std::string> out;
    for (const auto& event : shell_->events()) {
      if (event.name == kUpdateProgressEvent) out.push_back(event.payload);
    }
    return out;
  }

  // The launcher is as it was: same bytes, and no sibling left beside it.
  void expect_untouched() {
    EXPECT_EQ(read_file(executable()), kOldLauncher);
    std::size_t entries = 0;
    // Counting the entries in bin catches any new or temporary file left beside the launcher.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_ / "bin")) ++entries;
    EXPECT_EQ(entries, 1u);
    // A refused install must leave neither a restart request nor an exit code.
    EXPECT_FALSE(restart_->load());
    EXPECT_FALSE(shell_->exit_code());
  }

  fs::path executable() const {
    return dir_ / "bin" / "morvenhald-launcher";
  }

  // Fetches a package straight from the update host, outside the command, so tests can compare it
  // with the installed bytes. Example: channel "big" and version "0.5.0" request "/big/packages/"
  // followed by the launcher name, "-0.5.0-big". On failure it returns an empty string after
  // recording the failed expectation.
  std::string package_of(std::string_view channel, std::string_view version) {
    const std::string prefix = channel.empty() ? "" : "/" + std::string(channel);
    const std::string suffix = channel.empty() ? "" : "-" + std::string(channel);
    net::HttpSettings settings;
    settings.extra_ca_file = world_->ca_file();
    auto client = net::make_http_client(settings);
    EXPECT_TRUE(client);
    auto answer =
        (*client)->get_and_wait(world_->base("update", "https") + prefix +
                                "/packages/morvenhald-launcher-" + std::string(version) + suffix);
    EXPECT_TRUE(answer && answer->status == 200);
    return answer ? answer->body : std::string();
  }

  testing::TempDir dir_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<testing::FakeShell> shell_;
  // Shared with the environment given to the Dispatcher, so it still shows whether a restart was
  // requested after the command has returned.
  std::shared_ptr<std::atomic<bool>> restart_;
};

TEST_F(UpdateCommands, CheckReportsTheNewerReleaseWithItsNotes) {
  // The default channel must report version 0.5.0 together with its notes, and offline false.
  EXPECT_EQ(call("check_update"),
            R"(ok: {"available":true,"version":"0.5.0","notes":"Yeni sürüm","offline":false})");
  const auto requests = world_->requests("update");
  ASSERT_FALSE(requests.empty());
  // The last recorded request is the manifest fetch, which must ask for JSON.
  EXPECT_EQ(requests.back()["headers"]["accept"], "application/json");
}

TEST_F(UpdateCommands, CheckFindsNoUpdateAtOrBelowTheRunningVersion) {
  // Every one of these channels must report no update; each pass calls use_channel, which rebuilds
  // the dispatcher and shell within the same fixture.
  for (const char* channel : {"same", "older", "prerelease", "nocontent"}) {
    use_channel(channel);
    EXPECT_EQ(call("check_update"),
              R"(ok: {"available":false,"version":"","notes":"","offline":false})")
        << channel;
  }
}

// A failed check is not an error answer: the command still answers ok with offline true and writes
// exactly one line to standard error, and the start of that line names the cause.
TEST_F(UpdateCommands, CheckThatCannotBeMadeIsOfflineWithOneLineOnStandardError) {
  struct Case {
    std::string endpoint;
    std::string line_start;
  };
  // The first case targets a port nothing listens on, so only the common prefix is fixed. The last
  // case uses an ftp endpoint, which fails while the updater is being set up, not during the
  // check.
  const std::vector<Case> cases{
      {"https://127.0.0.1:" + std::to_string(testing::closed_port()) + "/launcher/latest.json",
       "güncelleme kontrolü başarısız: "},
      {endpoint("noentry"),
       "güncelleme kontrolü başarısız: the update manifest has no entry for this platform"},
      {endpoint("gone"), "güncelleme kontrolü başarısız: the update host answered status 503"},
      {endpoint("baddate"), "güncelleme kontrolü başarısız: invalid `pub_date` `yesterday`"},
      {endpoint("notjson"), "güncelleme kontrolü başarısız: the update manifest is not JSON"},
      {"ftp://127.0.0.1/launcher/latest.json", "updater kurulamadı: update endpoint: "},
  };
  for (const Case& c : cases) {
    use(environment_for(c.endpoint));
    ::testing::internal::CaptureStderr();
    const std::string answer = call("check_update");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, R"(ok: {"available":false,"version":"","notes":"","offline":true})")
        << c.endpoint;
    EXPECT_TRUE(err.starts_with(c.line_start)) << err;
    // Exactly one newline, so the diagnostic stays on a single line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// An unusable public key also gives offline, not an error, and standard error starts with the
// setup-failure prefix.
TEST_F(UpdateCommands, CheckWithAnUnreadableKeyIsOffline) {
  CommandEnvironment environment = environment_for(endpoint(""));
  environment.update.pubkey = "bm90IGEga2V5";
  use(std::move(environment));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call("check_update"),
            R"(ok: {"available":false,"version":"","notes":"","offline":true})");
  EXPECT_TRUE(
      ::testing::internal::GetCapturedStderr().starts_with("updater kurulamadı: public key"));
}

// Runs only in builds where MH_TEST_UPDATE_REPLACES_THE_EXECUTABLE is set.
TEST_F(UpdateCommands, InstallReplacesTheExecutableAndAsksForARestart) {
  MH_SKIP_UNLESS(MH_TEST_UPDATE_REPLACES_THE_EXECUTABLE);
  EXPECT_EQ(call("install_update"), "ok: null");
  const std::string package = "#!/bin/sh\necho new launcher 0.5.0\n";
  EXPECT_EQ(read_file(executable()), package);
  // The replaced file must be executable; only the permission bits are compared, against 0755.
  EXPECT_EQ(fs::status(executable()).permissions() & fs::perms::all, fs::perms(0755));
  const std::string size = std::to_string(package.size());
  // The 34-byte package arrives in one piece, so the first event reports downloaded 34 and total
  // 34; it is followed by the install stage and then the restart stage.
  EXPECT_EQ(progress(),
            (std::vector<std::string>{
                R"({"downloaded":)" + size + R"(,"stage":"indiriliyor","total":)" + size + "}",
                R"({"stage":"kuruluyor"})", R"({"stage":"yeniden-basliyor"})"}));
  EXPECT_TRUE(restart_->load());
  EXPECT_EQ(shell_->exit_code(), 0);
  // Only the replaced launcher may remain in bin, with no temporary sibling left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_ / "bin")) ++entries;
  EXPECT_EQ(entries, 1u);
  const auto requests = world_->requests("update");
  ASSERT_GE(requests.size(), 2u);
  // The final request fetched the package and must ask for a binary body.
  EXPECT_EQ(requests.back()["headers"]["accept"], "application/octet-stream");
}

// The big channel's package arrives in several pieces. Every event except the last two must carry
// a strictly growing downloaded count against the Content-Length total of 300000, and the last
// count must reach the full size.
TEST_F(UpdateCommands, DownloadReportsEveryPieceAgainstTheContentLength) {
  MH_SKIP_UNLESS(MH_TEST_UPDATE_REPLACES_THE_EXECUTABLE);
  use_channel("big");
  EXPECT_EQ(call("install_update"), "ok: null");
  EXPECT_EQ(read_file(executable()), package_of("big", "0.5.0"));
  const auto events = progress();
  ASSERT_GE(events.size(), 4u);
  const std::regex piece(R"(\{"downloaded":(\d+),"stage":"indiriliyor","total":300000\})");
  std::uint64_t last = 0;
  // The condition k + 2 < size leaves out the last two events, which are the install and restart
  // stages.
  for (std::size_t k = 0; k + 2 < events.size(); ++k) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(events[k], match, piece)) << events[k];
    const std::uint64_t downloaded = std::stoull(match[1]);
    EXPECT_GT(downloaded, last);
    last = downloaded;
  }
  EXPECT_EQ(last, 300000u);
  // The second-to-last event, because the restart stage comes after it.
  EXPECT_EQ(events[events.size() - 2], R"({"stage":"kuruluyor"})");
}

// Without a Content-Length every download event reports total 0, yet the download still completes
// and version 0.5.1 is installed.
TEST_F(UpdateCommands, LegacySignatureWithoutContentLengthInstallsWithTotalZero) {
  MH_SKIP_UNLESS(MH_TEST_UPDATE_REPLACES_THE_EXECUTABLE);
  use_channel("legacy");
  EXPECT_EQ(call("install_update"), "ok: null");
  EXPECT_EQ(read_file(executable()), package_of("legacy", "0.5.1"));
  const auto events = progress();
  ASSERT_GE(events.size(), 3u);
  for (std::size_t k = 0; k + 2 < events.size(); ++k) {
    EXPECT_TRUE(events[k].ends_with(R"(,"stage":"indiriliyor","total":0})")) << events[k];
  }
}

// The plainhttp channel serves its package over http on loopback, which is accepted here, unlike
// the "http" case in the tamper test.
TEST_F(UpdateCommands, LoopbackHttpPackageIsTakenInDevelopmentBuilds) {
  MH_SKIP_UNLESS(MH_TEST_UPDATE_REPLACES_THE_EXECUTABLE);
  use_channel("plainhttp");
  EXPECT_EQ(call("install_update"), "ok: null");
  EXPECT_EQ(read_file(executable()), "over loopback http\n");
}

// Each channel must fail with its own message and leave the launcher bytes, its folder, the
// restart flag and the exit code exactly as they were.
TEST_F(UpdateCommands, EveryTamperIsRefusedAndNothingIsReplaced) {
  struct Case {
    const char* channel;
    const char* error;
  };
  const std::vector<Case> cases{
      {"tampered", "error: Güncelleme kurulamadı: the package signature does not match"},
      {"otherkey", "error: Güncelleme kurulamadı: the package was signed with another key"},
      {"comment", "error: Güncelleme kurulamadı: the trusted comment's signature does not match"},
      {"base64", "error: Güncelleme kurulamadı: signature: invalid base64 text"},
      {"unsigned", "error: Güncelleme kurulamadı: signature: the file is incomplete"},
      {"http",
       "error: Güncelleme kurulamadı: package: refusing the plain http address "
       "http://updates.morvenhald.invalid/p: https is required"},
  };
  for (const Case& c : cases) {
    use_channel(c.channel);
    EXPECT_EQ(call("install_update"), c.error) << c.channel;
    expect_untouched();
    const auto events = progress();
    // The http case is refused from its address alone, so no progress is expected for it.
    if (std::string_view(c.channel) != "http") {
      // The package arrived whole before its signature was checked.
      ASSERT_FALSE(events.empty()) << c.channel;
      EXPECT_EQ(events.back(), R"({"stage":"kuruluyor"})") << c.channel;
    }
  }
}

// A 100000-byte limit is below the big package's 300000 bytes, so the download stops with a size
// error and nothing is replaced.
TEST_F(UpdateCommands, OversizedPackageIsRefused) {
  CommandEnvironment environment = environment_for(endpoint("big"));
  environment.update.max_package_bytes = 100000;
  use(std::move(environment));
  const std::string answer = call("install_update");
  EXPECT_TRUE(
      answer.starts_with("error: Güncelleme kurulamadı: response body larger than 100000 "
                         "bytes"))
      << answer;
  expect_untouched();
}

// Three refusals, each with its own message and no change to the launcher: nothing newer to
// install, no entry for this platform, and an empty public key.
TEST_F(UpdateCommands, InstallRejectsWhenThereIsNothingToInstall) {
  use_channel("same");
  EXPECT_EQ(call("install_update"), "error: Güncelleme bulunamadı.");
  expect_untouched();
  use_channel("noentry");
  EXPECT_EQ(call("install_update"),
            "error: Güncelleme bilgisi alınamadı: the update manifest has no entry for this "
            "platform (" +
                std::string(kPlatformKeys) + ")");
  CommandEnvironment environment = environment_for(endpoint(""));
  // An empty key makes updater setup fail before any download starts.
  environment.update.pubkey.clear();
  use(std::move(environment));
  EXPECT_EQ(call("install_update"),
            "error: Güncelleyici kurulamadı: public key: the file is incomplete");
  expect_untouched();
}

TEST_F(UpdateCommands, FailedWriteLeavesTheLauncherInPlace) {
  MH_SKIP_UNLESS(MH_TEST_UPDATE_REPLACES_THE_EXECUTABLE);
  // A folder where the executable belongs cannot be replaced by a file.
  CommandEnvironment environment = environment_for(endpoint(""));
  environment.update.executable = dir_ / "bin" / "folder-launcher";
  // The inside subfolder is checked afterwards to show the folder survived with its contents.
  fs::create_directories(environment.update.executable / "inside");
  use(std::move(environment));
  const std::string answer = call("install_update");
  EXPECT_TRUE(
      answer.starts_with("error: Güncelleme kurulamadı: the new launcher could not be "
                         "written beside "))
      << answer;
  EXPECT_TRUE(fs::is_directory(dir_ / "bin" / "folder-launcher" / "inside"));
  // A failed write must not request a restart.
  EXPECT_FALSE(restart_->load());
}

#ifdef _WIN32
// --- the hand-over to the installer, through the Windows launcher ------------

using testing::LoopbackConnection;

// The update-progress payloads of an event stream, in order.
std::vector<std::string> update_progress_in(const std::string& stream) {
  // Finds each "event: <name>\ndata: " header and takes the data up to the next newline; each
  // search starts after the previous header, so no event is found twice. Example: "event: X\ndata:
  // {}\n" yields "{}".
  std::vector<std::string> payloads;
  const std::string head = "event: " + std::string(kUpdateProgressEvent) + "\ndata: ";
  for (std::size_t at = stream.find(head); at != std::string::npos; at = stream.find(head, at)) {
    at += head.size();
    // If the last data line has no newline, find returns npos and substr takes the rest of the
    // stream.
    payloads.push_back(stream.substr(at, stream.find('\n', at) - at));
  }
  return payloads;
}

class UpdateHandOver : public UpdateCommands {
 protected:
  // The Windows launcher serving with the world's update settings, pointed at
  // `channel`, with `temporary` as its temporary folder (where it saves the
  // installer); the stand-in installer writes its report to `report`.
  std::unique_ptr<testing::ServingLauncher> serve(std::string_view channel,
                                                  const fs::path& temporary, const fs::path& report,
                                                  std::vector<std::string> env = {},
                                                  const std::string& program = MH_LAUNCHER_EXE) {
    // Appended after the caller's own variables. TEMP and TMP both point at the temporary folder
    // so the installer is saved there, and no_proxy keeps loopback traffic away from any proxy.
    env.insert(env.end(),
               {"MH_UPDATE_URL=" + endpoint(channel),
                "MH_UPDATE_PUBKEY=" + world_->info()["env"]["MH_UPDATE_PUBKEY"].get<std::string>(),
                "MH_EXTRA_CA=" + world_->ca_file(), "TEMP=" + base::utf8_text(temporary),
                "TMP=" + base::utf8_text(temporary), "MH_ECHO_FILE=" + base::utf8_text(report),
                "no_proxy=127.0.0.1,localhost"});
    // The launcher's appdata and run folders both lie below the test's temporary folder.
    return std::make_unique<testing::ServingLauncher>(dir_ / "appdata", dir_ / "run",
                                                      std::move(env), program);
  }

  // The launcher's event stream, subscribed.
  static std::unique_ptr<LoopbackConnection> subscribe(const testing::ServingLauncher& launcher,
                                                       std::string& stream) {
    // Subscribes using the launcher's token and waits for the ": connected" comment, so events
    // published after this call are not missed.
    auto events = std::make_unique<LoopbackConnection>(launcher.port());
    const std::string request =
        "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(launcher.port()) +
        "\r\nX-MH-Token: " + launcher.token() + "\r\nAccept: text/event-stream\r\n\r\n";
    EXPECT_TRUE(*events && events->write(request));
    EXPECT_NE(events->read_until(stream, ": connected\n\n").find(": connected"), std::string::npos)
        << stream;
    return events;
  }

  // The stand-in installer's report, once it has written it (within 30 s).
  static std::map<std::string, std::vector<std::string>> installer_report(const fs::path& report) {
    std::string text;
    // Polls up to 300 times at 100 ms intervals, stopping once a "cwd " line has appeared in the
    // report.
    for (int k = 0; k < 300 && text.find("cwd ") == std::string::npos; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      text = read_file(report);
    }
    return platform::win32::testing::parse_echo_report(text);
  }
};

TEST_F(UpdateHandOver, TheInstallerIsStartedQuietlyAndTheLauncherEndsWithCodeZero) {
  struct Case {
    const char* channel;
    const char* version;
    bool content_length;
    const char* temporary_name;  // the temporary folder's, below the test's own
  };
  // The legacy case also uses a temporary folder whose name has non-ASCII letters and spaces, so
  // the paths handed to the installer are exercised with them.
  for (const Case& c : {Case{"", "0.5.0", true, "temp"}, Case{"big", "0.5.0", true, "temp"},
                        Case{"legacy", "0.5.1", false, "Ge\u00e7ici klas\u00f6r \u0131"},
                        Case{"plainhttp", "0.5.0", true, "temp"}}) {
    SCOPED_TRACE(c.channel);
    // Reset before each case, since the requests checked below must belong to this case.
    world_->reset();
    const testing::TempDir own;
    const fs::path temporary = own.path() / base::utf8_path(c.temporary_name);
    fs::create_directories(temporary);
    const fs::path report = own / "installer-report.txt";
    auto launcher = serve(c.channel, temporary, report);
    ASSERT_TRUE(launcher->serving());
    std::string stream;
    auto events = subscribe(*launcher, stream);

    // The launcher ends before it answers.
    EXPECT_EQ(launcher->call("install_update", "{}").first, 0);
    EXPECT_EQ(launcher->exit_status(std::chrono::seconds(30)), 0);
    // Reads whatever is left on the stream after the launcher has ended.
    events->read_until(stream, "");
    const auto requests = world_->requests("update");
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.back()["headers"]["accept"], "application/octet-stream");

    const std::string package = package_of(c.channel, c.version);
    // The package must be a Windows executable image, which starts with "MZ".
    ASSERT_TRUE(package.starts_with("MZ"));
    const auto progress = update_progress_in(stream);
    ASSERT_GE(progress.size(), 2u) << stream;
    const std::regex piece(R"(\{"downloaded":(\d+),"stage":"indiriliyor","total":(\d+)\})");
    std::uint64_t last = 0;
    // Every event except the last is a download piece; its total is the package size when there is
    // a Content-Length and 0 otherwise.
    for (std::size_t k = 0; k + 1 < progress.size(); ++k) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(progress[k], match, piece)) << progress[k];
      EXPECT_GT(std::stoull(match[1]), last);
      last = std::stoull(match[1]);
      EXPECT_EQ(std::stoull(match[2]), c.content_length ? package.size() : 0u);
    }
    EXPECT_EQ(last, package.size());
    // The install step never returns, so no restart is announced.
    EXPECT_EQ(progress.back(), R"({"stage":"kuruluyor"})");

    // The verified package ran silently, alone in a new folder of its own
    // below the launcher's temporary folder.
    auto echoed = installer_report(report);
    // The installer must have been started with "/S" as its only argument.
    EXPECT_EQ(echoed["crt"], std::vector<std::string>{"/S"});
    ASSERT_EQ(echoed["cwd"].size(), 1u);
    const fs::path folder = base::utf8_path(echoed["cwd"][0]);
    // Both sides are canonicalized, so different spellings of the same temporary path still
    // compare equal.
    EXPECT_EQ(fs::canonical(folder.parent_path()), fs::canonical(temporary));
    EXPECT_TRUE(folder.filename().wstring().starts_with(L"morvenhald-update-"));
    EXPECT_EQ(read_file(folder / "morvenhald-launcher-setup.exe"), package);
  }
  // Nothing is replaced in place.
  EXPECT_EQ(read_file(executable()), kOldLauncher);
}

// The installer outlives the launcher and finds it ended, so it can replace
// the launcher's file (a copy of the built launcher here).
TEST_F(UpdateHandOver, TheInstallerReplacesTheLauncherOnceItHasEnded) {
  const testing::TempDir temporary;
  const fs::path copy = temporary / "bin" / "morvenhald-launcher.exe";
  fs::create_directories(copy.parent_path());
  fs::copy_file(base::utf8_path(MH_LAUNCHER_EXE), copy);
  const fs::path report = temporary / "installer-report.txt";
  auto launcher = serve("replacing", temporary.path(), temporary / "unused.txt",
                        {"MH_STANDIN_REPLACES=" + base::utf8_text(copy),
                         "MH_STANDIN_REPORT=" + base::utf8_text(report)},
                        base::utf8_text(copy));
  ASSERT_TRUE(launcher->serving());
  EXPECT_EQ(launcher->call("install_update", "{}").first, 0);
  EXPECT_EQ(launcher->exit_status(std::chrono::seconds(30)), 0);

  std::string text;
  // Polls for up to 40 seconds until the report ends with "done\n".
  for (int k = 0; k < 400 && !text.ends_with("done\n"); ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    text = read_file(report);
  }
  EXPECT_NE(text.find("arg /S\n"), std::string::npos) << text;
  // The order of the lines shows the installer waited for the launcher to end before it replaced
  // the file.
  EXPECT_NE(text.find("parent ended\nreplaced\ndone\n"), std::string::npos) << text;
  EXPECT_EQ(read_file(copy), "replaced by the installer\n");
}

TEST_F(UpdateHandOver, AnInstallerThatCannotBeSavedOrStartedRejectsAndTheLauncherRunsOn) {
  struct Case {
    const char* channel;
    bool temporary_is_a_file;
    const char* error;
  };
  // In the first case the temporary path is a file, so no folder can be made below it; in the
  // second the channel's package cannot be started. Either way the call answers 200 with an error
  // body and the launcher keeps running.
  for (const Case& c : {Case{"", true, "Güncelleme kurulamadı: no folder for the installer below "},
                        Case{"notaprogram", false,
                             "Güncelleme kurulamadı: the installer could not be started: "}}) {
    SCOPED_TRACE(c.channel);
    const testing::TempDir temporary;
    fs::path folder = temporary.path();
    if (c.temporary_is_a_file) {
      folder = temporary / "a-file";
      write_file(folder, "a file where the temporary folder belongs");
    }
    const fs::path report = temporary / "installer-report.txt";
    auto launcher = serve(c.channel, folder, report);
    ASSERT_TRUE(launcher->serving());
    const auto [status, body] = launcher->call("install_update", "{}");
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(body.starts_with(R"({"error":")" + std::string(c.error))) << body;
    // Zero wait: the launcher must still be running, so it has no exit status yet.
    EXPECT_EQ(launcher->exit_status(std::chrono::milliseconds(0)), std::nullopt);
    // The launcher still answers after the refusal and still reports the old version.
    EXPECT_EQ(launcher->call("app_version", "{}"),
              std::pair(200, std::string(R"({"ok":"0.4.9"})")));
    // No installer ran, so no report file exists.
    EXPECT_FALSE(fs::exists(report));
  }
}
#endif

}  // namespace
}  // namespace mh::commands
