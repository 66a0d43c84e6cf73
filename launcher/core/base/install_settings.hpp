#pragma once
// The installation settings: values fixed when the launcher is built for an
// installation. Development builds let the environment override each of them.

#include <functional>
#include <string>

namespace mh {

enum class InstallSetting {
  SiteUrl,
  WebDomain,
  ManifestUrl,
  UpdateUrl,
  UpdatePubkey,
  MetaUrl,
  AssetsUrl,
  FabricUrl,
  CatalogueUrl,
  ProfileUrl,
  SessionUrl,
  SkinTemplateUrl,
  DiscordAppId,
  LinkDiscord,
  LinkInstagram,
  ExtraCa,
  AppIdentifier,
};

// The setting's value: the environment variable when overrides are compiled in
// and the variable is set, else the compiled-in value.
std::string install_setting(InstallSetting setting);

// The same with the environment given: `lookup` answers a variable's value, or
// nullptr when it is unset.
using EnvironmentLookup = std::function<const char*(const char* variable)>;
std::string install_setting(InstallSetting setting, const EnvironmentLookup& lookup);

// True in builds that honour the environment overrides.
bool dev_overrides_enabled();

}  // namespace mh
