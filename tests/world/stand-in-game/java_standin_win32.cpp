// Stands in for the Java runtime's javaw.exe on Windows: started by the
// launcher as the game, it reads its arguments as the JVM's launcher does (the
// options up to the main class, an option "@file" standing for the options in
// the file), writes what it was started with to stand-in-report.json in its
// working folder, as the stand-in game's main class does under a real JVM, a
// few lines in the game's log format to logs/latest.log, runs for a while and
// exits. Started with -version it answers as a runtime does and exits.
//
// The site token never leaves the process as text: the report carries its
// SHA-256 instead, and the log never mentions it.
//
// Properties it reads (-Dname=value):
//   morvenhald.standin.millis    how long it runs (default 20000)
//   morvenhald.standin.exitCode  its exit status (default 0)
#include <windows.h>
// After windows.h, which they need.
#include <bcrypt.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view kTokenProperty = "morvenhald.token";

std::string utf8(std::wstring_view text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                          nullptr, nullptr);
  }
  return out;
}

std::wstring wide(std::string_view text) {
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  }
  return out;
}

// The options in an argument file, split as the JVM's launcher splits them:
// at white space outside quotes, a quote (single or double) holding white
// space and escapes (\n \t \r \f, a backslash before any other character
// standing for it, one before a line end continuing the line), "#" outside a
// token starting a comment to the line's end.
std::vector<std::string> argument_file_options(const std::string& text) {
  std::vector<std::string> options;
  std::string token;
  bool in_token = false;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && i + 1 < text.size()) {
        const char next = text[++i];
        if (next == '\r' || next == '\n') {
          if (next == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
          while (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) ++i;
        } else {
          token += next == 'n'   ? '\n'
                   : next == 't' ? '\t'
                   : next == 'r' ? '\r'
                   : next == 'f' ? '\f'
                                 : next;
        }
      } else {
        token += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') {
      if (in_token) options.push_back(std::move(token));
      token.clear();
      in_token = false;
    } else if (c == '#' && !in_token) {
      while (i + 1 < text.size() && text[i + 1] != '\n' && text[i + 1] != '\r') ++i;
    } else {
      in_token = true;
      if (c == '"' || c == '\'') {
        quote = c;
      } else {
        token += c;
      }
    }
  }
  if (in_token) options.push_back(std::move(token));
  return options;
}

std::string file_text(const std::string& path) {
  std::ifstream file(std::filesystem::path(wide(path)), std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The JVM options that take the next argument as their value.
bool takes_value(const std::string& option) {
  static const std::set<std::string, std::less<>> kWithValue = {"-cp",
                                                                "-classpath",
                                                                "--class-path",
                                                                "-p",
                                                                "--module-path",
                                                                "--add-modules",
                                                                "--add-exports",
                                                                "--add-opens",
                                                                "--add-reads",
                                                                "--patch-module",
                                                                "--limit-modules",
                                                                "--upgrade-module-path",
                                                                "--source",
                                                                "--enable-native-access"};
  return kWithValue.contains(option);
}

// The command line as the JVM reads it: its options (argument files
// expanded), its main class and the arguments after it, left as they are.
struct JavaStart {
  std::vector<std::string> options;
  std::string main_class;
  std::vector<std::string> args;
};

JavaStart java_start(int argc, wchar_t** argv) {
  JavaStart start;
  int i = 1;
  bool value_next = false;
  for (; i < argc; ++i) {
    const std::string arg = utf8(argv[i]);
    if (value_next) {
      start.options.push_back(arg);
      value_next = false;
      continue;
    }
    if (arg.size() > 1 && arg.front() == '@') {
      for (std::string& option : argument_file_options(file_text(arg.substr(1)))) {
        value_next = takes_value(option);
        start.options.push_back(std::move(option));
      }
      continue;
    }
    if (arg.empty() || arg.front() != '-') {
      start.main_class = arg;
      ++i;
      break;
    }
    start.options.push_back(arg);
    value_next = takes_value(arg);
  }
  for (; i < argc; ++i) start.args.push_back(utf8(argv[i]));
  return start;
}

// The system properties the options set (the last of a name counts), with the
// class path and the working folder the runtime adds.
std::map<std::string, std::string> properties(const JavaStart& start, const std::string& folder) {
  std::map<std::string, std::string> out;
  out["user.dir"] = folder;
  for (std::size_t i = 0; i < start.options.size(); ++i) {
    const std::string& option = start.options[i];
    if (option.starts_with("-D")) {
      const std::size_t equals = option.find('=');
      const std::string name =
          option.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      out[name] = equals == std::string::npos ? "" : option.substr(equals + 1);
    } else if ((option == "-cp" || option == "-classpath" || option == "--class-path") &&
               i + 1 < start.options.size()) {
      out["java.class.path"] = start.options[++i];
    }
  }
  return out;
}

std::string property(const std::map<std::string, std::string>& all, const std::string& name,
                     const std::string& fallback) {
  const auto found = all.find(name);
  return found == all.end() ? fallback : found->second;
}

// The value after `name` in the game arguments, "" when absent.
std::string argument(const std::vector<std::string>& args, const std::string& name) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return args[i + 1];
  }
  return "";
}

