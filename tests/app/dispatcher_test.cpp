/*
 * Drives the dispatcher the way the shell does and checks each answer as "ok: <json>" or "error:
 * <text>". The checks cover exact command lookup, argument decoding errors, settings saving and
 * loading, and the process-wide game claim. They also cover task commands that answer later from a
 * worker, closing the dispatcher, and which pool each launcher command runs on. Command bodies are
 * plain functions, so they reach their fixture through the globals g_gate and g_held, which each
 * fixture's constructor sets. Each fixture's destructor opens its gate or releases its workers and
 * then waits, so no body outlives the state it reads.
 */
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "base/tasks.hpp"
#include "commands/command.hpp"
#include "fake_shell.hpp"
#include "game/launch.hpp"
#include "online/discord.hpp"
#include "store/store.hpp"
#include "temp_dir.hpp"

namespace mh::app {
namespace {

using testing::FakeShell;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Compared as an exact string, so the key order and the lack of spaces must match what
// load_settings writes.
constexpr std::string_view kDefaultSettingsJson =
    R"({"username":"","memoryMb":0,"closeBehaviour":"hide","gpu":"auto","gameRoot":"",)"
    R"("fullscreen":false,"width":0,"height":0,"discord":true,"jvmArgs":""})";

// Each test has a data folder of its own, given to the dispatcher as start-up
// gives it.
class CommandCalls : public ::testing::Test {
 protected:
  // dir_ is declared before dispatcher_ and shell_, so the temporary folder exists before the
  // dispatcher is given a path inside it. The fake shell sends each call on to the dispatcher
  // through invoke_handler.
  CommandCalls()
      : dispatcher_(CommandEnvironment{.data_folder = dir_ / "Morvenhald"}),
        shell_(
            std::make_unique<FakeShell>(platform::ShellHooks{{}, dispatcher_.invoke_handler()})) {}

  // The answer as "ok: <json>" or "error: <text>".
  std::string call(std::string name, std::string args = "{}") {
    // The show helper turns the shell's answer into the single string form that every expectation
    // below compares.
    return testing::show(shell_->call(std::move(name), std::move(args)));
  }

  // The same path given to the dispatcher, so tests can read and plant the files that commands
  // use.
  fs::path data() const { return dir_ / "Morvenhald"; }

