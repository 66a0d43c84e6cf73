/*
 * Checks how install-time settings are resolved. install_setting reads variables through an
 * injected lookup, so each test supplies its own variables instead of the process environment.
 * Development builds let MH_SITE_URL and MH_UPDATE_URL replace the built-in values, while release
 * builds ignore them. In every build the update key must be a 152-character Base64 text.
 */
#include "base/install_settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "mh/install_settings_values.hpp"

namespace mh {
namespace {

// An environment of the test's own, instead of the process's.
EnvironmentLookup environment(std::map<std::string, std::string> variables) {
  // The map is moved into the lambda, so each returned c_str pointer stays valid for as long as
  // the lookup lives. An absent name yields nullptr, as getenv does.
  return [variables = std::move(variables)](const char* name) -> const char* {
    auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  };
}

TEST(InstallSettings, DevelopmentBuildsTakeTheEnvironmentOverride) {
  if (!dev_overrides_enabled()) GTEST_SKIP() << "release builds compile the overrides out";
  EXPECT_EQ(install_setting(InstallSetting::SiteUrl, environment({})), MH_SETTING_SITE_URL);
  EXPECT_EQ(install_setting(InstallSetting::SiteUrl,
                            environment({{"MH_SITE_URL", "http://127.0.0.1:9"}})),
            "http://127.0.0.1:9");
  EXPECT_EQ(install_setting(InstallSetting::UpdateUrl,
                            environment({{"MH_UPDATE_URL", "http://127.0.0.1:9/latest.json"}})),
            "http://127.0.0.1:9/latest.json");
}

TEST(InstallSettings, ReleaseBuildsIgnoreTheEnvironment) {
  if (dev_overrides_enabled()) GTEST_SKIP() << "development builds honour the overrides";
  EXPECT_EQ(install_setting(InstallSetting::SiteUrl,
                            environment({{"MH_SITE_URL", "http://127.0.0.1:9"}})),
            MH_SETTING_SITE_URL);
}

TEST(InstallSettings, TheUpdateKeyIsABase64MinisignPublicKeyFile) {
  const std::string key = install_setting(InstallSetting::UpdatePubkey, environment({}));
  EXPECT_EQ(key.size(), 152u);
  EXPECT_EQ(
      key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
      std::string::npos)
      << key;
}

}  // namespace
}  // namespace mh
