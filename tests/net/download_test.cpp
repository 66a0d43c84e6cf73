/*
 * Drives the download engine against a scripted local test world and checks what it does with
 * matching and stale files and retried and final answers. It also covers cut, stalled, trickled,
 * endless and gzip bodies, refused writes, links on a target's way, limits on parallel transfers,
 * and a full game install from metadata. Fault plans are JSON step lists per service and path.
 * world_->count reports requests seen, RecordingWait records retry waits instead of sleeping, and
 * the context's counters track files and bytes. Items get their size and digest by first fetching
 * the served bytes.
 */
#include "net/download.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/hash.hpp"
#include "game/game_downloads.hpp"
#include "game/metadata.hpp"
#include "net/fetch.hpp"
#include "support/recording_wait.hpp"
#include "support/resident_memory.hpp"
#include "support/temp_dir.hpp"
#include "test_world.hpp"
#include "world_suite.hpp"

#if MH_TEST_HAS_POSIX_PROCESSES
#include <sys/resource.h>
#endif

namespace mh::net {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::RecordingWait;
using testing::ResidentRise;
using testing::TempDir;
using testing::TestWorld;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// --- The small helpers ---------------------------------------------------------

// The SHA-1 of `count` zero bytes, as the world's streamed step sends them.
std::string sha1_of_zeros(std::uint64_t count) {
  // Feeds one 1 MiB zero chunk again and again, trimming the last pass to what is left. A 300 MiB
  // digest therefore takes 300 updates but only 1 MiB of memory, and a count of zero skips the
  // loop.
  files::DigestStream digest(files::DigestKind::Sha1);
  const std::string chunk(1 << 20, '\0');
  for (std::uint64_t left = count; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    digest.update(std::string_view(chunk).substr(0, n));
    left -= n;
  }
  return digest.finish();
}

// Builds an item with only a target and a declared size. url and hash stay as constructed, so each
// caller sets what its test needs.
DownloadItem item_at(fs::path path, std::uint64_t size = 0) {
  DownloadItem item;
  item.path = std::move(path);
  item.size = size;
  return item;
}

TEST(DownloadHelpers, TheTemporaryStemReplacesTheExtension) {
  // Only the last extension is replaced, so "a.tar.gz" keeps "a.tar". A name with no extension, or
  // whose only dot leads, keeps its whole name before ".mh-part".
  EXPECT_EQ(temporary_stem("/g/core-1.2.jar"), "core-1.2.mh-part");
  EXPECT_EQ(temporary_stem("/g/ab12cd"), "ab12cd.mh-part");
  EXPECT_EQ(temporary_stem("/g/a.tar.gz"), "a.tar.mh-part");
  EXPECT_EQ(temporary_stem("/g/.hidden"), ".hidden.mh-part");
}

TEST(DownloadHelpers, ParallelismFollowsTheProcessors) {
  // The values fit four transfers per processor, held between 8 and 32. For example, 3 gives 12, 8
  // gives 32, 64 is capped at 32, and 0 to 2 are raised to 8. The no-argument call reads this
  // machine, so only its range is checked.
  EXPECT_EQ(download_parallelism(0), 8U);
  EXPECT_EQ(download_parallelism(1), 8U);
  EXPECT_EQ(download_parallelism(2), 8U);
  EXPECT_EQ(download_parallelism(3), 12U);
  EXPECT_EQ(download_parallelism(4), 16U);
  EXPECT_EQ(download_parallelism(8), 32U);
  EXPECT_EQ(download_parallelism(64), 32U);
  const std::size_t here = download_parallelism();
  EXPECT_GE(here, 8U);
  EXPECT_LE(here, 32U);
}

// --- Against the test world ----------------------------------------------------

class DownloadTest : public testing::WorldSuite<DownloadTest> {
 public:
  static std::string scenario() { return "download_world.json"; }

 protected:
  void SetUp() override {
    WorldSuite::SetUp();
    // If the base failed to start the world, world_ cannot be used, so no context is made.
    if (HasFatalFailure()) return;
    context_ = make_context();
  }

  // Every context trusts the world's certificate authority, and adjust may change other settings
  // first. A failed creation is recorded without ending the test and yields an empty context.
  SessionContext make_context(const std::function<void(HttpSettings&)>& adjust = {}) {
    HttpSettings settings;
    settings.extra_ca_file = world_->ca_file();
    if (adjust) adjust(settings);
    auto made = new_session_context(dir_.path(), nullptr, settings);
    EXPECT_TRUE(made) << made.error().detail;
    return made ? std::move(*made) : SessionContext{};
  }

  static std::string url(std::string_view path) {
    return world_->base("content", "https") + std::string(path);
  }

  // The bytes the world serves at `path`, fetched once by the plain client.
  std::string served(std::string_view path) {
    // The reset keeps this preparatory request out of the counts the test checks afterwards.
    // Callers set their faults only after it, so it receives the plain file.
    auto body = context_.http->get_and_wait(url(path));
    EXPECT_TRUE(body && body->status == 200);
    world_->reset();
    // If the fetch failed, the result is an empty string, so the item gets size 0 and the digest
    // of nothing.
    return body ? body->body : std::string();
  }

  DownloadItem item(std::string_view path, const fs::path& target, bool with_digest = true) {
    const std::string bytes = served(path);
    DownloadItem out;
    out.url = url(path);
    out.path = target;
    out.size = bytes.size();
    // Without a digest there is nothing to compare an existing file against, and the tests below
    // expect such an item to be fetched every time.
    if (with_digest) out.hash = sha1_hash(files::sha1_hex(bytes));
    return out;
  }