  TempDir dir_;
  app::Dispatcher dispatcher_;
  std::unique_ptr<FakeShell> shell_;
};

// Lookup is an exact, case-sensitive match: a different case, a trailing space or a prefix all
// miss. The empty name gives "Command  not found", with two spaces.
TEST_F(CommandCalls, RefusesNamesThatAreNotExactlyACommand) {
  for (std::string name : {"nope", "App_Version", "app_version ", "app", "APP_VERSION", ""}) {
    auto answer = call(name);
    // A name that is not found is reported to the shell as not handled, yet it still gets an error
    // answer.
    EXPECT_FALSE(shell_->last_call_handled()) << name;
    EXPECT_EQ(answer, "error: Command " + name + " not found");
  }
}

TEST_F(CommandCalls, AnswersAUiCommandBeforeReturning) {
  std::optional<platform::CommandAnswer> answer;
  // A ui command runs on the calling thread, so its callback has already stored the answer when
  // dispatch_command returns.
  const bool handled = dispatcher_.dispatch_command(
      *shell_, {"app_version", "{}", [&](platform::CommandAnswer a) { answer = std::move(a); }});
  EXPECT_TRUE(handled);
  EXPECT_EQ(testing::show(answer), "ok: \"0.4.9\"");
}

TEST_F(CommandCalls, LoadsTheDefaultsWhenThereIsNoSettingsFile) {
  EXPECT_EQ(call("load_settings"), "ok: " + std::string(kDefaultSettingsJson));
}

// Only discord is given, so every other field keeps its default. Presence follows the saved flag
// as a side effect of saving.
TEST_F(CommandCalls, SavesSettingsGivenWithOnlyDiscordAndSwitchesPresenceOff) {
  set_presence_enabled(true);
  EXPECT_EQ(call("save_settings", R"({"settings": {"discord": false}})"), "ok: null");
  EXPECT_FALSE(presence_enabled());
  Settings expected;
  expected.discord = false;
  // The file must equal a default Settings with only discord changed, which shows that missing
  // keys were not kept from anywhere else.
  EXPECT_EQ(read_settings(data() / "settings.json"), expected);
  EXPECT_NE(call("load_settings").find(R"("discord":false)"), std::string::npos);
}

// In the array form, values fill the fields in order: username, memoryMb, closeBehaviour, gpu,
// gameRoot. Fields after the fifth keep their defaults, so discord stays true. An enum may be
// given as an object whose single key is the variant with a null value.
TEST_F(CommandCalls, SavesTheArrayFormAndEnumObjects) {
  EXPECT_EQ(call("save_settings",
                 R"({"settings": ["Alex", 2048, {"keep": null}, "highPerformance", "/g"]})"),
            "ok: null");
  Settings saved = read_settings(data() / "settings.json");
  EXPECT_EQ(saved.username, "Alex");
  EXPECT_EQ(saved.memory_mb, 2048u);
  EXPECT_EQ(saved.close_behaviour, CloseBehaviour::Keep);
  EXPECT_EQ(saved.gpu, GpuPreference::HighPerformance);
  EXPECT_EQ(saved.game_root, "/g");
  EXPECT_TRUE(saved.discord);
}

// One refused save: name labels the test instance, args is the raw argument text, and answer is
// the expected error text.
struct BadSave {
  std::string name;
  std::string args;
  std::string answer;
};

class RefusedSave : public CommandCalls, public ::testing::WithParamInterface<BadSave> {};

// The planted file must keep its exact bytes and presence must stay on. This shows that decoding
// fails before the presence switch and before any write.
TEST_P(RefusedSave, AnswersTheArgumentTextAndChangesNothing) {
  write_file(data() / "settings.json", R"({"username": "kept"})");
  set_presence_enabled(true);
  EXPECT_EQ(call("save_settings", GetParam().args), "error: " + GetParam().answer);
  EXPECT_EQ(read_file(data() / "settings.json"), R"({"username": "kept"})");
  EXPECT_TRUE(presence_enabled());
}

// Decoding errors carry the JSON line and column where they were found. A duplicate key is refused
// even when both values agree. 4294967296 is 2^32, one past the largest u32. eleven_values is
// refused because Settings has ten fields, the ten keys of the defaults. not_json fails while
// parsing, so its text names no key.
INSTANTIATE_TEST_SUITE_P(
    Settings, RefusedSave,
    ::testing::Values(
        BadSave{"unknown_gpu", R"({"settings": {"gpu": "fast", "discord": false}})",
                "invalid args `settings` for command `save_settings`: unknown variant `fast`, "
                "expected one of `auto`, `highPerformance`, `powerSaving` at line 1 column 27"},
        BadSave{"duplicate_key", R"({"settings": {"discord": false, "discord": false}})",
                "invalid args `settings` for command `save_settings`: duplicate field `discord` "
                "at line 1 column 48"},
        BadSave{"missing", R"({"other": 1})",
                "command save_settings missing required key settings"},
        BadSave{"null_settings", R"({"settings": null})",
                "invalid args `settings` for command `save_settings`: invalid type: null, "
                "expected struct Settings at line 1 column 17"},
        BadSave{"null_value", R"({"settings": {"width": null, "discord": false}})",
                "invalid args `settings` for command `save_settings`: invalid type: null, "
                "expected u32 at line 1 column 27"},
        BadSave{"too_wide", R"({"settings": {"width": 4294967296}})",
                "invalid args `settings` for command `save_settings`: invalid value: integer "
                "`4294967296`, expected u32 at line 1 column 33"},
        BadSave{"negative", R"({"settings": {"memoryMb": -1}})",
                "invalid args `settings` for command `save_settings`: invalid value: integer "
                "`-1`, expected u64 at line 1 column 28"},
        BadSave{"text_for_boolean", R"({"settings": {"discord": "false"}})",
                "invalid args `settings` for command `save_settings`: invalid type: string "
                "\"false\", expected a boolean at line 1 column 32"},
        BadSave{"enum_object_with_value", R"({"settings": {"gpu": {"auto": 1}}})",
                "invalid args `settings` for command `save_settings`: invalid type: integer "
                "`1`, expected unit variant at line 1 column 31"},
        BadSave{"eleven_values",
                R"({"settings": ["", 0, "hide", "auto", "", false, 0, 0, true, "", 0]})",
                "invalid args `settings` for command `save_settings`: invalid length 11, "
                "expected fewer elements in array at line 1 column 66"},
        BadSave{"not_json", R"({"settings": )",
                "invalid args for command `save_settings`: EOF while parsing a value at line 1 "
                "column 13"}),
    [](const auto& info) { return info.param.name; });

// A file where the data folder should be makes the write fail with the system's text. Presence is
// already off by then, so the switch happens before the write and a failed write does not undo it.
TEST_F(CommandCalls, AFailedSaveAnswersTheSystemTextAfterSwitchingPresence) {
  write_file(data(), "a file where the data folder belongs");
  set_presence_enabled(true);
  EXPECT_EQ(call("save_settings", R"({"settings": {"discord": false}})"), "error: Not a directory");
  EXPECT_FALSE(presence_enabled());
}

TEST_F(CommandCalls, ProfileWithoutAnAccountShowsTheStoredStatistics) {
  // The stats are read as they are, with no account present, and username falls back to empty.
  write_file(data() / "stats.json", R"({"totalSeconds": 7200, "sessions": 3, "lastPlayed": 17})");
  EXPECT_EQ(call("profile"),
            R"(ok: {"username":"","totalSeconds":7200,"sessions":3,"lastPlayed":17})");
  // Once an account is stored, its name is shown. Unreadable stats give zeros instead of an error.
  ASSERT_TRUE(write_account({"Steve", "tok", ""}, data() / "account.json").has_value());
  write_file(data() / "stats.json", "garbage");
  EXPECT_EQ(call("profile"),
            R"(ok: {"username":"Steve","totalSeconds":0,"sessions":0,"lastPlayed":0})");
}

struct NameCall {
  std::string args;
  std::string answer;
};

class ValidateUsername : public CommandCalls, public ::testing::WithParamInterface<NameCall> {};

// " Steve " passes the rule that allows only letters, digits and _, so the surrounding spaces are
// not checked. Keys are case-sensitive, so "Name" counts as missing, and a repeated name is
// refused even though the last value is valid.
TEST_P(ValidateUsername, AnswersNullOrTheRuleOrTheArgumentText) {
  EXPECT_EQ(call("validate_username", GetParam().args), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ValidateUsername,
    ::testing::Values(
        NameCall{R"({"name": " Steve "})", "ok: null"},
        NameCall{R"({"name": "ab"})", "error: Oyuncu adı en az 3 karakter olmalı."},
        NameCall{R"({"name": "Gaçhi"})", "error: Oyuncu adı yalnızca harf, rakam ve _ içerebilir."},
        NameCall{R"({})", "error: command validate_username missing required key name"},
        NameCall{R"({"Name": "Steve"})",
                 "error: command validate_username missing required key name"},
        NameCall{R"({"name": 5})",
                 "error: invalid args `name` for command `validate_username`: invalid "
                 "type: integer `5`, expected a string at line 1 column 10"},
        NameCall{R"({"name": null})",
                 "error: invalid args `name` for command `validate_username`: invalid "
                 "type: null, expected a string at line 1 column 13"},
        NameCall{R"({"name": "a", "name": "Steve"})",
                 "error: invalid args `name` for command `validate_username`: duplicate "
                 "field `name` at line 1 column 29"}));

// The claim is process-wide state, so this test releases it before ending; otherwise later tests
// would see a running game.
TEST_F(CommandCalls, ReportsTheGameFromItsClaimUntilItsRelease) {
  EXPECT_EQ(call("is_game_running"), "ok: false");
  ASSERT_TRUE(game::claim_game());
  EXPECT_EQ(call("is_game_running"), "ok: true");
  EXPECT_FALSE(game::claim_game()) << "a second play request must not claim a claimed game";
  EXPECT_EQ(call("is_game_running"), "ok: true");
  game::release_game();
  EXPECT_EQ(call("is_game_running"), "ok: false");
}

// Eight threads race for the claim and exactly one wins, so the claim is a single atomic step. The
// winner's claim is released so other tests start with no game running.
TEST(GameClaim, OnlyOneOfManyConcurrentClaimsSucceeds) {
  std::atomic<int> claimed{0};
  std::vector<std::thread> players;
  for (int i = 0; i < 8; ++i) {
    players.emplace_back([&] {
      if (game::claim_game()) ++claimed;
    });
  }
  for (std::thread& player : players) player.join();
  EXPECT_EQ(claimed.load(), 1);
  EXPECT_TRUE(game::game_running());
  game::release_game();
  EXPECT_FALSE(game::game_running());
}

// The argument rules every command shares, shown on argument shapes the
// launcher's commands use: a required count and an optional text.
struct LimitArgs {
  // Required and unsigned: a missing key or any value outside 0..4294967295 is refused.
  std::uint32_t limit = 0;
};
struct CodeArgs {
  // Optional, so a missing key and null both decode to nullopt.
  std::optional<std::string> code;
};

}  // namespace
}  // namespace mh::app

namespace mh::json {
// Gives the JSON decoder the record's name and fields. Presence::Required makes a missing key an
// error, while a field given without it is optional.
template <>
struct RecordTraits<app::LimitArgs> {
  static constexpr std::string_view name = "LimitArgs";
  static constexpr auto fields =
      std::tuple{field("limit", &app::LimitArgs::limit, Presence::Required)};
};
template <>
struct RecordTraits<app::CodeArgs> {
  static constexpr std::string_view name = "CodeArgs";
  // No presence is given, so the field is optional.
  static constexpr auto fields = std::tuple{field("code", &app::CodeArgs::code)};
};
}  // namespace mh::json

namespace mh::app {
namespace {

// Keys that are not fields, such as "other", are ignored. A negative or fractional number is
// refused with its position. An array at the top level has no keys, so it is reported as a missing
// key, not as a wrong type.
TEST(ArgumentDecoding, AnUnsignedArgumentNeedsANonNegativeIntegerWithinItsWidth) {
  auto decode = [](std::string_view args) {
    return commands::decode_args<LimitArgs>("game_log", *json::parse(args));
  };
  EXPECT_EQ(decode(R"({"limit": 800, "other": true})")->limit, 800u);
  EXPECT_EQ(decode("{}").error(), "command game_log missing required key limit");
  EXPECT_EQ(decode(R"({"limit": -5})").error(),
            "invalid args `limit` for command `game_log`: invalid value: integer `-5`, expected "
            "u32 at line 1 column 12");
  EXPECT_EQ(decode(R"({"limit": 12.5})").error(),
            "invalid args `limit` for command `game_log`: invalid type: floating point `12.5`, "
            "expected u32 at line 1 column 14");
  EXPECT_EQ(decode(R"([800])").error(), "command game_log missing required key limit");
}

TEST(ArgumentDecoding, AMissingOptionalTextAndNullAreTheSame) {
  auto decode = [](std::string_view args) {
    return commands::decode_args<CodeArgs>("login", *json::parse(args));
  };
  EXPECT_EQ(decode("{}")->code, std::nullopt);
  EXPECT_EQ(decode(R"({"code": null})")->code, std::nullopt);
  EXPECT_EQ(decode(R"({"code": "123456"})")->code, std::optional<std::string>("123456"));
  // A number is not taken as text, so an optional field still checks the type of a value that is
  // present.
  EXPECT_FALSE(decode(R"({"code": 123456})").has_value());
}

}  // namespace
}  // namespace mh::app

namespace mh::app {
namespace {

// Task commands, shown on a table of test commands: one that answers from the
// worker with what it was given, and one that waits for the test before it
// uses the shell and answers.
struct Gate {
  // Guards every field below, because the worker and the test thread both read and write them.
  std::mutex lock;
  std::condition_variable changed;
  bool started = false;
  bool open = false;
  bool finished = false;
  // Set by echo_later so a test can see that the body ran off the calling thread.
  std::thread::id worker;
  // Starts true, so a false result can only come from the body's own has_window check.
  bool saw_window = true;
  // Stays empty when window_op succeeds; otherwise it holds the shell's error text.
  std::string window_op_error;

