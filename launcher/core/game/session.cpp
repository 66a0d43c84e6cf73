/*
 * Runs one install-and-launch session for a game root and returns the plan for starting the game.
 * run_session fetches the manifest and the game version merged with the loader profile, then locks
 * the root across processes before touching anything below it. It clears leftover temporaries and,
 * unless the install record, runtime and class path already match, downloads the game files and,
 * when needed, the runtime. The mod, overlay and resource pack syncs run every time; then the
 * game's files are written, the root is flushed, the record is rewritten and the plan is built
 * from the Session.
 */
#include "game/session.hpp"

#include <fcntl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "base/fd.hpp"
#include "files/archive.hpp"
#include "files/flush.hpp"
#include "files/replace.hpp"
#include "files/safe_join.hpp"
#include "files/tree.hpp"
#include "game/content_sync.hpp"
#include "game/game_downloads.hpp"
#include "game/game_files.hpp"
#include "game/manifest.hpp"
#include "game/status.hpp"
#include "net/download.hpp"
#include "net/fetch.hpp"
#include "store/store.hpp"

namespace mh::game {

namespace fs = std::filesystem;
using net::ProgressStage;
using net::StageKind;

namespace {

// User-facing progress and error texts, passed to report or CoreError; kMissingFile and kRootBusy
// are followed by a path.
constexpr std::string_view kMissingFile = "Eksik dosya bulundu, onarılıyor: ";
constexpr std::string_view kPreparing = "Oyun dosyaları hazırlanıyor…";
constexpr std::string_view kJavaDownloading = "Java çalışma ortamı indiriliyor…";
constexpr std::string_view kJavaInstalling = "Java kuruluyor…";
constexpr std::string_view kJavaMissingAfterExtract =
    "Java kurulumu tamamlanamadı — arşivde çalıştırılabilir bulunamadı";
constexpr std::string_view kLaunching = "Oyun başlatılıyor…";
constexpr std::string_view kRootBusy = "Bu oyun klasöründe başka bir kurulum oturumu sürüyor: ";

// Used when a version or asset index id from the metadata cannot become one plain path below the
// root.
CoreError unsafe_path(std::string_view path) {
  return CoreError::message("güvenli olmayan dosya yolu: " + std::string(path));
}

void report(const net::SessionContext& context, ProgressStage stage, std::string_view text) {
  net::report_progress(context, stage, text);
}

// Without counters in the context this does nothing. Otherwise it sets a new stage's totals with
// both done counts back at zero, as install_java does for its single archive.
void set_counters(const net::SessionContext& context, std::uint64_t files_total,
                  std::uint64_t bytes_total) {
  if (!context.counters) return;
  context.counters->files_done = 0;
  context.counters->files_total = files_total;
  context.counters->bytes_done = 0;
  context.counters->bytes_total = bytes_total;
}

// Everything one session builds and keeps for its own length.
struct Session {
  // The three references point at run_session's arguments, which outlive the Session built on its
  // stack.
  const net::SessionContext& context;
  const LaunchOptions& options;
  const MetadataSources& sources;
  Manifest manifest;
  VersionJson version;
  // The record left by the last completed session, compared with the manifest to decide what to
  // reinstall and passed to the content syncs.
  InstallState recorded;
  base::UniqueFd root_lock;  // held for the session's whole length
  fs::path client_jar;
  std::vector<fs::path> class_path;
  // Cleared by build_class_path when any class path entry is not a regular file; it feeds the
  // ready decision in run_session.
  bool class_path_complete = true;

