/*
 * Tests the three content sync steps (server mods, interface overlay and resource pack) against a
 * test world that serves a content peer over HTTPS. For each test, the fixture builds a session
 * context rooted in a temporary folder and fetches the manifest. It then resets the world's
 * request log and collects every progress report under a mutex. Each test seeds the game folder
 * and an InstallState describing what was recorded earlier, then runs one step. It then checks the
 * files on disk, the requests the peer received, and the reports sent, in order. Developer mode is
 * switched on by an empty .mhdev file in the game folder.
 */
#include "game/content_sync.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/hash.hpp"
#include "game/session.hpp"
#include "net/progress.hpp"
#include "support/resident_memory.hpp"
#include "support/temp_dir.hpp"
#include "test_world.hpp"
#include "world_suite.hpp"

namespace mh::game {
namespace {

namespace fs = std::filesystem;
using net::StageKind;
using testing::read_file;
using testing::ResidentRise;
using testing::TempDir;
using testing::TestWorld;
using testing::write_file;

// --- The install record's lists ------------------------------------------------

TEST(HashLists, NameOrPathThenDigestInManifestOrder) {
  // Entries keep manifest order rather than being sorted: b.jar stays ahead of a.jar. Each entry
  // is rendered as name, colon, digest.
  const std::vector<ModEntry> mods{{"b.jar", "bb", 1, "u"}, {"a.jar", "aa", 2, "u"}};
  EXPECT_EQ(mod_hash_list(mods), (std::vector<std::string>{"b.jar:bb", "a.jar:aa"}));
  // An empty digest still produces the colon, giving "y:".
  const std::vector<OverlayEntry> overlay{{"config/x.json", "11", 1, "u"}, {"y", "", 1, "u"}};
  EXPECT_EQ(overlay_hash_list(overlay), (std::vector<std::string>{"config/x.json:11", "y:"}));
  EXPECT_TRUE(mod_hash_list({}).empty());
}

// --- Against the content peer --------------------------------------------------

struct Report {
  // Report holds a copy of the Progress fields the tests compare, taken at the moment the sink is
  // called.
  std::string message;
  net::ProgressStage stage;
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_total = 0;
};

// scenario() gives WorldSuite the path of the world description this suite runs against.
class ContentSyncTest : public testing::WorldSuite<ContentSyncTest> {
 public:
  static std::string scenario() { return MH_SOURCE_DIR "/tests/game/content_world.json"; }

 protected:
  void SetUp() override {
    // When the base SetUp fails fatally, the early return keeps the rest of SetUp from using
    // world_.
    WorldSuite::SetUp();
    if (HasFatalFailure()) return;
    net::HttpSettings settings;
    // The world's own CA file is added so that HTTPS requests to the content peer verify.
    settings.extra_ca_file = world_->ca_file();
    auto sink = net::make_progress_sink([this](net::Progress progress) {
      // The sink takes lock_ because messages(), reports() and clear_reports() read and clear the
      // same vector.
      std::lock_guard guard(lock_);
      reports_.push_back({progress.message, progress.stage, progress.files_done,
                          progress.files_total, progress.bytes_total});
    });
    // The session context is rooted at the temporary folder, so every path the steps write falls
    // under root_.
    auto made = net::new_session_context(root_.path(), sink, settings);
    ASSERT_TRUE(made) << made.error().detail;
    context_ = std::move(*made);
    auto manifest =
        fetch_manifest(context_, world_->base("content", "https") + "/pack/manifest.json");
    ASSERT_TRUE(manifest) << format_core_error(manifest.error());
    manifest_ = std::move(*manifest);
    // Resetting the world and clearing reports here keeps the manifest fetch out of each test's
    // request counts and messages.
    world_->reset();
    clear_reports();
  }

  std::vector<std::string> messages() {
    // The helper returns a copy under the lock, so callers compare after the lock is released.
    std::lock_guard guard(lock_);
    std::vector<std::string> out;
    for (const Report& report : reports_) out.push_back(report.message);
    return out;
  }
  std::vector<Report> reports() {
    std::lock_guard guard(lock_);
    return reports_;
  }
  void clear_reports() {
    std::lock_guard guard(lock_);
    reports_.clear();
  }

  // These helpers give the folders the steps write to: the game folder, its mods folder, and the
  // MorvenPack folder under resourcepacks.
  fs::path game() const { return root_ / "game"; }
  fs::path mods() const { return root_ / "game" / "mods"; }
  fs::path pack() const { return root_ / "game" / "resourcepacks" / "MorvenPack"; }
  // An empty .mhdev file in the game folder switches the steps into developer mode, as the notices
  // in those tests show.
  void enter_developer_mode() const { write_file(game() / ".mhdev", ""); }

  // requests() counts hits on one path of the content peer since the last reset.
  long requests(std::string_view path) const { return world_->count("content", path); }
  // blob_requests() counts every request under /pack/blobs/. These are the per-file pack fetches,
  // as opposed to the full archive.
  long blob_requests() const {
    long total = 0;
    for (const auto& request : world_->requests("content")) {
      if (request["path"].get<std::string>().starts_with("/pack/blobs/")) ++total;
    }
    return total;
  }