  // Files in `folder` whose names hold the temporary stem.
  static std::vector<fs::path> leftovers(const fs::path& folder) {
    // An error such as a missing folder quietly ends the walk with whatever was found. Any name
    // containing ".mh-part", at any depth, counts.
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
      if (entry.path().filename().string().find(".mh-part") != std::string::npos) {
        out.push_back(entry.path());
      }
    }
    return out;
  }

  TempDir dir_;
  SessionContext context_;
};

TEST_F(DownloadTest, FetchesVerifiesAndThenKeepsAMatchingFile) {
  auto a = item("/d/a.bin", dir_ / "lib/x/a.bin");
  // a.bin is 5000 bytes. The first call fetches it and counts one file and 5000 bytes. The second
  // call finds a matching digest and keeps the file without a request, yet still adds a file and
  // its bytes.
  auto first = download_file(context_, a);
  ASSERT_TRUE(first) << format_core_error(first.error());
  EXPECT_EQ(*first, DownloadOutcome::Fetched);
  EXPECT_EQ(files::sha1_file(a.path).value_or(""), a.hash->text);
  EXPECT_EQ(context_.counters->files_done.load(), 1U);
  EXPECT_EQ(context_.counters->bytes_done.load(), 5000U);

  auto second = download_file(context_, a);
  ASSERT_TRUE(second) << format_core_error(second.error());
  EXPECT_EQ(*second, DownloadOutcome::Kept);
  EXPECT_EQ(world_->count("content", "/d/a.bin"), 1);
  EXPECT_EQ(context_.counters->files_done.load(), 2U);
  // A kept file adds its real length, not the declared size.
  EXPECT_EQ(context_.counters->bytes_done.load(), 10000U);
  EXPECT_TRUE(leftovers(dir_.path()).empty());
}

TEST_F(DownloadTest, AKeptFileCountsItsRealLength) {
  auto a = item("/d/a.bin", dir_ / "a.bin");
  ASSERT_TRUE(download_file(context_, a));
  a.size = 1;
  // The declared size of 1 goes into bytes_total, but the kept file adds its real 5000 to
  // bytes_done. download_all returns 0 because nothing had to be fetched.
  auto all = download_all(context_, {a}, 4);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, 0U);
  EXPECT_EQ(context_.counters->bytes_total.load(), 1U);
  EXPECT_EQ(context_.counters->bytes_done.load(), 5000U);
}

TEST_F(DownloadTest, AnItemWithoutDigestIsFetchedAgainOverTheTarget) {
  auto a = item("/d/a.bin", dir_ / "a.bin", false);
  // The three-byte stale file is overwritten with the 5000 served bytes, and the next call
  // requests the file again, for two requests in all.
  testing::write_file(a.path, "old");
  auto result = download_file(context_, a);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, DownloadOutcome::Fetched);
  EXPECT_EQ(fs::file_size(a.path), 5000U);
  ASSERT_TRUE(download_file(context_, a));
  EXPECT_EQ(world_->count("content", "/d/a.bin"), 2);
}

TEST_F(DownloadTest, NotFoundStopsAtOnce) {
  auto a = item("/d/a.bin", dir_ / "a.bin");
  world_->set_faults({{"content", {{"/d/a.bin", json::array({{{"status", 404}}})}}}});
  auto result = download_file(context_, a);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, CoreErrorKind::Network);
  EXPECT_NE(result.error().detail.find("404"), std::string::npos);
  // One request: no retry and so no wait.
  EXPECT_EQ(world_->count("content", "/d/a.bin"), 1);
  EXPECT_FALSE(fs::exists(a.path));
}

TEST_F(DownloadTest, UnavailableThriceThenTheFile) {
  auto a = item("/d/a.bin", dir_ / "a.bin");
  // After three 503 answers the waits double from 400 ms, giving 400, 800 and 1600, and the fourth
  // request succeeds.
  world_->set_faults({{"content", {{"/d/a.bin", json::array({{{"status", 503}, {"times", 3}}})}}}});
  RecordingWait clock;
  context_.retry_wait = clock.wait();
  auto result = download_file(context_, a);
  ASSERT_TRUE(result) << format_core_error(result.error());
  EXPECT_EQ(clock.waits(), (std::vector<long>{400, 800, 1600}));
  EXPECT_EQ(world_->count("content", "/d/a.bin"), 4);
  EXPECT_EQ(files::sha1_file(a.path).value_or(""), a.hash->text);
  EXPECT_EQ(context_.counters->bytes_done.load(), 5000U);
}

TEST_F(DownloadTest, ACutBodyTakesItsBytesBack) {
  auto big = item("/d/big.bin", dir_ / "big.bin");
  // With times -1 every answer is cut at 150000 of the 300000 bytes, so all four attempts fail.
  // bytes_done returns to the preset 7, which shows each cut attempt took back what it had
  // counted.
  world_->set_faults(
      {{"content", {{"/d/big.bin", json::array({{{"truncate", 150000}, {"times", -1}}})}}}});
  RecordingWait clock;
  context_.retry_wait = clock.wait();
  context_.counters->bytes_done.store(7);
  auto failed = download_file(context_, big);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, CoreErrorKind::Network);
  EXPECT_EQ(world_->count("content", "/d/big.bin"), 4);
  EXPECT_EQ(context_.counters->bytes_done.load(), 7U);
  EXPECT_FALSE(fs::exists(big.path));

  // Only the first answer is cut now. The retry completes, and just its 300000 bytes stay added to
  // the 7.
  world_->set_faults({{"content", {{"/d/big.bin", json::array({{{"truncate", 150000}}})}}}});
  auto recovered = download_file(context_, big);
  ASSERT_TRUE(recovered) << format_core_error(recovered.error());
  EXPECT_EQ(context_.counters->bytes_done.load(), 7U + 300000U);
}

