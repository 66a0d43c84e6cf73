#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/command.hpp"
#include "base/tasks.hpp"
#include "fake_shell.hpp"
#include "game/launch.hpp"
#include "online/discord.hpp"
#include "store/store.hpp"
#include "temp_dir.hpp"

namespace mh::app {
namespace {

using testing::FakeShell;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view kDefaultSettingsJson =
    R"({"username":"","memoryMb":0,"closeBehaviour":"hide","gpu":"auto","gameRoot":"",)"
    R"("fullscreen":false,"width":0,"height":0,"discord":true,"jvmArgs":""})";

class Dispatcher : public ::testing::Test {
 protected:
  Dispatcher() : appdata_("APPDATA", dir_.path().c_str()) {
    shell_ = std::make_unique<FakeShell>(platform::ShellHooks{{}, invoke_handler});
  }

  // The answer as "ok: <json>" or "error: <text>".
  std::string call(std::string name, std::string args = "{}") {
    return testing::show(shell_->call(std::move(name), std::move(args)));
  }

  fs::path data() const { return dir_ / "Morvenhald"; }

  TempDir dir_;
  ScopedEnv appdata_;
  std::unique_ptr<FakeShell> shell_;
};

TEST_F(Dispatcher, RefusesNamesThatAreNotExactlyACommand) {
  for (std::string name : {"nope", "App_Version", "app_version ", "app", "APP_VERSION", ""}) {
    auto answer = call(name);
    EXPECT_FALSE(shell_->last_call_handled()) << name;
    EXPECT_EQ(answer, "error: Command " + name + " not found");
  }
}

TEST_F(Dispatcher, AnswersAUiCommandBeforeReturning) {
  std::optional<platform::CommandAnswer> answer;
  const bool handled = dispatch_command(
      *shell_, {"app_version", "{}", [&](platform::CommandAnswer a) { answer = std::move(a); }});
  EXPECT_TRUE(handled);
  EXPECT_EQ(testing::show(answer), "ok: \"0.4.9\"");
}

TEST_F(Dispatcher, LoadsTheDefaultsWhenThereIsNoSettingsFile) {
  EXPECT_EQ(call("load_settings"), "ok: " + std::string(kDefaultSettingsJson));
}

TEST_F(Dispatcher, SavesSettingsGivenWithOnlyDiscordAndSwitchesPresenceOff) {
  set_presence_enabled(true);
  EXPECT_EQ(call("save_settings", R"({"settings": {"discord": false}})"), "ok: null");
  EXPECT_FALSE(presence_enabled());
  Settings expected;
  expected.discord = false;
  EXPECT_EQ(read_settings(data() / "settings.json"), expected);
  EXPECT_NE(call("load_settings").find(R"("discord":false)"), std::string::npos);
}

TEST_F(Dispatcher, SavesTheArrayFormAndEnumObjects) {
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

struct BadSave {
  std::string name;
  std::string args;
  std::string answer;
};

class RefusedSave : public Dispatcher, public ::testing::WithParamInterface<BadSave> {};

TEST_P(RefusedSave, AnswersTheArgumentTextAndChangesNothing) {
  write_file(data() / "settings.json", R"({"username": "kept"})");
  set_presence_enabled(true);
  EXPECT_EQ(call("save_settings", GetParam().args), "error: " + GetParam().answer);
  EXPECT_EQ(read_file(data() / "settings.json"), R"({"username": "kept"})");
  EXPECT_TRUE(presence_enabled());
}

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

TEST_F(Dispatcher, AFailedSaveAnswersTheSystemTextAfterSwitchingPresence) {
  write_file(data(), "a file where the data folder belongs");
  set_presence_enabled(true);
  EXPECT_EQ(call("save_settings", R"({"settings": {"discord": false}})"), "error: Not a directory");
  EXPECT_FALSE(presence_enabled());
}

TEST_F(Dispatcher, ProfileWithoutAnAccountShowsTheStoredStatistics) {
  write_file(data() / "stats.json", R"({"totalSeconds": 7200, "sessions": 3, "lastPlayed": 17})");
  EXPECT_EQ(call("profile"),
            R"(ok: {"username":"","totalSeconds":7200,"sessions":3,"lastPlayed":17})");
  ASSERT_TRUE(write_account({"Steve", "tok", ""}, data() / "account.json").has_value());
  write_file(data() / "stats.json", "garbage");
  EXPECT_EQ(call("profile"),
            R"(ok: {"username":"Steve","totalSeconds":0,"sessions":0,"lastPlayed":0})");
}

struct NameCall {
  std::string args;
  std::string answer;
};

class ValidateUsername : public Dispatcher, public ::testing::WithParamInterface<NameCall> {};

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
                 "field `name`"}));

TEST_F(Dispatcher, ReportsTheGameRunningFlag) {
  game_running = true;
  EXPECT_EQ(call("is_game_running"), "ok: true");
  game_running = false;
  EXPECT_EQ(call("is_game_running"), "ok: false");
}

// The argument rules every command shares, shown on argument shapes the
// launcher's commands use: a required count and an optional text.
struct LimitArgs {
  std::uint32_t limit = 0;
};
struct CodeArgs {
  std::optional<std::string> code;
};

}  // namespace
}  // namespace mh::app

namespace mh::json {
template <>
struct RecordTraits<app::LimitArgs> {
  static constexpr std::string_view name = "LimitArgs";
  static constexpr auto fields =
      std::tuple{field("limit", &app::LimitArgs::limit, Presence::Required)};
};
template <>
struct RecordTraits<app::CodeArgs> {
  static constexpr std::string_view name = "CodeArgs";
  static constexpr auto fields = std::tuple{field("code", &app::CodeArgs::code)};
};
}  // namespace mh::json

namespace mh::app {
namespace {

TEST(ArgumentDecoding, AnUnsignedArgumentNeedsANonNegativeIntegerWithinItsWidth) {
  auto decode = [](std::string_view args) {
    return decode_args<LimitArgs>("game_log", *json::parse(args));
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
    return decode_args<CodeArgs>("login", *json::parse(args));
  };
  EXPECT_EQ(decode("{}")->code, std::nullopt);
  EXPECT_EQ(decode(R"({"code": null})")->code, std::nullopt);
  EXPECT_EQ(decode(R"({"code": "123456"})")->code, std::optional<std::string>("123456"));
  EXPECT_FALSE(decode(R"({"code": 123456})").has_value());
}

}  // namespace
}  // namespace mh::app
