/*
 * Tests the update manifest reader and the helpers it relies on: semantic-version parsing and
 * ordering, RFC 3339 date-time checking, and the platform keys derived from an UpdateTarget.
 * read_update_manifest takes the JSON text and the keys from target_keys. It yields either a
 * release (version text and parsed version, notes, optional pub_date, url, signature) or an error
 * string. The refusal cases pin the exact error wording, so rewording a message in the reader
 * means updating it here too.
 */
#include "updater/update_manifest.hpp"

#include <gtest/gtest.h>

namespace mh::updater {
namespace {

// A default-constructed target yields only "linux-x86_64", so every manifest test read against
// these keys treats that entry alone as this platform's.
const std::vector<std::string> kLinux = target_keys(UpdateTarget{});

// A text that fails to parse is reported with its text, but the helper still returns a default
// SemanticVersion, so one bad literal fails its own expectation without aborting the comparisons
// around it.
SemanticVersion v(std::string_view text) {
  auto parsed = parse_semantic_version(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(SemanticVersion{});
}

TEST(SemanticVersionOrder, FollowsPrecedenceRules) {
  const std::vector<std::string_view> ascending{
      "0.4.8",      "0.4.9-alpha",  "0.4.9-alpha.1", "0.4.9-alpha.beta",
      "0.4.9-beta", "0.4.9-beta.2", "0.4.9-beta.11", "0.4.9-rc.1",
      "0.4.9",      "0.4.10",       "0.5.0",         "1.0.0",
      "10.0.0"};
  // Only neighbouring pairs are compared, and the list covers each precedence rule: numeric
  // identifiers compare as numbers (beta.2 < beta.11), a longer identifier list follows its prefix
  // (alpha < alpha.1), and any pre-release precedes its release (rc.1 < 0.4.9).
  for (std::size_t k = 0; k + 1 < ascending.size(); ++k) {
    EXPECT_LT(v(ascending[k]), v(ascending[k + 1])) << ascending[k] << " < " << ascending[k + 1];
  }
  // Build metadata after "+" takes no part in comparison.
  EXPECT_EQ(v("0.4.9+build.7"), v("0.4.9"));
}

TEST(SemanticVersionOrder, RefusesWhatIsNotAVersion) {
  // Refused: a missing or fourth number part, a "v" prefix, leading zeros in a number or a numeric
  // pre-release identifier, an empty pre-release, build or identifier, surrounding spaces, a sign,
  // and an overlong major number.
  for (const char* bad :
       {"", "0.4", "0.4.9.1", "v0.5.0", "01.0.0", "0.05.0", "0.4.9-", "0.4.9-01", "0.4.9+",
        "0.4.9-a..b", "a.b.c", " 0.5.0", "0.5.0 ", "-1.0.0", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

TEST(Rfc3339, AcceptsDateTimesWithOffsets) {
  // Lower-case "t" and "z" are accepted, as are a leap second on a leap day and a fraction of any
  // length.
  for (const char* good : {"2026-12-15T10:00:00Z", "2026-12-15t10:00:00z",
                           "2024-02-29T23:59:60+03:00", "2026-01-01T00:00:00.123456-05:30"}) {
    EXPECT_TRUE(is_rfc3339_date_time(good)) << good;
  }
  // Refused: no time, no offset, Feb 29 in a non-leap year, April 31, hour 24, a fraction with no
  // digits, a one-digit or 24-hour offset, and a space in place of "T".
  for (const char* bad :
       {"2026-12-15", "2026-12-15T10:00:00", "2025-02-29T00:00:00Z", "2026-13-01T00:00:00Z",
        "2026-12-15T24:00:00Z", "2026-12-15T10:00:00.Z", "2026-12-15T10:00:00+3:00",
        "2026-12-15 10:00:00Z", "yesterday", "2026-12-15T10:00:00+24:00", "2026-04-31T00:00:00Z"}) {
    EXPECT_FALSE(is_rfc3339_date_time(bad)) << bad;
  }
}

TEST(TargetKeys, WindowsLooksUpItsInstallerKindFirst) {
  // The installer-specific key comes first so its entry wins over the plain one.
  EXPECT_EQ(target_keys({.os = "windows", .arch = "x86_64", .installer_kind = "msi"}),
            (std::vector<std::string>{"windows-x86_64-msi", "windows-x86_64"}));
  EXPECT_EQ(kLinux, std::vector<std::string>{"linux-x86_64"});
}

TEST(UpdateManifest, ReadsThePlatformEntry) {
  // The unknown top-level field "extra" is ignored, and the entry chosen is the one matching the
  // Linux key.
  auto release = read_update_manifest(R"({"version":"0.5.0","notes":"yeni","pub_date":
      "2026-12-15T10:00:00Z","platforms":{"linux-x86_64":{"url":"https://u/p","signature":"c2ln"},
      "windows-x86_64":{"url":"https://u/w","signature":"dw=="}},"extra":1})",
                                      kLinux);
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version_text, "0.5.0");
  EXPECT_EQ(release->notes, "yeni");
  EXPECT_EQ(release->pub_date, "2026-12-15T10:00:00Z");
  EXPECT_EQ(release->url, "https://u/p");
  EXPECT_EQ(release->signature, "c2ln");
}

TEST(UpdateManifest, PrefersTheInstallerKindEntry) {
  const auto keys = target_keys({.os = "windows", .arch = "x86_64", .installer_kind = "nsis"});
  // The plain entry is listed first in the JSON, yet the "nsis" entry is taken, so preference
  // follows the key order and not the document order.
  auto release = read_update_manifest(R"({"version":"1.0.0","platforms":{
      "windows-x86_64":{"url":"plain","signature":"s"},
      "windows-x86_64-nsis":{"url":"nsis","signature":"s"}}})",
                                      keys);
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->url, "nsis");
}