  // Everything the pack lists in place, recorded as the session records it.
  InstallState installed_pack() {
    // This installs the whole pack and records only its hash, then resets requests and reports.
    // The test starts from a complete pack whose recorded hash matches the manifest.
    EXPECT_TRUE(sync_resource_pack(context_, manifest_, {}));
    InstallState state;
    state.pack_hash = manifest_.pack_hash;
    world_->reset();
    clear_reports();
    return state;
  }

  TempDir root_;
  net::SessionContext context_;
  Manifest manifest_;
  std::mutex lock_;
  std::vector<Report> reports_;
};

std::string sha1_of(const fs::path& path) {
  // A missing or unreadable file yields "unreadable", so it shows up as a digest mismatch instead
  // of an exception.
  return files::sha1_file(path).value_or("unreadable");
}

// --- Server mods -----------------------------------------------------------------

TEST_F(ContentSyncTest, AFreshInstallFetchesEveryMod) {
  // With nothing recorded, both manifest mods are fetched under one report counting 2, in the
  // SyncingMods stage.
  auto synced = sync_server_mods(context_, manifest_, {});
  ASSERT_TRUE(synced) << format_core_error(synced.error());
  EXPECT_EQ(messages(), std::vector<std::string>{"2 mod indiriliyor…"});
  EXPECT_EQ(reports()[0].stage.kind(), StageKind::SyncingMods);
  for (const ModEntry& mod : manifest_.mods) EXPECT_EQ(sha1_of(mods() / mod.name), mod.sha1);
}

TEST_F(ContentSyncTest, NothingToFetchOrDeleteSendsNoReportAndNoRequest) {
  ASSERT_TRUE(sync_server_mods(context_, manifest_, {}));
  world_->reset();
  clear_reports();
  InstallState recorded;
  // Recording exactly the manifest's list leaves nothing to fetch or delete, so there is neither a
  // report nor a mod request.
  recorded.mod_hashes = mod_hash_list(manifest_.mods);
  ASSERT_TRUE(sync_server_mods(context_, manifest_, recorded));
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(requests("/pack/mods/alpha.jar") + requests("/pack/mods/beta.jar"), 0);
}

TEST_F(ContentSyncTest, ARemovedModIsDeletedAndThePlayersOwnJarStays) {
  ASSERT_TRUE(sync_server_mods(context_, manifest_, {}));
  clear_reports();
  write_file(mods() / "retired.jar", "old mod");
  write_file(mods() / "players-own.jar", "never recorded");
  InstallState recorded;
  recorded.mod_hashes = mod_hash_list(manifest_.mods);
  // retired.jar is recorded but absent from the manifest, so it is deleted. players-own.jar was
  // never recorded, so it is left alone.
  recorded.mod_hashes.push_back("retired.jar:0123");
  ASSERT_TRUE(sync_server_mods(context_, manifest_, recorded));
  EXPECT_FALSE(fs::exists(mods() / "retired.jar"));
  EXPECT_EQ(read_file(mods() / "players-own.jar"), "never recorded");
  // Nothing to fetch, one to delete: the report still comes, starting with 0.
  EXPECT_EQ(messages(), std::vector<std::string>{"0 mod indiriliyor, 1 eskiyen siliniyor…"});
}

TEST_F(ContentSyncTest, DeveloperModeStillDeletesRemovedModsAndFetchesOnlyMissingOnes) {
  enter_developer_mode();
  write_file(mods() / "alpha.jar", "the developer's own build");
  write_file(mods() / "retired.jar", "old mod");
  write_file(mods() / "older.jar", "old mod");
  InstallState recorded;
  // retired.jar appears twice in the record but counts once, so the report says 2 deletions, not
  // 3.
  recorded.mod_hashes = {"retired.jar:01", "older.jar:02", "retired.jar:03"};
  ASSERT_TRUE(sync_server_mods(context_, manifest_, recorded));
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "Geliştirici modu: mevcut mod dosyalarına dokunulmuyor (.mhdev)",
                            "1 mod indiriliyor, 2 eskiyen siliniyor…"}));
  EXPECT_FALSE(fs::exists(mods() / "retired.jar"));
  EXPECT_FALSE(fs::exists(mods() / "older.jar"));
  // In developer mode an existing mod is kept whatever its content, and only the missing beta.jar
  // is fetched.
  EXPECT_EQ(read_file(mods() / "alpha.jar"), "the developer's own build");
  EXPECT_EQ(sha1_of(mods() / "beta.jar"), manifest_.mods[1].sha1);
  EXPECT_EQ(requests("/pack/mods/alpha.jar"), 0);
  EXPECT_EQ(requests("/pack/mods/beta.jar"), 1);
}

