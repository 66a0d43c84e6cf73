/*
 * Tests the updater's parts, then the whole check, download and verify path against the test
 * world's update host. check_address decides which endpoint URLs may be used. The trusted
 * comment's file field, the package URL's last path segment and the version in a file name feed
 * matches_offer, which ties a signed package to the announced release and to the running version.
 * Updater::make rejects an unusable config up front. UpdaterAgainstHost drives scenario channels
 * end to end and pins the exact errors for genuinely signed older packages.
 */
#include "updater/updater.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "test_world.hpp"
#include "world_suite.hpp"

namespace mh::updater {
namespace {

TEST(UpdateAddress, HttpsIsAlwaysTaken) {
  // The scheme is matched case-insensitively, and https is accepted whether or not loopback http
  // is allowed.
  for (const char* url : {"https://updates.morvenhald.com/launcher/latest.json",
                          "HTTPS://updates.morvenhald.com/p", "https://127.0.0.1:8443/p"}) {
    EXPECT_TRUE(check_address(url, false)) << url;
    EXPECT_TRUE(check_address(url, true)) << url;
  }
}

TEST(UpdateAddress, PlainHttpOnlyToLoopbackAndOnlyWhenAllowed) {
  for (const char* url : {"http://127.0.0.1:9000/p", "http://localhost/p", "http://[::1]:80/p",
                          "http://LOCALHOST:1/p"}) {
    EXPECT_TRUE(check_address(url, true)) << url;
    EXPECT_FALSE(check_address(url, false)) << url;
  }
  for (const char* url :
       {"http://updates.morvenhald.com/p", "http://127.0.0.2/p",
        "http://localhost.morvenhald.com/p", "http://127.0.0.1@evil.example/p", "http://[::1/p"}) {
    EXPECT_FALSE(check_address(url, true)) << url;
  }
}

TEST(UpdateAddress, OtherSchemesAndBrokenAddressesAreRefused) {
  // Also refused: no scheme, an empty host, and userinfo even over https.
  for (const char* url :
       {"", "ftp://127.0.0.1/p", "file:///usr/bin/morvenhald-launcher", "updates.morvenhald.com/p",
        "https://", "https:///p", "https://user@updates.morvenhald.com/p"}) {
    EXPECT_FALSE(check_address(url, true)) << url;
  }
  // The message names the refused address and the rule.
  EXPECT_EQ(check_address("http://updates.morvenhald.com/p", true).error(),
            "refusing the plain http address http://updates.morvenhald.com/p: https is required");
}

// Each broken copy differs from the working config in one field only, so each refusal is owed to
// that field: a plain http endpoint, a key cut to its first 100 characters, or a two-part running
// version.
TEST(UpdaterConfig, UnusableSettingsKeepTheUpdaterFromBeingBuilt) {
  const std::string key =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRUJFNkE0QUQ0NzM0RTE0OApSV1JJNFRSSHJhVG02"
      "OER2TGJlTHM1KzhyMEovbzZPZDZZenN6cERRNzg3RFh2SHJJZWtmcy9DaAo=";
  UpdaterConfig config{.endpoint = "https://updates.morvenhald.com/launcher/latest.json",
                       .pubkey = key,
                       .running_version = "0.4.9"};
  EXPECT_TRUE(Updater::make(config));
  auto broken = config;
  broken.endpoint = "http://updates.morvenhald.com/launcher/latest.json";
  EXPECT_FALSE(Updater::make(broken));
  broken = config;
  broken.pubkey = key.substr(0, 100);
  EXPECT_FALSE(Updater::make(broken));
  broken = config;
  broken.running_version = "0.4";
  EXPECT_FALSE(Updater::make(broken));
}

TEST(TrustedComment, NamesTheFileOfItsFileField) {
  // "file:" must start a field, after a tab or a space, so "profile:file:x" does not count. The
  // value runs to the next tab (spaces inside it are kept), an empty value is "" and not absence,
  // and no such field gives an empty result.
  EXPECT_EQ(trusted_comment_file("timestamp:1765000000\tfile:morvenhald-launcher-0.5.0\thashed"),
            "morvenhald-launcher-0.5.0");
  EXPECT_EQ(trusted_comment_file("timestamp:1765000000\tfile:a b.bin"), "a b.bin");
  EXPECT_EQ(trusted_comment_file("timestamp:1 file:package.bin"), "package.bin");
  EXPECT_EQ(trusted_comment_file("file:"), "");
  EXPECT_FALSE(trusted_comment_file("timestamp:1765000000"));
  EXPECT_FALSE(trusted_comment_file("release 0.5.0\tprofile:file:x"));
  EXPECT_FALSE(trusted_comment_file(""));
}

TEST(AnnouncedFile, IsTheLastSegmentOfTheAddresssPath) {
  // Query and fragment are dropped and percent-escapes decoded; an invalid escape leaves the text
  // as it is, and no path or a trailing slash gives "".
  EXPECT_EQ(announced_file_name("https://u.test/packages/morvenhald-launcher-0.5.0"),
            "morvenhald-launcher-0.5.0");
  EXPECT_EQ(announced_file_name("https://u.test/p/morvenhald%20launcher-0.5.0?sig=1#x"),
            "morvenhald launcher-0.5.0");
  EXPECT_EQ(announced_file_name("https://u.test/p/bad%zz"), "bad%zz");
  EXPECT_EQ(announced_file_name("https://u.test"), "");
  EXPECT_EQ(announced_file_name("https://u.test/dir/"), "");
}

TEST(AnnouncedFile, NamesTheVersionItCarries) {
  struct Case {
    const char* name;
    const char* version;  // nullptr: none
  };
  const std::vector<Case> cases{
      {"morvenhald-launcher-0.5.0", "0.5.0"},
      {"morvenhald-launcher-0.5.0-beta", "0.5.0"},
      {"morvenhald-launcher_1.2.3.AppImage", "1.2.3"},
      {"morvenhald-launcher-v10.0.1-x86_64.exe", "10.0.1"},
      {"0.4.0-launcher", "0.4.0"},
      {"morvenhald-launcher", nullptr},
      {"morvenhald-launcher-x86_64", nullptr},
      {"morvenhald-launcher-1.2", nullptr},
      {"morvenhald-launcher-1.2.3.4", nullptr},
      {"morvenhald-launcher-0.5.0beta", nullptr},
      {"release2.0.0", nullptr},
  };
  for (const Case& c : cases) {
    const auto named = version_in_file_name(c.name);
    if (c.version == nullptr) {
      EXPECT_FALSE(named) << c.name;
    } else {
      ASSERT_TRUE(named) << c.name;
      EXPECT_EQ(*named, *parse_semantic_version(c.version)) << c.name;
    }
  }
}

TEST(SignedPackage, MatchesTheOfferOrSaysWhatDiffers) {
  const SemanticVersion running = *parse_semantic_version("0.4.9");
  // Builds a release with only its version and url set; matches_offer reads nothing else from it
  // here.
  auto release = [](const char* version, const char* url) {
    return UpdateRelease{
        .version_text = version, .version = *parse_semantic_version(version), .url = url};
  };
  struct Case {
    UpdateRelease release;
    const char* comment;
    const char* error;  // nullptr: matches
  };
  const std::vector<Case> cases{
      {release("0.5.0", "https://u/p/morvenhald-launcher-0.5.0"),
       "timestamp:1\tfile:morvenhald-launcher-0.5.0\thashed", nullptr},
      {release("0.5.0-rc.1", "https://u/p/morvenhald-launcher-0.5.0-rc.1"),
       "timestamp:1\tfile:morvenhald-launcher-0.5.0-rc.1", nullptr},
      {release("0.5.0", "https://u/p/anything"), "a release without a file field", nullptr},
      {release("0.5.0", "https://u/p/launcher"), "timestamp:1\tfile:launcher", nullptr},
      {release("9.9.9", "https://u/p/morvenhald-launcher-9.9.9"),
       "timestamp:1\tfile:morvenhald-launcher-0.4.0",
       "the signed package is morvenhald-launcher-0.4.0, not the announced "
       "morvenhald-launcher-9.9.9"},
      {release("9.9.9", "https://u/p/morvenhald-launcher-0.4.0"),
       "timestamp:1\tfile:morvenhald-launcher-0.4.0",
       "the signed package morvenhald-launcher-0.4.0 is version 0.4.0, not the announced 9.9.9"},
      {release("0.4.9", "https://u/p/morvenhald-launcher-0.4.9"),
       "timestamp:1\tfile:morvenhald-launcher-0.4.9",
       "version 0.4.9 is not newer than the running launcher"},
      {release("0.4.0", "https://u/p/x"), "no file",
       "version 0.4.0 is not newer than the running launcher"},
  };
  for (const Case& c : cases) {
    auto matched = matches_offer(c.release, running, c.comment);
    if (c.error == nullptr) {
      EXPECT_TRUE(matched) << c.comment << ": " << matched.error();
    } else {
      ASSERT_FALSE(matched) << c.comment;
      EXPECT_EQ(matched.error(), c.error) << c.comment;
    }
  }
}

// The updater against the test world's update host, signed by minisign.
class UpdaterAgainstHost : public testing::WorldSuite<UpdaterAgainstHost> {
 public:
  // The same releases announced for the system the test runs on.
  static std::string scenario() {
#ifdef _WIN32
    return std::string(MH_SOURCE_DIR) + "/tests/updater/updater_world_win32.json";
#else
    return std::string(MH_SOURCE_DIR) + "/tests/updater/updater_world.json";
#endif
  }

