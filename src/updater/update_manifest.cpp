/*
 * Reads a JSON update manifest. It takes a version (under `version` or, failing that, `name`),
 * optional notes and publication date, and a package URL with its signature. The URL and signature
 * sit either at the top level or in a `platforms` object, where an entry is chosen by keys derived
 * from the running target. The version is parsed into a semantic version whose ordering compares
 * pre-release identifiers numerically or as text. The date must be an RFC 3339 date-time within
 * real calendar limits. Reading stops at the first problem, and the error text names the field
 * concerned.
 */
#include "updater/update_manifest.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "base/json.hpp"

#if defined(_WIN32)
#include "platform/win32/installer_kind.hpp"
#include "updater/installer.hpp"
#endif

namespace mh::updater {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::uint64_t> numeric_part(std::string_view text) {
  // Refuses empty text, non-digits and leading zeros ("0" passes, "01" does not). Values beyond 64
  // bits fail in from_chars as out of range.
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Always returns at least one part and keeps empty pieces: "1..2" gives "1", "", "2", and "" gives
// one empty part. This lets callers refuse empty identifiers.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text = text.substr(at + 1);
  }
}

// Passing true forbids leading zeros and over-64-bit values in numeric identifiers, as pre-release
// identifiers require; build metadata passes false.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  for (std::string_view part : split(text, '.')) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return false;
    if (numeric_without_leading_zero && all_digits(part) && !numeric_part(part)) return false;
  }
  return true;
}

// Pre-release identifiers: numeric ones by value and below alphanumeric ones.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // Parsed pre-release numbers carry no leading zeros, so a longer digit string is larger ("10"
    // above "9"), and equal lengths compare as text.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a <=> b;
  }
  // A numeric identifier always ranks below an alphanumeric one; two alphanumeric identifiers
  // compare byte by byte.
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

int digits_value(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  // Callers check the digits first, and at most four are read, so the value cannot overflow.
  for (std::size_t k = 0; k < count; ++k) value = value * 10 + (text[at + k] - '0');
  return value;
}

bool digits_at(std::string_view text, std::size_t at, std::size_t count) {
  return at + count <= text.size() && all_digits(text.substr(at, count));
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A year divisible by 4 is a leap year, unless it is divisible by 100 and not by 400; February
  // then has 29 days.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The key's text value; nullptr when the key is absent, an error for any
// other kind of value.
std::expected<const std::string*, std::string> text_member(const json::Value& object,
                                                           std::string_view key) {
  const json::Value* value = object.find(key);
  if (value == nullptr) return nullptr;
  if (value->kind != json::Kind::String) {
    return std::unexpected("invalid type: " + json::describe(*value) + ", expected a string for `" +
                           std::string(key) + "`");
  }
  return &value->text;
}

// The same for a key that may be left out: null reads as absent there.
std::expected<const std::string*, std::string> optional_text_member(const json::Value& object,
                                                                    std::string_view key) {
  const json::Value* value = object.find(key);
  // Null counts as absent only for optional keys; text_member reports it as a wrong type for any
  // other key.
  if (value != nullptr && value->kind == json::Kind::Null) return nullptr;
  return text_member(object, key);
}

struct Entry {
  std::string url;
  std::string signature;
};

std::expected<Entry, std::string> read_entry(const json::Value& object, std::string_view where) {
  if (object.kind != json::Kind::Object) {
    return std::unexpected("invalid type: " + json::describe(object) + ", expected an object for " +
                           std::string(where));
  }
  // Type errors are reported before missing fields, and url is checked before signature.
  auto url = text_member(object, "url");
  if (!url) return std::unexpected(url.error());
  auto signature = text_member(object, "signature");
  if (!signature) return std::unexpected(signature.error());
  if (*url == nullptr) return std::unexpected("missing field `url` in " + std::string(where));
  if (*signature == nullptr) {
    return std::unexpected("missing field `signature` in " + std::string(where));
  }
  return Entry{**url, **signature};
}

std::expected<Entry, std::string> pick_entry(const json::Value& document,
                                             std::span<const std::string> keys) {
  // When `platforms` exists, top-level url and signature are never read.
  if (const json::Value* platforms = document.find("platforms")) {
    if (platforms->kind != json::Kind::Object) {
      return std::unexpected("invalid type: " + json::describe(*platforms) +
                             ", expected an object for `platforms`");
    }
    // Every entry must be readable, not only this platform's.
    for (const json::Member& member : platforms->members) {
      auto entry = read_entry(member.value, "platform `" + member.key + "`");
      if (!entry) return std::unexpected(entry.error());
    }
    // Keys come in order of preference, and the first one present wins; for example,
    // "windows-x86_64-msi" is tried before "windows-x86_64".
    for (const std::string& key : keys) {
      if (const json::Value* found = platforms->find(key)) return read_entry(*found, key);
    }
    std::string names;
    // Builds a list such as "`a`, `b`" for the message.
    for (const std::string& key : keys) names += (names.empty() ? "`" : ", `") + key + "`";
    return std::unexpected("the update manifest has no entry for this platform (" + names + ")");
  }
  // With either field present, read_entry reports whichever one is missing.
  if (document.find("url") == nullptr && document.find("signature") == nullptr) {
    return std::unexpected(std::string("the update manifest names no package"));
  }
  return read_entry(document, "the update manifest");
}

}  // namespace