TEST_F(ContentSyncTest, DeveloperModeWithEveryModPresentOnlyReports) {
  enter_developer_mode();
  write_file(mods() / "alpha.jar", "changed");
  write_file(mods() / "beta.jar", "changed too");
  // With every listed mod present, developer mode sends only its notice, fetches nothing and keeps
  // the changed content.
  ASSERT_TRUE(sync_server_mods(context_, manifest_, {}));
  EXPECT_EQ(messages(), std::vector<std::string>{
                            "Geliştirici modu: mevcut mod dosyalarına dokunulmuyor (.mhdev)"});
  EXPECT_EQ(requests("/pack/mods/alpha.jar") + requests("/pack/mods/beta.jar"), 0);
  EXPECT_EQ(read_file(mods() / "beta.jar"), "changed too");
}

TEST_F(ContentSyncTest, ARecordedNameIsTakenUpToItsLastColon) {
  // Split at the first ':' this entry would name "gamma" and delete that file.
  write_file(mods() / "gamma", "unrelated");
  InstallState recorded;
  recorded.mod_hashes = {"gamma:odd.jar:0123"};
  auto synced = sync_server_mods(context_, manifest_, recorded);
  ASSERT_FALSE(synced);
  // Taken up to the last colon, the name is gamma:odd.jar. That name is refused as unsafe and
  // fails the step, so gamma is untouched.
  EXPECT_EQ(format_core_error(synced.error()), "güvenli olmayan dosya yolu: gamma:odd.jar");
  EXPECT_EQ(read_file(mods() / "gamma"), "unrelated");
}

TEST_F(ContentSyncTest, AModNameThatLeavesTheModsFolderFailsBeforeAnythingIsTouched) {
  write_file(mods() / "retired.jar", "old mod");
  InstallState recorded;
  recorded.mod_hashes = {"retired.jar:01"};
  Manifest manifest = manifest_;
  manifest.mods[1].name = "../escape.jar";
  // All names are checked before any delete or fetch. retired.jar, which is due for deletion,
  // therefore survives, and no report is sent.
  auto synced = sync_server_mods(context_, manifest, recorded);
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error().kind, CoreErrorKind::Message);
  EXPECT_EQ(format_core_error(synced.error()), "güvenli olmayan dosya yolu: ../escape.jar");
  EXPECT_TRUE(fs::exists(mods() / "retired.jar"));
  EXPECT_FALSE(fs::exists(game() / "escape.jar"));
  EXPECT_TRUE(messages().empty());
}

TEST_F(ContentSyncTest, AModNameWindowsRefusesFailsForAWindowsTargetBeforeAnythingIsTouched) {
  write_file(mods() / "retired.jar", "old mod");
  InstallState recorded;
  recorded.mod_hashes = {"retired.jar:01"};
  // A Windows target changes the name rules. Device names, with or without an extension and in any
  // case, fail, and so do names ending in a dot or a space.
  context_.target = net::TargetPlatform{net::TargetOs::Windows, net::TargetArch::X86_64};
  for (const char* refused : {"aux.jar", "NUL", "lpt1.jar", "trailing.jar.", "space.jar "}) {
    SCOPED_TRACE(refused);
    Manifest manifest = manifest_;
    manifest.mods[1].name = refused;
    auto synced = sync_server_mods(context_, manifest, recorded);
    ASSERT_FALSE(synced);
    EXPECT_EQ(format_core_error(synced.error()),
              std::string("güvenli olmayan dosya yolu: ") + refused);
    EXPECT_TRUE(fs::exists(mods() / "retired.jar"));
    EXPECT_TRUE(messages().empty());
  }
}

TEST_F(ContentSyncTest, AnOverlayPathWindowsRefusesIsPassedOverForAWindowsTarget) {
  context_.target = net::TargetPlatform{net::TargetOs::Windows, net::TargetArch::X86_64};
  Manifest manifest = manifest_;
  ASSERT_FALSE(manifest.overlay.empty());
  manifest.overlay[0].path = "config/con.txt";
  // For the overlay, the same device name is passed over and the step still succeeds, instead of
  // failing as a mod name does.
  ASSERT_TRUE(sync_overlay(context_, manifest, {}));
  EXPECT_FALSE(fs::exists(game() / "config" / "con.txt"));
  // The same name is an ordinary file for a Linux target.
  MH_SKIP_UNLESS(MH_TEST_HOLDS_WINDOWS_DEVICE_NAMES);
  context_.target = net::TargetPlatform{net::TargetOs::Linux, net::TargetArch::X86_64};
  ASSERT_TRUE(sync_overlay(context_, manifest, {}));
  EXPECT_TRUE(fs::exists(game() / "config" / "con.txt"));
}

