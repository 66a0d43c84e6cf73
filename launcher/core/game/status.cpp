/*
 * Decides whether the pack needs an install, an update or is ready to play by comparing the
 * install record and the files under the game root with the manifest, and never writes anything.
 * Small checks each test one part: the recorded runtime, the Java executable, the version folder,
 * the pack's file count and the hashes of the mod files. decide_status reads the install record
 * once, runs those checks, adds up an estimated download size and then probes the server.
 * FolderListing and next_unlisted_jar walk the mods folder one entry at a time to collect jars the
 * manifest does not list.
 */
#include "game/status.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <system_error>
#include <utility>

#include "base/fd.hpp"
#include "base/unicode.hpp"
#include "files/hash.hpp"
#include "files/safe_join.hpp"
#include "platform/tcp.hpp"

namespace mh::game {
namespace fs = std::filesystem;

namespace {

// Sizes come from outside: a sum that would wrap stays at the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // b > max - a holds exactly when a + b would pass the maximum. For example, a = max - 1 and b =
  // 2 give max instead of wrapping round to 0.
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Only ASCII A-Z change, so bytes of 0x80 and above, and with them any UTF-8 sequence, pass
// through untouched.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// What the path names, links followed; none when it cannot be read.
std::optional<base::FileInfo> stat_of(const fs::path& path) {
  auto info = base::info_at(path, true);
  if (!info) return std::nullopt;
  return *info;
}

bool is_regular(const fs::path& path) {
  const auto info = stat_of(path);
  return info && info->kind == base::FileKind::regular;
}

// Any execute bit (Linux's java; the Windows names are found as regular files).
bool is_executable_file(const fs::path& path) {
  // fs::status follows links, and the error_code overload keeps this from throwing. Any stat
  // failure answers false.
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  constexpr fs::perms kAnyExecute =
      fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  return !ec && fs::is_regular_file(status) &&
         (status.permissions() & kAnyExecute) != fs::perms::none;
}

bool is_folder(const fs::path& path) {
  const auto info = stat_of(path);
  return info && info->kind == base::FileKind::folder;
}

// versions/{version}: the version must be one plain component, so that a
// published "../x" or "a/b" never names a folder outside versions.
bool version_folder_exists(const fs::path& game_root, std::string_view version) {
  // The single component must equal the input byte for byte, so a version that the splitter would
  // alter or split, such as "a/b" giving two parts, is refused rather than looked up.
  const auto parts = files::safe_components(version);
  if (!parts || parts->size() != 1 || parts->front() != version) return false;
  return is_folder(game_root / "versions" / std::string(version));
}

bool base_ready(const InstallState& state, const Manifest& manifest, const fs::path& game_root,
                net::TargetPlatform target) {
  return same_runtime(state, manifest) && has_java(game_root / "java", target) &&
         version_folder_exists(game_root, manifest.minecraft.version);
}

bool pack_ready(const InstallState& state, const Manifest& manifest, const fs::path& game_root) {
  // An empty recorded hash never counts as ready, even when the manifest's hash is empty too.
  if (state.pack_hash.empty() || state.pack_hash != manifest.pack_hash) return false;
  const auto folder = pack_dir(game_root, manifest.pack.name);
  return folder && folder_has_count(*folder, manifest.pack.file_count);
}

// Adds only the sizes of mods that are slated for download. With mods of 10 and 20 bytes and only
// the second fetched, the result is 20.
std::uint64_t mods_bytes(std::span<const ModEntry> mods, const std::vector<std::string>& fetched) {
  const std::set<std::string_view> names(fetched.begin(), fetched.end());
  std::uint64_t total = 0;
  for (const ModEntry& mod : mods) {
    if (names.contains(mod.name)) total = saturating_add(total, mod.size);
  }
  return total;
}

std::vector<std::string> foreign_mods(const fs::path& game_root, std::span<const ModEntry> mods) {
  std::set<std::string, std::less<>> listed;
  for (const ModEntry& mod : mods) listed.insert(mod.name);
  FolderListing listing(mods_dir(game_root));
  std::vector<std::string> found;
  for (;;) {
    std::optional<std::string> name = next_unlisted_jar(listing, listed);
    if (!name) break;
    found.push_back(std::move(*name));
  }
  // Sorting by std::string comparison makes the list independent of the order in which the folder
  // yields its entries.
  std::sort(found.begin(), found.end());
  return found;
}

// "host:port" split at the last colon; a bracketed host loses its brackets.
std::optional<std::pair<std::string, std::string>> split_server(std::string_view server) {
  // Splitting at the last colon keeps IPv6 hosts whole: "[::1]:25565" gives host "[::1]", which
  // becomes "::1", and port "25565".
  const std::size_t colon = server.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = server.substr(0, colon);
  const std::string_view port = server.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // Parsing into a uint16_t rejects ports above 65535, and the end-pointer test rejects trailing
  // text such as "25565x". Leading zeros are accepted and dropped when the port is reprinted:
  // "0080" becomes "80".
  std::uint16_t number = 0;
  const auto parsed = std::from_chars(port.data(), port.data() + port.size(), number);
  if (host.empty() || port.empty() || parsed.ec != std::errc() ||
      parsed.ptr != port.data() + port.size()) {
    return std::nullopt;
  }
  if (host.find('\0') != std::string_view::npos) return std::nullopt;
  return std::pair{std::string(host), std::to_string(number)};
}

}  // namespace

// An empty recorded version never matches, so a root with no record is never "same runtime", even
// if the manifest's version is also empty.
bool same_runtime(const InstallState& state, const Manifest& manifest) {
  return !state.minecraft.empty() && state.minecraft == manifest.minecraft.version &&
         state.fabric_loader == manifest.fabric.loader &&
         state.java_release == manifest.java.release;
}

std::optional<fs::path> find_java(const fs::path& runtime, net::TargetPlatform target) {
  if (target.os == net::TargetOs::Windows) {
    // javaw.exe is tried before java.exe. A regular file is enough here because execute bits are
    // not checked on Windows.
    for (const char* name : {"javaw.exe", "java.exe"}) {
      fs::path candidate = runtime / "bin" / name;
      if (is_regular(candidate)) return candidate;
    }
    return std::nullopt;
  }
  fs::path candidate = runtime / "bin" / "java";
  if (is_executable_file(candidate)) return candidate;
  return std::nullopt;
}

bool has_java(const fs::path& runtime, net::TargetPlatform target) {
  return find_java(runtime, target).has_value();
}

std::vector<std::string> mods_to_fetch(std::span<const ModEntry> mods, const fs::path& game_root,
                                       bool developer_mode) {
  const fs::path folder = mods_dir(game_root);
  // Hashing the mods is most of a current session's work: spread it over the
  // data-parallel pool, then decide in manifest order.
  std::vector<char> outdated(mods.size(), 0);
  // Each index is written by exactly one task. The flags are kept in a vector of char rather than
  // vector<bool> so that concurrent writes to neighbouring elements do not share packed bits.
  tbb::parallel_for(std::size_t{0}, mods.size(), [&](std::size_t k) {
    outdated[k] = files::needs_download(folder, mods[k].name, mods[k].sha1) ? 1 : 0;
  });
  std::vector<std::string> names;
  for (std::size_t k = 0; k < mods.size(); ++k) {
    const ModEntry& mod = mods[k];
    if (!outdated[k]) continue;
    // In developer mode an outdated file that still exists is kept, so local edits to a mod
    // survive.
    if (developer_mode) {
      // A refused name has no file of its own: it counts as missing.
      const auto path = files::safe_join(folder, mod.name);
      if (path && is_regular(*path)) continue;
    }
    names.push_back(mod.name);
  }
  return names;
}

// Walks depth-first with an explicit stack. Because symlink_status is used, links to folders are
// never descended into and cannot cause a loop.
bool folder_has_count(const fs::path& folder, std::uint64_t expected) {
  if (expected == 0 || !is_folder(folder)) return false;
  std::uint64_t count = 0;
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    const fs::path current = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(current, ec);
    // An error while listing a folder ends that folder quietly, and the entries already counted
    // still stand.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code status_ec;
      const fs::file_status status = it->symlink_status(status_ec);
      if (status_ec) continue;
      if (fs::is_directory(status)) {
        pending.push_back(it->path());
      } else if (!fs::is_symlink(status)) {
        // One too many already decides the answer.
        if (++count > expected) return false;
      }
    }
  }
  // For example, an expected count of 3 with only 2 files found answers false.
  return count == expected;
}

