/*
 * Checks for and installs launcher updates through an updater::Updater built afresh on each call
 * from the environment's update settings. check_update never rejects: any failure is written to
 * standard error and answered as an offline result. install_update runs check, download, verify
 * and install in that order and stops at the first error with a prefixed text. Along the way it
 * emits progress events to the page, and on success it sets the restart flag and asks the shell to
 * exit.
 */
#include "commands/update_commands.hpp"

#include <cstdio>

#include "base/install_settings.hpp"
#include "mh/version.hpp"
#include "updater/installer.hpp"
#include "updater/updater.hpp"

namespace mh::commands {
namespace {

// allow_loopback_http follows dev_overrides_enabled() and is off otherwise.
updater::UpdaterConfig updater_config(const CommandEnvironment& environment) {
  return updater::UpdaterConfig{
      .endpoint = environment.update.endpoint,
      .pubkey = environment.update.pubkey,
      .running_version = std::string(kLauncherVersion),
      .max_package_bytes = environment.update.max_package_bytes,
      .allow_loopback_http = dev_overrides_enabled(),
      .http = environment.http,
  };
}

// Keys stay in the order available, version, notes, offline. A successful check with no newer
// release gives {false, "", "", false}.
json::ordered_json update_check(bool available, std::string version, std::string notes,
                                bool offline) {
  json::ordered_json check = json::ordered_json::object();
  check["available"] = available;
  check["version"] = std::move(version);
  check["notes"] = std::move(notes);
  check["offline"] = offline;
  return check;
}

void write_stderr_line(const std::string& text) {
  std::fputs((text + "\n").c_str(), stderr);
}

// The payload's keys go in ascending byte order.
void emit_update_progress(platform::Shell& shell, std::string_view stage,
                          const updater::DownloadProgress* progress = nullptr) {
  json::ordered_json payload = json::ordered_json::object();
  // downloaded and total appear only with a progress report, so stage-only events carry just
  // stage.
  if (progress != nullptr) payload["downloaded"] = progress->downloaded;
  payload["stage"] = std::string(stage);
  if (progress != nullptr) payload["total"] = progress->total;
  shell.emit(kUpdateProgressEvent, json::compact(payload));
}

std::unexpected<std::string> not_installed(const std::string& why) {
  return std::unexpected("Güncelleme kurulamadı: " + why);
}

}  // namespace

CommandResult check_update(CommandContext& ctx, const NoArgs&) {
  // Built first, so that a failed setup and a failed check both answer the same offline result.
  const auto offline = update_check(false, "", "", true);
  auto updater = updater::Updater::make(updater_config(ctx.environment));
  if (!updater) {
    write_stderr_line("updater kurulamadı: " + updater.error());
    return offline;
  }
  auto release = updater->check();
  if (!release) {
    write_stderr_line("güncelleme kontrolü başarısız: " + release.error());
    return offline;
  }
  const std::optional<updater::UpdateRelease>& newer = *release;
  // A successful check with no release means up to date, so offline is false here.
  if (!newer.has_value()) return update_check(false, "", "", false);
  return update_check(true, newer->version_text, newer->notes, false);
}

CommandResult install_update(CommandContext& ctx, const NoArgs&) {
  const UpdateEnvironment& settings = ctx.environment.update;
  auto updater = updater::Updater::make(updater_config(ctx.environment));
  if (!updater) return std::unexpected("Güncelleyici kurulamadı: " + updater.error());
  auto release = updater->check();
  if (!release) return std::unexpected("Güncelleme bilgisi alınamadı: " + release.error());
  std::optional<updater::UpdateRelease> found = std::move(*release);
  if (!found.has_value()) return std::unexpected(std::string("Güncelleme bulunamadı."));
  const updater::UpdateRelease newer = std::move(*found);

  auto package = updater->download(
      newer,
      [&ctx](updater::DownloadProgress progress) {
        emit_update_progress(ctx.shell, "indiriliyor", &progress);
      },
      [&ctx] { emit_update_progress(ctx.shell, "kuruluyor"); });
  if (!package) return not_installed(package.error());
  if (auto verified = updater->verify(newer, *package); !verified) {
    return not_installed(verified.error());
  }

  // An executable set in the environment takes precedence; only when it is empty is the running
  // executable looked up.
  std::filesystem::path executable = settings.executable;
  if (executable.empty()) {
    auto running = updater::running_executable();
    if (!running) return not_installed(running.error());
    executable = std::move(*running);
  }
  if (auto installed = updater::install_package(executable, *package); !installed) {
    return not_installed(installed.error());
  }
  emit_update_progress(ctx.shell, "yeniden-basliyor");
  // The restart flag is stored before the exit is requested, so it is already set when the shell
  // begins to close.
  settings.restart_requested->store(true);
  ctx.shell.request_exit(0);
  return nullptr;
}

}  // namespace mh::commands