TEST_F(DownloadTest, AWrongDigestNamesTheTargetAndLeavesTheOldFile) {
  auto a = item("/d/a.bin", dir_ / "a.bin");
  const std::string real = a.hash->text;
  // A digest of forty zeros cannot match. The error carries the target path, the expected digest
  // and the one computed, while the old content stays in place.
  a.hash = sha1_hash(std::string(40, '0'));
  testing::write_file(a.path, "old content");
  auto result = download_file(context_, a);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, CoreErrorKind::Integrity);
  EXPECT_EQ(result.error().detail, a.path.string());
  EXPECT_EQ(result.error().expected, std::string(40, '0'));
  EXPECT_EQ(result.error().found, real);
  EXPECT_EQ(testing::read_file(a.path), "old content");
  // Never retried; the bytes stay counted.
  EXPECT_EQ(world_->count("content", "/d/a.bin"), 1);
  EXPECT_EQ(context_.counters->bytes_done.load(), 5000U);
  EXPECT_TRUE(leftovers(dir_.path()).empty());
}

TEST_F(DownloadTest, AStalledServerIsAbandonedAndTriedAgain) {
  // A one-second stall window lets the engine give up on the stalled first answer quickly. The
  // second request then delivers the 300000-byte file well inside ten seconds.
  SessionContext quick = make_context([](HttpSettings& s) { s.stall_window = 1s; });
  auto big = item("/d/big.bin", dir_ / "big.bin");
  world_->set_faults({{"content", {{"/d/big.bin", json::array({{{"stall", 1000}}})}}}});
  const auto start = Clock::now();
  auto result = download_file(quick, big);
  ASSERT_TRUE(result) << format_core_error(result.error());
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(world_->count("content", "/d/big.bin"), 2);
  EXPECT_EQ(quick.counters->bytes_done.load(), 300000U);
}

// offset is added to b.bin's real 20000 bytes to form the declared size, and sha256 switches the
// item to a SHA-256 digest.
struct DeclaredSizeCase {
  const char* name;
  std::int64_t offset;  // declared size minus the real one; INT64_MIN: declared 100
  bool sha256;
};

class DeclaredSizeTest : public DownloadTest,
                         public ::testing::WithParamInterface<DeclaredSizeCase> {};

TEST_P(DeclaredSizeTest, TheDigestDecidesNotTheDeclaredSize) {
  const DeclaredSizeCase& c = GetParam();
  auto b = item("/d/b.bin", dir_ / "b.bin");
  const std::string bytes = served("/d/b.bin");
  if (c.sha256) b.hash = sha256_hash(files::sha256_hex(bytes));
  // The declared size is 19999, 20001 or, for the sentinel, 100. Each item is still fetched once,
  // installed whole and counted as 20000 bytes.
  b.size = c.offset == INT64_MIN ? 100 : static_cast<std::uint64_t>(20000 + c.offset);
  auto result = download_file(context_, b);
  ASSERT_TRUE(result) << format_core_error(result.error());
  EXPECT_EQ(*result, DownloadOutcome::Fetched);
  EXPECT_EQ(testing::read_file(b.path), bytes);
  EXPECT_EQ(world_->count("content", "/d/b.bin"), 1);
  // Counted as they arrive, whatever was declared.
  EXPECT_EQ(context_.counters->bytes_done.load(), 20000U);
}

// The three cases are one byte short, one byte over, and a SHA-256 item declared at 100 bytes. The
// lambda names each instance after its name field.
INSTANTIATE_TEST_SUITE_P(Sizes, DeclaredSizeTest,
                         ::testing::Values(DeclaredSizeCase{"one_byte_short", -1, false},
                                           DeclaredSizeCase{"one_byte_over", 1, false},
                                           DeclaredSizeCase{"a_runtime_declared_at_100_bytes",
                                                            INT64_MIN, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, AFolderInTheTargetsPlaceIsAFileError) {
  auto a = item("/d/a.bin", dir_ / "a.bin");
  // A folder with content stands where the file should go. The engine reports an Io error and
  // leaves the folder and its content untouched.
  fs::create_directories(a.path / "inside");
  auto result = download_file(context_, a);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, CoreErrorKind::Io);
  EXPECT_TRUE(fs::is_directory(a.path / "inside"));
  EXPECT_TRUE(leftovers(dir_.path()).empty());
}

TEST_F(DownloadTest, ALinkOnTheWayBelowTheGameRootIsNotFollowed) {
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS);
  TempDir elsewhere;
  // The libraries folder is a link to another directory. The engine refuses to write through it,
  // so that directory stays empty.
  fs::create_symlink(elsewhere.path(), dir_ / "libraries");
  auto a = item("/d/a.bin", dir_ / "libraries/x/a.bin");
  auto result = download_file(context_, a);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, CoreErrorKind::Io);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(DownloadTest, ALinkInTheTargetsPlaceIsReplacedAndItsTargetKept) {
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS);
  TempDir elsewhere;
  testing::write_file(elsewhere / "kept.txt", "not yours");
  fs::create_directories(dir_ / "assets");
  // Here the link is the target itself, and no digest is set, so the engine fetches. The link is
  // replaced by a regular 5000-byte file while the file it pointed at keeps its text.
  fs::create_symlink(elsewhere / "kept.txt", dir_ / "assets/a.bin");
  auto a = item("/d/a.bin", dir_ / "assets/a.bin");
  a.hash = std::nullopt;
  auto result = download_file(context_, a);
  ASSERT_TRUE(result) << format_core_error(result.error());
  EXPECT_FALSE(fs::is_symlink(a.path));
  EXPECT_EQ(fs::file_size(a.path), 5000U);
  EXPECT_EQ(testing::read_file(elsewhere / "kept.txt"), "not yours");
}