 protected:
  static Updater updater_for(std::string_view channel) {
    // The endpoint is the channel's path under the world's https update host, and the CA file lets
    // the world's certificate be trusted. The running version 0.4.9 makes 0.5.0 and 9.9.9 newer
    // offers.
    UpdaterConfig config{.endpoint = world_->base("update", "https") + "/" + std::string(channel) +
                                     "/launcher/latest.json",
                         .pubkey = world_->info()["env"]["MH_UPDATE_PUBKEY"].get<std::string>(),
                         .running_version = "0.4.9"};
    config.http.extra_ca_file = world_->ca_file();
    auto made = Updater::make(config);
    EXPECT_TRUE(made) << made.error();
    return std::move(*made);
  }

  // The offered release, downloaded and verified.
  static std::expected<void, std::string> fetch_and_verify(const Updater& updater,
                                                           const UpdateRelease& release) {
    // The "download: " prefix shows which step failed, while verify's error is passed on
    // unchanged, so the refusal cases can compare it word for word.
    auto package = updater.download(release, {}, {});
    if (!package) return std::unexpected("download: " + package.error());
    return updater.verify(release, *package);
  }
};

TEST_F(UpdaterAgainstHost, NullNotesAndPublicationDateStillOfferTheRelease) {
  const Updater updater = updater_for("nulls");
  // The outer result says the check succeeded, and the inner optional whether a release is
  // offered.
  auto checked = updater.check();
  ASSERT_TRUE(checked) << checked.error();
  ASSERT_TRUE(checked->has_value());
  EXPECT_EQ((*checked)->version_text, "0.5.0");
  EXPECT_EQ((*checked)->notes, "");
  EXPECT_FALSE((*checked)->pub_date);
  EXPECT_TRUE(fetch_and_verify(updater, **checked));
}

TEST_F(UpdaterAgainstHost, AGenuinelySignedPackageOfTheAnnouncedReleaseVerifies) {
  const Updater updater = updater_for("fresh");
  auto checked = updater.check();
  ASSERT_TRUE(checked && checked->has_value());
  auto verified = fetch_and_verify(updater, **checked);
  EXPECT_TRUE(verified) << verified.error();
}

TEST_F(UpdaterAgainstHost, AnOlderSignedPackageAnnouncedAsNewerIsRefused) {
  struct Case {
    const char* channel;
    const char* error;
  };
  // The signature and its trusted comment are genuine: only the tie to the
  // announcement tells the old package from the new.
  const std::vector<Case> cases{
      {"replayed",
       "the signed package morvenhald-launcher-0.4.0-replayed is version 0.4.0, not the "
       "announced 9.9.9"},
      {"renamed",
       "the signed package is morvenhald-launcher-0.4.0-renamed, not the announced "
       "morvenhald-launcher-9.9.9-renamed"},
  };
  for (const Case& c : cases) {
    const Updater updater = updater_for(c.channel);
    auto checked = updater.check();
    ASSERT_TRUE(checked && checked->has_value()) << c.channel;
    EXPECT_EQ((*checked)->version_text, "9.9.9");
    auto verified = fetch_and_verify(updater, **checked);
    ASSERT_FALSE(verified) << c.channel;
    EXPECT_EQ(verified.error(), c.error) << c.channel;
  }
}

}  // namespace
}  // namespace mh::updater
