#include "net/progress.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fake_shell.hpp"
#include "net/session_context.hpp"
#include "temp_dir.hpp"

namespace mh::net {
namespace {

// Pairs a stage with the exact JSON text expected in the payload's "stage" field.
struct StageCase {
  ProgressStage stage;
  const char* stage_json;
};

class StagePayloadTest : public ::testing::TestWithParam<StageCase> {};

// The four numbers 1, 2, 3, 4 fill files_done, files_total, bytes_done and bytes_total in that
// order. The payload is compared byte for byte, so key order, missing whitespace and the unescaped
// non-ASCII message all matter.
TEST_P(StagePayloadTest, TheEventCarriesTheStageCountersAndMessageInOrder) {
  testing::FakeShell shell;
  ProgressSink sink = progress_event_sink(shell);
  (*sink)(Progress{"Güncellemeler kontrol ediliyor…", GetParam().stage, 1, 2, 3, 4});
  auto events = shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "mh://progress");
  EXPECT_EQ(events[0].payload,
            std::string("{\"stage\":") + GetParam().stage_json +
                ",\"progress\":{\"filesDone\":1,\"filesTotal\":2,\"bytesDone\":3,\"bytesTotal\":4},"
                "\"message\":\"Güncellemeler kontrol ediliyor…\"}");
}

// Plain StageKind values convert to a stage that carries only "kind". downloading_pack adds the
// "full" flag and the file count, checked here with both flag values.
INSTANTIATE_TEST_SUITE_P(
    Stages, StagePayloadTest,
    ::testing::Values(StageCase{StageKind::CheckingUpdates, R"({"kind":"checkingUpdates"})"},
                      StageCase{StageKind::PreparingRuntime, R"({"kind":"preparingRuntime"})"},
                      StageCase{StageKind::DownloadingRuntime, R"({"kind":"downloadingRuntime"})"},
                      StageCase{StageKind::InstallingJava, R"({"kind":"installingJava"})"},
                      StageCase{StageKind::SyncingMods, R"({"kind":"syncingMods"})"},
                      StageCase{StageKind::SyncingOverlay, R"({"kind":"syncingOverlay"})"},
                      StageCase{StageKind::CheckingPack, R"({"kind":"checkingPack"})"},
                      StageCase{ProgressStage::downloading_pack(false, 17),
                                R"({"kind":"downloadingPack","full":false,"files":17})"},
                      StageCase{ProgressStage::downloading_pack(true, 4096),
                                R"({"kind":"downloadingPack","full":true,"files":4096})"},
                      StageCase{StageKind::ApplyingPack, R"({"kind":"applyingPack"})"},
                      StageCase{StageKind::Launching, R"({"kind":"launching"})"},
                      StageCase{StageKind::Done, R"({"kind":"done"})"}));

// kMax is 18446744073709551615, the largest uint64_t. The text search proves the number is written
// in full, not rounded through a double. The quotes and newline in the message must be escaped for
// the parse to give the same string back.
TEST(ProgressPayload, CountersKeepTheirFullWidthAndMessagesAreEscaped) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  Progress progress{"\"Pack\" indiriliyor\n(12 MB)", StageKind::SyncingMods, kMax, 0, kMax - 1, 7};
  auto payload = progress_payload(progress);
  // The payload is an optional-like result, and true means serialisation succeeded.
  ASSERT_TRUE(payload);
  const std::string text = payload.value_or("");
  auto read = nlohmann::json::parse(text);
  EXPECT_EQ(read["progress"]["filesDone"].get<std::uint64_t>(), kMax);
  EXPECT_EQ(read["progress"]["bytesDone"].get<std::uint64_t>(), kMax - 1);
  EXPECT_EQ(read["message"].get<std::string>(), progress.message);
  EXPECT_NE(text.find("18446744073709551615"), std::string::npos);
}

// The byte \xff is not valid UTF-8, so no payload can be built and the sink sends nothing. The
// second call shows the same sink still emits valid messages afterwards.
TEST(ProgressPayload, AMessageThatIsNotUtf8IsDroppedWithoutAnEvent) {
  testing::FakeShell shell;
  ProgressSink sink = progress_event_sink(shell);
  (*sink)(Progress{"bozuk \xff metin", StageKind::Launching});
  EXPECT_TRUE(shell.events().empty());
  (*sink)(Progress{"sağlam", StageKind::Launching});
  EXPECT_EQ(shell.events().size(), 1u);
}