TEST_F(DownloadTest, AnUnparsableAddressIsTriedFourTimes) {
  DownloadItem bad = item_at(dir_ / "x.bin");
  // An address that cannot be parsed counts as a retryable network failure: three waits of 400,
  // 800 and 1600 ms, then a Network error.
  bad.url = "ht!tp://[nonsense";
  RecordingWait clock;
  context_.retry_wait = clock.wait();
  auto result = download_file(context_, bad);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, CoreErrorKind::Network);
  EXPECT_EQ(clock.waits(), (std::vector<long>{400, 800, 1600}));
  EXPECT_TRUE(leftovers(dir_.path()).empty());
}

// --- One rule for every answer --------------------------------------------------

struct AnswerCase {
  // steps is the fault plan for /d/a.bin. requests and waits are the request count and retry waits
  // that both clients must show.
  const char* name;
  json steps;
  long requests;
  std::vector<long> waits;
  const char* body;   // the body that results; "served" for the file itself; nullptr: a failure
  const char* error;  // a part of the failure's text
};

class AnswerRuleTest : public DownloadTest, public ::testing::WithParamInterface<AnswerCase> {};

// The retrying GET of documents and the download engine judge each answer the
// same way, with the same requests and waits.
TEST_P(AnswerRuleTest, BothGetsAgree) {
  const AnswerCase& c = GetParam();
  const std::string file = served("/d/a.bin");
  // "served" maps to the real file and any other body stays literal. For a failing case expected
  // stays empty and is never compared.
  const std::string expected =
      c.body == nullptr ? std::string() : (std::string(c.body) == "served" ? file : c.body);
  const json plans = {{"content", {{"/d/a.bin", c.steps}}}};

  // The plain client runs first. The world is then reset and given the same plan, so the engine
  // meets the same answers with its counts starting again from zero.
  world_->set_faults(plans);
  RecordingWait fetch_clock;
  FetchResult fetched = get_with_retry(context_.http, url("/d/a.bin"), fetch_clock.wait());
  EXPECT_EQ(world_->count("content", "/d/a.bin"), c.requests) << "get_with_retry";
  EXPECT_EQ(fetch_clock.waits(), c.waits) << "get_with_retry";

  world_->reset();
  world_->set_faults(plans);
  RecordingWait engine_clock;
  context_.retry_wait = engine_clock.wait();
  DownloadItem a = item_at(dir_ / "a.bin");
  a.url = url("/d/a.bin");
  // The digest matches the body the case ends with, so a 300 or 600 answer carrying other text
  // passes verification. A failing case uses the served file's digest instead.
  a.hash = sha1_hash(files::sha1_hex(c.body == nullptr ? file : expected));
  auto downloaded = download_file(context_, a);
  EXPECT_EQ(world_->count("content", "/d/a.bin"), c.requests) << "download_file";
  EXPECT_EQ(engine_clock.waits(), c.waits) << "download_file";

  // A success requires both clients to return the expected body. A failure requires a Network
  // error from both, whose text contains the case's fragment, and no target file.
  if (c.body != nullptr) {
    ASSERT_TRUE(fetched) << fetched.error().detail;
    EXPECT_EQ(*fetched, expected);
    ASSERT_TRUE(downloaded) << format_core_error(downloaded.error());
    EXPECT_EQ(testing::read_file(a.path), expected);
  } else {
    ASSERT_FALSE(fetched);
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(fetched.error().kind, CoreErrorKind::Network);
    EXPECT_EQ(downloaded.error().kind, CoreErrorKind::Network);
    EXPECT_NE(fetched.error().detail.find(c.error), std::string::npos) << fetched.error().detail;
    EXPECT_NE(downloaded.error().detail.find(c.error), std::string::npos)
        << downloaded.error().detail;
    EXPECT_FALSE(fs::exists(a.path));
  }
  EXPECT_TRUE(leftovers(dir_.path()).empty());
}

json answer(int code, int times = 1, const char* body = nullptr) {
  json step = {{"status", code}, {"times", times}};
  if (body != nullptr) step["body"] = body;
  return step;
}

