// Stands in for the Java runtime's javaw.exe in the Windows journey: started
// by the launcher as the game, it reads its arguments as a JVM would (an
// argument "@file" stands for the file's lines), writes a few lines in the
// game's log format to logs/latest.log in its working folder, runs for a while
// and exits. It never writes the site token anywhere.
//
// Properties it reads (-Dname=value):
//   morvenhald.standin.millis    how long it runs (default 20000)
//   morvenhald.standin.exitCode  its exit status (default 0)
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                          nullptr, nullptr);
  }
  return out;
}

// The arguments with each "@file" replaced by the file's lines (quotes around
// a line dropped), as the JVM's launcher reads an argument file.
std::vector<std::string> expanded(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg.size() < 2 || arg.front() != L'@') {
      args.push_back(utf8(arg));
      continue;
    }
    std::ifstream file(std::filesystem::path(arg.substr(1)), std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() >= 2 && line.front() == '"' && line.back() == '"') {
        line = line.substr(1, line.size() - 2);
      }
      if (!line.empty()) args.push_back(line);
    }
  }
  return args;
}

std::string property(const std::vector<std::string>& args, const std::string& name,
                     const std::string& fallback) {
  const std::string prefix = "-D" + name + "=";
  for (const std::string& arg : args) {
    if (arg.rfind(prefix, 0) == 0) return arg.substr(prefix.size());
  }
  return fallback;
}

std::string argument(const std::vector<std::string>& args, const std::string& name) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return args[i + 1];
  }
  return "";
}

void line(std::ofstream& log, const char* thread, const std::string& text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_s(&local, &now);
  char clock[16];
  std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
  log << "[" << clock << "] [" << thread << "]: " << text << "\n";
  log.flush();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::vector<std::string> args = expanded(argc, argv);
  const long millis = std::stol(property(args, "morvenhald.standin.millis", "20000"));
  const int exit_code = std::stoi(property(args, "morvenhald.standin.exitCode", "0"));

  std::filesystem::create_directories("logs");
  std::ofstream log(std::filesystem::path("logs") / "latest.log",
                    std::ios::binary | std::ios::trunc);
  line(log, "main/INFO",
       "Loading Minecraft " + argument(args, "--version") + " with Fabric Loader (stand-in)");
  line(log, "Render thread/INFO", "Setting user: " + argument(args, "--username"));
  line(log, "Render thread/WARN", "Stand-in game: no world is rendered");
  const std::string server = argument(args, "--quickPlayMultiplayer");
  if (!server.empty()) line(log, "Render thread/INFO", "Connecting to " + server);
  std::this_thread::sleep_for(std::chrono::milliseconds(millis));
  line(log, "Render thread/INFO", "Stopping!");
  return exit_code;
}