// Checks that the sink runs synchronously, exactly once, and on the thread that calls
// report_progress.
TEST(ReportProgress, ReadsTheCountersAndCallsTheSinkOnceOnTheCallingThread) {
  std::vector<Progress> seen;
  std::vector<std::thread::id> threads;
  auto context = new_session_context("/games/root", make_progress_sink([&](Progress p) {
                                       seen.push_back(std::move(p));
                                       threads.push_back(std::this_thread::get_id());
                                     }),
                                     HttpSettings{});
  ASSERT_TRUE(context) << context.error().detail;
  // The counters are atomics written directly, as any stage of a session might write them.
  context->counters->files_done = 3;
  context->counters->files_total = 9;
  context->counters->bytes_done = 1'000;
  context->counters->bytes_total = 50'000;
  report_progress(*context, ProgressStage::downloading_pack(false, 6), "Pack güncelleniyor");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(threads[0], std::this_thread::get_id());
  EXPECT_EQ(seen[0].message, "Pack güncelleniyor");
  EXPECT_EQ(seen[0].stage, ProgressStage::downloading_pack(false, 6));
  EXPECT_EQ(seen[0].files_done, 3u);
  EXPECT_EQ(seen[0].files_total, 9u);
  EXPECT_EQ(seen[0].bytes_done, 1'000u);
  EXPECT_EQ(seen[0].bytes_total, 50'000u);
}

// A new context starts all four counters at zero, which shows up as zeros in the very first event.
TEST(ReportProgress, TheFirstReportOfAFreshContextHasFourZeroCounters) {
  testing::FakeShell shell;
  auto context = new_session_context("/games/root", progress_event_sink(shell), HttpSettings{});
  ASSERT_TRUE(context) << context.error().detail;
  report_progress(*context, StageKind::CheckingUpdates, "Güncellemeler kontrol ediliyor…");
  auto events = shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(
      events[0].payload,
      "{\"stage\":{\"kind\":\"checkingUpdates\"},\"progress\":{\"filesDone\":0,\"filesTotal\":0,"
      "\"bytesDone\":0,\"bytesTotal\":0},\"message\":\"Güncellemeler kontrol ediliyor…\"}");
}

TEST(SessionContext, HoldsTheGameRootTheHostPlatformAndSharedCounters) {
  auto context = new_session_context("/games/root", make_progress_sink([](const Progress&) {}),
                                     HttpSettings{});
  ASSERT_TRUE(context) << context.error().detail;
  EXPECT_EQ(context->game_root, "/games/root");
#ifdef _WIN32
  EXPECT_EQ(context->target, (TargetPlatform{TargetOs::Windows, TargetArch::X86_64}));
#else
  EXPECT_EQ(context->target, (TargetPlatform{TargetOs::Linux, TargetArch::X86_64}));
#endif
  ASSERT_TRUE(context->http);
  // Copying a SessionContext shares the counters and the HTTP client rather than duplicating them,
  // so the copy's += 5 is seen through the original.
  SessionContext copy = *context;
  copy.counters->bytes_done += 5;
  EXPECT_EQ(context->counters->bytes_done.load(), 5u);
  EXPECT_EQ(copy.http, context->http);
}

// An extra CA file that does not exist makes the HTTP client fail to build. The error is of kind
// Network, and its formatted text starts with the "ağ hatası: " prefix.
TEST(SessionContext, AClientThatCannotBeBuiltGivesTheNetworkKindAndLetsTheSinkGo) {
  ProgressSink sink = make_progress_sink([](const Progress&) {});
  HttpSettings settings;
  settings.extra_ca_file = "/nonexistent/extra-ca.pem";
  auto context = new_session_context("/games/root", sink, settings);
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error().kind, CoreErrorKind::Network);
  EXPECT_EQ(format_core_error(context.error()).rfind("ağ hatası: ", 0), 0u);
  // A use count of 1 means the failed call kept no copy of the sink.
  EXPECT_EQ(sink.use_count(), 1);
}

}  // namespace
}  // namespace mh::net
