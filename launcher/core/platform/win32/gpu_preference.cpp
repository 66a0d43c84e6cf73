// The graphics-card preference as Windows keeps it: one REG_SZ value per
// program under the user's DirectX key, named by the program's path. The data
// folder of the interface is not used here.
#include "platform/gpu_preference.hpp"

#include <windows.h>

#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"

namespace mh::platform {
namespace {

constexpr const wchar_t* kPreferenceKey = L"Software\\Microsoft\\DirectX\\UserGpuPreferences";

// Gives "<what>: <system text for the status>", e.g. "registry key: …".
std::string registry_error(std::string_view what, LSTATUS status) {
  return std::string(what) + ": " + win32::error_text(static_cast<DWORD>(status));
}

}  // namespace

std::filesystem::path gpu_preference_file(const std::filesystem::path& data_folder) {
  return data_folder / "gpu-preferences.json";
}

// Writes one value, named by the program path, with `data` as its text; it fails before touching
// the registry when either is not valid text or the path is empty.
std::expected<void, std::string> set_gpu_preference(const std::filesystem::path& /*data_folder*/,
                                                    std::string_view executable,
                                                    std::string_view data) {
  const auto name = win32::widen(executable);
  const auto value = win32::widen(data);
  if (!name || !value || name->empty()) {
    return std::unexpected("the graphics-card preference needs a program path and a value as text");
  }
  win32::RegistryKey key;
  // Creates the key when it is missing, asking only for the right to set values.
  const LSTATUS opened =
      ::RegCreateKeyExW(HKEY_CURRENT_USER, kPreferenceKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, key.out(), nullptr);
  if (opened != ERROR_SUCCESS) return std::unexpected(registry_error("registry key", opened));
  // UTF-16 with its terminating zero, which the stored size counts.
  const auto bytes = static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t));
  // A 3-character value is stored as (3 + 1) × 2 = 8 bytes.
  const LSTATUS set = ::RegSetValueExW(key.get(), name->c_str(), 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(value->c_str()), bytes);
  if (set != ERROR_SUCCESS) return std::unexpected(registry_error("registry value", set));
  return {};
}

// A missing key or a failed query gives empty preferences, not an error.
GpuPreferences read_gpu_preferences(const std::filesystem::path& /*data_folder*/) {
  win32::RegistryKey key;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kPreferenceKey, 0, KEY_QUERY_VALUE, key.out()) !=
      ERROR_SUCCESS) {
    return {};
  }
  // Name lengths come in characters without a terminator, data in bytes; the buffers are sized
  // once from these so that every value fits.
  DWORD longest_name = 0;
  DWORD longest_data = 0;
  if (::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         &longest_name, &longest_data, nullptr, nullptr) != ERROR_SUCCESS) {
    return {};
  }
  GpuPreferences preferences;
  // One more character for the terminator that RegEnumValueW writes.
  std::wstring name(longest_name + 1, L'\0');
  // Bytes become characters, plus one for text stored without a terminator: 20 bytes give 11
  // characters.
  std::wstring data(longest_data / sizeof(wchar_t) + 1, L'\0');
  for (DWORD index = 0;; ++index) {
    // Reset on each pass, because RegEnumValueW overwrites both sizes with the lengths it filled.
    DWORD name_length = static_cast<DWORD>(name.size());
    DWORD data_bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    DWORD type = 0;
    const LSTATUS got = ::RegEnumValueW(key.get(), index, name.data(), &name_length, nullptr, &type,
                                        reinterpret_cast<BYTE*>(data.data()), &data_bytes);
    if (got != ERROR_SUCCESS) break;  // ERROR_NO_MORE_ITEMS, or the key changed meanwhile
    // Values of any other type are skipped; they are not text.
    if (type != REG_SZ) continue;
    // data_bytes counts the stored terminator, if any; the trailing NULs are trimmed.
    std::wstring_view text(data.data(), data_bytes / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
    preferences.values.push_back({win32::narrow({name.data(), name_length}), win32::narrow(text)});
  }
  return preferences;
}

}  // namespace mh::platform