// The digest of `data` by a hash the system provides (BCRYPT_MD5_ALGORITHM, ...).
std::vector<unsigned char> digest(const wchar_t* algorithm, std::string_view data) {
  std::vector<unsigned char> out;
  BCRYPT_ALG_HANDLE provider = nullptr;
  if (::BCryptOpenAlgorithmProvider(&provider, algorithm, nullptr, 0) != 0) return out;
  DWORD size = 0;
  ULONG written = 0;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (::BCryptGetProperty(provider, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&size),
                          sizeof size, &written, 0) == 0 &&
      ::BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
    out.resize(size);
    std::string copy(data);
    if (::BCryptHashData(hash, reinterpret_cast<PUCHAR>(copy.data()),
                         static_cast<ULONG>(copy.size()), 0) != 0 ||
        ::BCryptFinishHash(hash, out.data(), size, 0) != 0) {
      out.clear();
    }
    ::BCryptDestroyHash(hash);
  }
  ::BCryptCloseAlgorithmProvider(provider, 0);
  return out;
}

std::string hex(const std::vector<unsigned char>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The name-based (MD5, version 3) UUID of `name`'s UTF-8 bytes.
std::string name_uuid(std::string_view name) {
  std::vector<unsigned char> bytes = digest(BCRYPT_MD5_ALGORITHM, name);
  if (bytes.size() != 16) return "";
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x30);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  const std::string text = hex(bytes);
  return text.substr(0, 8) + "-" + text.substr(8, 4) + "-" + text.substr(12, 4) + "-" +
         text.substr(16, 4) + "-" + text.substr(20);
}

// The process's command line as the system shows it to others, split by the
// Windows rules.
std::vector<std::string> command_line() {
  std::vector<std::string> parts;
  int count = 0;
  wchar_t** split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (split == nullptr) return parts;
  for (int i = 0; i < count; ++i) parts.push_back(utf8(split[i]));
  ::LocalFree(split);
  return parts;
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string list(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += quote(values[i]);
  }
  return out + "]";
}

std::string working_folder() {
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = ::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    if (size < folder.size()) {
      folder.resize(size);
      return utf8(folder);
    }
    folder.resize(size);
  }
}

// Written beside itself first and renamed over, so a reader never sees half.
bool write_report(const std::string& folder, const JavaStart& start,
                  std::map<std::string, std::string> all) {
  std::string out = "{\n  \"workingFolder\": " + quote(folder);
  out += ",\n  \"pid\": " + std::to_string(::GetCurrentProcessId());
  out += ",\n  \"args\": " + list(start.args);
  // The game's own offline identity of the player it was started for.
  out += ",\n  \"offlineUuid\": " +
         quote(name_uuid("OfflinePlayer:" + argument(start.args, "--username")));
  out += ",\n  \"commandLine\": " + list(command_line());
  out += ",\n  \"properties\": {";
  if (auto token = all.find(std::string(kTokenProperty)); token != all.end()) {
    token->second = "sha256:" + hex(digest(BCRYPT_SHA256_ALGORITHM, token->second));
  }
  std::string_view separator = "\n    ";
  for (const auto& [name, value] : all) {
    out += std::string(separator) + quote(name) + ": " + quote(value);
    separator = ",\n    ";
  }
  out += "\n  }\n}\n";
  const std::filesystem::path report =
      std::filesystem::path(wide(folder)) / L"stand-in-report.json";
  std::filesystem::path partial = report;
  partial += L".part";
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file << out;
    if (!file.flush()) return false;
  }
  return ::MoveFileExW(partial.c_str(), report.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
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

// What a runtime prints for -version, on its standard error.
int print_version() {
  const std::string_view text = "openjdk version \"21\" (the stand-in javaw.exe of the tests)\r\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const JavaStart start = java_start(argc, argv);
  if (start.main_class.empty() && !start.options.empty() && start.options.back() == "-version") {
    return print_version();
  }
  const std::string folder = working_folder();
  const std::map<std::string, std::string> all = properties(start, folder);
  const long millis = std::stol(property(all, "morvenhald.standin.millis", "20000"));
  const int exit_code = std::stoi(property(all, "morvenhald.standin.exitCode", "0"));

  if (!write_report(folder, start, all)) return 70;
  std::filesystem::create_directories("logs");
  std::ofstream log(std::filesystem::path("logs") / "latest.log",
                    std::ios::binary | std::ios::trunc);
  line(log, "main/INFO",
       "Loading Minecraft " + argument(start.args, "--version") + " with Fabric Loader (stand-in)");
  line(log, "Render thread/INFO", "Setting user: " + argument(start.args, "--username"));
  line(log, "Render thread/WARN", "Stand-in game: no world is rendered");
  const std::string server = argument(start.args, "--quickPlayMultiplayer");
  if (!server.empty()) line(log, "Render thread/INFO", "Connecting to " + server);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  for (long tick = 1; std::chrono::steady_clock::now() < deadline; ++tick) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(1000)));
    if (tick % 5 == 0) {
      line(log, "Server thread/INFO", "Still running after " + std::to_string(tick) + " s");
    }
  }
  line(log, "Render thread/INFO", "Stopping!");
  return exit_code;
}
