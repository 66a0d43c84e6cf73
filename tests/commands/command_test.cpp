// What a command body is given: the fatal handler of its environment, reached
// through the context with the caller's place in the source.

#include "commands/command.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "fake_shell.hpp"

namespace mh::commands {
namespace {

// What the handler was called with. The handler must not return, so the test's
// own leaves by throwing.
struct Reported {
  std::string text;
  std::string file;
  std::uint_least32_t line = 0;
};

TEST(CommandContextFatal, HandsTheTextAndTheCallersPlaceToTheEnvironmentsHandler) {
  CommandEnvironment environment;
  environment.fatal = [](std::string_view text, const std::source_location& where) {
    throw Reported{.text = std::string(text), .file = where.file_name(), .line = where.line()};
  };
  testing::FakeShell shell;
  const CommandContext ctx{.shell = shell, .environment = environment};
  std::optional<Reported> reported;
  const std::uint_least32_t line = std::source_location::current().line() + 2;
  try {
    ctx.fatal("failed to spawn thread: no room");
  } catch (const Reported& caught) {
    reported = caught;
  }
  ASSERT_TRUE(reported.has_value());
  EXPECT_EQ(reported->text, "failed to spawn thread: no room");
  EXPECT_TRUE(reported->file.ends_with("command_test.cpp")) << reported->file;
  EXPECT_EQ(reported->line, line);
}

TEST(CommandContextFatalDeathTest, WithoutAHandlerFromStartUpWritesTheTextAndAborts) {
  const CommandEnvironment environment;
  testing::FakeShell shell;
  const CommandContext ctx{.shell = shell, .environment = environment};
  EXPECT_DEATH(ctx.fatal("the watcher could not start"), "the watcher could not start");
}

}  // namespace
}  // namespace mh::commands