// 300 and 600 are final answers whose bodies are kept, while 404, 410 and 403 end at once. 408,
// 429 and 5xx answers are retried, up to four requests with doubling waits, and after a fourth
// failure the last status is reported, here 599.
INSTANTIATE_TEST_SUITE_P(Answers, AnswerRuleTest,
                         ::testing::Values(AnswerCase{"a_final_300_is_read",
                                                      json::array({answer(300, 1, "chosen\n")}),
                                                      1,
                                                      {},
                                                      "chosen\n",
                                                      nullptr},
                                           AnswerCase{"a_status_above_599_is_read",
                                                      json::array({answer(600, 1, "odd\n")}),
                                                      1,
                                                      {},
                                                      "odd\n",
                                                      nullptr},
                                           AnswerCase{"not_found_fails_at_once",
                                                      json::array({answer(404)}),
                                                      1,
                                                      {},
                                                      nullptr,
                                                      "HTTP status 404"},
                                           AnswerCase{"gone_fails_at_once",
                                                      json::array({answer(410)}),
                                                      1,
                                                      {},
                                                      nullptr,
                                                      "HTTP status 410"},
                                           AnswerCase{"three_503_then_the_file",
                                                      json::array({answer(503, 3)}),
                                                      4,
                                                      {400, 800, 1600},
                                                      "served",
                                                      nullptr},
                                           AnswerCase{"408_and_429_are_retried",
                                                      json::array({answer(408), answer(429)}),
                                                      3,
                                                      {400, 800},
                                                      "served",
                                                      nullptr},
                                           AnswerCase{"four_5xx_give_the_last",
                                                      json::array({answer(502, 3), answer(599)}),
                                                      4,
                                                      {400, 800, 1600},
                                                      nullptr,
                                                      "HTTP status 599"},
                                           AnswerCase{"a_retried_status_then_a_final_one",
                                                      json::array({answer(503), answer(403)}),
                                                      2,
                                                      {400},
                                                      nullptr,
                                                      "HTTP status 403"},
                                           AnswerCase{"dropped_connections_are_retried",
                                                      json::array({{{"drop", true}, {"times", 2}}}),
                                                      3,
                                                      {400, 800},
                                                      "served",
                                                      nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Bodies stream to disk ------------------------------------------------------

TEST_F(DownloadTest, AnEndlessBodyStreamsToItsCeilingWithoutFillingMemory) {
  // The cap is 160 << 20 bytes, or 160 MiB. The endless body fails with a "larger than" error
  // after a single request, and resident memory must rise by less than 32 MiB while 160 MiB passes
  // through.
  SessionContext capped =
      make_context([](HttpSettings& s) { s.max_streamed_bytes = std::uint64_t{160} << 20; });
  DownloadItem endless = item_at(dir_ / "mods/endless.jar");
  endless.url = url("/d/endless.jar");
  endless.hash = sha1_hash(std::string(40, 'a'));
  world_->set_faults({{"content", {{"/d/endless.jar", json::array({{{"stream", -1}}})}}}});
  // The rise is read right after the call, so the figure covers only this download.
  ResidentRise rise;
  auto result = download_file(capped, endless);
  const std::int64_t risen = rise.mebibytes();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, CoreErrorKind::Network);
  EXPECT_NE(result.error().detail.find("larger than"), std::string::npos) << result.error().detail;
  // 160 MiB went through; memory held a few buffers of it at most.
  EXPECT_LT(risen, 32) << risen << " MiB more resident";
  // The same body would be too large again.
  EXPECT_EQ(world_->count("content", "/d/endless.jar"), 1);
  EXPECT_FALSE(fs::exists(endless.path));
  EXPECT_TRUE(leftovers(dir_.path()).empty());
}

TEST_F(DownloadTest, AGzipBombStreamsToItsCeilingWithoutFillingMemory) {
  SessionContext capped =
      make_context([](HttpSettings& s) { s.max_streamed_bytes = std::uint64_t{160} << 20; });
  std::vector<DownloadItem> bombs;
  json plans = json::object();
  for (int k = 0; k < 4; ++k) {
    const std::string path = "/d/bomb" + std::to_string(k) + ".jar";
    // path.substr(3) drops the leading "/d/", so "/d/bomb0.jar" lands at mods/bomb0.jar.
    DownloadItem bomb = item_at(dir_ / "mods" / path.substr(3));
    bomb.url = url(path);
    plans[path] = json::array({{{"stream", -1}, {"gzip", true}}});
    bombs.push_back(std::move(bomb));
  }
  // Four endless gzip-encoded streams run at once under the same 160 MiB cap. The run fails with a
  // size error, memory rises by less than 32 MiB, and neither targets nor part files remain.
  world_->set_faults({{"content", plans}});
  ResidentRise rise;
  auto result = download_all(capped, bombs, 4);
  const std::int64_t risen = rise.mebibytes();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().detail.find("larger than"), std::string::npos) << result.error().detail;
  EXPECT_LT(risen, 32) << risen << " MiB more resident";
  for (const auto& bomb : bombs) EXPECT_FALSE(fs::exists(bomb.path)) << bomb.path;
  EXPECT_TRUE(leftovers(dir_.path()).empty());
}

TEST_F(DownloadTest, ABodyOf300MebibytesInstallsWhateverItsDeclaredSize) {
  // The body is 300 << 20 bytes of zeros, 300 MiB, and its SHA-1 comes from the streaming helper.
  // Declared sizes of 0 and 100 both install the full body. Each pass resets the world and removes
  // the file, so the second pass fetches again instead of keeping.
  constexpr std::uint64_t kBytes = std::uint64_t{300} << 20;
  for (const std::uint64_t declared : {std::uint64_t{0}, std::uint64_t{100}}) {
    SCOPED_TRACE(declared);
    world_->reset();
    world_->set_faults({{"content", {{"/d/jre.zip", json::array({{{"stream", kBytes}}})}}}});
    DownloadItem archive = item_at(dir_ / "temp/jre.zip", declared);
    archive.url = url("/d/jre.zip");
    archive.hash = sha1_hash(sha1_of_zeros(kBytes));
    ResidentRise rise;
    auto result = download_file(context_, archive);
    const std::int64_t risen = rise.mebibytes();
    ASSERT_TRUE(result) << format_core_error(result.error());
    EXPECT_EQ(*result, DownloadOutcome::Fetched);
    EXPECT_EQ(fs::file_size(archive.path), kBytes);
    EXPECT_LT(risen, 32) << risen << " MiB more resident";
    fs::remove(archive.path);
  }
  EXPECT_TRUE(leftovers(dir_.path()).empty());
}

TEST_F(DownloadTest, AWriteThatFailsEndsTheItemWithItsFileAndLeavesNothingBehind) {
  MH_SKIP_UNLESS(MH_TEST_HAS_POSIX_PROCESSES);
#if MH_TEST_HAS_POSIX_PROCESSES
  auto big = item("/d/big.bin", dir_ / "big.bin");
  // A file-size limit makes the disk refuse the body a third of the way in, as a
  // full one would.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // SIGXFSZ is ignored so that passing the size limit makes the write return an error rather than
  // end the test process. The previous handler is saved to be restored.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 100000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto result = download_file(context_, big);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, CoreErrorKind::Io);
  // The error names the part file, whose name starts with the temporary stem "big.mh-part." in the
  // target's folder.
  EXPECT_NE(result.error().detail.find((dir_ / "big.mh-part.").string()), std::string::npos)
      << result.error().detail;
  // The disk would refuse it again: no second request.
  EXPECT_EQ(world_->count("content", "/d/big.bin"), 1);
  EXPECT_FALSE(fs::exists(big.path));
  EXPECT_TRUE(leftovers(dir_.path()).empty());
  // Nothing stays counted, because the bytes received before the refused write are taken back.
  EXPECT_EQ(context_.counters->bytes_done.load(), 0U);
#endif
}

// --- Slow peers -----------------------------------------------------------------

TEST_F(DownloadTest, AServerThatStallsAfterItsHeadIsAbandonedAndTriedAgain) {
  SessionContext quick = make_context([](HttpSettings& s) { s.stall_window = 1s; });
  RecordingWait clock;
  quick.retry_wait = clock.wait();
  auto big = item("/d/big.bin", dir_ / "big.bin");
  // Here the stall begins right after the answer's head. The window abandons it, one 400 ms wait
  // follows, and the second request succeeds.
  world_->set_faults({{"content", {{"/d/big.bin", json::array({{{"stall", 0}}})}}}});
  const auto start = Clock::now();
  auto result = download_file(quick, big);
  ASSERT_TRUE(result) << format_core_error(result.error());
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(world_->count("content", "/d/big.bin"), 2);
  EXPECT_EQ(clock.waits(), (std::vector<long>{400}));
}

TEST_F(DownloadTest, ADripFarBelowAnyConnectionCountsAsAStall) {
  // 10 bytes a second: the 300 kB file would take eight hours.
  SessionContext quick = make_context([](HttpSettings& s) { s.stall_window = 1s; });
  RecordingWait clock;
  quick.retry_wait = clock.wait();
  auto big = item("/d/big.bin", dir_ / "big.bin");
  // One byte every 100 ms is 10 bytes a second. All four attempts are abandoned as stalls, none of
  // their bytes stay counted, and no file remains.
  world_->set_faults(
      {{"content",
        {{"/d/big.bin", json::array({{{"trickle", 1}, {"everyMs", 100}, {"times", -1}}})}}}});
  const auto start = Clock::now();
  auto result = download_file(quick, big);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, CoreErrorKind::Network);
  EXPECT_LT(Clock::now() - start, 20s);
  EXPECT_EQ(world_->count("content", "/d/big.bin"), 4);
  EXPECT_EQ(quick.counters->bytes_done.load(), 0U);
  EXPECT_FALSE(fs::exists(big.path));
  EXPECT_TRUE(leftovers(dir_.path()).empty());
}

