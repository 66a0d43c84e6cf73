#pragma once
// The graphics-card preference the system keeps per program: on Windows the
// user's DirectX preference value named after the executable; on Linux the same
// names and values in a small store in the data folder, which drivers that
// honour per-program choices can be pointed at.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.hpp"

namespace mh::platform {

struct GpuPreferenceValue {
  std::string name;  // the executable's path exactly as text
  std::string data;  // "GpuPreference=N;"
  bool operator==(const GpuPreferenceValue&) const = default;
};

struct GpuPreferences {
  std::vector<GpuPreferenceValue> values;
  bool operator==(const GpuPreferences&) const = default;
};

// The store's file in the data folder.
std::filesystem::path gpu_preference_file(const std::filesystem::path& data_folder);

// Sets the value named `executable` to `data`, keeping every other value.
std::expected<void, std::string> set_gpu_preference(const std::filesystem::path& data_folder,
                                                    std::string_view executable,
                                                    std::string_view data);

// Every value in the store; none when it is missing or unreadable.
GpuPreferences read_gpu_preferences(const std::filesystem::path& data_folder);

}  // namespace mh::platform

namespace mh::json {

template <>
struct RecordTraits<platform::GpuPreferenceValue> {
  static constexpr std::string_view name = "GpuPreferenceValue";
  static constexpr auto fields = std::tuple{
      field("name", &platform::GpuPreferenceValue::name, Presence::Required),
      field("data", &platform::GpuPreferenceValue::data, Presence::Required),
  };
};

template <>
struct RecordTraits<platform::GpuPreferences> {
  static constexpr std::string_view name = "GpuPreferences";
  static constexpr auto fields = std::tuple{
      field("values", &platform::GpuPreferences::values, Presence::Required),
  };
};

}  // namespace mh::json