// Build metadata is not compared, so versions differing only in build rank equal.
std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const {
  if (auto c = major <=> other.major; std::is_neq(c)) return c;
  if (auto c = minor <=> other.minor; std::is_neq(c)) return c;
  if (auto c = patch <=> other.patch; std::is_neq(c)) return c;
  // A version without a pre-release ranks above its pre-releases.
  if (pre_release.empty() || other.pre_release.empty()) {
    // If both pre-releases are empty the versions are equal; otherwise the empty side ranks
    // higher, so 1.0.0 is above 1.0.0-rc.1.
    return other.pre_release.size() == pre_release.size() ? std::strong_ordering::equal
           : pre_release.empty()                          ? std::strong_ordering::greater
                                                          : std::strong_ordering::less;
  }
  const std::size_t n = std::min(pre_release.size(), other.pre_release.size());
  for (std::size_t k = 0; k < n; ++k) {
    if (auto c = compare_identifier(pre_release[k], other.pre_release[k]); std::is_neq(c)) {
      return c;
    }
  }
  // With an equal common prefix, the longer list ranks higher: 1.0.0-alpha is below 1.0.0-alpha.1.
  return pre_release.size() <=> other.pre_release.size();
}

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  auto refuse = [&] {
    return std::unexpected("invalid semantic version `" + std::string(text) + "`");
  };
  std::string_view core = text;
  SemanticVersion version;
  // Build metadata is cut at the first '+' before looking for '-', so "1.0.0+build-5" has build
  // "build-5" and no pre-release.
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    const std::string_view build = core.substr(plus + 1);
    if (!valid_identifiers(build, false)) return refuse();
    version.build = std::string(build);
    core = core.substr(0, plus);
  }
  // Only the first '-' ends the core; later ones belong to the identifiers, so "1.0.0-rc-1" has
  // the pre-release "rc-1".
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    const std::string_view pre = core.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return refuse();
    for (std::string_view part : split(pre, '.')) version.pre_release.emplace_back(part);
    core = core.substr(0, dash);
  }
  const std::vector<std::string_view> numbers = split(core, '.');
  if (numbers.size() != 3) return refuse();
  auto major = numeric_part(numbers[0]);
  auto minor = numeric_part(numbers[1]);
  auto patch = numeric_part(numbers[2]);
  if (!major || !minor || !patch) return refuse();
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