  const fs::path& root() const { return context.game_root; }
  fs::path java_folder() const { return root() / "java"; }
  fs::path temp_folder() const { return root() / "temp"; }
};

// A download or unpacking stopped half-way (the launcher killed, the machine
// off) leaves the engine's temporary siblings, the runtime's staging folders and
// the temporary archives behind; the session that repairs the install clears them.
// The engine names them "{stem}.mh-part.{16 hex digits}".
bool is_engine_temporary(const fs::path& path) {
  // For client.jar.mh-part.00ff00ff00ff00ff the last 25 characters are .mh-part. plus 16 lowercase
  // hex digits, so it matches; uppercase digits or a shorter suffix do not.
  const std::string name = base::utf8_text(path.filename());
  constexpr std::string_view kMark = ".mh-part.";
  constexpr std::size_t kSuffix = 16;
  // Shorter names cannot hold the mark and the 16 digits, and this check also keeps the substr
  // below in range.
  if (name.size() < kMark.size() + kSuffix) return false;
  const std::string_view tail = std::string_view(name).substr(name.size() - kSuffix - kMark.size());
  return tail.starts_with(kMark) && std::ranges::all_of(tail.substr(kMark.size()), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

void remove_temporaries_in(const fs::path& root, const fs::path& folder, bool recursive) {
  // Nothing is deleted behind a link; the step that works there names it.
  if (!files::refuse_links_below(root, folder)) return;
  // An iteration error ends the walk quietly; whatever was found up to then is still removed.
  std::error_code ec;
  std::vector<fs::path> found;
  // Checking symlink_status keeps links, folders and other types out even when their names match,
  // so only plain files are deleted.
  auto consider = [&](const fs::directory_entry& entry) {
    std::error_code status_ec;
    if (entry.symlink_status(status_ec).type() == fs::file_type::regular &&
        is_engine_temporary(entry.path())) {
      found.push_back(entry.path());
    }
  };
  // Paths are collected first and removed afterwards, so the walk never runs over entries deleted
  // under it.
  if (recursive) {
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      consider(*it);
    }
  } else {
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::end(it); it.increment(ec)) {
      consider(*it);
    }
  }
  // Removal failures are ignored and do not fail the session.
  for (const fs::path& path : found) fs::remove(path, ec);
}

void remove_leftovers(const fs::path& root, const Manifest& manifest, bool game_files_too) {
  std::error_code ec;
  // Only a session that will reinstall clears the game files' temporaries, the temp archives and
  // the runtime staging folders. The mods folder and the overlay folders are cleared every time.
  if (game_files_too) {
    for (const char* folder : {"versions", "libraries", "assets", "temp"}) {
      remove_temporaries_in(root, root / folder, true);
    }
    // jre.zip is the archive install_java downloads into temp.
    if (files::refuse_links_below(root, root / "temp")) {
      for (const char* archive : {"jre.zip", "pack.zip"}) fs::remove(root / "temp" / archive, ec);
    }
    for (const char* staging : {"java-part", "java-old"}) fs::remove_all(root / staging, ec);
  }
  // The mods folder is searched one level deep, not recursively.
  remove_temporaries_in(root, mods_dir(root), false);
  std::vector<fs::path> overlay_folders;
  // Only folders holding overlay files are searched, and an entry whose path the safe join refuses
  // is skipped.
  for (const OverlayEntry& entry : manifest.overlay) {
    if (auto target = files::safe_join(game_dir(root), entry.path)) {
      overlay_folders.push_back(target->parent_path());
    }
  }
  // Sorting and unique leave each folder once: overlay files a/x and a/y both give folder a, which
  // is scanned a single time.
  std::ranges::sort(overlay_folders);
  overlay_folders.erase(std::unique(overlay_folders.begin(), overlay_folders.end()),
                        overlay_folders.end());
  for (const fs::path& folder : overlay_folders) remove_temporaries_in(root, folder, false);
}

std::expected<VersionJson, CoreError> fetch_game_version(const Session& session) {
  // The version list is fetched on every session, and a failure here ends the session before the
  // root is locked.
  auto listing = net::get_with_retry(session.context.http, session.sources.version_manifest_url);
  if (!listing) return std::unexpected(std::move(listing.error()));
  auto versions = parse_version_manifest(*listing);
  if (!versions) return std::unexpected(std::move(versions.error()));

  const std::string& wanted = session.manifest.minecraft.version;
  // The match is exact, so a manifest naming a version absent from the list fails here, with that
  // version in the message.
  const VersionEntry* entry = find_version_entry(versions->versions, wanted);
  if (!entry) {
    return std::unexpected(
        CoreError::message("Minecraft " + wanted + " Mojang listesinde bulunamadı"));
  }
  auto game = fetch_version_json(session.context, entry->url);
  if (!game) return std::unexpected(std::move(game.error()));
  // The loader profile is fetched for the same game version and the manifest's loader version, and
  // merge_version lays it over the game's description.
  auto profile = fetch_version_json(
      session.context,
      fabric_profile_url(session.sources.fabric_base_url, wanted, session.manifest.fabric.loader));
  if (!profile) return std::unexpected(std::move(profile.error()));
  return merge_version(*profile, *game);
}

// One session per game root, across launcher processes: two sessions on one root
// would remove each other's staging folders and temporaries. The kernel drops the
// lock with its holder, so a killed launcher never leaves the root locked.
std::expected<base::UniqueFd, CoreError> lock_game_root(const fs::path& root) {
  std::error_code ec;
  // The root may not exist yet on a first install, and it must exist before the lock file can be
  // opened.
  fs::create_directories(root, ec);
  if (ec) return std::unexpected(CoreError::io(base::utf8_text(root) + ": " + ec.message()));
  const fs::path path = session_lock_path(root);
  // O_NOFOLLOW refuses a link at the lock file's name, so the lock is never taken on a file
  // elsewhere.
  auto fd = base::open_path(path, O_RDWR | O_CREAT | O_NOFOLLOW);
  if (!fd)
    return std::unexpected(CoreError::io(base::utf8_text(path) + ": " + fd.error().message()));
  // A failure to take the lock and a lock held by another session are told apart: the first is an
  // io error, the second (false) gives the busy message naming the root.
  auto locked = base::try_lock_exclusive(fd->get());
  if (!locked) {
    return std::unexpected(CoreError::io(base::utf8_text(path) + ": " + locked.error().message()));
  }
  if (!*locked)
    return std::unexpected(CoreError::message(std::string(kRootBusy) + base::utf8_text(root)));
  // The descriptor moves into the Session, which keeps the lock held for as long as the Session
  // lives.
  return std::move(*fd);
}

bool is_regular_file_here(const fs::path& path) {
  std::error_code ec;
  // A link counts as missing, even when it points at a regular file.
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

void build_class_path(Session& session) {
  // class_path_libraries keeps the first jar of each group:artifact:classifier, and the client jar
  // always goes last.
  const auto libraries = applicable_libraries(session.version.libraries, session.context.target);
  session.class_path = class_path_libraries(libraries, session.root());
  session.class_path.push_back(session.client_jar);
  // Only the first missing entry is reported; a single gap marks the class path incomplete and
  // leads to a reinstall.
  for (const fs::path& entry : session.class_path) {
    if (is_regular_file_here(entry)) continue;
    session.class_path_complete = false;
    report(session.context, StageKind::PreparingRuntime,
           std::string(kMissingFile) + base::utf8_text(entry));
    break;
  }
}

// The runtime present is the one the record names; a changed release means the
// runtime folder holds an older runtime than the game now needs.
bool runtime_current(const Session& session) {
  // A record made before a runtime release change leaves this false even while an executable
  // exists, so install_java replaces the older runtime.
  return has_java(session.java_folder(), session.context.target) &&
         session.recorded.java_release == session.manifest.java.release;
}

std::expected<void, CoreError> create_game_folders(const Session& session) {
  const fs::path& root = session.root();
  // The eight folders that the installs and syncs below write into.
  const std::array<fs::path, 8> folders = {root / "game",          root / "game" / "resourcepacks",
                                           root / "game" / "mods", root / "versions",
                                           root / "libraries",     root / "assets",
                                           root / "java",          root / "temp"};
  for (const fs::path& folder : folders) {
    // Creating them would follow a link in their place; nothing is made before
    // every one of them has been checked.
    if (auto plain = files::refuse_links_below(root, folder); !plain) return plain;
  }
  for (const fs::path& folder : folders) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(CoreError::io(base::utf8_text(folder) + ": " + ec.message()));
  }
  return {};
}

std::expected<std::vector<net::DownloadItem>, CoreError> asset_items(const Session& session) {
  // A version without an asset index downloads no assets.
  if (!session.version.asset_index) return std::vector<net::DownloadItem>{};
  auto index_item = asset_index_item(session.version, session.root());
  if (!index_item) return std::unexpected(unsafe_path(session.version.asset_index->id));
  // The path is copied before the item is moved into download_file, because it is read back
  // afterwards.
  const fs::path index_path = index_item->path;
  if (auto fetched = net::download_file(session.context, std::move(*index_item)); !fetched) {
    return std::unexpected(std::move(fetched.error()));
  }
  // The read is capped at 256 << 20 = 268435456 bytes.
  auto text = files::read_whole_file(index_path, std::size_t{256} << 20);
  if (!text) return std::unexpected(std::move(text.error()));
  auto index = parse_asset_index(*text);
  if (!index) return std::unexpected(std::move(index.error()));
  // The object items land under game_root/assets/objects and are fetched from the configured
  // assets base.
  return asset_download_items(*index, session.root(), session.sources.assets_base_url);
}

std::expected<void, CoreError> install_game_files(const Session& session) {
  report(session.context, StageKind::PreparingRuntime, kPreparing);
  if (auto made = create_game_folders(session); !made) return made;

  GameDownloads downloads;
  if (auto client = client_item(session.version, session.client_jar)) {
    downloads.client.push_back(std::move(*client));
  }
  for (const Library* library :
       applicable_libraries(session.version.libraries, session.context.target)) {
    // A library without a usable address or path gives no item and is skipped rather than failing
    // the install.
    if (auto item = library_item(*library, session.root())) {
      downloads.libraries.push_back(std::move(*item));
    }
  }
  auto assets = asset_items(session);
  if (!assets) return std::unexpected(std::move(assets.error()));
  downloads.assets = std::move(*assets);

  // The count covers all three groups: for example, 1 client, 40 libraries and 3000 assets report
  // 3041 files, followed by format_size of their summed bytes.
  const std::size_t count =
      downloads.client.size() + downloads.libraries.size() + downloads.assets.size();
  report(session.context, StageKind::DownloadingRuntime,
         std::to_string(count) + " dosya indiriliyor (" + format_size(total_item_bytes(downloads)) +
             ")");
  // The grouped lists are consumed by all_game_items, and any error from download_all ends the
  // install.
  auto fetched = net::download_all(session.context, all_game_items(std::move(downloads)),
                                   net::download_parallelism());
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  return {};
}

std::expected<void, CoreError> install_java(const Session& session) {
  const JavaInfo& java = session.manifest.java;
  report(session.context, StageKind::InstallingJava, kJavaDownloading);
  // The progress counters show one file whose size is the manifest's runtime size.
  set_counters(session.context, 1, java.size);

  const fs::path archive = session.temp_folder() / "jre.zip";
  net::DownloadItem item;
  item.url = java.url;
  item.path = archive;
  item.size = java.size;
  // Without a sha256 in the manifest, no hash is attached to the item.
  if (!java.sha256.empty()) item.hash = net::sha256_hash(java.sha256);
  if (auto fetched = net::download_file(session.context, std::move(item)); !fetched) {
    return std::unexpected(std::move(fetched.error()));
  }

  report(session.context, StageKind::InstallingJava, kJavaInstalling);
  // A working runtime is only ever replaced by one that has its executable; with
  // none in place the archive's files are put there as they are.
  const net::TargetPlatform target = session.context.target;
  const bool had_java = has_java(session.java_folder(), target);
  // extract_java_runtime is given this check for its staged folder. A staged tree without an
  // executable is rejected only when a runtime was already present.
  auto keeps_java = [&](const fs::path& staged) -> std::expected<void, CoreError> {
    if (had_java && !has_java(staged, target)) {
      return std::unexpected(CoreError::message(std::string(kJavaMissingAfterExtract)));
    }
    return {};
  };
  if (auto unpacked = files::extract_java_runtime(archive, session.java_folder(), keeps_java);
      !unpacked) {
    return std::unexpected(std::move(unpacked.error()));
  }
  // A failed removal is ignored; remove_leftovers deletes temp/jre.zip on the next session that
  // reinstalls.
  std::error_code ignored;
  fs::remove(archive, ignored);
  // This second check covers the first install, where keeps_java accepts any staged tree.
  if (!has_java(session.java_folder(), session.context.target)) {
    return std::unexpected(CoreError::message(std::string(kJavaMissingAfterExtract)));
  }
  return {};
}

std::expected<void, CoreError> write_game_files(const Session& session) {
  const fs::path game_folder = game_dir(session.root());
  // options.txt is updated with the pack name on every launch. servers.dat is written only in
  // kiosk mode, with the manifest's server address and textures accepted.
  if (auto written = update_options_txt(game_folder, session.manifest.pack.name); !written) {
    return written;
  }
  if (!session.options.kiosk) return {};
  ServerListEntry entry;
  entry.name = session.manifest.pack.name;
  entry.ip = server_address(session.manifest);
  entry.accept_textures = true;
  return write_servers_dat(game_folder, entry);
}

// The download engine renames its files without flushing them; one flush of what
// lies below the root comes before the record that says they are in place.
std::expected<void, CoreError> flush_game_root(const fs::path& root) {
  if (auto flushed = files::flush_below(root); !flushed) {
    return std::unexpected(CoreError::io(base::utf8_text(root) + ": " + flushed.error().message()));
  }
  return {};
}

// Every field comes from the manifest just applied, so the next session's comparisons and syncs
// work against this launch.
std::expected<void, CoreError> record_install(const Session& session) {
  const Manifest& manifest = session.manifest;
  InstallState state;
  state.pack_hash = manifest.pack_hash;
  state.pack_version = manifest.pack_version;
  state.minecraft = manifest.minecraft.version;
  state.fabric_loader = manifest.fabric.loader;
  state.java_release = manifest.java.release;
  state.mod_hashes = mod_hash_list(manifest.mods);
  state.overlay_files = overlay_hash_list(manifest.overlay);
  // The flush comes first, so the record never claims files that have not yet reached the disk.
  if (auto flushed = flush_game_root(session.root()); !flushed) return flushed;
  return write_install_state(state, install_state_path(session.root()));
}

LaunchPlan make_plan(const Session& session, fs::path java) {
  const LaunchOptions& options = session.options;
  LaunchPlan plan;
  plan.java_executable = std::move(java);
  plan.game_folder = game_dir(session.root());
  plan.assets_folder = session.root() / "assets";
  // Natives sit below the game folder, not directly below the root.
  plan.natives_folder = plan.game_folder / "natives";
  plan.class_path = session.class_path;
  plan.main_class = session.version.main_class;
  plan.player_name = options.player_name;
  // The UUID is derived from the player name alone, so the same name always gets the same id.
  plan.player_uuid = offline_uuid(options.player_name);
  // Empty when the version has no asset index.
  plan.asset_index_name = session.version.asset_index ? session.version.asset_index->id : "";
  plan.version_name = session.manifest.minecraft.version;
  // Set only with quick_play; otherwise the plan carries no server to join.
  if (options.quick_play) plan.quick_play_server = server_address(session.manifest);
  plan.extra_jvm_flags = extra_jvm_flags(options);
  plan.memory_mb = options.memory_mb;
  plan.window_size = options.window_size;
  plan.full_screen = options.full_screen;
  plan.version = session.version;
  return plan;
}

}  // namespace

// Used by lock_game_root; the file is never deleted here, only its lock is released with the
// descriptor.
std::filesystem::path session_lock_path(const std::filesystem::path& game_root) {
  return game_root / "session.lock";
}

std::expected<LaunchPlan, CoreError> run_session(const net::SessionContext& context,
                                                 std::string_view manifest_url,
                                                 const LaunchOptions& options,
                                                 const MetadataSources& sources) {
  Session session{context, options, sources};

  // 1. The manifest; its game version names a folder, so it must be one plain name.
  auto manifest = fetch_manifest(context, manifest_url);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  session.manifest = std::move(*manifest);
  // client_jar_path refuses a version that is not one plain name, so the folder built from it
  // stays below the root.
  auto client_jar = client_jar_path(context.game_root, session.manifest.minecraft.version);
  if (!client_jar) return std::unexpected(unsafe_path(session.manifest.minecraft.version));
  session.client_jar = std::move(*client_jar);

  // 2. The game version with the loader's profile laid over it.
  auto version = fetch_game_version(session);
  if (!version) return std::unexpected(std::move(version.error()));
  session.version = std::move(*version);

  // Nothing below the root is read for a decision or touched before this: a
  // refused session leaves everything to the one that holds the root.
  auto root_lock = lock_game_root(context.game_root);
  if (!root_lock) return std::unexpected(std::move(root_lock.error()));
  session.root_lock = std::move(*root_lock);

  // 3. The install record and the class path.
  session.recorded = read_install_state(install_state_path(context.game_root));
  build_class_path(session);

  // 4. to 6. The game files and the runtime, unless everything is in place.
  const bool ready = same_runtime(session.recorded, session.manifest) &&
                     has_java(session.java_folder(), context.target) && session.class_path_complete;
  // ready needs a matching record, a runtime executable and every class path file.
  // remove_leftovers clears game-file temporaries only when ready is false, and it runs only now
  // that the lock is held.
  remove_leftovers(context.game_root, session.manifest, !ready);
  if (!ready) {
    if (auto installed = install_game_files(session); !installed) {
      return std::unexpected(std::move(installed.error()));
    }
    // Game files are reinstalled on any gap, but the runtime only when runtime_current fails; a
    // missing library jar alone leaves the runtime untouched.
    if (!runtime_current(session)) {
      if (auto java = install_java(session); !java) return std::unexpected(std::move(java.error()));
    }
  }

  // 7. to 9. The community's own content.
  if (auto mods = sync_server_mods(context, session.manifest, session.recorded); !mods) {
    return std::unexpected(std::move(mods.error()));
  }
  // Like the mod sync above, this runs on every launch, ready or not, and compares against the
  // record read before this session wrote anything.
  if (auto overlay = sync_overlay(context, session.manifest, session.recorded); !overlay) {
    return std::unexpected(std::move(overlay.error()));
  }
  if (auto pack = sync_resource_pack(context, session.manifest, session.recorded); !pack) {
    return std::unexpected(std::move(pack.error()));
  }

  // 10. and 11. The game's own files, the record, and the last check.
  if (auto written = write_game_files(session); !written) {
    return std::unexpected(std::move(written.error()));
  }
  // The record is written only after every sync has succeeded, so a failed sync leaves the old
  // record in place.
  if (auto recorded = record_install(session); !recorded) {
    return std::unexpected(std::move(recorded.error()));
  }
  // The runtime is looked up again after any install, and require_java turns a missing executable
  // into the session's error.
  auto java = require_java(find_java(session.java_folder(), context.target));
  if (!java) return std::unexpected(std::move(java.error()));
  report(context, StageKind::Launching, kLaunching);
  return make_plan(session, std::move(*java));
}

// Hashes OfflinePlayer: plus the name with MD5, sets byte 6's high nibble to 3 and byte 8's top
// two bits to 10 (the name-based version 3 layout), then prints the 16 bytes as hex.
std::string offline_uuid(std::string_view player_name) {
  const std::string text = "OfflinePlayer:" + std::string(player_name);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_md5(), nullptr);
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x30);
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout of 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

std::string format_size(std::uint64_t bytes) {
  // Under 1024 bytes the count is exact. Otherwise 1536 gives 1.5 KB and 1048576 gives 1.0 MB, and
  // anything from 1024 GB up stays in GB, so 2 TiB shows 2048.0 GB.
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr std::array<const char*, 3> kUnits = {"KB", "MB", "GB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t divisions = 1;
  while (value >= 1024.0 && divisions < 3) {
    value /= 1024.0;
    ++divisions;
  }
  std::array<char, 64> text{};
  // divisions ends between 1 and 3, picking KB, MB or GB.
  std::snprintf(text.data(), text.size(), "%.1f %s", value, kUnits[divisions - 1]);
  return text.data();
}

}  // namespace mh::game