TEST_F(DownloadTest, ADocumentDrippedAboveTheStallFloorFailsAtItsDeadline) {
  // 5 kB a second passes the stall rule; the document's deadline ends it.
  SessionContext quick = make_context([](HttpSettings& s) {
    // A floor of 1 byte a second lets 100 bytes every 20 ms, or 5000 a second, pass the stall
    // rule. That leaves only the 1.5 s document deadline to end the transfer.
    s.stall_bytes_per_second = 1;
    s.stall_window = 1s;
    s.document_deadline = 1500ms;
  });
  auto index = item("/d/big.bin", dir_ / "assets/indexes/19.json");
  // Marking the item as a document puts it under document_deadline.
  index.document = true;
  world_->set_faults(
      {{"content",
        {{"/d/big.bin", json::array({{{"trickle", 100}, {"everyMs", 20}, {"times", -1}}})}}}});
  const auto start = Clock::now();
  auto result = download_file(quick, index);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, CoreErrorKind::Network);
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 8s);
  // No time was left for another attempt.
  EXPECT_EQ(world_->count("content", "/d/big.bin"), 1);
  EXPECT_FALSE(fs::exists(index.path));
  EXPECT_TRUE(leftovers(dir_.path()).empty());
}

class ManyTest : public DownloadTest {
 protected:
  // `step` is one fault step for each item's first request, or an array of
  // steps for its requests in turn.
  std::vector<DownloadItem> many(int count, const json& step = nullptr) {
    std::vector<DownloadItem> out;
    json plans = json::object();
    for (int k = 0; k < count; ++k) {
      char name[32];
      // Names run "/d/many/00.bin" and on. name + 8 skips the eight characters of "/d/many/", so
      // the target is many/00.bin.
      std::snprintf(name, sizeof name, "/d/many/%02d.bin", k);
      out.push_back(item(name, dir_ / "many" / (std::string(name + 8))));
      // Faults are set only after the loop, because every item() call resets the world while it
      // fetches the served bytes.
      if (!step.is_null()) plans[name] = step.is_array() ? step : json::array({step});
    }
    if (!step.is_null()) world_->set_faults({{"content", plans}});
    return out;
  }
};