TEST_F(ContentSyncTest, ARecordedNameThatLeavesTheModsFolderFailsTheStep) {
  write_file(game() / "options.txt", "keep me");
  InstallState recorded;
  recorded.mod_hashes = {"../options.txt:01"};
  // A recorded mod name that leaves the mods folder fails the whole step. A recorded overlay path
  // of that kind is only skipped.
  auto synced = sync_server_mods(context_, manifest_, recorded);
  ASSERT_FALSE(synced);
  EXPECT_EQ(format_core_error(synced.error()), "güvenli olmayan dosya yolu: ../options.txt");
  EXPECT_EQ(read_file(game() / "options.txt"), "keep me");
}

TEST_F(ContentSyncTest, AFolderWhereTheModsFolderBelongsIsAFileError) {
  // A regular file sitting where the mods folder belongs gives an Io error.
  write_file(mods(), "a file in the folder's place");
  auto synced = sync_server_mods(context_, manifest_, {});
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error().kind, CoreErrorKind::Io);
}

// --- Interface overlay -----------------------------------------------------------

TEST_F(ContentSyncTest, AFreshOverlayIsFetched) {
  // A fresh overlay sends one report in the SyncingOverlay stage and places each file at its path
  // under the game folder.
  auto synced = sync_overlay(context_, manifest_, {});
  ASSERT_TRUE(synced) << format_core_error(synced.error());
  EXPECT_EQ(messages(), std::vector<std::string>{"Arayüz dosyaları eşitleniyor…"});
  EXPECT_EQ(reports()[0].stage.kind(), StageKind::SyncingOverlay);
  EXPECT_EQ(read_file(game() / "config/ui.json"), "{\"theme\":\"hald\"}");
  EXPECT_EQ(sha1_of(game() / "config/deep/theme.txt"), manifest_.overlay[1].sha1);
}

TEST_F(ContentSyncTest, AnUnchangedCompleteOverlaySendsNothing) {
  ASSERT_TRUE(sync_overlay(context_, manifest_, {}));
  world_->reset();
  clear_reports();
  InstallState recorded;
  recorded.overlay_files = overlay_hash_list(manifest_.overlay);
  std::ranges::reverse(recorded.overlay_files);  // compared sorted
  // The recorded list matches as a set and every file is present, so the step sends no report and
  // no request.
  ASSERT_TRUE(sync_overlay(context_, manifest_, recorded));
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(world_->requests("content").size(), 0U);
}

TEST_F(ContentSyncTest, OneOverlayFileDeletedByHandIsFetchedAlone) {
  ASSERT_TRUE(sync_overlay(context_, manifest_, {}));
  world_->reset();
  clear_reports();
  fs::remove(game() / "config/ui.json");
  InstallState recorded;
  recorded.overlay_files = overlay_hash_list(manifest_.overlay);
  // Only the deleted file is fetched again. The file that is present and matches its record gets
  // no request.
  ASSERT_TRUE(sync_overlay(context_, manifest_, recorded));
  EXPECT_EQ(messages(), std::vector<std::string>{"Arayüz dosyaları eşitleniyor…"});
  EXPECT_EQ(requests("/pack/overlay/config/ui.json"), 1);
  EXPECT_EQ(requests("/pack/overlay/config/deep/theme.txt"), 0);
  EXPECT_EQ(read_file(game() / "config/ui.json"), "{\"theme\":\"hald\"}");
}

TEST_F(ContentSyncTest, AnOutdatedOverlayFileIsDeletedAndAnEscapingOneSkipped) {
  ASSERT_TRUE(sync_overlay(context_, manifest_, {}));
  clear_reports();
  write_file(game() / "config/old.json", "retired");
  write_file(root_ / "outside.txt", "not the overlay's");
  InstallState recorded;
  recorded.overlay_files = overlay_hash_list(manifest_.overlay);
  recorded.overlay_files.push_back("config/old.json:01");
  recorded.overlay_files.push_back("../outside.txt:02");
  // The outdated recorded path is deleted. The recorded path escaping the game folder is skipped
  // without failing the step.
  ASSERT_TRUE(sync_overlay(context_, manifest_, recorded));
  EXPECT_FALSE(fs::exists(game() / "config/old.json"));
  EXPECT_EQ(read_file(root_ / "outside.txt"), "not the overlay's");
  // The outdated paths count as a change even with every file present.
  EXPECT_EQ(messages(), std::vector<std::string>{"Arayüz dosyaları eşitleniyor…"});
}

TEST_F(ContentSyncTest, DeveloperModeKeepsTheWholeOverlay) {
  enter_developer_mode();
  write_file(game() / "config/old.json", "retired");
  InstallState recorded;
  recorded.overlay_files = {"config/old.json:01"};
  // Developer mode neither deletes nor fetches, so even the missing ui.json stays absent and only
  // the notice is sent.
  ASSERT_TRUE(sync_overlay(context_, manifest_, recorded));
  EXPECT_EQ(messages(),
            std::vector<std::string>{"Geliştirici modu: arayüz dosyaları korunuyor (.mhdev)"});
  EXPECT_TRUE(fs::exists(game() / "config/old.json"));
  EXPECT_FALSE(fs::exists(game() / "config/ui.json"));
  EXPECT_EQ(world_->requests("content").size(), 0U);
}

