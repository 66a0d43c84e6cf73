/*
 * Keeps per-program graphics preferences as a JSON file in the data folder. Reading gives an empty
 * set whenever the file is missing or does not parse. Setting reads the set, updates or appends
 * one named value, creates the parent folders and writes the whole set back through
 * files::replace_file.
 */
#include "platform/gpu_preference.hpp"

#include <algorithm>

#include "files/replace.hpp"

namespace mh::platform {

std::filesystem::path gpu_preference_file(const std::filesystem::path& data_folder) {
  return data_folder / "gpu-preferences.json";
}

GpuPreferences read_gpu_preferences(const std::filesystem::path& data_folder) {
  auto text = files::read_whole_file(gpu_preference_file(data_folder));
  if (!text) return {};
  auto read = json::read<GpuPreferences>(*text);
  // A file that reads but does not parse counts as empty, the same as a missing one.
  return read ? std::move(*read) : GpuPreferences{};
}

std::expected<void, std::string> set_gpu_preference(const std::filesystem::path& data_folder,
                                                    std::string_view executable,
                                                    std::string_view data) {
  // An unreadable store starts from empty here, so the file written below then holds only this one
  // value.
  GpuPreferences preferences = read_gpu_preferences(data_folder);
  auto same_name = [&](const GpuPreferenceValue& value) { return value.name == executable; };
  // Names match exactly, as text; if the file holds the same name twice, only the first is
  // updated.
  if (auto found = std::ranges::find_if(preferences.values, same_name);
      found != preferences.values.end()) {
    found->data = std::string(data);
  } else {
    preferences.values.push_back({std::string(executable), std::string(data)});
  }
  const auto file = gpu_preference_file(data_folder);
  // The data folder may not exist yet on first use, so its folders are made before writing.
  if (auto made = files::create_parent_folders(file); !made) {
    return std::unexpected(format_core_error(made.error()));
  }
  auto written = files::replace_file(file, json::pretty(json::to_json(preferences)), "json-part");
  if (!written) return std::unexpected(format_core_error(written.error()));
  return {};
}

}  // namespace mh::platform