TEST_F(ManyTest, AtMostTheLimitIsInFlight) {
  // There are 24 items, each answer is held 150 ms, and the limit is 4, so the world must never
  // see more than four requests at once.
  auto items = many(24, {{"delayMs", 150}, {"serve", true}});
  auto result = download_all(context_, items, 4);
  ASSERT_TRUE(result) << format_core_error(result.error());
  EXPECT_EQ(*result, 24U);
  EXPECT_EQ(world_->max_in_flight("content"), 4);
  EXPECT_EQ(context_.counters->files_done.load(), 24U);
  EXPECT_EQ(context_.counters->files_total.load(), 24U);
  // With every file fetched, the bytes received equal the declared total.
  EXPECT_EQ(context_.counters->bytes_done.load(), context_.counters->bytes_total.load());
}

TEST_F(ManyTest, ConcurrencyZeroRunsOneAtATime) {
  auto items = many(5, {{"delayMs", 100}, {"serve", true}});
  // A concurrency of 0 is run as 1, so requests never overlap.
  auto result = download_all(context_, items, 0);
  ASSERT_TRUE(result) << format_core_error(result.error());
  EXPECT_EQ(*result, 5U);
  EXPECT_EQ(world_->max_in_flight("content"), 1);
}

TEST_F(ManyTest, RetryWaitsRunTogether) {
  // Each second attempt is held for 3 s. Waits of 400 ms taken together put all
  // sixteen retries in flight at once; taken one after another, the first retry
  // would be answered before the ninth began.
  auto items = many(16, json::array({{{"status", 503}}, {{"delayMs", 3000}, {"serve", true}}}));
  auto result = download_all(context_, items, 16);
  ASSERT_TRUE(result) << format_core_error(result.error());
  EXPECT_EQ(*result, 16U);
  EXPECT_EQ(world_->max_in_flight("content"), 16);
}

TEST_F(ManyTest, TheFirstFailureAbandonsTheRest) {
  auto items = many(12);
  json plans = json::object();
  // 01.bin fails with 404 after 100 ms while 00 and 02 are held 600 ms. With a limit of 3 nothing
  // else has started yet. The 900 ms sleep below outlasts those 600 ms holds.
  plans["/d/many/01.bin"] = json::array({{{"delayMs", 100}, {"status", 404}}});
  for (int k : {0, 2}) {
    char name[32];
    std::snprintf(name, sizeof name, "/d/many/%02d.bin", k);
    plans[name] = json::array({{{"delayMs", 600}, {"serve", true}}});
  }
  world_->set_faults({{"content", plans}});
  auto result = download_all(context_, items, 3);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().detail.find("404"), std::string::npos) << result.error().detail;
  // Nothing after the first three was started.
  for (int k = 3; k < 12; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "/d/many/%02d.bin", k);
    EXPECT_EQ(world_->count("content", name), 0) << name;
  }
  // The abandoned transfers write nothing, even once their answers come.
  std::this_thread::sleep_for(900ms);
  EXPECT_FALSE(fs::exists(items[0].path));
  EXPECT_FALSE(fs::exists(items[2].path));
  EXPECT_TRUE(leftovers(dir_.path()).empty());
}

// The second item's answer never comes by itself (its head, then nothing for
// ten minutes), so it can only end after the first failure, when the run gives
// it up (before or after its request was sent): that ending is a failure too,
// and the run still answers with the first.
TEST_F(ManyTest, ASecondFailureAfterTheFirstChangesNothing) {
  auto items = many(3);
  json plans = json::object();
  plans["/d/many/00.bin"] = json::array({{{"status", 404}}});
  plans["/d/many/01.bin"] = json::array({{{"stall", 0}}});
  world_->set_faults({{"content", plans}});
  auto result = download_all(context_, items, 3);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, CoreErrorKind::Network);
  EXPECT_NE(result.error().detail.find("404"), std::string::npos) << result.error().detail;
  // Given up, not tried again, and nothing of it written.
  EXPECT_LE(world_->count("content", "/d/many/01.bin"), 1);
  EXPECT_FALSE(fs::exists(items[1].path));
}

TEST_F(ManyTest, OneTargetTwiceIsFetchedOnceAndTwoDigestsForItAreRefused) {
  auto items = many(2);
  // The third item copies the first, so one target appears twice. It is fetched once and counted
  // once in files_total, and the run returns 2.
  items.push_back(items[0]);
  auto result = download_all(context_, items, 4);
  ASSERT_TRUE(result) << format_core_error(result.error());
  EXPECT_EQ(*result, 2U);
  EXPECT_EQ(context_.counters->files_total.load(), 2U);
  EXPECT_EQ(world_->count("content", "/d/many/00.bin"), 1);

  world_->reset();
  // Now the copy carries a different digest for the same target, and the run refuses it with a
  // Message error. The folder is removed, so any fetch would have to reach the world, and zero
  // requests shows nothing was started.
  items[2].hash = sha1_hash(std::string(40, 'a'));
  fs::remove_all(dir_ / "many");
  result = download_all(context_, items, 4);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, CoreErrorKind::Message);
  EXPECT_EQ(world_->count("content", "/d/many/00.bin"), 0);
}

