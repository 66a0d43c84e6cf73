#pragma once
// Who runs a process, and objects only the current user may open.

#include <windows.h>

#include <expected>
#include <memory>
#include <string>

namespace mh::platform::win32 {

// The current user's security identifier in its text form ("S-1-5-21-…").
std::expected<std::wstring, std::string> current_user_sid();

// Whether the process `pid` runs as the current user; false when that cannot
// be learned.
bool runs_as_current_user(DWORD pid);

// Security attributes that give the current user alone full access (no
// inherited entries, handles not inheritable).
class UserOnlySecurity {
 public:
  static std::expected<UserOnlySecurity, std::string> make();
  SECURITY_ATTRIBUTES* get() { return &attributes_; }

 private:
  struct LocalFreeDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
  };
  std::unique_ptr<void, LocalFreeDeleter> descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace mh::platform::win32