std::string server_address(const Manifest& manifest) {
  std::string address;
  // For example, pack hash "AB12", host "h" and port 25565 give "ab12.h:25565".
  if (!manifest.pack_hash.empty()) address = ascii_lower(manifest.pack_hash) + ".";
  address += manifest.server.host;
  address += ':';
  address += std::to_string(manifest.server.port);
  return address;
}

FolderListing::FolderListing(const fs::path& folder) {
  std::error_code ec;
  // The error_code overload is used so an unreadable folder does not throw. On failure the
  // iterator is reset to the end, so next() yields nothing.
  it_ = fs::directory_iterator(folder, ec);
  opened_ = !ec;
  if (ec) it_ = fs::directory_iterator();
}

std::optional<fs::directory_entry> FolderListing::next() {
  if (it_ == fs::directory_iterator()) return std::nullopt;
  // The entry is copied before incrementing, because incrementing invalidates what *it_ refers to.
  // An increment error ends the listing early instead of throwing.
  fs::directory_entry entry = *it_;
  std::error_code ec;
  it_.increment(ec);
  if (ec) it_ = fs::directory_iterator();
  return entry;
}

std::optional<std::string> next_unlisted_jar(FolderListing& listing,
                                             const std::set<std::string, std::less<>>& names) {
  for (;;) {
    const std::optional<fs::directory_entry> entry = listing.next();
    if (!entry) return std::nullopt;
    std::error_code ec;
    const fs::file_status status = entry->symlink_status(ec);
    if (ec || !fs::is_regular_file(status)) continue;
    // The filename is converted first and then checked, so names that do not come out as valid
    // UTF-8 are skipped.
    std::string name = base::utf8_text(entry->path().filename());
    if (!is_valid_utf8(name) || !name.ends_with(".jar") || names.contains(name)) continue;
    return name;
  }
}

