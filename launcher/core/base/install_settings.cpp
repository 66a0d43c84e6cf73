/*
 * Maps each installation setting to its environment variable name and compiled-in value through a
 * constant table indexed by the enum. A compile-time check ties the table's row order to the enum,
 * so looking up a setting is a plain array index. install_setting asks the caller's environment
 * lookup first only when overrides are compiled in; otherwise it returns the built-in value.
 */
#include "base/install_settings.hpp"

#include <array>
#include <string_view>

#include "mh/install_settings_values.hpp"

namespace mh {
namespace {

struct SettingRow {
  InstallSetting setting;
  const char* variable;
  std::string_view value;
};

// Rows must stay in the enum's order; the static_assert below rejects a reordered, missing or
// extra row.
constexpr std::array kSettings{
    SettingRow{InstallSetting::SiteUrl, "MH_SITE_URL", MH_SETTING_SITE_URL},
    SettingRow{InstallSetting::WebDomain, "MH_WEB_DOMAIN", MH_SETTING_WEB_DOMAIN},
    SettingRow{InstallSetting::ManifestUrl, "MH_MANIFEST_URL", MH_SETTING_MANIFEST_URL},
    SettingRow{InstallSetting::UpdateUrl, "MH_UPDATE_URL", MH_SETTING_UPDATE_URL},
    SettingRow{InstallSetting::UpdatePubkey, "MH_UPDATE_PUBKEY", MH_SETTING_UPDATE_PUBKEY},
    SettingRow{InstallSetting::MetaUrl, "MH_META_URL", MH_SETTING_META_URL},
    SettingRow{InstallSetting::AssetsUrl, "MH_ASSETS_URL", MH_SETTING_ASSETS_URL},
    SettingRow{InstallSetting::FabricUrl, "MH_FABRIC_URL", MH_SETTING_FABRIC_URL},
    SettingRow{InstallSetting::CatalogueUrl, "MH_CATALOGUE_URL", MH_SETTING_CATALOGUE_URL},
    SettingRow{InstallSetting::ProfileUrl, "MH_PROFILE_URL", MH_SETTING_PROFILE_URL},
    SettingRow{InstallSetting::SessionUrl, "MH_SESSION_URL", MH_SETTING_SESSION_URL},
    SettingRow{InstallSetting::SkinTemplateUrl, "MH_SKIN_TEMPLATE_URL",
               MH_SETTING_SKIN_TEMPLATE_URL},
    SettingRow{InstallSetting::DiscordAppId, "MH_DISCORD_APP_ID", MH_SETTING_DISCORD_APP_ID},
    SettingRow{InstallSetting::LinkDiscord, "MH_LINK_DISCORD", MH_SETTING_LINK_DISCORD},
    SettingRow{InstallSetting::LinkInstagram, "MH_LINK_INSTAGRAM", MH_SETTING_LINK_INSTAGRAM},
    SettingRow{InstallSetting::ExtraCa, "MH_EXTRA_CA", MH_SETTING_EXTRA_CA},
    SettingRow{InstallSetting::AppIdentifier, "MH_APP_IDENTIFIER", MH_SETTING_APP_IDENTIFIER},
};

// Each row's position must equal its setting's enum number, and the row count is measured against
// AppIdentifier, so that enumerator must stay last for the count check to cover every setting.
constexpr bool rows_follow_the_enum() {
  for (std::size_t k = 0; k < kSettings.size(); ++k) {
    if (static_cast<std::size_t>(kSettings[k].setting) != k) return false;
  }
  return kSettings.size() == static_cast<std::size_t>(InstallSetting::AppIdentifier) + 1;
}
static_assert(rows_follow_the_enum(), "one row per setting, in the enum's order");

// A direct index, valid because the static_assert fixes exactly one row per enumerator, in order.
const SettingRow& row(InstallSetting setting) {
  return kSettings[static_cast<std::size_t>(setting)];
}

}  // namespace

bool dev_overrides_enabled() {
  return MH_DEV_OVERRIDES != 0;
}

// The environment is only consulted when MH_DEV_OVERRIDES is nonzero, hence the maybe_unused
// parameter.
std::string install_setting(InstallSetting setting,
                            [[maybe_unused]] const EnvironmentLookup& environment) {
  const SettingRow& r = row(setting);
#if MH_DEV_OVERRIDES
  // Any non-null result overrides, whatever its content; only an unset variable (nullptr) falls
  // through to the compiled-in value.
  if (const char* value = environment(r.variable)) return value;
#endif
  return std::string(r.value);
}

}  // namespace mh
