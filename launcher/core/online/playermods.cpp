#include "online/playermods.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "base/fd.hpp"
#include "files/hash.hpp"
#include "files/replace.hpp"
#include "store/store.hpp"

namespace mh::online {
namespace {

constexpr std::string_view kRegistryName = "player-mods.json";
constexpr std::string_view kNotRecorded = "Bu içerik kayıtlı değil.";

std::optional<std::string> text_of(const json::Value* value) {
  if (value == nullptr || value->kind != json::Kind::String) return std::nullopt;
  return value->text;
}

// The first object file marked primary, else the first file when it is an object.
const json::Value* chosen_file(const json::Value& files) {
  for (const json::Value& file : files.items) {
    if (file.kind != json::Kind::Object) continue;
    const json::Value* primary = file.find("primary");
    if (primary != nullptr && primary->kind == json::Kind::Bool && primary->boolean) return &file;
  }
  const json::Value& first = files.items.front();
  return first.kind == json::Kind::Object ? &first : nullptr;
}

// The game root, opened; the folders below it are then reached without links.
std::expected<base::UniqueFd, std::error_code> open_root(const fs::path& game_root) {
  return base::open_directory(game_root);
}

// <game root>/game/<folder>, created when `create` holds, opened without
// following a link on the way.
std::expected<base::UniqueFd, std::error_code> open_game_folder(const fs::path& game_root,
                                                                std::string_view folder,
                                                                bool create) {
  const fs::path relative = fs::path("game") / folder;
  if (create) {
    std::error_code ec;
    fs::create_directories(game_root / relative, ec);
    if (ec) return std::unexpected(ec);
  }
  auto root = open_root(game_root);
  if (!root) return std::unexpected(root.error());
  return base::open_beneath(root->get(), relative, O_RDONLY | O_DIRECTORY);
}

// Deletes a recorded file, when its folder and name pass; a failure is ignored.
void delete_recorded(const fs::path& game_root, std::string_view folder, std::string_view file) {
  if (!kind_of_folder(folder) || !is_plain_file_name(file)) return;
  auto opened = open_game_folder(game_root, folder, false);
  if (!opened) return;
  // A folder of that name is left alone, a link never followed (Linux removes
  // the link itself, Windows refuses it).
  (void)base::remove_beneath(opened->get(), base::utf8_path(file));
}

// The system's text alone, as the player has always been shown it.
std::expected<void, CoreError> write_registry(const fs::path& game_root,
                                              const PlayerRegistry& registry) {
  auto written = write_player_registry(registry.mods, player_registry_path(game_root));
  if (!written) return std::unexpected(CoreError::message(std::move(written.error().detail)));
  return {};
}

// Every read-change-write of a registry holds this lock, so that two commands
// finishing together never drop each other's entry. It is held around the
// record only, never across a download.
std::mutex& registry_lock() {
  static std::mutex lock;
  return lock;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

// Whether the install record names `file` in `folder` as one of the pack's own:
// a server mod (modHashes, "name:sha1") or an overlay file ("path:sha1", the
// path relative to the game folder). Letter case is ignored, as a file system
// that folds it would.
bool is_pack_file(const fs::path& game_root, std::string_view folder, std::string_view file) {
  const InstallState state = read_install_state(install_state_path(game_root));
  auto recorded = [](std::string_view entry) { return entry.substr(0, entry.find(':')); };
  const auto named = [&](std::string_view name) { return equal_ignoring_ascii_case(name, file); };
  if (folder == "mods" && std::ranges::any_of(state.mod_hashes, [&](const std::string& entry) {
        return entry.find(':') != std::string::npos && named(recorded(entry));
      })) {
    return true;
  }
  const std::string in_folder = std::string(folder) + "/" + std::string(file);
  return std::ranges::any_of(state.overlay_files, [&](const std::string& entry) {
    return entry.find(':') != std::string::npos &&
           equal_ignoring_ascii_case(recorded(entry), in_folder);
  });
}

std::string pack_file_text(const InstallRequest& request, std::string_view file) {
  return request.title + ": " + std::string(file) +
         " adlı dosya sunucu paketine ait; bu içerik kurulamaz.";
}

std::string no_version_text(const InstallRequest& request) {
  return request.title + ": " + std::string(kCatalogueGameVersion) + " ile uyumlu " +
         std::string(kind_info(request.kind).label) + " sürümü bulunamadı.";
}

}  // namespace

fs::path player_registry_path(const fs::path& game_root) {
  return game_dir(game_root) / kRegistryName;
}

PlayerRegistry read_player_registry(const fs::path& path) {
  auto bytes = files::read_whole_file(path);
  if (!bytes) return {};
  auto registry = json::read<PlayerRegistry>(*bytes);
  return registry ? std::move(*registry) : PlayerRegistry{};
}

PlayerRegistry read_player_registry_of(const fs::path& game_root) {
  const std::lock_guard hold(registry_lock());
  return read_player_registry(player_registry_path(game_root));
}

std::expected<void, CoreError> write_player_registry(const std::vector<PlayerModEntry>& entries,
                                                     const fs::path& path) {
  return files::write_file_directly(path, json::pretty(json::to_json(PlayerRegistry{entries})));
}

std::optional<std::string> upsert_entry(PlayerRegistry& registry, PlayerModEntry entry) {
  auto found = std::ranges::find(registry.mods, entry.project_id, &PlayerModEntry::project_id);
  if (found == registry.mods.end()) {
    registry.mods.push_back(std::move(entry));
    return std::nullopt;
  }
  std::optional<std::string> old;
  if (found->file != entry.file) old = found->file;
  *found = std::move(entry);
  return old;
}

std::optional<PlayerModEntry> remove_entry(PlayerRegistry& registry, std::string_view project_id) {
  auto found = std::ranges::find(registry.mods, project_id, &PlayerModEntry::project_id);
  if (found == registry.mods.end()) return std::nullopt;
  PlayerModEntry removed = std::move(*found);
  registry.mods.erase(found);
  return removed;
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::ranges::none_of(name, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7F;
  });
}

std::optional<fs::path> entry_file_path(const fs::path& game_root, std::string_view folder,
                                        std::string_view file) {
  if (!kind_of_folder(folder) || !is_plain_file_name(file)) return std::nullopt;
  return game_dir(game_root) / folder / base::utf8_path(file);
}

std::optional<CatalogueFile> read_version_file(const json::Value& version) {
  if (version.kind != json::Kind::Object) return std::nullopt;
  const json::Value* files = version.find("files");
  if (files == nullptr || files->kind != json::Kind::Array || files->items.empty()) {
    return std::nullopt;
  }
  const json::Value* file = chosen_file(*files);
  if (file == nullptr) return std::nullopt;
  const json::Value* hashes = file->find("hashes");
  if (hashes == nullptr || hashes->kind != json::Kind::Object) return std::nullopt;
  auto sha1 = text_of(hashes->find("sha1"));
  auto id = text_of(version.find("id"));
  auto filename = text_of(file->find("filename"));
  auto url = text_of(file->find("url"));
  if (!sha1 || !id || !filename || !url || !is_plain_file_name(*filename)) return std::nullopt;
  return CatalogueFile{std::move(*id), std::move(*filename), std::move(*url), std::move(*sha1)};
}

std::vector<CatalogueFile> read_version_files(std::string_view body) {
  std::vector<CatalogueFile> usable;
  auto answer = parse_answer(body);
  if (!answer || answer->kind != json::Kind::Array) return usable;
  for (const json::Value& version : answer->items) {
    if (auto file = read_version_file(version)) usable.push_back(std::move(*file));
  }
  return usable;
}

std::string version_query_url(std::string_view base, std::string_view project_id,
                              ContentKind kind) {
  std::string url = std::string(base) + "/project/" + percent_encode(project_id) +
                    "/version?game_versions=[%22" + std::string(kCatalogueGameVersion) + "%22]";
  if (kind == ContentKind::Mod) url += "&loaders=[%22" + std::string(kCatalogueLoader) + "%22]";
  return url;
}

bool is_http_url(std::string_view url) {
  auto starts_with_ignoring_case = [url](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t k = 0; k < prefix.size(); ++k) {
      const char c = url[k];
      const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower != prefix[k]) return false;
    }
    return true;
  };
  return starts_with_ignoring_case("http://") || starts_with_ignoring_case("https://");
}

