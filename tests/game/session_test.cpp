/*
 * Tests the install and update session end to end against a test world of HTTPS peers named
 * "content", "vendor" and "fabric", loaded from a scenario file, together with the offline UUID
 * and size formatting helpers. The SessionTest fixture roots a session context at a per-test
 * temporary folder, records every progress report under a mutex, and calls run_session with fixed
 * launch options and metadata sources taken from the world. install() runs one full session and
 * then resets the world, so later checks count only the next session's requests. Most tests alter
 * the root (deleting, changing or planting files and links) or pick another pack manifest, run
 * again, and check the plan, the progress messages in order, the requests per peer, the files on
 * disk and the install record. Failure tests check the error kind and text and that nothing was
 * written where it must not be.
 */
#include "game/session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "files/hash.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"
#include "test_world.hpp"
#include "world_suite.hpp"

namespace mh::game {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::TestWorld;
namespace fs = std::filesystem;

// The runtime's executable the session starts the game with.
#ifdef _WIN32
constexpr std::string_view kJavaExecutable = "javaw.exe";
#else
// The session names this executable in the plan; tests compare plan->java_executable with
// root/java/bin/<this name> and run it.
constexpr std::string_view kJavaExecutable = "java";
#endif

// --- Names and sizes -------------------------------------------------------------

TEST(OfflineUuid, IsTheNameBasedUuidOfTheOfflineName) {
  // Fixed expected values for known names, one of them non-ASCII, so any change in how the name is
  // encoded or hashed fails here.
  EXPECT_EQ(offline_uuid("Notch"), "b50ad385-829d-3141-a216-7e7d7539ba7f");
  EXPECT_EQ(offline_uuid("MorvenDemo"), "527d0fa6-eed1-396d-87d5-80417ddaeac8");
  EXPECT_EQ(offline_uuid("Ömer"), "2db6c9a2-074d-3e58-a101-64b3ba795cb1");
}

// Checks the shape, not the value: lower-case hex in 8-4-4-4-12 groups, a 3 opening the third
// group and 8, 9, a or b opening the fourth.
TEST(OfflineUuid, CarriesVersionThreeAndTheVariantBits) {
  // The empty name is included, so offline_uuid must still return a full 36-character UUID for it.
  for (const char* name : {"", "a", "MorvenDemo", "x y z"}) {
    const std::string uuid = offline_uuid(name);
    ASSERT_EQ(uuid.size(), 36U) << name;
    EXPECT_TRUE(std::regex_match(
        uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-3[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << uuid;
    // A second call must give the same text, so the UUID depends on the name alone.
    EXPECT_EQ(offline_uuid(name), uuid);
  }
  // Names differing only in case give different UUIDs; no case folding happens.
  EXPECT_NE(offline_uuid("a"), offline_uuid("A"));
}

// Units step by 1024 and stop at GB: 3 << 40 bytes is 3072 GB and stays "3072.0 GB" because there
// is no larger unit.
TEST(FormatSize, CountsInBinaryUnitsUpToGigabytes) {
  // The last case, 1048575 bytes, is 1023.999 KB; it prints "1024.0 KB" rather than "1.0 MB", so
  // the unit is chosen from the raw count before rounding to one decimal.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1'572'864, "1.5 MB"},
      {std::uint64_t{5} << 30, "5.0 GB"},
      {std::uint64_t{3} << 40, "3072.0 GB"},
      {(std::uint64_t{1} << 20) - 1, "1024.0 KB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

// --- Sessions against the test world -------------------------------------------------

struct Report {
  std::string message;
  net::ProgressStage stage;
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
};

// Every regular file below a folder with its size and digest, links left alone.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const auto type = it->symlink_status(ec).type();
    const std::string relative = fs::relative(it->path(), root, ec).generic_string();
    if (type == fs::file_type::directory) {
      out[relative + "/"] = "folder";
    } else if (type == fs::file_type::regular) {
      auto digest = files::sha1_file(it->path());
      const auto time = fs::last_write_time(it->path(), ec).time_since_epoch().count();
      out[relative] = (digest ? *digest : "?") + "@" + std::to_string(time);
    }
  }
  return out;
}

// The world (world_) is static and shared by the suite's tests; tests that change faults or counts
// reset it themselves.
class SessionTest : public testing::WorldSuite<SessionTest> {
 public:
  static std::string scenario() { return MH_SOURCE_DIR "/tests/game/session_world.json"; }

 protected:
  // The root is a subfolder of the temporary folder, so tests can check that it was never created
  // and can place "outside" and "victim" folders beside it.
  fs::path root() const { return dir_.path() / "root"; }

  static std::string manifest_url(std::string_view path = "/pack/manifest.json") {
    return world_->base("content", "https") + std::string(path);
  }

  static MetadataSources sources() {
    MetadataSources out;
    out.version_manifest_url =
        world_->base("vendor", "https") + "/mc/game/version_manifest_v2.json";
    out.fabric_base_url = world_->base("fabric", "https");
    out.assets_base_url = world_->base("vendor", "https") + "/assets";
    return out;
  }

  // Every option is set to a value that is not the default, so the plan checks can see each one
  // carried through.
  static LaunchOptions options() {
    LaunchOptions out;
    out.player_name = "MorvenDemo";
    out.jvm_args = {"-Dexample=1"};
    out.token = "site-token";
    out.memory_mb = 3072;
    out.window_size = WindowSize{1280, 720};
    out.quick_play = true;
    out.kiosk = true;
    return out;
  }

  // Reports are cleared first, so messages() and said() see only this call's session. A failed
  // context is both flagged and returned as the error, so a caller's ASSERT on the result still
  // stops.
  std::expected<LaunchPlan, CoreError> run(std::string_view manifest_path = "/pack/manifest.json",
                                           const LaunchOptions& given = options()) {
    reports_.clear();
    net::HttpSettings settings;
    settings.extra_ca_file = world_->ca_file();
    // The sink may be called from other threads than the test's, so each push happens under
    // mutex_.
    auto sink = net::make_progress_sink([this](net::Progress progress) {
      std::lock_guard lock(mutex_);
      reports_.push_back({progress.message, progress.stage, progress.files_done,
                          progress.files_total, progress.bytes_done, progress.bytes_total});
    });
    auto context = net::new_session_context(root(), sink, settings);
    EXPECT_TRUE(context);
    if (!context) return std::unexpected(context.error());
    return run_session(*context, manifest_url(manifest_path), given, sources());
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const Report& report : reports_) out.push_back(report.message);
    return out;
  }
  bool said(std::string_view text) const {
    return std::ranges::any_of(reports_, [&](const Report& r) { return r.message == text; });
  }
  // Returns the first report with exactly this text, or nullptr; callers assert non-null before
  // reading its stage.
  const Report* report_of(std::string_view text) const {
    for (const Report& report : reports_) {
      if (report.message == text) return &report;
    }
    return nullptr;
  }

  // Counts what the world recorded for one peer since its last reset, so a count includes every
  // session run since then.
  long requests_to(std::string_view peer) {
    return static_cast<long>(world_->requests(peer).size());
  }
  long all_requests() {
    return requests_to("content") + requests_to("vendor") + requests_to("fabric");
  }

  // Requests for the loader's jars that its profile gives no digest for.
  long fabric_jar_requests() {
    long count = 0;
    for (const auto& request : world_->requests("fabric")) {
      if (request["path"].get<std::string>().ends_with(".jar")) ++count;
    }
    return count;
  }

  // Installs everything once; the world's counts start afresh afterwards.
  LaunchPlan install() {
    auto plan = run();
    EXPECT_TRUE(plan) << (plan ? "" : format_core_error(plan.error()));
    world_->reset();
    return plan ? *plan : LaunchPlan{};
  }

  fs::path mods() const { return root() / "game" / "mods"; }
  fs::path pack() const { return root() / "game" / "resourcepacks" / "MorvenhaldPack"; }

  TempDir dir_;
  // Guards reports_ while a session runs; reads after run() returns take no lock.
  std::mutex mutex_;
  std::vector<Report> reports_;
};

TEST_F(SessionTest, AFreshInstallPutsEverythingInPlaceAndRecordsIt) {
  auto plan = run();
  ASSERT_TRUE(plan) << format_core_error(plan.error());

  EXPECT_EQ(plan->java_executable, root() / "java" / "bin" / kJavaExecutable);
  EXPECT_EQ(plan->game_folder, root() / "game");
  EXPECT_EQ(plan->assets_folder, root() / "assets");
  EXPECT_EQ(plan->natives_folder, root() / "game" / "natives");
  EXPECT_EQ(plan->main_class, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  EXPECT_EQ(plan->player_name, "MorvenDemo");
  EXPECT_EQ(plan->player_uuid, offline_uuid("MorvenDemo"));
  // The plan's access token is "0" although the options carry "site-token"; that token reaches the
  // game only as the JVM flag checked below, after the kiosk flag and before the player's own
  // jvm_args.
  EXPECT_EQ(plan->access_token, "0");
  EXPECT_EQ(plan->asset_index_name, "19");
  EXPECT_EQ(plan->version_name, "1.21.4");
  EXPECT_EQ(plan->version_type, "release");
  EXPECT_EQ(plan->quick_play_server, "5e55a0.play.morvenhald.test:25565");
  EXPECT_EQ(plan->extra_jvm_flags,
            (std::vector<std::string>{"-Dmorvenhald.kiosk=true", "-Dmorvenhald.token=site-token",
                                      "-Dexample=1"}));
  EXPECT_EQ(plan->memory_mb, 3072U);
  EXPECT_EQ(plan->window_size, (WindowSize{1280, 720}));
  EXPECT_EQ(plan->version.id, "fabric-loader-0.16.10-1.21.4");

  // The class path: every entry in place, the client jar last, one jar per
  // group and artifact.
  ASSERT_GE(plan->class_path.size(), 2U);
  EXPECT_EQ(plan->class_path.back(), root() / "versions" / "1.21.4" / "1.21.4.jar");
  for (const fs::path& entry : plan->class_path) EXPECT_TRUE(fs::is_regular_file(entry)) << entry;
  const auto asm_jars = std::ranges::count_if(plan->class_path, [](const fs::path& p) {
    return p.filename().string().starts_with("asm-9");
  });
  EXPECT_EQ(asm_jars, 1);

  // The runtime truly runs Java (on Windows the stand-in javaw.exe, which
  // answers -version as a runtime does).
  const std::string command = plan->java_executable.string() + " -version 2>&1";
  // popen runs the command through the shell; "2>&1" is needed because a Java runtime prints its
  // -version text to standard error.
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  // pclose returns the command's exit status, so 0 means the runtime started and ended normally.
  EXPECT_EQ(::pclose(pipe), 0) << output;
  EXPECT_NE(output.find("version"), std::string::npos) << output;

  EXPECT_TRUE(fs::is_regular_file(mods() / "morvenhald-core-2.0.0.jar"));
  EXPECT_TRUE(fs::is_regular_file(mods() / "morvenhald-quests-2.0.0.jar"));
  EXPECT_TRUE(fs::is_regular_file(root() / "game" / "config" / "morvenhald" / "ui.json"));
  EXPECT_TRUE(fs::is_regular_file(pack() / "assets" / "morvenhald" / "lang" / "tr_tr.json"));
  // options.txt is written with exactly one line that enables the pack folder and nothing else.
  EXPECT_EQ(testing::read_file(root() / "game" / "options.txt"),
            "resourcePacks:[\"file/MorvenhaldPack\"]\n");
  EXPECT_TRUE(fs::is_regular_file(root() / "game" / "servers.dat"));
  EXPECT_FALSE(fs::exists(root() / "temp" / "jre.zip"));
  EXPECT_FALSE(fs::exists(root() / "temp" / "pack.zip"));

  // Entries of mod_hashes and overlay_files start with a relative name and a colon; the checks
  // rely on their order (core mod first, keys.txt second).
  const InstallState state = read_install_state(install_state_path(root()));
  EXPECT_EQ(state.pack_hash, "5E55A0");
  EXPECT_EQ(state.pack_version, "2.0.0");
  EXPECT_EQ(state.minecraft, "1.21.4");
  EXPECT_EQ(state.fabric_loader, "0.16.10");
  EXPECT_EQ(state.java_release, "21.0.5+11");
  ASSERT_EQ(state.mod_hashes.size(), 2U);
  EXPECT_TRUE(state.mod_hashes[0].starts_with("morvenhald-core-2.0.0.jar:"));
  ASSERT_EQ(state.overlay_files.size(), 2U);
  EXPECT_TRUE(state.overlay_files[1].starts_with("config/morvenhald/keys.txt:"));
}

// Twelve reports in a fixed order; a step added, dropped or reordered in the session fails this
// test.
TEST_F(SessionTest, AFreshInstallReportsEveryStepInOrder) {
  ASSERT_TRUE(run());
  const auto said = messages();
  ASSERT_GE(said.size(), 12U);
  EXPECT_EQ(said[0], "Güncellemeler kontrol ediliyor…");
  // On a fresh root the first missing path reported is the libraries folder itself, so the repair
  // message comes before game-file preparation even on a first install.
  EXPECT_TRUE(
      said[1].starts_with("Eksik dosya bulundu, onarılıyor: " + (root() / "libraries").string()))
      << said[1];
  EXPECT_EQ(said[2], "Oyun dosyaları hazırlanıyor…");
  std::smatch count;
  // Group 1 captures the file count and group 2 the size, which must have one decimal and be in KB
  // or MB; the count is compared below with the files on disk.
  ASSERT_TRUE(std::regex_match(said[3], count,
                               std::regex(R"((\d+) dosya indiriliyor \((\d+\.\d (KB|MB))\))")))
      << said[3];
  EXPECT_EQ(said[4], "Java çalışma ortamı indiriliyor…");
  EXPECT_EQ(said[5], "Java kuruluyor…");
  EXPECT_EQ(said[6], "2 mod indiriliyor…");
  EXPECT_EQ(said[7], "Arayüz dosyaları eşitleniyor…");
  EXPECT_EQ(said[8], "Pack kontrol ediliyor…");
  EXPECT_TRUE(said[9].starts_with("Pack indiriliyor (")) << said[9];
  EXPECT_EQ(said[10], "Pack kuruluyor…");
  EXPECT_EQ(said.back(), "Oyun başlatılıyor…");
  EXPECT_EQ(said.size(), 12U);

  // The game-file count is every file the three lists put in place (the asset
  // index is fetched on its own before).
  std::size_t placed = 0;
  // Only these three folders are counted; the asset index lives elsewhere below assets and is
  // fetched before this count is made, so it is not part of it.
  for (const char* folder : {"versions", "libraries", "assets/objects"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root() / folder)) {
      if (entry.is_regular_file()) ++placed;
    }
  }
  EXPECT_EQ(std::to_string(placed), count[1].str());

  // The stages and counters as each report was made.
  EXPECT_EQ(reports_[2].stage, net::ProgressStage(net::StageKind::PreparingRuntime));
  EXPECT_EQ(reports_[3].stage, net::ProgressStage(net::StageKind::DownloadingRuntime));
  // The runtime download's first report still carries the counters of the asset index download
  // that came just before it.
  EXPECT_EQ(reports_[3].files_done, 1U) << "still the asset index's download";
  EXPECT_EQ(reports_[4].stage, net::ProgressStage(net::StageKind::InstallingJava));
  // Unpacking is reported as a single file whose bytes are all done by this report.
  const Report& unpacking = reports_[5];
  EXPECT_EQ(unpacking.files_total, 1U);
  EXPECT_EQ(unpacking.files_done, 1U);
  EXPECT_GT(unpacking.bytes_total, 0U);
  EXPECT_EQ(unpacking.bytes_done, unpacking.bytes_total);
  // Stages are compared as whole values, so the arguments given to downloading_pack must match the
  // session's exactly.
  EXPECT_EQ(reports_[9].stage, net::ProgressStage::downloading_pack(true, 4));
  EXPECT_EQ(reports_.back().stage, net::ProgressStage(net::StageKind::Launching));
}

// Four requests in all: the pack manifest, the version list, one more vendor document and the
// loader profile.
TEST_F(SessionTest, APlayWithEverythingCurrentAsksForTheFourDocumentsAndWritesNothing) {
  install();
  const auto before = snapshot(root());
  auto plan = run();
  ASSERT_TRUE(plan) << format_core_error(plan.error());

  EXPECT_EQ(world_->count("content", "/pack/manifest.json"), 1);
  EXPECT_EQ(world_->count("vendor", "/mc/game/version_manifest_v2.json"), 1);
  EXPECT_EQ(requests_to("vendor"), 2) << world_->requests("vendor").dump();
  EXPECT_EQ(requests_to("fabric"), 1);
  EXPECT_EQ(all_requests(), 4);
  EXPECT_EQ(messages(), (std::vector<std::string>{"Güncellemeler kontrol ediliyor…", "Pack güncel.",
                                                  "Oyun başlatılıyor…"}));

  // Only the three files every launch rewrites are written again, with the
  // same content; nothing else changes.
  auto after = snapshot(root());
  auto unchanged = before;
  for (const char* rewritten : {"game/options.txt", "game/servers.dat", "launcher-state.json"}) {
    ASSERT_TRUE(before.contains(rewritten) && after.contains(rewritten)) << rewritten;
    // The first 40 characters are the SHA-1 hex digest, so the content must match while the write
    // time after "@" may differ; these entries are then dropped from both maps and everything else
    // must match exactly, times included.
    EXPECT_EQ(before.at(rewritten).substr(0, 40), after.at(rewritten).substr(0, 40)) << rewritten;
    after.erase(rewritten);
    unchanged.erase(rewritten);
  }
  EXPECT_EQ(after, unchanged);
}

// Only the loader version in the record is changed, so any work this session does follows from
// that one difference.
TEST_F(SessionTest, ALoaderChangeChecksTheGameFilesAgainAndRecordsTheNewLoader) {
  install();
  InstallState older = read_install_state(install_state_path(root()));
  older.fabric_loader = "0.16.9";
  ASSERT_TRUE(write_install_state(older, install_state_path(root())));

  ASSERT_TRUE(run());
  EXPECT_TRUE(said("Oyun dosyaları hazırlanıyor…"));
  EXPECT_FALSE(said("Java çalışma ortamı indiriliyor…"));
  // Files with a digest are kept; the loader's profile gives none for its own
  // two jars, so those are fetched again.
  EXPECT_EQ(requests_to("vendor"), 2) << world_->requests("vendor").dump();
  EXPECT_EQ(requests_to("content"), 1);
  EXPECT_EQ(fabric_jar_requests(), 2) << world_->requests("fabric").dump();
  EXPECT_EQ(requests_to("fabric"), 3);
  EXPECT_EQ(read_install_state(install_state_path(root())).fabric_loader, "0.16.10");
}

TEST_F(SessionTest, ALibraryDeletedByHandIsRepairedAlone) {
  const LaunchPlan plan = install();
  ASSERT_GE(plan.class_path.size(), 4U);
  // The last library before the client jar: one of the game vendor's.
  const fs::path deleted = plan.class_path[plan.class_path.size() - 2];
  ASSERT_TRUE(fs::remove(deleted));

  ASSERT_TRUE(run());
  const auto said = messages();
  ASSERT_GE(said.size(), 4U);
  EXPECT_EQ(said[1], "Eksik dosya bulundu, onarılıyor: " + deleted.string());
  EXPECT_EQ(said[2], "Oyun dosyaları hazırlanıyor…");
  EXPECT_TRUE(said[3].find(" dosya indiriliyor (") != std::string::npos);
  EXPECT_FALSE(this->said("Java çalışma ortamı indiriliyor…"));
  EXPECT_TRUE(fs::is_regular_file(deleted));
  const json vendor = world_->requests("vendor");
  // The third vendor request must be the deleted jar itself, so only that one file is fetched
  // again.
  ASSERT_EQ(vendor.size(), 3U) << "the version list, the description and the one jar: "
                               << vendor.dump();
  EXPECT_TRUE(vendor[2]["path"].get<std::string>().ends_with("/" + deleted.filename().string()))
      << vendor.dump();
  // The loader's digest-less jars may or may not be fetched again; the difference only pins the
  // one profile request.
  EXPECT_EQ(requests_to("fabric") - fabric_jar_requests(), 1);
}

TEST_F(SessionTest, ARuntimeOfAnotherReleaseIsInstalledAgain) {
  install();
  ASSERT_TRUE(run("/pack/new-java.json"));
  EXPECT_TRUE(said("Java çalışma ortamı indiriliyor…"));
  EXPECT_TRUE(said("Java kuruluyor…"));
  // The runtime's release file and the record both carry the new release, and the staging folder
  // is removed after the swap.
  EXPECT_NE(testing::read_file(root() / "java" / "release").find("21.0.6+7"), std::string::npos);
  EXPECT_EQ(read_install_state(install_state_path(root())).java_release, "21.0.6+7");
  EXPECT_FALSE(fs::exists(root() / "java-part"));
}

// Only jars the previous manifest put there are removed; a jar the player added is not in the
// record and stays.
TEST_F(SessionTest, AModRemovedFromTheManifestIsDeletedAndThePlayersOwnJarStays) {
  install();
  testing::write_file(mods() / "players-own.jar", "mine");
  ASSERT_TRUE(run("/pack/fewer-mods.json"));
  EXPECT_FALSE(fs::exists(mods() / "morvenhald-quests-2.0.0.jar"));
  EXPECT_TRUE(fs::is_regular_file(mods() / "morvenhald-core-2.0.0.jar"));
  EXPECT_EQ(testing::read_file(mods() / "players-own.jar"), "mine");
  EXPECT_TRUE(said("0 mod indiriliyor, 1 eskiyen siliniyor…"));
}

// The .mhdev file in the game folder turns on developer mode: changed mods and overlay files are
// kept, while a missing mod is still fetched.
TEST_F(SessionTest, DeveloperModeKeepsChangedModsAndTheOverlayButFetchesMissingMods) {
  install();
  testing::write_file(root() / "game" / ".mhdev", "");
  testing::write_file(mods() / "morvenhald-core-2.0.0.jar", "my build");
  ASSERT_TRUE(fs::remove(mods() / "morvenhald-quests-2.0.0.jar"));
  testing::write_file(root() / "game" / "config" / "morvenhald" / "ui.json", "{\"mine\":1}");

  ASSERT_TRUE(run());
  EXPECT_TRUE(said("Geliştirici modu: mevcut mod dosyalarına dokunulmuyor (.mhdev)"));
  EXPECT_TRUE(said("1 mod indiriliyor…"));
  EXPECT_TRUE(said("Geliştirici modu: arayüz dosyaları korunuyor (.mhdev)"));
  EXPECT_EQ(testing::read_file(mods() / "morvenhald-core-2.0.0.jar"), "my build");
  EXPECT_TRUE(fs::is_regular_file(mods() / "morvenhald-quests-2.0.0.jar"));
  EXPECT_EQ(testing::read_file(root() / "game" / "config" / "morvenhald" / "ui.json"),
            "{\"mine\":1}");
}

// Two missing pack files are fetched one by one: three content requests and no archive. The next
// test, with three changes, fetches the archive, so the switch lies between two and three.
TEST_F(SessionTest, AsManyOutdatedPackFilesAsTheThresholdAreFetchedOneByOne) {
  install();
  ASSERT_TRUE(fs::remove(pack() / "pack.mcmeta"));
  ASSERT_TRUE(fs::remove(pack() / "assets" / "morvenhald" / "textures" / "gui" / "frame.png"));
  ASSERT_TRUE(run());
  const Report* report = report_of("2 dosya güncelleniyor…");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->stage, net::ProgressStage::downloading_pack(false, 2));
  EXPECT_EQ(world_->count("content", "/pack/pack.zip"), 0);
  EXPECT_EQ(requests_to("content"), 3) << "the manifest and two blobs";
  EXPECT_TRUE(fs::is_regular_file(pack() / "pack.mcmeta"));
}

TEST_F(SessionTest, OneMoreOutdatedPackFileThanTheThresholdFetchesTheArchive) {
  install();
  ASSERT_TRUE(fs::remove(pack() / "pack.mcmeta"));
  ASSERT_TRUE(fs::remove(pack() / "assets" / "morvenhald" / "textures" / "gui" / "frame.png"));
  testing::write_file(pack() / "assets" / "morvenhald" / "lang" / "tr_tr.json", "changed");
  ASSERT_TRUE(run());
  EXPECT_TRUE(said("Pack kuruluyor…"));
  EXPECT_EQ(world_->count("content", "/pack/pack.zip"), 1);
  EXPECT_EQ(requests_to("content"), 2);
  EXPECT_NE(testing::read_file(pack() / "assets" / "morvenhald" / "lang" / "tr_tr.json"),
            "changed");
}

// An unlisted file is deleted, and so are the emptied "deep" and "extra" folders; the per-file
// step is still reported with zero files, and nothing beyond the manifest is fetched.
TEST_F(SessionTest, AnExtraPackFileIsRemovedWithItsEmptyFolders) {
  install();
  testing::write_file(pack() / "extra" / "deep" / "left.txt", "left over");
  ASSERT_TRUE(run());
  const Report* report = report_of("0 dosya güncelleniyor…");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->stage, net::ProgressStage::downloading_pack(false, 0));
  EXPECT_FALSE(fs::exists(pack() / "extra"));
  EXPECT_TRUE(fs::is_regular_file(pack() / "pack.mcmeta"));
  EXPECT_EQ(requests_to("content"), 1);
}

// The leftover names follow the engine's ".mh-part." plus 16 hex digits form; the player's
// "players-own.mh-part.txt" also contains ".mh-part" but must survive, so cleanup matches more
// than that text in a name.
TEST_F(SessionTest, WhatAStoppedSessionLeftHalfDoneIsClearedByTheNextOne) {
  // An engine temporary beside a library and a mod, the archives and the
  // runtime's staging folder, as a launcher killed mid-install leaves them.
  const std::vector<fs::path> leftovers = {
      root() / "libraries" / "org" / "lwjgl" / "lwjgl-3.3.3.mh-part.0123456789abcdef",
      root() / "assets" / "objects" / "ab" / "ab12.mh-part.fedcba9876543210",
      mods() / "morvenhald-core-2.0.0.mh-part.00112233aabbccdd",
      root() / "game" / "config" / "morvenhald" / "ui.mh-part.0a0b0c0d0e0f0102",
      root() / "temp" / "jre.zip",
      root() / "temp" / "pack.zip",
      root() / "java-part" / "bin" / "java",
  };
  for (const fs::path& file : leftovers) testing::write_file(file, "half");
  testing::write_file(mods() / "players-own.mh-part.txt", "the player's");

  ASSERT_TRUE(run());
  for (const fs::path& file : leftovers) EXPECT_FALSE(fs::exists(file)) << file;
  // The whole staging folder must go, not just the file planted inside it.
  EXPECT_FALSE(fs::exists(root() / "java-part"));
  EXPECT_EQ(testing::read_file(mods() / "players-own.mh-part.txt"), "the player's");
}

// --- Failures -----------------------------------------------------------------------

TEST_F(SessionTest, AGameVersionTheVendorDoesNotListFailsBeforeAnythingIsWritten) {
  // The root folder must not exist afterwards, so the version lookup happens before any folder is
  // created.
  auto plan = run("/pack/unknown-version.json");
  ASSERT_FALSE(plan);
  EXPECT_EQ(format_core_error(plan.error()), "Minecraft 9.9.9 Mojang listesinde bulunamadı");
  EXPECT_EQ(plan.error().kind, CoreErrorKind::Message);
  EXPECT_FALSE(fs::exists(root()));
}

// The name is refused before any vendor request, and the message quotes it as given.
TEST_F(SessionTest, AGameVersionThatIsNoPlainNameIsRefused) {
  auto plan = run("/pack/unsafe-version.json");
  ASSERT_FALSE(plan);
  EXPECT_EQ(format_core_error(plan.error()), "güvenli olmayan dosya yolu: ../1.21.4");
  EXPECT_FALSE(fs::exists(root()));
  EXPECT_EQ(requests_to("vendor"), 0);
}

TEST_F(SessionTest, GameVersionsThatWouldLeaveTheirFolderAreRefusedBeforeAnyFetch) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/pack/absolute-version.json", "/1.21.4"},
      {"/pack/drive-version.json", "C:1.21.4"},
  };
  for (const auto& [manifest, version] : cases) {
    // Reset per case so the vendor count checks only that case's session.
    world_->reset();
    auto plan = run(manifest);
    ASSERT_FALSE(plan) << manifest;
    EXPECT_EQ(format_core_error(plan.error()), "güvenli olmayan dosya yolu: " + version);
    EXPECT_EQ(requests_to("vendor"), 0) << manifest;
    EXPECT_FALSE(fs::exists(root())) << manifest;
  }
}