TEST_F(ContentSyncTest, AnEmptyOverlayOnlyDeletesWhatWasRecorded) {
  write_file(game() / "config/old.json", "retired");
  InstallState recorded;
  recorded.overlay_files = {"config/old.json:01"};
  Manifest manifest = manifest_;
  manifest.overlay.clear();
  // With no overlay entries, the recorded file is deleted but no report is sent.
  ASSERT_TRUE(sync_overlay(context_, manifest, recorded));
  EXPECT_FALSE(fs::exists(game() / "config/old.json"));
  EXPECT_TRUE(messages().empty());
}

TEST_F(ContentSyncTest, AnOverlayPathTheSafeJoinRefusesIsPassedOverAndTheOthersArePlaced) {
  for (const char* refused :
       {"../evil.txt", "config/../../launcher-state.json", "C:evil.txt", "/etc/evil.txt"}) {
    SCOPED_TRACE(refused);
    // Each refused path starts from a wiped game folder and a reset world, so the request counts
    // below belong to this case alone.
    fs::remove_all(game());
    world_->reset();
    clear_reports();
    Manifest manifest = manifest_;
    manifest.overlay[0].path = refused;
    auto synced = sync_overlay(context_, manifest, {});
    ASSERT_TRUE(synced) << format_core_error(synced.error());
    // The valid entry is fetched and placed; the refused one gets no request,
    // no file and no message of its own.
    EXPECT_EQ(sha1_of(game() / "config/deep/theme.txt"), manifest_.overlay[1].sha1);
    EXPECT_EQ(requests("/pack/overlay/config/deep/theme.txt"), 1);
    EXPECT_EQ(requests("/pack/overlay/config/ui.json"), 0);
    EXPECT_EQ(world_->requests("content").size(), 1U);
    EXPECT_EQ(messages(), std::vector<std::string>{"Arayüz dosyaları eşitleniyor…"});
    EXPECT_FALSE(fs::exists(root_ / "evil.txt"));
    EXPECT_FALSE(fs::exists(root_ / "launcher-state.json"));
    EXPECT_FALSE(fs::exists(root_.path().parent_path() / "evil.txt"));
  }
}

// --- Resource pack ---------------------------------------------------------------

TEST_F(ContentSyncTest, AMissingPackFolderTakesTheFullArchive) {
  // A missing pack folder leads to three reports: checking, downloading the full archive, then
  // applying.
  auto synced = sync_resource_pack(context_, manifest_, {});
  ASSERT_TRUE(synced) << format_core_error(synced.error());
  const auto sent = reports();
  ASSERT_EQ(sent.size(), 3U);
  EXPECT_EQ(sent[0].message, "Pack kontrol ediliyor…");
  EXPECT_EQ(sent[0].stage.kind(), StageKind::CheckingPack);
  EXPECT_EQ(sent[1].message,
            "Pack indiriliyor (" + format_size(manifest_.pack.full_zip.size) + ")");
  // The stage carries whether the full archive is taken and the number of pack files, which is 5
  // in this manifest.
  EXPECT_EQ(sent[1].stage, net::ProgressStage::downloading_pack(true, 5));
  EXPECT_EQ(sent[2].message, "Pack kuruluyor…");
  EXPECT_EQ(sent[2].stage.kind(), StageKind::ApplyingPack);
  // The archive's counters were set before its download.
  EXPECT_EQ(sent[2].files_total, 1U);
  // The archive counts as one file, with its manifest size as the byte total.
  EXPECT_EQ(sent[2].files_done, 1U);
  EXPECT_EQ(sent[2].bytes_total, manifest_.pack.full_zip.size);
  for (const PackFile& file : manifest_.pack.files)
    EXPECT_EQ(sha1_of(pack() / file.path), file.sha1);
  EXPECT_EQ(requests("/pack/pack.zip"), 1);
  EXPECT_EQ(blob_requests(), 0);
  // The downloaded archive under temp is removed after it is unpacked.
  EXPECT_FALSE(fs::exists(root_ / "temp/pack.zip"));
}

TEST_F(ContentSyncTest, APackArchiveOf300MebibytesInstallsWithoutFillingMemory) {
  // A zip whose one stored entry is 300 MiB of zeros: on disk twice at most
  // (the archive, then its entry), both removed before the test ends.
  constexpr std::uint64_t kBytes = std::uint64_t{300} << 20;
  Manifest manifest = manifest_;
  manifest.pack.full_zip.url = world_->base("content", "https") + "/pack/big-pack.zip";
  // The world serves this path as a streamed zip holding one entry, big.bin, of kBytes bytes.
  world_->set_faults({{"content",
                       {{"/pack/big-pack.zip",
                         nlohmann::json::array({{{"stream", kBytes}, {"zip", "big.bin"}}})}}}});
  // ResidentRise measures how much resident memory grows during the sync. A rise under 32 MiB
  // shows that the archive and its entry went to disk rather than into memory.
  ResidentRise rise;
  auto synced = sync_resource_pack(context_, manifest, {});
  const std::int64_t risen = rise.mebibytes();
  std::error_code ec;
  // The size is read and the file removed before any assertion, so a failing check does not leave
  // 300 MiB behind.
  const std::uintmax_t placed = fs::file_size(pack() / "big.bin", ec);
  fs::remove(pack() / "big.bin", ec);
  ASSERT_TRUE(synced) << format_core_error(synced.error());
  EXPECT_EQ(placed, kBytes);
  EXPECT_LT(risen, 32) << risen << " MiB more resident";
  EXPECT_EQ(messages().back(), "Pack kuruluyor…");
  EXPECT_FALSE(fs::exists(root_ / "temp/pack.zip"));
}

