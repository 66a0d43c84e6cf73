/*
 * Places the launcher's folders and records and keeps each record as JSON. Reads go through
 * read_record, which turns any unreadable or malformed file into defaults. Writes go through
 * replace_record, which replaces the file through a "json-part" sibling. The account alone has its
 * token sealed before writing and opened after reading, and its file is kept owner-only.
 */
#include "store/store.hpp"

#include <cerrno>
#include <chrono>

#include "base/fd.hpp"
#include "base/safe_path.hpp"
#include "base/unicode.hpp"
#include "files/replace.hpp"
#include "platform/token_protection.hpp"

namespace mh {
namespace {

constexpr std::string_view kDataFolderName = "Morvenhald";
constexpr std::string_view kJsonSibling = "json-part";

template <class T>
T read_record(const fs::path& path) {
  auto bytes = files::read_whole_file(path);
  if (!bytes) return T{};
  auto record = json::read<T>(*bytes);
  // A missing file and invalid JSON both give T{}, so callers cannot tell them from a stored
  // default record.
  return record ? std::move(*record) : T{};
}

template <class T>
std::expected<void, CoreError> replace_record(const T& record, const fs::path& path,
                                              fs::perms mode = fs::perms::unknown) {
  return files::replace_file(path, json::pretty(json::to_json(record)), kJsonSibling,
                             {.mode = mode});
}

// The account file's folder, or "." for a bare name, is handed to the token protection as its key
// folder.
fs::path key_folder_of(const fs::path& account_path) {
  const fs::path parent = account_path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

std::optional<fs::path> resolve_data_dir(const DataDirEnvironment& env) {
  // The environment's texts are UTF-8 (on Windows too: start-up reads them wide).
  if (env.appdata) return base::utf8_path(*env.appdata) / kDataFolderName;
  // APPDATA is used whenever it is set, even when empty, while the other two are skipped when
  // empty; e.g. only HOME=/home/a gives /home/a/.local/share/Morvenhald.
  if (env.xdg_data_home && !env.xdg_data_home->empty()) {
    return base::utf8_path(*env.xdg_data_home) / kDataFolderName;
  }
  if (env.home && !env.home->empty()) {
    return base::utf8_path(*env.home) / ".local" / "share" / kDataFolderName;
  }
  return std::nullopt;
}

fs::path settings_file_path(const fs::path& data_folder) {
  return data_folder / "settings.json";
}
fs::path account_file_path(const fs::path& data_folder) {
  return data_folder / "account.json";
}
fs::path stats_path(const fs::path& data_folder) {
  return data_folder / "stats.json";
}

fs::path resolve_game_root(std::string_view game_root_setting, const fs::path& data_folder) {
  const std::string_view trimmed = trim_unicode_white_space(game_root_setting);
  // A given root is used as it stands and is not joined to the data folder, so a relative root
  // resolves against the working directory.
  if (!trimmed.empty()) return base::utf8_path(trimmed);
  return data_folder;
}

fs::path game_dir(const fs::path& root) {
  return root / "game";
}
fs::path mods_dir(const fs::path& root) {
  return game_dir(root) / "mods";
}
fs::path resourcepacks_dir(const fs::path& root) {
  return game_dir(root) / "resourcepacks";
}
fs::path install_state_path(const fs::path& root) {
  return root / "launcher-state.json";
}

std::optional<fs::path> pack_dir(const fs::path& root, std::string_view pack_name) {
  return safe_join(resourcepacks_dir(root), pack_name);
}

bool is_dev_mode(const fs::path& root) {
  std::error_code ec;
  // Errors count as not dev mode, and because is_regular_file follows links, a link to a regular
  // file counts as dev mode.
  return fs::is_regular_file(game_dir(root) / ".mhdev", ec);
}

Settings read_settings(const fs::path& path) {
  return read_record<Settings>(path);
}
Stats read_stats(const fs::path& path) {
  return read_record<Stats>(path);
}
InstallState read_install_state(const fs::path& path) {
  return read_record<InstallState>(path);
}

Account read_account(const fs::path& path) {
  Account account = read_record<Account>(path);
  if (!platform::is_protected_token(account.token)) return account;
  auto token = platform::unprotect_token(account.token, key_folder_of(path));
  // A sealed token that will not open drops the whole account, not only the token.
  if (!token) return Account{};
  account.token = std::move(*token);
  return account;
}

std::expected<void, CoreError> write_settings(const Settings& settings, const fs::path& path) {
  return replace_record(settings, path);
}

std::expected<void, CoreError> write_account(const Account& account, const fs::path& path) {
  // Parent folders come first, so the key folder exists before protect_token receives it.
  if (auto ok = files::create_parent_folders(path); !ok) return ok;
  auto sealed = platform::protect_token(account.token, key_folder_of(path));
  if (!sealed) return std::unexpected(CoreError::io(sealed.error()));
  Account stored = account;
  stored.token = std::move(*sealed);
  // Owner read and write only, for the file that holds the sealed token.
  return replace_record(stored, path, fs::perms::owner_read | fs::perms::owner_write);
}

std::expected<void, CoreError> delete_account_file(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  // Nothing there, or an unreadable status, counts as already deleted.
  if (ec || !fs::exists(status)) return {};
  // A link is removed itself, never followed; a folder is not the account.
  if (fs::is_directory(status)) {
    return std::unexpected(CoreError::io(std::make_error_code(std::errc::is_a_directory)));
  }
  // fs::remove returns false without an error when the file vanished in between, which also counts
  // as success.
  if (!fs::remove(path, ec) && ec) return std::unexpected(CoreError::io(ec));
  return {};
}

std::expected<void, CoreError> write_stats(const Stats& stats, const fs::path& path) {
  return replace_record(stats, path);
}

std::expected<void, CoreError> write_install_state(const InstallState& state,
                                                   const fs::path& path) {
  return replace_record(state, path);
}

std::uint64_t now_unix_secs() {
  return unix_secs_at(std::chrono::system_clock::now());
}

std::uint64_t unix_secs_at(std::chrono::system_clock::time_point time) {
  const auto since_epoch = time.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // Times before 1970 clamp to 0 rather than wrapping to a huge unsigned value; duration_cast
  // truncates, so 1.9 s gives 1.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace mh