  // Waits up to 10 s and returns even on timeout, so callers check the flag afterwards.
  void wait_for(bool Gate::*flag) {
    std::unique_lock hold(lock);
    changed.wait_for(hold, std::chrono::seconds(10), [&] { return this->*flag; });
  }
  // The flag is set under the lock and the waiters are woken after the lock is released. A waiter
  // that wakes then sees the flag already set.
  void set(bool Gate::*flag) {
    {
      std::lock_guard hold(lock);
      this->*flag = true;
    }
    changed.notify_all();
  }
};

// A plain function pointer cannot carry the fixture, so each fixture points this at its own gate
// while it lives.
Gate* g_gate = nullptr;

struct EchoArgs {
  std::string text;
};

// Records its thread, says it has started, then blocks until the test opens the gate. This lets a
// test look at the dispatcher while the body is still running.
CommandResult echo_later(CommandContext&, const EchoArgs& args) {
  g_gate->worker = std::this_thread::get_id();
  g_gate->set(&Gate::started);
  g_gate->wait_for(&Gate::open);
  g_gate->set(&Gate::finished);
  return args.text;
}

// Touches the shell only after the gate opens, so a test can close the dispatcher or destroy the
// shell first. It records what has_window and window_op gave at that point.
CommandResult use_shell_later(CommandContext& ctx, const NoArgs&) {
  g_gate->set(&Gate::started);
  g_gate->wait_for(&Gate::open);
  ctx.shell.emit("mh://late", "{}");
  g_gate->saw_window = ctx.shell.has_window("main");
  auto op = ctx.shell.window_op("main", platform::WindowOp::Show);
  g_gate->window_op_error = op ? "" : op.error();
  g_gate->set(&Gate::finished);
  return "late";
}

// What a command sees of its context.
CommandResult where_and_when(CommandContext& ctx, const NoArgs&) {
  // A blank game root falls back to the data folder. " /oyun " is given to show that surrounding
  // spaces are dropped.
  Settings blank_root;
  Settings own_root;
  own_root.game_root = " /oyun ";
  // With `/` between the names on every system, as the expected answer gives them.
  return json::ordered_json{{"data", ctx.data_folder().generic_string()},
                            {"settings", ctx.settings_file().generic_string()},
                            {"blankRoot", ctx.game_root(blank_root).generic_string()},
                            {"ownRoot", ctx.game_root(own_root).generic_string()},
                            {"now", ctx.now_unix_secs()}};
}

}  // namespace
}  // namespace mh::app

namespace mh::json {
template <>
struct RecordTraits<app::EchoArgs> {
  static constexpr std::string_view name = "EchoArgs";
  static constexpr auto fields =
      std::tuple{field("text", &app::EchoArgs::text, Presence::Required)};
};
}  // namespace mh::json

namespace mh::app {
namespace {

// A table of its own in place of the launcher's: two task commands and one ui command.
constexpr CommandEntry kTaskCommands[] = {
    task<EchoArgs, echo_later>("echo_later"),
    task<NoArgs, use_shell_later>("use_shell_later"),
    ui<NoArgs, where_and_when>("where_and_when"),
};

class TaskCommand : public ::testing::Test {
 protected:
  // Points the bodies at this fixture's gate before any command can run.
  TaskCommand() { g_gate = &gate_; }
  // Opening the gate lets a blocked body finish. Waiting for finished keeps the body from touching
  // gate_ after it is destroyed. A body that never started cannot touch it.
  ~TaskCommand() override {
    // No worker may be left reading the gate.
    gate_.set(&Gate::open);
    if (gate_.started) gate_.wait_for(&Gate::finished);
  }