TEST_F(ContentSyncTest, PackBlobsAreNotHeldToTheInMemoryCap) {
  InstallState recorded = installed_pack();
  net::HttpSettings settings;
  settings.extra_ca_file = world_->ca_file();
  // Below every blob of the pack but pack.mcmeta.
  settings.max_body_bytes = 64;
  auto made = net::new_session_context(root_.path(), {}, settings);
  ASSERT_TRUE(made) << made.error().detail;
  fs::remove(pack() / "assets/a.png");
  fs::remove(pack() / "assets/sub/d.png");
  auto synced = sync_resource_pack(*made, manifest_, recorded);
  ASSERT_TRUE(synced) << format_core_error(synced.error());
  for (const PackFile& file : manifest_.pack.files)
    EXPECT_EQ(sha1_of(pack() / file.path), file.sha1);
  EXPECT_EQ(blob_requests(), 2);
  EXPECT_EQ(made->counters->files_done.load(), 2U);
  // Only the two removed files count: 2 files and 400 + 700 = 1100 bytes.
  EXPECT_EQ(made->counters->bytes_done.load(), 400U + 700U);
}

TEST_F(ContentSyncTest, TheFastPathReadsNoPackFile) {
  InstallState recorded = installed_pack();
  // The matching recorded hash sends only the up-to-date message. pack-tarama.json is not written
  // again and no request is made.
  fs::remove(root_ / "pack-tarama.json");
  ASSERT_TRUE(sync_resource_pack(context_, manifest_, recorded));
  EXPECT_EQ(messages(), std::vector<std::string>{"Pack güncel."});
  EXPECT_FALSE(fs::exists(root_ / "pack-tarama.json"));
  EXPECT_EQ(world_->requests("content").size(), 0U);
}

TEST_F(ContentSyncTest, ACompletePackWithAnotherRecordedHashIsScannedAndLeftAlone) {
  InstallState recorded = installed_pack();
  recorded.pack_hash = "OLDER";
  // A different recorded hash forces a scan, which writes pack-tarama.json. Every file matches, so
  // nothing is fetched.
  ASSERT_TRUE(sync_resource_pack(context_, manifest_, recorded));
  EXPECT_EQ(messages(), std::vector<std::string>{"Pack kontrol ediliyor…"});
  EXPECT_TRUE(fs::exists(root_ / "pack-tarama.json"));
  EXPECT_EQ(world_->requests("content").size(), 0U);
}

TEST_F(ContentSyncTest, ExactlyTheThresholdGoesFileByFileInPathOrder) {
  InstallState recorded = installed_pack();
  // Three outdated files (one missing, one deleted, one damaged) are still fetched one by one as
  // blobs rather than as the archive.
  fs::remove(pack() / "pack.mcmeta");
  fs::remove(pack() / "assets/a.png");
  write_file(pack() / "assets/sub/c.png", "damaged");
  ASSERT_TRUE(sync_resource_pack(context_, manifest_, recorded));
  const auto sent = reports();
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0].message, "Pack kontrol ediliyor…");
  EXPECT_EQ(sent[1].message, "3 dosya güncelleniyor…");
  EXPECT_EQ(sent[1].stage, net::ProgressStage::downloading_pack(false, 3));
  EXPECT_EQ(blob_requests(), 3);
  EXPECT_EQ(requests("/pack/pack.zip"), 0);
  std::vector<std::string> order;
  for (const auto& request : world_->requests("content")) {
    order.push_back(request["path"].get<std::string>());
  }
  // blob_of maps a pack path to the blob URL built from its manifest digest, or an empty string
  // when the path is not listed.
  auto blob_of = [&](std::string_view path) {
    for (const PackFile& file : manifest_.pack.files) {
      if (file.path == path) return "/pack/blobs/" + file.sha1;
    }
    return std::string();
  };
  EXPECT_EQ(order, (std::vector<std::string>{blob_of("assets/a.png"), blob_of("assets/sub/c.png"),
                                             blob_of("pack.mcmeta")}));
  for (const PackFile& file : manifest_.pack.files)
    EXPECT_EQ(sha1_of(pack() / file.path), file.sha1);
  EXPECT_EQ(context_.counters->files_done.load(), 3U);
  EXPECT_EQ(context_.counters->files_total.load(), 3U);
  // The temporary .mh-part file of a fetched blob does not remain after the file is placed.
  EXPECT_FALSE(fs::exists(pack() / "assets/a.mh-part"));
}

