/*
 * Reads the user from a process's access token to give the current user's text SID, check whether
 * another process runs as that user, and build security attributes that grant only that user
 * access. Each path starts from token_user's raw TOKEN_USER bytes, empty on failure. sid_of points
 * into that buffer, so the buffer must outlive the SID.
 */
#include "platform/win32/user.hpp"

#include <sddl.h>

#include <vector>

#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"

namespace mh::platform::win32 {
namespace {

// The TOKEN_USER of a process's token; empty when it cannot be read.
std::vector<char> token_user(HANDLE process) {
  HANDLE token_handle = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token_handle)) return {};
  UniqueHandle token(token_handle);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<char> buffer(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  return buffer;
}

PSID sid_of(std::vector<char>& user) {
  return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

}  // namespace

std::expected<std::wstring, std::string> current_user_sid() {
  auto user = token_user(::GetCurrentProcess());
  if (user.empty()) return std::unexpected("the current user: " + error_text(::GetLastError()));
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid_of(user), &text)) {
    return std::unexpected("the current user: " + error_text(::GetLastError()));
  }
  // The text is copied before LocalFree, because the system allocated it.
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

bool runs_as_current_user(DWORD pid) {
  auto mine = token_user(::GetCurrentProcess());
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  // An unopenable process or an unreadable own token gives false rather than an error.
  if (mine.empty() || !process) return false;
  auto theirs = token_user(process.get());
  return !theirs.empty() && ::EqualSid(sid_of(mine), sid_of(theirs));
}

std::expected<UserOnlySecurity, std::string> UserOnlySecurity::make() {
  auto sid = current_user_sid();
  if (!sid) return std::unexpected(sid.error());
  // Protected DACL: one entry, all access for this user.
  const std::wstring sddl = L"D:P(A;;GA;;;" + *sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return std::unexpected("a private security descriptor: " + error_text(::GetLastError()));
  }
  UserOnlySecurity security;
  security.descriptor_.reset(descriptor);
  // FALSE keeps handles made with these attributes out of child processes. The descriptor is owned
  // by descriptor_, so attributes_ is only valid while this object lives.
  security.attributes_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  return security;
}

}  // namespace mh::platform::win32