  // A call whose answer is kept in `answers`; `keep` lives as long as the answer.
  platform::CommandCall call(std::string name, std::string args,
                             std::shared_ptr<int> keep = std::make_shared<int>(0)) {
    // keep is held only by this callback, so its use_count shows whether the dispatcher still
    // holds the answer.
    return {std::move(name), std::move(args), [this, keep](platform::CommandAnswer answer) {
              std::lock_guard hold(answers_lock_);
              answers_.push_back(testing::show(answer));
              answered_.notify_all();
            }};
  }

  // Waits up to wait for the first answer and returns a copy of all answers so far. With a zero
  // wait it only looks.
  std::vector<std::string> answers_after(std::chrono::milliseconds wait) {
    std::unique_lock hold(answers_lock_);
    answered_.wait_for(hold, wait, [&] { return !answers_.empty(); });
    return answers_;
  }

  Gate gate_;
  TempDir dir_;
  // The data folder is the temporary folder itself, with no subfolder.
  app::Dispatcher dispatcher_{CommandEnvironment{.data_folder = dir_.path()}, kTaskCommands};
  std::mutex answers_lock_;
  std::condition_variable answered_;
  std::vector<std::string> answers_;
};

// An empty answer list after the body has started shows that dispatch_command returned first. A
// different thread id shows the body runs on a worker.
TEST_F(TaskCommand, IsStartedByDispatchCommandAndAnswersLaterFromAWorker) {
  FakeShell shell;
  EXPECT_TRUE(dispatcher_.dispatch_command(shell, call("echo_later", R"({"text": "hi"})")));
  gate_.wait_for(&Gate::started);
  ASSERT_TRUE(gate_.started);
  EXPECT_TRUE(answers_after(std::chrono::milliseconds(0)).empty())
      << "dispatch_command returned before the task answered";
  EXPECT_NE(gate_.worker, std::this_thread::get_id());
  gate_.set(&Gate::open);
  EXPECT_EQ(answers_after(std::chrono::seconds(10)), std::vector<std::string>{"ok: \"hi\""});
}

// The argument error is answered without the body running, so started stays false.
TEST_F(TaskCommand, AnswersItsArgumentErrorWithoutRunningTheBody) {
  FakeShell shell;
  EXPECT_TRUE(dispatcher_.dispatch_command(shell, call("echo_later", R"({"text": 5})")));
  EXPECT_EQ(answers_after(std::chrono::seconds(10)),
            std::vector<std::string>{"error: invalid args `text` for command `echo_later`: "
                                     "invalid type: integer `5`, expected a string at line 1 "
                                     "column 10"});
  EXPECT_FALSE(gate_.started);
}

// close drops the stored answer at once, so keep's count falls back to 1. The body still runs, but
// after close emit records nothing, has_window gives false and window_op fails with "no window
// main".
TEST_F(TaskCommand, ThatAnswersAfterTheShellClosedReachesNothing) {
  FakeShell shell;
  auto keep = std::make_shared<int>(0);
  ASSERT_TRUE(dispatcher_.dispatch_command(shell, call("use_shell_later", "{}", keep)));
  gate_.wait_for(&Gate::started);
  ASSERT_TRUE(gate_.started);

  dispatcher_.close();
  EXPECT_EQ(keep.use_count(), 1) << "the answer must be dropped while the shell still exists";
  gate_.set(&Gate::open);
  gate_.wait_for(&Gate::finished);
  ASSERT_TRUE(gate_.finished);

  EXPECT_TRUE(answers_after(std::chrono::milliseconds(200)).empty());
  EXPECT_TRUE(shell.events().empty());
  EXPECT_TRUE(shell.window_calls().empty());
  EXPECT_FALSE(gate_.saw_window);
  EXPECT_EQ(gate_.window_op_error, "no window main");
}

// The shell is freed before the body reaches it; after close, the body must run to its end without
// using the freed shell.
TEST_F(TaskCommand, RunsOnAfterTheShellIsDestroyed) {
  auto shell = std::make_unique<FakeShell>();
  ASSERT_TRUE(dispatcher_.dispatch_command(*shell, call("use_shell_later", "{}")));
  gate_.wait_for(&Gate::started);
  dispatcher_.close();
  shell.reset();
  gate_.set(&Gate::open);
  gate_.wait_for(&Gate::finished);
  EXPECT_TRUE(gate_.finished);
  EXPECT_FALSE(gate_.saw_window);
  EXPECT_TRUE(answers_after(std::chrono::milliseconds(200)).empty());
}

// A shell whose events wait for the test before they return.
class SlowEventShell final : public platform::Shell {
 public:
  // Every other call succeeds at once; only emit waits.
  int run() override { return 0; }
  bool has_window(std::string_view) override { return true; }
  std::expected<void, std::string> window_op(std::string_view, platform::WindowOp) override {
    return {};
  }
  // Says the body is inside the shell, then blocks until the test lets it leave. A promise can be
  // set only once, so each instance takes a single emit.
  void emit(std::string_view, std::string) override {
    inside.set_value();
    leave.get_future().wait();
  }
  std::expected<void, std::string> allow_asset_folder(const std::filesystem::path&) override {
    return {};
  }
  void request_exit(int) override {}