TEST_F(ContentSyncTest, OneMoreThanTheThresholdTakesTheFullArchive) {
  InstallState recorded = installed_pack();
  write_file(pack() / "keep-out.txt", "wiped with the folder");
  // Four outdated files is one over the threshold, so the full archive is taken. The folder is
  // replaced, which also removes the unlisted keep-out.txt.
  for (const char* path : {"pack.mcmeta", "assets/a.png", "assets/b.png", "assets/sub/c.png"}) {
    fs::remove(pack() / path);
  }
  ASSERT_TRUE(sync_resource_pack(context_, manifest_, recorded));
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "Pack kontrol ediliyor…",
                            "Pack indiriliyor (" + format_size(manifest_.pack.full_zip.size) + ")",
                            "Pack kuruluyor…"}));
  EXPECT_EQ(blob_requests(), 0);
  EXPECT_EQ(requests("/pack/pack.zip"), 1);
  EXPECT_FALSE(fs::exists(pack() / "keep-out.txt"));
  for (const PackFile& file : manifest_.pack.files)
    EXPECT_EQ(sha1_of(pack() / file.path), file.sha1);
}

TEST_F(ContentSyncTest, OnlyExtraFilesAreDeletedAndTheirEmptyFoldersPruned) {
  InstallState recorded = installed_pack();
  write_file(pack() / "assets/extra/deeper/x.png", "extra");
  write_file(pack() / "assets/sub/y.png", "extra");
  // Extra files are deleted and folders left empty are pruned, but the file-by-file report still
  // comes, counting 0.
  ASSERT_TRUE(sync_resource_pack(context_, manifest_, recorded));
  const auto sent = reports();
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[1].message, "0 dosya güncelleniyor…");
  EXPECT_EQ(sent[1].stage, net::ProgressStage::downloading_pack(false, 0));
  EXPECT_EQ(world_->requests("content").size(), 0U);
  EXPECT_FALSE(fs::exists(pack() / "assets/extra"));
  EXPECT_FALSE(fs::exists(pack() / "assets/sub/y.png"));
  EXPECT_TRUE(fs::exists(pack() / "assets/sub/c.png"));
}

TEST_F(ContentSyncTest, AnUpperCaseDigestIsOutdatedOnEveryScanAndFailsItsCheck) {
  InstallState recorded = installed_pack();
  recorded.pack_hash = "OLDER";
  Manifest manifest = manifest_;
  manifest.pack.files.push_back({"upper.txt", "0FD810F8ECEF27857880DDB1C0006BDF5EB9795C", 17});
  // file_count is kept equal to the list length after the new entry is appended.
  manifest.pack.file_count = manifest.pack.files.size();
  write_file(pack() / "upper.txt", "upper case digest");
  for (int run = 0; run < 2; ++run) {
    // The scan's lower-case hex never equals the upper-case digest. Each run therefore fetches the
    // blob and fails its integrity check, giving two requests over the two runs.
    auto synced = sync_resource_pack(context_, manifest, recorded);
    ASSERT_FALSE(synced);
    EXPECT_EQ(format_core_error(synced.error()),
              "bütünlük hatası: upper.txt beklenen 0FD810F8ECEF27857880DDB1C0006BDF5EB9795C, "
              "bulunan 0fd810f8ecef27857880ddb1c0006bdf5eb9795c");
  }
  EXPECT_EQ(requests("/pack/blobs/0FD810F8ECEF27857880DDB1C0006BDF5EB9795C"), 2);
}

TEST_F(ContentSyncTest, ABlobWithTheWrongContentFailsAndEarlierFilesStay) {
  InstallState recorded = installed_pack();
  Manifest manifest = manifest_;
  manifest.pack.files.push_back(
      {"zz/promised.txt", "59fcee5372b1b9aabb8619cfe1b7b8675884bcb0", 16});
  fs::remove(pack() / "assets/b.png");
  // zz/promised.txt sorts last, so b.png is fetched and placed before the mismatch. The error
  // compares equal to the integrity error built from the served body, and no zz folder is left.
  auto synced = sync_resource_pack(context_, manifest, recorded);
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error(),
            CoreError::integrity("zz/promised.txt", "59fcee5372b1b9aabb8619cfe1b7b8675884bcb0",
                                 files::sha1_hex("not what was promised")));
  EXPECT_EQ(sha1_of(pack() / "assets/b.png"), manifest_.pack.files[2].sha1);
  EXPECT_FALSE(fs::exists(pack() / "zz"));
}