TEST(UpdateManifest, AcceptsNameAndOnePackageForEveryPlatform) {
  auto release =
      read_update_manifest(R"({"name":"0.6.0","url":"https://u/all","signature":"s"})", kLinux);
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version, v("0.6.0"));
  EXPECT_EQ(release->notes, "");
  EXPECT_FALSE(release->pub_date);
  EXPECT_EQ(release->url, "https://u/all");
}

TEST(UpdateManifest, NullNotesAndPublicationDateReadAsAbsent) {
  for (const char* document :
       {R"({"version":"0.5.0","notes":null,"url":"https://u/all","signature":"s"})",
        R"({"version":"0.5.0","pub_date":null,"url":"https://u/all","signature":"s"})",
        R"({"version":"0.5.0","notes":null,"pub_date":null,"platforms":{
            "linux-x86_64":{"url":"https://u/all","signature":"s"}}})"}) {
    auto release = read_update_manifest(document, kLinux);
    ASSERT_TRUE(release) << document << ": " << release.error();
    EXPECT_EQ(release->version, v("0.5.0"));
    EXPECT_EQ(release->notes, "");
    EXPECT_FALSE(release->pub_date);
    EXPECT_EQ(release->url, "https://u/all");
  }
}

TEST(UpdateManifest, RefusesUnusableDocuments) {
  struct Case {
    const char* what;
    const char* document;
    const char* error;
  };
  const std::vector<Case> cases{
      {"no version", R"({"url":"u","signature":"s"})", "missing field `version`"},
      {"both names", R"({"version":"1.0.0","name":"1.0.0","url":"u","signature":"s"})",
       "duplicate field `version`"},
      {"bad version", R"({"version":"next","url":"u","signature":"s"})",
       "invalid semantic version `next`"},
      {"bad date", R"({"version":"1.0.0","pub_date":"soon","url":"u","signature":"s"})",
       "invalid `pub_date` `soon`: not an RFC 3339 date-time"},
      {"no package", R"({"version":"1.0.0"})", "the update manifest names no package"},
      {"no signature", R"({"version":"1.0.0","url":"u"})",
       "missing field `signature` in the update manifest"},
      {"other platforms only",
       R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       "the update manifest has no entry for this platform (`linux-x86_64`)"},
      {"broken other entry",
       R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"},"x":{}}})",
       "missing field `url` in platform `x`"},
      {"null version", R"({"version":null,"url":"u","signature":"s"})",
       "invalid type: null, expected a string for `version`"},
      {"null url", R"({"version":"1.0.0","url":null,"signature":"s"})",
       "invalid type: null, expected a string for `url`"},
      {"numeric notes", R"({"version":"1.0.0","notes":7,"url":"u","signature":"s"})",
       "invalid type: integer `7`, expected a string for `notes`"},
      {"array", "[]", "invalid type: sequence, expected an update manifest object"},
  };
  for (const Case& c : cases) {
    auto release = read_update_manifest(c.document, kLinux);
    ASSERT_FALSE(release) << c.what;
    EXPECT_EQ(release.error(), c.error) << c.what;
  }
  // Truncated JSON and a repeated key are refused too; their messages are not pinned.
  EXPECT_FALSE(read_update_manifest("{\"version\":\"1.0.0\"", kLinux));
  EXPECT_FALSE(read_update_manifest(R"({"version":"1.0.0","version":"1.0.0"})", kLinux));
}

}  // namespace
}  // namespace mh::updater