// Two entries for one mod with different digests end the session before any jar is requested from
// the content peer and before the record is written.
TEST_F(SessionTest, AModListedTwiceWithTwoDigestsEndsTheSessionWithoutFetchingIt) {
  auto plan = run("/pack/mod-twice.json");
  ASSERT_FALSE(plan);
  for (const auto& request : world_->requests("content")) {
    EXPECT_FALSE(request["path"].get<std::string>().ends_with(".jar")) << request.dump();
  }
  EXPECT_FALSE(fs::exists(mods() / "morvenhald-core-2.0.0.jar"));
  EXPECT_FALSE(fs::exists(install_state_path(root())));
}

// The version list answers 404; the session reports this as a Network error whose text starts with
// the network prefix.
TEST_F(SessionTest, AVersionListThatIsNotServedIsANetworkError) {
  world_->set_faults(
      {{"vendor", {{"/mc/game/version_manifest_v2.json", {{{"status", 404}, {"times", -1}}}}}}});
  auto plan = run();
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().kind, CoreErrorKind::Network);
  EXPECT_TRUE(format_core_error(plan.error()).starts_with("ağ hatası: "))
      << format_core_error(plan.error());
}

// A truncated profile body gives a Json error, and its text uses the same prefix as an unreadable
// manifest.
TEST_F(SessionTest, AMalformedLoaderProfileIsUnreadableData) {
  world_->set_faults({{"fabric",
                       {{"/v2/versions/loader/1.21.4/0.16.10/profile/json",
                         {{{"status", 200}, {"body", "{\"id\": 1"}, {"times", -1}}}}}}});
  auto plan = run();
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().kind, CoreErrorKind::Json);
  EXPECT_TRUE(format_core_error(plan.error()).starts_with("manifest okunamadı: "));
}

