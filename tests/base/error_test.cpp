/*
 * Checks how core errors turn into display text, how JSON reading failures are wrapped, and how
 * the main window is brought forward against a fake shell. A parameter table pairs each CoreError
 * factory with the exact string format_core_error gives. Most kinds show a Turkish kind prefix
 * before their detail, while a plain message is shown bare. with_core_error turns a failed
 * json::read into the Json kind and passes a success through. FakeShell records each window call
 * so the order of calls can be compared.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include "base/codec.hpp"
#include "fake_shell.hpp"
#include "platform/window.hpp"

namespace mh {
namespace {

// One table row: the error as built and the exact text expected for it.
struct ErrorText {
  CoreError error;
  std::string text;
};

class CoreErrorText : public ::testing::TestWithParam<ErrorText> {};

TEST_P(CoreErrorText, IsTheKindsTurkishDisplayText) {
  EXPECT_EQ(format_core_error(GetParam().error), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Core, CoreErrorText,
    ::testing::Values(
        ErrorText{CoreError::network("timed out"), "ağ hatası: timed out"},
        ErrorText{CoreError::io(std::make_error_code(std::errc::no_such_file_or_directory)),
                  "dosya hatası: No such file or directory"},
        ErrorText{CoreError::json("missing field `pack` at line 3 column 1"),
                  "manifest okunamadı: missing field `pack` at line 3 column 1"},
        ErrorText{CoreError::archive("Not a zip archive"), "arşiv hatası: Not a zip archive"},
        ErrorText{CoreError::message("Oyun zaten açık."), "Oyun zaten açık."},
        ErrorText{CoreError::integrity("mods/x.jar", "aaa", "bbb"),
                  "bütünlük hatası: mods/x.jar beklenen aaa, bulunan bbb"}));

// A record with one required field, so a document without "name" fails to read.
struct Pack {
  std::string name;
};

}  // namespace
}  // namespace mh

namespace mh::json {
// Registers Pack with the json reader: its record name and its single required field.
template <>
struct RecordTraits<Pack> {
  static constexpr std::string_view name = "Pack";
  static constexpr auto fields = std::tuple{field("name", &Pack::name, Presence::Required)};
};
}  // namespace mh::json

namespace mh {
namespace {

TEST(JsonReadingError, BecomesTheJsonKindWithItsPosition) {
  const auto read = with_core_error(json::read<Pack>("{\n  \"other\": 1\n}"));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, CoreErrorKind::Json);
  EXPECT_EQ(format_core_error(read.error()),
            "manifest okunamadı: missing field `name` at line 3 column 1");
}

TEST(JsonReadingError, OfASyntaxErrorIsShownAfterTheJsonPrefix) {
  const auto parsed = json::parse("[1,");
  ASSERT_FALSE(parsed.has_value());
  const CoreError error = CoreError::json(parsed.error());
  EXPECT_EQ(error.kind, CoreErrorKind::Json);
  EXPECT_EQ(format_core_error(error), "manifest okunamadı: " + parsed.error().text());
  EXPECT_NE(error.detail.find(" at line 1 column "), std::string::npos) << error.detail;
}

TEST(JsonReadingError, LeavesASuccessfulReadingAlone) {
  const auto read = with_core_error(json::read<Pack>(R"({"name": "pack"})"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->name, "pack");
}

TEST(MainWindow, IsFoundByItsLabelAndBroughtForwardInOrder) {
  testing::FakeShell shell;
  ASSERT_TRUE(main_window(shell).has_value());
  EXPECT_EQ(main_window(shell)->label(), "main");
  shell.fail_window_ops("window gone");  // every step's error is ignored
  bring_main_window_forward(shell);
  const auto calls = shell.window_calls();
  // Show, Unminimize and SetFocus are each attempted in this order even though every one of them
  // fails.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].op, platform::WindowOp::Show);
  EXPECT_EQ(calls[1].op, platform::WindowOp::Unminimize);
  EXPECT_EQ(calls[2].op, platform::WindowOp::SetFocus);
}

TEST(MainWindow, WithoutOneNothingHappens) {
  // This shell offers no main window, so main_window yields nothing and bring_main_window_forward
  // must make no window call at all.
  testing::FakeShell shell({}, false);
  EXPECT_FALSE(main_window(shell).has_value());
  bring_main_window_forward(shell);
  EXPECT_TRUE(shell.window_calls().empty());
}

}  // namespace
}  // namespace mh