TEST_F(ManyTest, AServerThatDropsEveryConnectionSeesFourRequestsPerFile) {
  // First a run that leaves connections open in the pool, then every request
  // on them is dropped unanswered.
  auto items = many(16);
  ASSERT_TRUE(download_all(context_, items, 16));
  fs::remove_all(dir_ / "many");
  json plans = json::object();
  for (int k = 0; k < 8; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "/d/many/%02d.bin", k);
    plans[name] = json::array({{{"drop", true}, {"times", -1}}});
  }
  world_->reset();
  world_->set_faults({{"content", plans}});
  RecordingWait clock;
  context_.retry_wait = clock.wait();
  // Only the eight items whose answers are all dropped take part. With all eight at once and
  // recorded waits, each can reach four requests before the first failure ends the run.
  items.resize(8);
  auto result = download_all(context_, items, 8);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, CoreErrorKind::Network);
  // The first failure ends the run; no file saw more than four requests, and
  // the one that failed saw exactly four.
  long most = 0;
  for (const auto& [name, steps] : plans.items()) {
    const long seen = world_->count("content", name);
    EXPECT_LE(seen, 4) << name;
    most = std::max(most, seen);
  }
  EXPECT_EQ(most, 4);
  EXPECT_TRUE(leftovers(dir_.path()).empty());
}

TEST_F(ManyTest, AnEmptyListResetsTheCounters) {
  context_.counters->files_done.store(3);
  context_.counters->bytes_total.store(9);
  // Even with no items, download_all zeroes all four counters, discarding the 3 and 9 stored
  // above, and returns 0.
  auto result = download_all(context_, {}, 4);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 0U);
  EXPECT_EQ(context_.counters->files_done.load(), 0U);
  EXPECT_EQ(context_.counters->files_total.load(), 0U);
  EXPECT_EQ(context_.counters->bytes_done.load(), 0U);
  EXPECT_EQ(context_.counters->bytes_total.load(), 0U);
}

// --- The game files from the vendor's and the loader's services -------------------

TEST_F(DownloadTest, InstallsTheGameFilesFromTheMetadataAndKeepsThemTheSecondTime) {
  // The manifest comes from the vendor service and the version JSON from its entry. The loader's
  // profile comes from its own service, and merge_version lays that child profile over its parent.
  const std::string meta = world_->base("vendor", "https");
  auto list_body = get_with_retry(context_.http, game::version_manifest_url(meta));
  ASSERT_TRUE(list_body);
  auto list = game::parse_version_manifest(*list_body);
  ASSERT_TRUE(list) << format_core_error(list.error());
  const game::VersionEntry* entry = game::find_version_entry(list->versions, "1.21.4");
  ASSERT_NE(entry, nullptr);
  auto parent = game::fetch_version_json(context_, entry->url);
  ASSERT_TRUE(parent) << format_core_error(parent.error());
  auto child = game::fetch_version_json(
      context_, game::fabric_profile_url(world_->base("fabric", "https"), "1.21.4", "0.16.10"));
  ASSERT_TRUE(child) << format_core_error(child.error());
  const game::VersionJson merged = game::merge_version(*child, *parent);

  const TargetPlatform windows{TargetOs::Windows, TargetArch::X86_64};
  game::GameDownloads downloads;
  auto client_jar = game::client_jar_path(dir_.path(), "1.21.4");
  ASSERT_TRUE(client_jar);
  if (auto client = game::client_item(merged, *client_jar)) downloads.client.push_back(*client);
  // Libraries are filtered for Windows on x86_64, and the generated metadata yields 76 library
  // items.
  for (const game::Library* library : game::applicable_libraries(merged.libraries, windows)) {
    if (auto lib = game::library_item(*library, dir_.path())) downloads.libraries.push_back(*lib);
  }
  ASSERT_EQ(downloads.client.size(), 1U);
  ASSERT_EQ(downloads.libraries.size(), 76U);

  auto index_item = game::asset_index_item(merged, dir_.path());
  ASSERT_TRUE(index_item && index_item->hash);
  // The asset index has to be on disk before its objects can be listed, so it is downloaded on its
  // own first.
  ASSERT_TRUE(download_file(context_, *index_item));
  auto index = game::parse_asset_index(testing::read_file(index_item->path));
  ASSERT_TRUE(index) << format_core_error(index.error());
  downloads.assets = game::asset_download_items(*index, dir_.path(), meta + "/assets");
  // The generated index names one object twice.
  EXPECT_EQ(index->objects.size(), 60U);
  EXPECT_EQ(downloads.assets.size(), 59U);

  // One client jar, 76 libraries and 59 distinct assets make 136 items, all fetched on the first
  // run.
  const std::size_t unique = 1 + 76 + 59;
  auto first = download_all(context_, game::all_game_items(downloads), download_parallelism());
  ASSERT_TRUE(first) << format_core_error(first.error());
  EXPECT_EQ(*first, unique);
  // Files without a declared size count their real length only in bytes_done.
  std::uint64_t undeclared = 0;
  for (const auto& lib : downloads.libraries) {
    if (lib.size == 0) undeclared += fs::file_size(lib.path);
  }
  EXPECT_EQ(context_.counters->bytes_done.load(), game::total_item_bytes(downloads) + undeclared);

  // The loader's libraries without a digest of their own are fetched again.
  std::size_t undigested = 0;
  for (const auto& lib : downloads.libraries) undigested += !lib.hash.has_value();
  EXPECT_EQ(undigested, 2U);
  auto second = download_all(context_, game::all_game_items(downloads), download_parallelism());
  ASSERT_TRUE(second) << format_core_error(second.error());
  // Every file with a digest matches and is kept, so the second run fetches only the two without
  // one.
  EXPECT_EQ(*second, undigested);
  EXPECT_TRUE(leftovers(dir_.path()).empty());
}

}  // namespace
}  // namespace mh::net
