// The server mods, the interface overlay and the resource pack, brought in line
// with the manifest after the game files.

#include "game/content_sync.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "base/fd.hpp"
#include "files/archive.hpp"
#include "files/hash.hpp"
#include "files/pack_scan.hpp"
#include "files/safe_join.hpp"
#include "files/tree.hpp"
#include "game/game_downloads.hpp"
#include "game/metadata.hpp"
#include "game/session.hpp"
#include "game/status.hpp"
#include "net/download.hpp"
#include "net/fetch.hpp"

namespace mh::game {
namespace {

namespace fs = std::filesystem;
using net::StageKind;

CoreError unsafe_path(std::string_view text) {
  return CoreError::message("güvenli olmayan dosya yolu: " + std::string(text));
}

CoreError file_error(const fs::path& path, const std::error_code& code) {
  return CoreError::io(base::utf8_text(path) + ": " + code.message());
}

void report(const net::SessionContext& context, net::ProgressStage stage, std::string_view text) {
  net::report_progress(context, stage, text);
}

void set_counters(const net::SessionContext& context, std::uint64_t files_total,
                  std::uint64_t bytes_total) {
  if (!context.counters) return;
  context.counters->files_done.store(0);
  context.counters->files_total.store(files_total);
  context.counters->bytes_done.store(0);
  context.counters->bytes_total.store(bytes_total);
}

// The recorded names of "name:sha1" entries (split at the last ':', so a name
// holding ':' stays whole), sorted, repeats removed, those the manifest still
// lists left out. An entry without ':' names nothing.
std::vector<std::string> outdated_names(const std::vector<std::string>& recorded,
                                        const std::set<std::string, std::less<>>& listed) {
  std::set<std::string> outdated;
  for (const std::string& entry : recorded) {
    auto name = hash_entry_name(entry);
    if (name && !listed.contains(*name)) outdated.insert(std::move(*name));
  }
  return {outdated.begin(), outdated.end()};
}

// Deletes base/relative when it is a regular file; no link on the way or in
// its place is followed. A missing file or folder is nothing to do.
std::expected<void, std::error_code> delete_file_below(const fs::path& base,
                                                       std::string_view relative) {
  auto components = files::safe_components(relative);
  if (!components) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto base_fd = files::open_folder(base);
  if (!base_fd) return {};
  const std::span<const std::string_view> folders(components->data(), components->size() - 1);
  auto chain = files::open_folders_below(base_fd->get(), folders, false);
  if (!chain) return {};
  const int folder = chain->empty() ? base_fd->get() : chain->back().get();
  const fs::path leaf = base::utf8_path(components->back());
  auto info = base::info_beneath(folder, leaf);
  if (!info || info->kind != base::FileKind::regular) return {};
  return base::remove_beneath(folder, leaf);
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::vector<std::string> sorted(std::vector<std::string> list) {
  std::ranges::sort(list);
  return list;
}

// --- Resource pack --------------------------------------------------------------

struct PackPlan {
  enum class Kind { Nothing, FileByFile, FullArchive } kind = Kind::Nothing;
  std::vector<PackFile> outdated;  // sorted by path
  std::vector<std::string> extra;  // sorted
};

// Two entries for one path with different digests can never both be in place:
// refused before anything is fetched, so no session keeps replacing the file.
std::expected<void, CoreError> check_pack_listing(const PackInfo& pack) {
  std::unordered_map<std::string_view, std::string_view> seen;
  for (const PackFile& file : pack.files) {
    auto [it, fresh] = seen.emplace(file.path, file.sha1);
    if (!fresh && it->second != file.sha1) {
      return std::unexpected(
          CoreError::message("pack dosyası iki farklı özetle listelenmiş: " + file.path));
    }
  }
  return {};
}

PackPlan decide_pack_plan(const Manifest& manifest, const std::vector<files::ScannedDigest>& scan) {
  PackPlan plan;
  if (scan.empty()) {
    plan.kind = PackPlan::Kind::FullArchive;
    return plan;
  }
  std::unordered_map<std::string_view, std::string_view> found;
  for (const files::ScannedDigest& file : scan) found.emplace(file.relative_path, file.sha1);
  std::set<std::string_view> listed;
  for (const PackFile& file : manifest.pack.files) {
    if (!listed.insert(file.path).second) continue;  // the same entry again
    auto it = found.find(file.path);
    // Byte for byte: an upper-case digest never matches the scan's lower case.
    if (it == found.end() || it->second != file.sha1) plan.outdated.push_back(file);
  }
  for (const files::ScannedDigest& file : scan) {
    if (!listed.contains(file.relative_path)) plan.extra.push_back(file.relative_path);
  }
  std::ranges::sort(plan.outdated, {}, &PackFile::path);
  std::ranges::sort(plan.extra);
  if (plan.outdated.size() > manifest.publish.full_zip_threshold) {
    plan.kind = PackPlan::Kind::FullArchive;
  } else if (!plan.outdated.empty() || !plan.extra.empty()) {
    plan.kind = PackPlan::Kind::FileByFile;
  }
  return plan;
}

std::expected<void, CoreError> install_full_archive(const net::SessionContext& context,
                                                    const Manifest& manifest,
                                                    const fs::path& pack_folder) {
  const FullZip& zip = manifest.pack.full_zip;
  report(context, net::ProgressStage::downloading_pack(true, manifest.pack.file_count),
         "Pack indiriliyor (" + format_size(zip.size) + ")");
  set_counters(context, 1, zip.size);
  const fs::path archive = context.game_root / "temp" / "pack.zip";
  net::DownloadItem item;
  item.url = zip.url;
  item.path = archive;
  item.size = zip.size;
  if (auto fetched = net::download_file(context, std::move(item)); !fetched) {
    return std::unexpected(std::move(fetched.error()));
  }
  report(context, StageKind::ApplyingPack, "Pack kuruluyor…");
  if (auto unpacked = files::extract_zip(archive, pack_folder); !unpacked) {
    return std::unexpected(std::move(unpacked.error()));
  }
  std::error_code ignored;
  fs::remove(archive, ignored);
  return {};
}

// Removes the folders on the way to `relative` that are empty, deepest first,
// up to but not including `base`; no link on the way is followed. The engine
// creates a blob's folders before its body arrives, so a refused blob leaves
// none behind.
void remove_empty_parents(const fs::path& base, std::string_view relative) {
  auto components = files::safe_components(relative);
  auto base_fd = files::open_folder(base);
  if (!components || !base_fd) return;
  const std::span<const std::string_view> folders(components->data(), components->size() - 1);
  auto chain = files::open_folders_below(base_fd->get(), folders, false);
  if (!chain) return;
  for (std::size_t depth = chain->size(); depth > 0; --depth) {
    const int parent = depth == 1 ? base_fd->get() : (*chain)[depth - 2].get();
    (*chain)[depth - 1].reset();  // Windows removes a folder only once no handle holds it
    if (!base::remove_folder_beneath(parent, base::utf8_path(folders[depth - 1]))) return;
  }
}

std::expected<void, CoreError> update_file_by_file(const net::SessionContext& context,
                                                   const Manifest& manifest,
                                                   const fs::path& pack_folder,
                                                   const PackPlan& plan) {
  // Every target is placed before anything is fetched.
  for (const PackFile& file : plan.outdated) {
    if (!files::safe_components(file.path, net::name_rules_for(context.target))) {
      return std::unexpected(unsafe_path(file.path));
    }
  }
  report(context, net::ProgressStage::downloading_pack(false, plan.outdated.size()),
         std::to_string(plan.outdated.size()) + " dosya güncelleniyor…");
  std::uint64_t bytes_total = 0;
  for (const PackFile& file : plan.outdated) bytes_total += file.size;
  set_counters(context, plan.outdated.size(), bytes_total);

  // Each blob streams into a temporary sibling of its target while it is hashed,
  // so neither memory nor the document deadline limits a pack file's size.
  for (const PackFile& file : plan.outdated) {
    auto target = files::safe_join(pack_folder, file.path, net::name_rules_for(context.target));
    if (!target) return std::unexpected(unsafe_path(file.path));
    net::DownloadItem item;
    item.hash = net::sha1_hash(file.sha1);
    item.url = manifest.pack.blob_base_url + file.sha1;
    item.path = std::move(*target);
    item.size = file.size;
    item.exact_digest = true;
    if (auto fetched = net::download_file(context, std::move(item)); !fetched) {
      remove_empty_parents(pack_folder, file.path);
      CoreError error = std::move(fetched.error());
      // The pack path names the file, as the manifest does.
      if (error.kind == CoreErrorKind::Integrity) error.detail = file.path;
      return std::unexpected(std::move(error));
    }
  }
  if (!plan.extra.empty()) {
    if (auto removed = files::remove_files_and_prune(pack_folder, plan.extra); !removed) {
      return std::unexpected(std::move(removed.error()));
    }
  }
  return {};
}

}  // namespace

std::vector<std::string> mod_hash_list(const std::vector<ModEntry>& mods) {
  std::vector<std::string> out;
  out.reserve(mods.size());
  for (const ModEntry& mod : mods) out.push_back(mod.name + ":" + mod.sha1);
  return out;
}

std::vector<std::string> overlay_hash_list(const std::vector<OverlayEntry>& overlay) {
  std::vector<std::string> out;
  out.reserve(overlay.size());
  for (const OverlayEntry& file : overlay) out.push_back(file.path + ":" + file.sha1);
  return out;
}

std::expected<void, CoreError> sync_server_mods(const net::SessionContext& context,
                                                const Manifest& manifest,
                                                const InstallState& recorded) {
  const fs::path mods_folder = mods_dir(context.game_root);
  std::vector<net::DownloadItem> items;
  items.reserve(manifest.mods.size());
  std::set<std::string, std::less<>> listed;
  for (const ModEntry& mod : manifest.mods) {
    auto path = files::safe_join(mods_folder, mod.name, net::name_rules_for(context.target));
    if (!path) return std::unexpected(unsafe_path(mod.name));
    items.push_back({net::sha1_hash(mod.sha1), mod.url, std::move(*path), mod.size});
    listed.insert(mod.name);
  }

  if (auto plain = files::refuse_links_below(context.game_root, mods_folder); !plain) {
    return plain;
  }
  // Outdated mods go before the developer-mode test: they are removed there too.
  const std::vector<std::string> outdated = outdated_names(recorded.mod_hashes, listed);
  for (const std::string& name : outdated) {
    if (!files::safe_components(name, net::name_rules_for(context.target))) {
      return std::unexpected(unsafe_path(name));
    }
  }
  for (const std::string& name : outdated) {
    if (auto deleted = delete_file_below(mods_folder, name); !deleted) {
      return std::unexpected(file_error(mods_folder / base::utf8_path(name), deleted.error()));
    }
  }

  const bool developer_mode = is_dev_mode(context.game_root);
  const std::vector<std::string> to_fetch =
      mods_to_fetch(manifest.mods, context.game_root, developer_mode);
  if (developer_mode) {
    report(context, StageKind::SyncingMods,
           "Geliştirici modu: mevcut mod dosyalarına dokunulmuyor (.mhdev)");
  }
  if (to_fetch.empty() && outdated.empty()) return {};
  const std::string deleting = outdated.empty()
                                   ? std::string()
                                   : ", " + std::to_string(outdated.size()) + " eskiyen siliniyor";
  report(context, StageKind::SyncingMods,
         std::to_string(to_fetch.size()) + " mod indiriliyor" + deleting + "…");

  std::error_code ec;
  fs::create_directories(mods_folder, ec);
  if (ec) return std::unexpected(file_error(mods_folder, ec));
  if (developer_mode) items = keep_named_items(std::move(items), to_fetch);
  auto fetched = net::download_all(context, std::move(items), net::download_parallelism());
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  return {};
}

std::expected<void, CoreError> sync_overlay(const net::SessionContext& context,
                                            const Manifest& manifest,
                                            const InstallState& recorded) {
  if (is_dev_mode(context.game_root)) {
    report(context, StageKind::SyncingOverlay,
           "Geliştirici modu: arayüz dosyaları korunuyor (.mhdev)");
    return {};
  }
  const fs::path game_folder = game_dir(context.game_root);
  if (auto plain = files::refuse_links_below(context.game_root, game_folder); !plain) {
    return plain;
  }
  std::vector<net::DownloadItem> items;
  items.reserve(manifest.overlay.size());
  std::set<std::string, std::less<>> listed;
  for (const OverlayEntry& file : manifest.overlay) {
    listed.insert(file.path);
    // An entry that cannot be placed inside the game folder is passed over.
    auto item = overlay_item(game_folder, file.path, file.sha1, file.size, file.url,
                             net::name_rules_for(context.target));
    if (item) items.push_back(std::move(*item));
  }

  const bool unchanged =
      sorted(overlay_hash_list(manifest.overlay)) == sorted(recorded.overlay_files);
  const std::vector<std::string> outdated = outdated_names(recorded.overlay_files, listed);
  for (const std::string& path : outdated) {
    // A recorded path that would leave the game folder is passed over, and a
    // file that cannot be deleted stays: neither stops the session.
    (void)delete_file_below(game_folder, path);
  }
  if (manifest.overlay.empty()) return {};
  const bool complete =
      std::ranges::all_of(items, [](const net::DownloadItem& item) { return is_file(item.path); });
  if (unchanged && outdated.empty() && complete) return {};

  report(context, StageKind::SyncingOverlay, "Arayüz dosyaları eşitleniyor…");
  auto fetched = net::download_all(context, std::move(items), net::download_parallelism());
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  return {};
}

std::expected<void, CoreError> sync_resource_pack(const net::SessionContext& context,
                                                  const Manifest& manifest,
                                                  const InstallState& recorded) {
  const PackInfo& pack = manifest.pack;
  auto pack_folder = pack_dir(context.game_root, pack.name);
  if (!pack_folder) return std::unexpected(unsafe_path(pack.name));
  // game/resourcepacks or the pack folder as a link would have the scan list the
  // files behind it as extra and the update write there.
  if (auto plain = files::refuse_links_below(context.game_root, *pack_folder); !plain) {
    return plain;
  }

  if (!recorded.pack_hash.empty() && recorded.pack_hash == manifest.pack_hash &&
      folder_has_count(*pack_folder, pack.file_count)) {
    report(context, StageKind::CheckingPack, "Pack güncel.");
    return {};
  }
  report(context, StageKind::CheckingPack, "Pack kontrol ediliyor…");
  if (auto listing = check_pack_listing(pack); !listing) return listing;

  const std::vector<files::ScannedDigest> scan =
      files::scan_pack_folder(context.game_root, *pack_folder);
  const PackPlan plan = decide_pack_plan(manifest, scan);
  switch (plan.kind) {
    case PackPlan::Kind::Nothing:
      return {};
    case PackPlan::Kind::FullArchive:
      return install_full_archive(context, manifest, *pack_folder);
    case PackPlan::Kind::FileByFile:
      return update_file_by_file(context, manifest, *pack_folder, plan);
  }
  return {};
}

}  // namespace mh::game
