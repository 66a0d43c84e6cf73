#include "app/run.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/panic.hpp"
#include "app/setup.hpp"
#include "app/startup_environment.hpp"
#include "base/fd.hpp"
#include "base/install_settings.hpp"
#include "config/app_context.hpp"
#include "mh/install_settings_values.hpp"
#include "platform/descriptors.hpp"
#include "platform/single_instance.hpp"
#include "shell/http_shell.hpp"
#ifdef _WIN32
#include <chrono>
#include <thread>

#include "platform/process.hpp"
#include "platform/win32/single_instance.hpp"
#include "shell/app_window.hpp"
#else
#include "shell/gtk_shell.hpp"
#endif
#include "updater/installer.hpp"

namespace mh::app {
namespace {

constexpr std::size_t kConfigThreadStack = std::size_t{8} * 1024 * 1024;
// A second copy that finds the first one running but cannot hand over to it.
constexpr int kSecondCopyRefused = 3;
// The products that stand first in a start-up failure message.
#ifdef _WIN32
constexpr std::string_view kWindowShellName = "HTTP";
#else
constexpr std::string_view kWindowShellName = "WebKitGTK";
#endif
constexpr std::string_view kServeShellName = "HTTP";

using ShellResult = std::expected<std::unique_ptr<platform::Shell>, std::string>;

void write_stderr_line(const std::string& text) {
  std::fputs((text + "\n").c_str(), stderr);
}

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == flag) return true;
  }
  return false;
}

#if MH_DEV_OVERRIDES
// Development builds only: MH_TEST_PANIC shows each way into the crash report.
// "1" panics, "exception" throws without a handler, "signal" raises SIGSEGV and
// "config" panics on the configuration thread.
std::string_view test_panic_mode() {
  const char* mode = process_environment()("MH_TEST_PANIC");
  return mode == nullptr ? std::string_view() : std::string_view(mode);
}

void trigger_test_panic() {
  const std::string_view mode = test_panic_mode();
  if (mode.empty() || mode == "config") return;
  if (mode == "exception")
    throw std::runtime_error("MH_TEST_PANIC asked for an uncaught exception");
  if (mode == "signal") ::raise(SIGSEGV);
  panic("MH_TEST_PANIC asked for a panic");
}
#endif

platform::InstanceHandover own_handover(const std::vector<std::string>& args) {
  platform::InstanceHandover handover;
  handover.args = args;
  std::error_code ignored;
  handover.working_folder = base::utf8_text(std::filesystem::current_path(ignored));
  return handover;
}

// The single-instance guard: a named mutex and pipe on Windows, a lock file
// and a Unix socket in the runtime folder elsewhere.
#ifdef _WIN32
using InstanceGuard = platform::win32::PipeInstanceGuard;

auto claim_instance(const EnvironmentLookup&, const commands::CommandEnvironment&,
                    const platform::InstanceHandover& mine) {
  return platform::win32::claim_single_instance(platform::win32::kInstanceScope, mine);
}
#else
using InstanceGuard = platform::InstanceGuard;

auto claim_instance(const EnvironmentLookup& started_with,
                    const commands::CommandEnvironment& environment,
                    const platform::InstanceHandover& mine) {
  return platform::claim_single_instance(
      resolve_instance_folder(started_with, environment.data_folder), mine);
}
#endif

struct ConfigJob {
  UpdaterConfig updater;
  std::optional<AppContext> context;
};

// noexcept: an exception here reaches the terminate handler and so the report.
void* build_context(void* job) noexcept {
  ::pthread_setname_np(::pthread_self(), "config");
  install_thread_signal_stack();
#if MH_DEV_OVERRIDES
  if (test_panic_mode() == "config") panic("MH_TEST_PANIC asked for a panic while configuring");
#endif
  auto* config = static_cast<ConfigJob*>(job);
  config->context.emplace(make_app_context(std::move(config->updater)));
  return nullptr;
}

// The configuration is built on a thread with a large stack of its own and
// waited for, so its size never depends on the main thread's limit.
std::optional<AppContext> context_from_config_thread(UpdaterConfig updater) {
  ConfigJob job{.updater = std::move(updater)};
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  int error = ::pthread_attr_setstacksize(&attributes, kConfigThreadStack);
  pthread_t thread{};
  if (error == 0) error = ::pthread_create(&thread, &attributes, build_context, &job);
  ::pthread_attr_destroy(&attributes);
  if (error != 0) {
    panic("unable to create thread with 8MiB stack: " + std::system_category().message(error) +
          " (os error " + std::to_string(error) + ")");
  }
  ::pthread_join(thread, nullptr);
  return std::move(job.context);
}

#ifdef _WIN32
// A browser process that ends this soon handed the address to a copy of it
// that was already running; its end says nothing about the window.
constexpr auto kHandOverTime = std::chrono::seconds(5);

// Where the page's browser window is looked for and keeps its profile, from
// the environment the launcher was started with.
struct WindowPlaces {
  shell::BrowserPlaces browsers;
  fs::path profile;
};

fs::path environment_path(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  return value == nullptr ? fs::path() : fs::path(value);
}

WindowPlaces window_places(const fs::path& data_folder) {
  const fs::path local = environment_path(L"LOCALAPPDATA");
  return WindowPlaces{
      .browsers = shell::system_browser_places(environment_path(L"ProgramFiles"),
                                               environment_path(L"ProgramFiles(x86)"), local),
      // The browser's own files are of this machine alone, not the roaming data folder's.
      .profile = (local.empty() ? data_folder : local / "Morvenhald") / "app-window"};
}