bool is_rfc3339_date_time(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  if (t.size() < 20 || !digits_at(t, 0, 4) || t[4] != '-' || !digits_at(t, 5, 2) || t[7] != '-' ||
      !digits_at(t, 8, 2) || (t[10] != 'T' && t[10] != 't') || !digits_at(t, 11, 2) ||
      t[13] != ':' || !digits_at(t, 14, 2) || t[16] != ':' || !digits_at(t, 17, 2)) {
    return false;
  }
  const int year = digits_value(t, 0, 4);
  const int month = digits_value(t, 5, 2);
  const int day = digits_value(t, 8, 2);
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  // A leap second is 60.
  if (digits_value(t, 11, 2) > 23 || digits_value(t, 14, 2) > 59 || digits_value(t, 17, 2) > 60) {
    return false;
  }
  std::size_t at = 19;
  // A fraction needs at least one digit, but its length is not limited.
  if (t[at] == '.') {
    const std::size_t start = ++at;
    while (at < t.size() && is_digit(t[at])) ++at;
    if (at == start) return false;
  }
  const std::string_view offset = t.substr(at);
  // As with the 'T' separator, a lower-case letter is accepted.
  if (offset == "Z" || offset == "z") return true;
  // A numeric offset must be exactly a sign, two digits, ':' and two digits.
  if (offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') || !digits_at(offset, 1, 2) ||
      offset[3] != ':' || !digits_at(offset, 4, 2)) {
    return false;
  }
  return digits_value(offset, 1, 2) <= 23 && digits_value(offset, 4, 2) <= 59;
}

std::vector<std::string> target_keys(const UpdateTarget& target) {
  const std::string base = target.os + "-" + target.arch;
  std::vector<std::string> keys;
  // The installer-specific key comes first, then the generic os-arch key as a fallback.
  if (!target.installer_kind.empty()) keys.push_back(base + "-" + target.installer_kind);
  keys.push_back(base);
  return keys;
}

UpdateTarget running_target() {
#if defined(_WIN32)
  // The installer that put this executable in its folder; a copy no installer
  // names (portable, or a developer's build) asks for the NSIS package.
  std::string kind = "nsis";
  // When the executable path cannot be found, the kind stays "nsis".
  if (auto executable = running_executable()) {
    kind = platform::win32::installer_kind(executable->parent_path(),
                                           platform::win32::system_uninstall_roots());
  }
  return UpdateTarget{.os = "windows", .arch = "x86_64", .installer_kind = std::move(kind)};
#else
  return UpdateTarget{};
#endif
}

std::expected<UpdateRelease, std::string> read_update_manifest(std::string_view document,
                                                               std::span<const std::string> keys) {
  auto parsed = json::parse(document);
  if (!parsed) return std::unexpected("the update manifest is not JSON: " + parsed.error().text());
  const json::Value& root = *parsed;
  if (root.kind != json::Kind::Object) {
    return std::unexpected("invalid type: " + json::describe(root) +
                           ", expected an update manifest object");
  }
  auto version = text_member(root, "version");
  if (!version) return std::unexpected(version.error());
  auto name = text_member(root, "name");
  if (!name) return std::unexpected(name.error());
  // `name` stands in for `version` only when `version` is absent; having both is reported as a
  // duplicate.
  if (*version != nullptr && *name != nullptr) {
    return std::unexpected(std::string("duplicate field `version`"));
  }
  const std::string* version_text = *version != nullptr ? *version : *name;
  if (version_text == nullptr) return std::unexpected(std::string("missing field `version`"));
  UpdateRelease release;
  // The version is kept as written, beside its parsed form used for ordering.
  release.version_text = *version_text;
  auto semantic = parse_semantic_version(release.version_text);
  if (!semantic) return std::unexpected(semantic.error());
  release.version = std::move(*semantic);

  auto notes = optional_text_member(root, "notes");
  if (!notes) return std::unexpected(notes.error());
  if (*notes != nullptr) release.notes = **notes;
  auto pub_date = optional_text_member(root, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  if (*pub_date != nullptr) {
    if (!is_rfc3339_date_time(**pub_date)) {
      return std::unexpected("invalid `pub_date` `" + **pub_date + "`: not an RFC 3339 date-time");
    }
    release.pub_date = **pub_date;
  }

  // The entry is picked last, so version, notes and date errors are reported before platform
  // errors.
  auto entry = pick_entry(root, keys);
  if (!entry) return std::unexpected(entry.error());
  release.url = std::move(entry->url);
  release.signature = std::move(entry->signature);
  return release;
}

}  // namespace mh::updater
