/*
 * Tests set_gpu_preference and read_gpu_preferences against the user's UserGpuPreferences registry
 * key, where each value is named by a program path. Value names carry the process id so that
 * concurrent runs do not collide. TestValue deletes its value when it goes out of scope.
 * stored_value reads the raw registry data directly, so the tests check the stored type and byte
 * count apart from the code under test.
 */
#include "platform/gpu_preference.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/win32/text.hpp"

namespace mh::platform {
namespace {

constexpr const wchar_t* kKey = L"Software\\Microsoft\\DirectX\\UserGpuPreferences";

// A value name of this test run, removed again when the test ends.
class TestValue {
 public:
  explicit TestValue(std::string name) : name_(std::move(name)) {}
  // The value is deleted under its widened name. A name that cannot be widened is left alone.
  ~TestValue() {
    if (auto wide = win32::widen(name_))
      ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, wide->c_str());
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

std::string unique_program(std::string_view folder) {
  return "C:\\" + std::string(folder) + "\\" + std::to_string(::GetCurrentProcessId()) +
         "\\java\\bin\\javaw.exe";
}

struct Stored {
  DWORD type = 0;
  DWORD bytes = 0;
  std::wstring data;
};

// The value as the registry holds it, read without the launcher's code.
std::optional<Stored> stored_value(const std::string& name) {
  const auto wide = win32::widen(name);
  Stored stored;
  wchar_t buffer[256] = {};
  // RegGetValueW takes the buffer's size in bytes (256 wide characters) and answers the bytes it
  // wrote.
  stored.bytes = sizeof(buffer);
  // RRF_RT_ANY accepts every type and RRF_NOEXPAND leaves the data as stored, so the test sees the
  // type actually written.
  if (::RegGetValueW(HKEY_CURRENT_USER, kKey, wide->c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                     &stored.type, buffer, &stored.bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The byte count divided by two gives UTF-16 units, including the terminator.
  stored.data.assign(buffer, stored.bytes / sizeof(wchar_t));
  return stored;
}

TEST(GpuPreferenceValue, IsWrittenAsAZeroTerminatedUtf16TextNamedByTheProgram) {
  const TestValue value(unique_program("mh-gpu-test"));
  ASSERT_TRUE(set_gpu_preference("unused", value.name(), "GpuPreference=2;"));
  const auto stored = stored_value(value.name());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
  // "GpuPreference=2;" is 16 characters plus the terminator, 17 UTF-16 units or 34 bytes.
  EXPECT_EQ(stored->bytes, 34u);
  EXPECT_EQ(stored->data, std::wstring(L"GpuPreference=2;\0", 17));
}

TEST(GpuPreferenceValue, IsReadBackWithTheOtherValuesKept) {
  const TestValue first(unique_program("mh-gpu-first"));
  // A name with non-ASCII UTF-8 characters checks the conversion of names in both directions.
  const TestValue second(unique_program("Oyunlar\\I\xc5\x9f\xc4\xb1k"));  // "Işık"
  ASSERT_TRUE(set_gpu_preference("unused", first.name(), "GpuPreference=1;"));
  ASSERT_TRUE(set_gpu_preference("unused", second.name(), "GpuPreference=0;"));
  // Setting the first name again replaces its value, so only "=2;" remains for it.
  ASSERT_TRUE(set_gpu_preference("unused", first.name(), "GpuPreference=2;"));

  const auto values = read_gpu_preferences("unused").values;
  const auto count = [&](const GpuPreferenceValue& wanted) {
    return std::ranges::count(values, wanted);
  };
  EXPECT_EQ(count({first.name(), "GpuPreference=2;"}), 1);
  EXPECT_EQ(count({first.name(), "GpuPreference=1;"}), 0);
  EXPECT_EQ(count({second.name(), "GpuPreference=0;"}), 1);
}

TEST(GpuPreferenceValue, RefusesANameThatIsNotText) {
  EXPECT_FALSE(set_gpu_preference("unused", "", "GpuPreference=0;"));
  // An empty name and a name holding byte 0xff, which is not valid UTF-8, are both refused.
  EXPECT_FALSE(set_gpu_preference("unused", "C:\\bad\xff\\javaw.exe", "GpuPreference=0;"));
}

}  // namespace
}  // namespace mh::platform