std::expected<std::string, CoreError> mod_install(const Catalogue& catalogue,
                                                  const fs::path& game_root,
                                                  const InstallRequest& request) {
  // "." and ".." survive the encoding and would be folded into the path,
  // asking another endpoint; no project has such an id.
  if (request.project_id == "." || request.project_id == "..") {
    return std::unexpected(CoreError::message(no_version_text(request)));
  }
  auto answer =
      catalogue_get(catalogue, version_query_url(catalogue.base, request.project_id, request.kind));
  if (!answer) return std::unexpected(std::move(answer.error()));
  const std::vector<CatalogueFile> usable = read_version_files(*answer);
  if (usable.empty()) return std::unexpected(CoreError::message(no_version_text(request)));
  const CatalogueFile& chosen = usable.front();
  const ContentKindInfo& kind = kind_info(request.kind);
  // A catalogue file never takes the place of one the pack installs.
  if (is_pack_file(game_root, kind.folder, chosen.filename)) {
    return std::unexpected(CoreError::message(pack_file_text(request, chosen.filename)));
  }

  // Only the web's protocols are fetched; the client refuses others on
  // redirects too.
  if (!is_http_url(chosen.url)) {
    return std::unexpected(
        CoreError::network("only http and https addresses are fetched (" + chosen.url + ")"));
  }
  auto body = catalogue_get(catalogue, chosen.url, kCatalogueFileCap);
  if (!body) return std::unexpected(std::move(body.error()));
  const std::string computed = files::sha1_hex(*body);
  if (!files::digests_match(computed, chosen.sha1)) {
    return std::unexpected(CoreError::integrity(chosen.filename, chosen.sha1, computed));
  }

  auto folder = open_game_folder(game_root, kind.folder, true);
  if (!folder) return std::unexpected(CoreError::io(folder.error()));
  if (auto written = files::write_file_directly_at(folder->get(), chosen.filename, *body);
      !written) {
    return std::unexpected(std::move(written.error()));
  }

  const std::lock_guard hold(registry_lock());
  PlayerRegistry registry = read_player_registry(player_registry_path(game_root));
  // The old entry's folder, where its file is, whatever kind the new one is.
  std::string old_folder;
  auto same = std::ranges::find(registry.mods, request.project_id, &PlayerModEntry::project_id);
  if (same != registry.mods.end()) old_folder = same->folder;
  PlayerModEntry entry{request.project_id,      chosen.version_id, request.title,
                       chosen.filename,         chosen.sha1,       request.icon_url,
                       std::string(kind.folder)};
  if (auto old_file = upsert_entry(registry, std::move(entry))) {
    delete_recorded(game_root, old_folder, *old_file);
  } else if (!old_folder.empty() && old_folder != kind.folder) {
    // The same name in another folder is another file: the old one goes.
    delete_recorded(game_root, old_folder, chosen.filename);
  }
  if (auto saved = write_registry(game_root, registry); !saved) {
    return std::unexpected(saved.error());
  }
  return chosen.filename;
}

std::expected<void, CoreError> mod_remove(const fs::path& game_root, std::string_view project_id) {
  const std::lock_guard hold(registry_lock());
  PlayerRegistry registry = read_player_registry(player_registry_path(game_root));
  auto removed = remove_entry(registry, project_id);
  if (!removed) return std::unexpected(CoreError::message(std::string(kNotRecorded)));
  delete_recorded(game_root, removed->folder, removed->file);
  return write_registry(game_root, registry);
}

}  // namespace mh::online