  std::promise<void> inside;
  std::promise<void> leave;
};

// close runs on another thread. It must still be waiting 200 ms later while the body sits in emit,
// and must return once emit is left.
TEST_F(TaskCommand, ClosingWaitsForAShellCallInProgress) {
  SlowEventShell shell;
  auto inside = shell.inside.get_future();
  ASSERT_TRUE(dispatcher_.dispatch_command(shell, call("use_shell_later", "{}")));
  gate_.set(&Gate::open);
  ASSERT_EQ(inside.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  // The future from std::async waits for close in its destructor, so the test cannot end with
  // close still running.
  auto closed = std::async(std::launch::async, [&] { dispatcher_.close(); });
  EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "close() returned while the task was still inside the shell";
  shell.leave.set_value();
  EXPECT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  gate_.wait_for(&Gate::finished);
  // The has_window check comes after emit, so it runs after close and gives false.
  EXPECT_FALSE(gate_.saw_window) << "after the close the task sees no window";
}

// After close, a known command is handled and refused at once without running its body. An unknown
// name is still reported as not handled.
TEST_F(TaskCommand, CallsAfterTheEndAreRefusedAtOnce) {
  FakeShell shell;
  dispatcher_.close();
  EXPECT_TRUE(dispatcher_.dispatch_command(shell, call("echo_later", R"({"text": "hi"})")));
  EXPECT_EQ(answers_, std::vector<std::string>{"error: the launcher is closing"});
  EXPECT_FALSE(gate_.started);
  EXPECT_FALSE(dispatcher_.dispatch_command(shell, call("nope", "{}")));
}

TEST_F(TaskCommand, SeesTheFoldersAndTheClockStartUpGave) {
  FakeShell shell;
  using namespace std::chrono;
  // The fixed clock lets the answer's time be checked exactly: 1700000000 s plus 999 ms gives
  // 1700000000, so the seconds are truncated, not rounded.
  app::Dispatcher fixed{
      CommandEnvironment{
          .data_folder = "/veri/Morvenhald",
          .clock =
              [] { return system_clock::time_point(seconds(1'700'000'000) + milliseconds(999)); }},
      kTaskCommands};
  // where_and_when is a ui command, so its answer is already in answers_ when the call returns.
  // The empty argument text is accepted for NoArgs.
  EXPECT_TRUE(fixed.dispatch_command(shell, call("where_and_when", "")));
  EXPECT_EQ(answers_,
            std::vector<std::string>{
                R"(ok: {"data":"/veri/Morvenhald","settings":"/veri/Morvenhald/settings.json",)"
                R"("blankRoot":"/veri/Morvenhald","ownRoot":"/oyun","now":1700000000})"});
}

// --- where task bodies run ----------------------------------------------------------------

TEST(CommandTable, RunsEveryBlockingBodyOnTheBlockingPool) {
  // The install check and play work inline on their worker; every other task
  // waits on a peer or the disk.
  const std::map<std::string_view, Runs> expected{
      {"account_status", Runs::Blocking},
      {"login", Runs::Blocking},
      {"logout", Runs::Blocking},
      {"validate_username", Runs::Ui},
      {"profile", Runs::Ui},
      {"player_skin", Runs::Blocking},
      {"check_status", Runs::Task},
      {"play", Runs::Task},
      {"is_game_running", Runs::Ui},
      {"game_log", Runs::Ui},
      {"open_game_folder", Runs::Ui},
      {"screenshots", Runs::Ui},
      {"memory_usage", Runs::Ui},
      {"news", Runs::Blocking},
      {"server_status", Runs::Blocking},
      {"discord_state", Runs::Ui},
      {"system_info", Runs::Ui},
      {"app_version", Runs::Ui},
      {"load_settings", Runs::Ui},
      {"save_settings", Runs::Ui},
      {"mod_search", Runs::Blocking},
      {"mod_install", Runs::Blocking},
      {"mod_remove", Runs::Blocking},
      {"mods_installed", Runs::Blocking},
      {"open_path", Runs::Ui},
      {"open_link", Runs::Ui},
      {"check_update", Runs::Blocking},
      {"install_update", Runs::Blocking},
  };
  // A map keeps only the first entry for a name, so the size check below also catches a name that
  // appears twice.
  std::map<std::string_view, Runs> table;
  for (const CommandEntry& entry : launcher_commands()) table.emplace(entry.name, entry.runs);
  EXPECT_EQ(table, expected);
  // 28 is the number of names in the expected map above.
  EXPECT_EQ(launcher_commands().size(), 28U);
}

// Workers held until the test lets them go.
struct HeldWorkers {
  std::mutex lock;
  std::condition_variable changed;
  // Counts the bodies now waiting; each body increments it under lock.
  unsigned held = 0;
  bool released = false;
};

HeldWorkers* g_held = nullptr;

// Counts itself in, wakes the test, and then waits up to 20 s for release. While it waits, it
// keeps its thread busy.
CommandResult hold_a_worker(CommandContext&, const NoArgs&) {
  std::unique_lock hold(g_held->lock);
  ++g_held->held;
  g_held->changed.notify_all();
  g_held->changed.wait_for(hold, std::chrono::seconds(20), [] { return g_held->released; });
  return "held";
}

CommandResult answer_at_once(CommandContext&, const NoArgs&) {
  return "at once";
}

// The same holding body is registered twice, once to run as a task and once to run as blocking, so
// the tests can fill either pool.
constexpr CommandEntry kPoolCommands[] = {
    task<NoArgs, hold_a_worker>("hold_a_worker"),
    blocking<NoArgs, answer_at_once>("answer_at_once"),
    blocking<NoArgs, hold_a_worker>("hold_a_blocking_thread"),
};

class PoolCommands : public ::testing::Test {
 protected:
  PoolCommands() { g_held = &held_; }
  // Releases any held bodies, then waits up to 20 s until every sent command has answered, so no
  // body reads held_ after it is destroyed.
  ~PoolCommands() override {
    release();
    // No task may be left reading the counts.
    std::unique_lock hold(answers_lock_);
    answered_.wait_for(hold, std::chrono::seconds(20), [&] { return answers_.size() == sent_; });
  }

  // sent_ is counted before dispatching. The destructor waits for exactly this many answers.
  void send(std::string name) {
    ++sent_;
    ASSERT_TRUE(dispatcher_.dispatch_command(
        shell_, {std::move(name), "{}", [this](platform::CommandAnswer answer) {
                   std::lock_guard hold(answers_lock_);
                   answers_.push_back(testing::show(answer));
                   answered_.notify_all();
                 }}));
  }

  // Waits up to 20 s for exactly count held bodies and gives false on timeout.
  bool all_held(unsigned count) {
    std::unique_lock hold(held_.lock);
    return held_.changed.wait_for(hold, std::chrono::seconds(20),
                                  [&] { return held_.held == count; });
  }

  // The answers once `count` have come, or what came in 20 s.
  std::vector<std::string> answers(std::size_t count) {
    std::unique_lock hold(answers_lock_);
    answered_.wait_for(hold, std::chrono::seconds(20), [&] { return answers_.size() >= count; });
    return answers_;
  }

  void release() {
    {
      std::lock_guard hold(held_.lock);
      held_.released = true;
    }
    held_.changed.notify_all();
  }

  HeldWorkers held_;
  TempDir dir_;
  FakeShell shell_;
  app::Dispatcher dispatcher_{CommandEnvironment{.data_folder = dir_.path()}, kPoolCommands};
  std::mutex answers_lock_;
  std::condition_variable answered_;
  std::vector<std::string> answers_;
  std::size_t sent_ = 0;
};

TEST_F(PoolCommands, ABlockingCommandAnswersWhileEveryWorkerIsHeld) {
  // hardware_concurrency may return 0, so at least one worker is assumed.
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned k = 0; k < workers; ++k) send("hold_a_worker");
  ASSERT_TRUE(all_held(workers));
  send("answer_at_once");
  // Every task worker is held, so "at once" can only answer if blocking bodies run somewhere other
  // than the task workers.
  EXPECT_EQ(answers(1), std::vector<std::string>{R"(ok: "at once")"});
  release();
  // After release, every held task answers too, for workers + 1 in all.
  EXPECT_EQ(answers(workers + 1).size(), workers + 1);
}

TEST_F(PoolCommands, BlockingCommandsBeyondTheProcessorsDoNotWaitForEachOther) {
  // Three times the processors, all held at once: none waited for another's end.
  const unsigned count = 3 * std::max(1u, std::thread::hardware_concurrency());
  // All of them must be held at the same time. With three times the processor count, this shows
  // the blocking threads are not limited to one per processor.
  for (unsigned k = 0; k < count; ++k) send("hold_a_blocking_thread");
  ASSERT_TRUE(all_held(count));
  send("answer_at_once");
  EXPECT_EQ(answers(1), std::vector<std::string>{R"(ok: "at once")"});
}

}  // namespace
}  // namespace mh::app