// A plain file where the libraries folder belongs fails creation; assets, made after it, must not
// exist, so folders are made in order and the session stops at the first failure.
TEST_F(SessionTest, AGameFolderThatCannotBeCreatedIsAFileError) {
  testing::write_file(root() / "libraries", "a file where a folder belongs");
  auto plan = run();
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().kind, CoreErrorKind::Io);
  EXPECT_TRUE(format_core_error(plan.error()).starts_with("dosya hatası: "));
  EXPECT_FALSE(fs::exists(root() / "assets")) << "the folders after it are not made";
}

// On a fresh root the unpacked files stay in the java folder after the failure, but no install
// record is written.
TEST_F(SessionTest, ARuntimeArchiveWithoutAnExecutableFailsAndItsFilesStay) {
  auto plan = run("/pack/no-executable.json");
  ASSERT_FALSE(plan);
  EXPECT_EQ(format_core_error(plan.error()),
            "Java kurulumu tamamlanamadı — arşivde çalıştırılabilir bulunamadı");
  EXPECT_TRUE(fs::is_regular_file(root() / "java" / "lib" / "readme.txt"));
  EXPECT_FALSE(fs::exists(install_state_path(root())));
}

// With a working runtime in place, a new one that cannot run is never swapped in: the java
// folder's snapshot, the record and the executable stay, and the staging folder is removed.
TEST_F(SessionTest, ANewRuntimeWithoutARunnableJavaNeverReplacesTheWorkingOne) {
  install();
  const fs::path java = root() / "java" / "bin" / kJavaExecutable;
  const auto runtime = snapshot(root() / "java");
  const InstallState recorded = read_install_state(install_state_path(root()));
  // One archive without bin/java, one whose bin/java is not executable (on
  // Windows, where only bin/javaw.exe or bin/java.exe runs, two without one).
  for (const char* manifest :
       {"/pack/new-java-no-executable.json", "/pack/new-java-not-executable.json"}) {
    world_->reset();
    auto plan = run(manifest);
    ASSERT_FALSE(plan) << manifest;
    EXPECT_EQ(format_core_error(plan.error()),
              "Java kurulumu tamamlanamadı — arşivde çalıştırılabilir bulunamadı")
        << manifest;
    EXPECT_TRUE(said("Java kuruluyor…")) << manifest;
    EXPECT_EQ(snapshot(root() / "java"), runtime) << manifest;
    EXPECT_TRUE(fs::is_regular_file(java));
    EXPECT_FALSE(fs::exists(root() / "java-part")) << manifest;
    EXPECT_EQ(read_install_state(install_state_path(root())), recorded) << manifest;
  }
  // The old runtime still starts the game.
  world_->reset();
  // A normal session afterwards still plans with the old runtime's executable.
  auto plan = run();
  ASSERT_TRUE(plan) << format_core_error(plan.error());
  EXPECT_EQ(plan->java_executable, java);
}

