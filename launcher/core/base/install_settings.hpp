#pragma once
// The installation settings: values fixed when the launcher is built for an
// installation. Development builds let the environment override each of them;
// start-up reads it once and hands the values down.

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

// An environment: a variable's value, or nullptr when it is unset.
using EnvironmentLookup = std::function<const char*(const char* variable)>;

// The setting's value: the variable's value in `environment` when overrides are
// compiled in and the variable is set, else the compiled-in value.
std::string install_setting(InstallSetting setting, const EnvironmentLookup& environment);

// True in builds that honour the environment overrides.
bool dev_overrides_enabled();

}  // namespace mh
