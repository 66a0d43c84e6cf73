#include "base/install_settings.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace mh {
namespace {

TEST(InstallSettings, DevelopmentBuildsTakeTheEnvironmentOverride) {
  ASSERT_TRUE(dev_overrides_enabled());
  const std::string built_in = [] {
    testing::ScopedEnv unset("MH_SITE_URL", nullptr);
    return install_setting(InstallSetting::SiteUrl);
  }();
  EXPECT_TRUE(built_in.starts_with("https://")) << built_in;
  testing::ScopedEnv site("MH_SITE_URL", "http://127.0.0.1:9");
  EXPECT_EQ(install_setting(InstallSetting::SiteUrl), "http://127.0.0.1:9");
}

TEST(InstallSettings, TheUpdateKeyIsABase64MinisignPublicKeyFile) {
  testing::ScopedEnv unset("MH_UPDATE_PUBKEY", nullptr);
  EXPECT_EQ(install_setting(InstallSetting::UpdatePubkey).size(), 152u);
}

}  // namespace
}  // namespace mh