TEST_F(SessionTest, AnInstallRecordThatCannotBeWrittenFailsTheSession) {
  // A folder at the record's path makes writing the record fail; the launch report never appears,
  // so the record is written before that step.
  fs::create_directories(install_state_path(root()));
  auto plan = run();
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().kind, CoreErrorKind::Io);
  EXPECT_FALSE(said("Oyun başlatılıyor…"));
}

// The escaped name is looked for in the root, the game folder and the temporary folder above the
// root.
TEST_F(SessionTest, AModNameLeavingTheModsFolderFailsAndNothingIsWrittenOutside) {
  auto plan = run("/pack/unsafe-mod.json");
  ASSERT_FALSE(plan);
  EXPECT_EQ(format_core_error(plan.error()), "güvenli olmayan dosya yolu: ../../escaped.jar");
  EXPECT_FALSE(fs::exists(root() / "escaped.jar"));
  EXPECT_FALSE(fs::exists(root() / "game" / "escaped.jar"));
  EXPECT_FALSE(fs::exists(dir_.path() / "escaped.jar"));
}

// The first run installs with the upper-case digest; after one file is removed the second run
// updates two files, and the fetched banner's digest fails its check.
TEST_F(SessionTest, APackDigestInUpperCaseIsOutdatedOnEveryScanAndFailsItsCheck) {
  ASSERT_TRUE(run("/pack/upper-digest.json"));
  world_->reset();
  ASSERT_TRUE(fs::remove(pack() / "pack.mcmeta"));
  auto plan = run("/pack/upper-digest.json");
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().kind, CoreErrorKind::Integrity);
  EXPECT_EQ(plan.error().detail, "assets/morvenhald/textures/gui/banner.png");
  // found is the digest of the file left on disk, so the fetched banner stays in place after the
  // failed check.
  EXPECT_EQ(plan.error().found,
            files::sha1_file(pack() / "assets" / "morvenhald" / "textures" / "gui" / "banner.png")
                .value());
  EXPECT_TRUE(said("2 dosya güncelleniyor…"));
}