// Opens the page in its browser window; when the browser started for it ends,
// the window was closed and the launcher ends too.
void open_page_window(const std::string& url, const WindowPlaces& places,
                      const platform::OpenerSettings& opener, platform::Shell& shell) {
  const shell::AppWindowSettings settings{.browser = shell::find_app_browser(places.browsers),
                                          .profile = places.profile,
                                          .opener = opener};
  auto opened = shell::open_app_window(url, settings);
  if (!opened) {
    write_startup_failure(std::string(kWindowShellName) + " başlatılamadı: " + opened.error());
    shell.request_exit(1);
    return;
  }
  if (!opened->pid) return;
  std::thread([pid = *opened->pid, &shell] {
    const auto started = std::chrono::steady_clock::now();
    (void)platform::wait_for_exit(pid);
    if (std::chrono::steady_clock::now() - started >= kHandOverTime) shell.request_exit(0);
  }).detach();
}
#endif

ShellResult build_shell(const AppContext& context, platform::ShellHooks hooks, bool serve,
                        [[maybe_unused]] const commands::CommandEnvironment& environment) {
  const std::string_view product = serve ? kServeShellName : kWindowShellName;
#ifdef _WIN32
  // No web view here: the page's window is a browser's, opened on the HTTP
  // shell's address once it serves.
  shell::HttpShellOptions options;
  if (!serve) {
    options.open_window = [places = window_places(environment.data_folder),
                           opener = environment.opener](platform::Shell& shell,
                                                        const std::string& url) {
      open_page_window(url, places, opener, shell);
    };
  }
  ShellResult shell = shell::make_http_shell(context, std::move(hooks), std::move(options));
#else
  ShellResult shell = serve ? shell::make_http_shell(context, std::move(hooks))
                            : shell::make_gtk_shell(context, std::move(hooks));
#endif
  if (!shell) return std::unexpected(std::string(product) + " başlatılamadı: " + shell.error());
  return shell;
}

// An installed update replaced the executable: it runs in this process's
// place, with the same arguments, once everything above has ended.
int restart_after_update(const std::vector<std::string>& args) {
  auto executable = updater::running_executable();
  if (!executable) {
    write_stderr_line(executable.error());
    return 1;
  }
  // The running file was renamed over, so the link names the replaced one.
  std::string path = base::utf8_text(*executable);
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  std::fflush(stdout);
  std::fflush(stderr);
  write_stderr_line(updater::restart_as(base::utf8_path(path), args));
  return 1;
}

}  // namespace

int run(int argc, char** argv) {
  // The data folder and the installation settings are resolved once, here;
  // nothing reads them from the environment again.
  const EnvironmentLookup started_with = process_environment();
  const std::vector<std::string> args = process_arguments(argc, argv);
  const commands::CommandEnvironment environment = resolve_command_environment(started_with);
  set_report_folder(environment.data_folder);
  install_panic_hook();
  platform::mark_inherited_descriptors_close_on_exec();
  (void)platform::raise_descriptor_limit();
#if MH_DEV_OVERRIDES
  trigger_test_panic();
#endif

  // The guard comes first so that a second copy ends before any window exists.
  // The lock decides: a copy that holds it but cannot be reached keeps this one
  // from starting. Without a lock at all (its folder unusable) the launcher runs.
  std::unique_ptr<InstanceGuard> guard;
  auto claim = claim_instance(started_with, environment, own_handover(args));
  if (!claim) write_stderr_line("running without the single-instance guard: " + claim.error());
  if (claim && std::holds_alternative<platform::HandedOver>(*claim)) return 0;
  if (const auto* refused = claim ? std::get_if<platform::Unreachable>(&*claim) : nullptr) {
    write_stderr_line("Morven Hald Launcher not started: " + refused->reason);
    return kSecondCopyRefused;
  }
  if (claim) guard = std::move(std::get<std::unique_ptr<InstanceGuard>>(*claim));
  // The self-updater and the opener are modules their commands call directly, and
  // native dialogs need nothing on Linux, so no other service is set up here.

  Dispatcher dispatcher(environment);
  platform::ShellHooks hooks{
      .setup = [&environment](platform::Shell& shell) { app_setup(shell, environment); },
      .command_handler = dispatcher.invoke_handler()};
  const std::optional<AppContext> context =
      context_from_config_thread(app_updater_config(environment));
  if (!context) panic("the configuration thread ended without a configuration");
  ShellResult shell =
      build_shell(*context, std::move(hooks), has_flag(args, "--serve"), environment);
  if (!shell) {
    write_startup_failure(shell.error());
    return 1;
  }

  // Window operations are safe from the guard's thread; the shell carries them
  // over to the window's thread.
  if (guard) {
    guard->listen([&window_shell = **shell](const platform::InstanceHandover& handover) {
      on_second_instance(window_shell, handover);
    });
  }
  const int code = (*shell)->run();
#ifdef _WIN32
  // A quit: the page's browser window is asked to close before it is ended.
  shell::close_app_window();
#endif
  // The ending's order: no second copy and no command reaches the shell any
  // more (tasks still running lose their answers), then the shell goes.
  guard.reset();
  dispatcher.close();
  shell->reset();
  if (environment.update.restart_requested->load()) return restart_after_update(args);
  return code;
}

}  // namespace mh::app