TEST_F(ContentSyncTest, APackPathThatLeavesThePackFolderFailsBeforeAnyFetch) {
  InstallState recorded = installed_pack();
  Manifest manifest = manifest_;
  manifest.pack.files.push_back({"../../options.txt", files::sha1_hex("x"), 1});
  fs::remove(pack() / "assets/a.png");
  // An escaping pack path fails the step before any blob request, even though a.png is missing.
  auto synced = sync_resource_pack(context_, manifest, recorded);
  ASSERT_FALSE(synced);
  EXPECT_EQ(format_core_error(synced.error()), "güvenli olmayan dosya yolu: ../../options.txt");
  EXPECT_EQ(blob_requests(), 0);
  EXPECT_FALSE(fs::exists(game() / "options.txt"));
}

TEST_F(ContentSyncTest, APackNameThatLeavesTheResourcePacksFolderFails) {
  Manifest manifest = manifest_;
  for (const char* name : {"../mods", "", "a\\..\\..\\b"}) {
    manifest.pack.name = name;
    // An escaping name, an empty name and a backslash escape are each refused before any report or
    // request.
    auto synced = sync_resource_pack(context_, manifest, {});
    ASSERT_FALSE(synced) << name;
    EXPECT_EQ(format_core_error(synced.error()),
              std::string("güvenli olmayan dosya yolu: ") + name);
  }
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(world_->requests("content").size(), 0U);
}

TEST_F(ContentSyncTest, APathListedTwiceWithTwoDigestsIsRefused) {
  InstallState recorded = installed_pack();
  recorded.pack_hash = "OLDER";
  Manifest manifest = manifest_;
  manifest.pack.files.push_back({"assets/a.png", files::sha1_hex("another"), 7});
  // The same path listed with two digests is a Message error raised before anything is fetched.
  auto synced = sync_resource_pack(context_, manifest, recorded);
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error().kind, CoreErrorKind::Message);
  EXPECT_EQ(format_core_error(synced.error()),
            "pack dosyası iki farklı özetle listelenmiş: assets/a.png");
  EXPECT_EQ(world_->requests("content").size(), 0U);
}

TEST_F(ContentSyncTest, ALinkPlantedInThePackFolderIsNotFollowed) {
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS);
  InstallState recorded = installed_pack();
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::remove_all(pack() / "assets/sub");
  fs::create_directory_symlink(elsewhere, pack() / "assets/sub");
  // A directory link inside the pack folder gives an Io error, and nothing is written into its
  // target.
  auto synced = sync_resource_pack(context_, manifest_, recorded);
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error().kind, CoreErrorKind::Io);
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(ContentSyncTest, FetchFailuresEndTheStepWithTheNetworkKind) {
  const nlohmann::json not_found = nlohmann::json::array({{{"status", 404}, {"times", -1}}});
  // Every request for beta.jar answers 404, so the mods step ends with the Network kind.
  world_->set_faults({{"content", {{"/pack/mods/beta.jar", not_found}}}});
  auto mods_step = sync_server_mods(context_, manifest_, {});
  ASSERT_FALSE(mods_step);
  EXPECT_EQ(mods_step.error().kind, CoreErrorKind::Network);

  world_->set_faults({{"content", {{"/pack/pack.zip", not_found}}}});
  auto archive_step = sync_resource_pack(context_, manifest_, {});
  ASSERT_FALSE(archive_step);
  EXPECT_EQ(archive_step.error().kind, CoreErrorKind::Network);
  // The archive's download report is sent before its request fails, so it is the last message.
  EXPECT_EQ(messages().back(),
            "Pack indiriliyor (" + format_size(manifest_.pack.full_zip.size) + ")");

  world_->reset();
  InstallState recorded = installed_pack();
  fs::remove(pack() / "pack.mcmeta");
  world_->set_faults({{"content", {{"/pack/blobs/" + manifest_.pack.files[0].sha1, not_found}}}});
  auto blob_step = sync_resource_pack(context_, manifest_, recorded);
  ASSERT_FALSE(blob_step);
  EXPECT_TRUE(format_core_error(blob_step.error()).starts_with("ağ hatası: "))
      << format_core_error(blob_step.error());
  // A failed blob leaves neither the missing file nor its .mh-part behind.
  EXPECT_FALSE(fs::exists(pack() / "pack.mcmeta"));
  EXPECT_FALSE(fs::exists(pack() / "pack.mh-part"));
}

TEST_F(ContentSyncTest, TheThreeStepsReportInOrderOnAFreshInstall) {
  ASSERT_TRUE(sync_server_mods(context_, manifest_, {}));
  ASSERT_TRUE(sync_overlay(context_, manifest_, {}));
  ASSERT_TRUE(sync_resource_pack(context_, manifest_, {}));
  // Run one after another on a fresh install, the steps report in order: mods, overlay, then the
  // pack's three stages.
  EXPECT_EQ(messages(),
            (std::vector<std::string>{
                "2 mod indiriliyor…", "Arayüz dosyaları eşitleniyor…", "Pack kontrol ediliyor…",
                "Pack indiriliyor (" + format_size(manifest_.pack.full_zip.size) + ")",
                "Pack kuruluyor…"}));
}

}  // namespace
}  // namespace mh::game