TEST_F(SessionTest, AFolderLinkedOutOfTheGameRootIsNeverWrittenThrough) {
  // Skipped where the test machine cannot make links.
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS);
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(root());
  // Writing libraries through this link would put files outside the root; the session fails with
  // Io and the outside folder stays empty.
  fs::create_directory_symlink(outside, root() / "libraries");
  auto plan = run();
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().kind, CoreErrorKind::Io) << format_core_error(plan.error());
  EXPECT_TRUE(fs::is_empty(outside));
}

// Three cases: a link at the pack folder after an install, and a link at the resourcepacks folder
// both after an install and on a fresh root.
TEST_F(SessionTest, ALinkAtAPackFolderFailsNamingItAndTheFolderBehindStaysUntouched) {
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS);
  const fs::path packs = root() / "game" / "resourcepacks";
  struct Case {
    fs::path link;
    fs::path victim_pack;  // where the pack's files would land behind the link
    bool installed_first;
  };
  const fs::path victim = dir_.path() / "victim";
  const std::vector<Case> cases = {
      {pack(), victim, true},
      {packs, victim / "MorvenhaldPack", true},
      {packs, victim / "MorvenhaldPack", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link.string() + (c.installed_first ? " after an install" : " on a fresh root"));
    fs::remove_all(root());
    fs::remove_all(victim);
    if (c.installed_first) install();
    // Files a scan through the link would list as extra, and one it would replace.
    testing::write_file(c.victim_pack / "pack.mcmeta", "the player's own");
    testing::write_file(c.victim_pack / "notes" / "extra.txt", "keep me");
    testing::write_file(victim / "beside.txt", "keep me too");
    fs::remove_all(c.link);
    fs::create_directories(c.link.parent_path());
    // A link at the pack folder points straight at the victim pack; a link at resourcepacks points
    // at victim, so MorvenhaldPack through it resolves to victim/MorvenhaldPack.
    fs::create_directory_symlink(c.link == pack() ? c.victim_pack : victim, c.link);
    const auto before = snapshot(victim);

    auto plan = run();
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().kind, CoreErrorKind::Io);
    // The error names the linked path itself, not the folder it leads to.
    EXPECT_EQ(format_core_error(plan.error()),
              "dosya hatası: " + c.link.string() +
                  ": klasör yerine bir bağlantı (link) var; bağlantılar izlenmez");
    EXPECT_EQ(snapshot(victim), before);
    EXPECT_TRUE(fs::is_symlink(c.link));
    // The check fails before any archive is fetched, and the launch step is never reached.
    EXPECT_EQ(world_->count("content", "/pack/pack.zip"), 0);
    EXPECT_FALSE(said("Oyun başlatılıyor…"));
  }
}

}  // namespace
}  // namespace mh::game