std::optional<std::string> next_name_not_in_set(std::span<const std::string> list,
                                                std::size_t& position,
                                                const std::set<std::string, std::less<>>& names) {
  while (position < list.size()) {
    // The position moves past every name it examines, including the one returned, so the next call
    // resumes right after it.
    const std::string& name = list[position++];
    if (!names.contains(name)) return name;
  }
  return std::nullopt;
}

bool server_reachable(std::string_view server, std::chrono::milliseconds timeout) {
  const auto parts = split_server(server);
  if (!parts) return false;
  return platform::connect_tcp(parts->first, parts->second, timeout).has_value();
}

StatusReport decide_status(const Manifest& manifest, const fs::path& game_root,
                           net::TargetPlatform target, const ReachabilityProbe& probe) {
  // An install record that is missing or unreadable produces a state whose checks fail, so it
  // counts as not ready.
  const InstallState state = read_install_state(install_state_path(game_root));
  const bool base = base_ready(state, manifest, game_root, target);
  const bool developer = is_dev_mode(game_root);
  const std::vector<std::string> fetched = mods_to_fetch(manifest.mods, game_root, developer);
  const bool pack = pack_ready(state, manifest, game_root);

  StatusReport report;
  report.download_bytes = mods_bytes(manifest.mods, fetched);
  // When the base is not ready, the download estimate adds the Java size plus the fixed 300 MiB
  // allowance.
  if (!base) {
    report.download_bytes = saturating_add(report.download_bytes,
                                           saturating_add(manifest.java.size, kBaseAllowanceBytes));
  }
  if (!pack)
    report.download_bytes = saturating_add(report.download_bytes, manifest.pack.full_zip.size);
  // With no recorded version the answer is always Install. Otherwise it is Play only when the base
  // is ready, the pack is ready and no mod needs fetching; anything else is Update.
  if (state.minecraft.empty()) {
    report.state = InstallStatus::Install;
  } else {
    report.state = base && pack && fetched.empty() ? InstallStatus::Play : InstallStatus::Update;
  }
  report.server = server_address(manifest);
  // An empty probe falls back to a real TCP connect with the default five-second timeout. That
  // connect blocks the calling thread.
  report.reachable = probe ? probe(report.server) : server_reachable(report.server);
  report.foreign_mods = foreign_mods(game_root, manifest.mods);
  report.mod_count = manifest.mods.size();
  report.pack_version = manifest.pack_version;
  report.minecraft = manifest.minecraft.version;
  return report;
}

}  // namespace mh::game
