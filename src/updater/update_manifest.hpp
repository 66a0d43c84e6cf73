#pragma once
// The document the update host serves, the platform keys its entries are
// looked up by, and the semantic versions releases are compared by.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mh::updater {

// MAJOR.MINOR.PATCH with an optional pre-release and build, ordered as
// semantic versioning orders them (the build takes no part).
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::string build;

  std::strong_ordering operator<=>(const SemanticVersion& other) const;
  bool operator==(const SemanticVersion& other) const { return std::is_eq(*this <=> other); }
};

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// Whether `text` is an RFC 3339 date-time (date, time, offset), calendar checked.
bool is_rfc3339_date_time(std::string_view text);

// The release a manifest describes for this platform.
struct UpdateRelease {
  std::string version_text;
  SemanticVersion version;
  std::string notes;
  std::optional<std::string> pub_date;
  std::string url;
  // Base64 of the package's minisign signature file.
  std::string signature;
};

// How the launcher was built and installed: the keys of `platforms` it looks
// up, in order.
struct UpdateTarget {
  std::string os = "linux";
  std::string arch = "x86_64";
  // Windows only: "nsis" or "msi".
  std::string installer_kind;
};
std::vector<std::string> target_keys(const UpdateTarget& target);

// The target this build runs as. On Windows its installer kind is the one
// that installed the running executable's folder ("nsis" when none did).
UpdateTarget running_target();

// Reads the manifest and picks the entry of the first target key present.
std::expected<UpdateRelease, std::string> read_update_manifest(std::string_view document,
                                                               std::span<const std::string> keys);

}  // namespace mh::updater
