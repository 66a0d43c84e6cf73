#pragma once
// The install status decision: whether the pack must be installed, updated or
// can be played, roughly what a play run would download, where the game server
// is and whether it answers, and which jars in the mods folder the pack does not
// know. It reads the manifest, the install record and the game root; it writes
// nothing. The helpers are shared with the install session, which decides what
// to fetch by the same tests.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.hpp"
#include "game/manifest.hpp"
#include "net/session_context.hpp"
#include "store/store.hpp"

namespace mh::game {

// Allowance for the game files and libraries when the base is not ready: 300 MiB.
inline constexpr std::uint64_t kBaseAllowanceBytes = std::uint64_t{300} * 1'048'576;

// How long the reachability connect may take.
inline constexpr std::chrono::milliseconds kReachabilityTimeout{5'000};

enum class InstallStatus { Install, Update, Play };

struct StatusReport {
  InstallStatus state = InstallStatus::Install;
  std::uint64_t download_bytes = 0;
  std::string pack_version;
  std::string minecraft;
  std::uint64_t mod_count = 0;
  std::string server;
  bool reachable = false;
  std::vector<std::string> foreign_mods;  // sorted by bytes
  bool operator==(const StatusReport&) const = default;
};

// The recorded game version is set and it, the loader and the Java release
// equal the manifest's, byte for byte.
bool same_runtime(const InstallState& state, const Manifest& manifest);

// The Java executable of a runtime folder for `target`: on Windows
// bin/javaw.exe, else bin/java.exe, when a regular file; elsewhere bin/java
// when a regular file with an execute bit. Links are followed.
std::optional<std::filesystem::path> find_java(const std::filesystem::path& runtime,
                                               net::TargetPlatform target);
bool has_java(const std::filesystem::path& runtime, net::TargetPlatform target);

// Names of the manifest's mods, in its order, whose game/mods file does not
// hash to their sha1 (or cannot be hashed). In developer mode only those whose
// file is missing (not a regular file) are kept: changed mods are left alone.
std::vector<std::string> mods_to_fetch(std::span<const ModEntry> mods,
                                       const std::filesystem::path& game_root, bool developer_mode);

// False for a count of 0 or a folder that is not a directory; otherwise whether
// the entries below it, links not followed and unreadable ones skipped, that are
// neither folders nor links number exactly `expected`.
bool folder_has_count(const std::filesystem::path& folder, std::uint64_t expected);

// "{packHash lower-cased}.{host}:{port}", or "{host}:{port}" when packHash is
// empty. Only A-Z are lowered; nothing is validated.
std::string server_address(const Manifest& manifest);

// One level of a folder, entry by entry; entries that cannot be read are
// passed over. A folder that cannot be opened lists nothing.
class FolderListing {
 public:
  explicit FolderListing(const std::filesystem::path& folder);
  bool opened() const { return opened_; }
  std::optional<std::filesystem::directory_entry> next();

 private:
  std::filesystem::directory_iterator it_;
  bool opened_ = false;
};

// The next entry of the listing that is a regular file (not a link), whose
// name is UTF-8, ends with ".jar" exactly and is not in `names`; none at the end.
std::optional<std::string> next_unlisted_jar(FolderListing& listing,
                                             const std::set<std::string, std::less<>>& names);

// The next name from `position` on, in order, that is not in `names`; the
// position moves past it. None at the end.
std::optional<std::string> next_name_not_in_set(std::span<const std::string> list,
                                                std::size_t& position,
                                                const std::set<std::string, std::less<>>& names);

// Whether one TCP connect to the first address `server` ("host:port")
// resolves to succeeds within `timeout`; the connection is closed at once.
bool server_reachable(std::string_view server,
                      std::chrono::milliseconds timeout = kReachabilityTimeout);

// Answers whether the server address takes a connection; server_reachable
// unless a test gives its own.
using ReachabilityProbe = std::function<bool(std::string_view server)>;

// Everything after the manifest: reads the install record and the game root
// and decides. File work and the reachability connect run on the calling
// thread. Nothing here fails; what cannot be read counts as not ready.
StatusReport decide_status(const Manifest& manifest, const std::filesystem::path& game_root,
                           net::TargetPlatform target, const ReachabilityProbe& probe = {});

}  // namespace mh::game

namespace mh::json {

template <>
struct EnumTraits<game::InstallStatus> {
  static constexpr std::string_view name = "InstallStatus";
  static constexpr std::array<std::pair<game::InstallStatus, std::string_view>, 3> variants{{
      {game::InstallStatus::Install, "install"},
      {game::InstallStatus::Update, "update"},
      {game::InstallStatus::Play, "play"},
  }};
};

template <>
struct RecordTraits<game::StatusReport> {
  static constexpr std::string_view name = "StatusReport";
  static constexpr auto fields = std::tuple{
      field("state", &game::StatusReport::state),
      field("downloadBytes", &game::StatusReport::download_bytes),
      field("packVersion", &game::StatusReport::pack_version),
      field("minecraft", &game::StatusReport::minecraft),
      field("modCount", &game::StatusReport::mod_count),
      field("server", &game::StatusReport::server),
      field("reachable", &game::StatusReport::reachable),
      field("foreignMods", &game::StatusReport::foreign_mods),
  };
};

}  // namespace mh::json
