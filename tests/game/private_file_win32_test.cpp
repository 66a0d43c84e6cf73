// The game's private argument file on Windows: created new under a unique name
// and readable by the current user alone.

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <windows.h>

#include <filesystem>
#include <memory>
#include <set>

#include "game/private_file.hpp"
#include "platform/win32/user.hpp"
#include "temp_dir.hpp"

namespace mh::game {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(PrivateFile, IsANewFileEachTimeAndNeverOneAlreadyThere) {
  TempDir dir;
  std::set<fs::path> names;
  for (int k = 0; k < 5; ++k) {
    auto created = create_private_file(dir.path(), "mh-args-", ".txt");
    ASSERT_TRUE(created) << created.error().message();
    EXPECT_TRUE(base::write_all(created->first.get(), "-Dsecret=1\n"));
    EXPECT_EQ(created->second.parent_path(), dir.path());
    EXPECT_TRUE(created->second.filename().string().starts_with("mh-args-"));
    EXPECT_TRUE(created->second.filename().string().ends_with(".txt"));
    names.insert(created->second);
  }
  EXPECT_EQ(names.size(), 5u);
  EXPECT_EQ(testing::read_file(*names.begin()), "-Dsecret=1\n");
}

TEST(PrivateFile, GivesTheCurrentUserAloneAccess) {
  TempDir dir;
  auto created = create_private_file(dir.path(), "mh-args-", ".txt");
  ASSERT_TRUE(created) << created.error().message();
  created->first.reset();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(
      ::GetNamedSecurityInfoW(created->second.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &descriptor),
      static_cast<DWORD>(ERROR_SUCCESS));
  const std::unique_ptr<void, decltype(&::LocalFree)> hold(descriptor, &::LocalFree);
  ASSERT_NE(dacl, nullptr);
  auto user = platform::win32::current_user_sid();
  ASSERT_TRUE(user);
  // The current user is given access; no group of other users is. (Wine reads
  // the ACL back from the file's Unix mode and adds the system account, which
  // may read any file anyway.)
  const std::set<std::wstring> others = {L"S-1-1-0", L"S-1-5-11", L"S-1-5-32-545", L"S-1-5-32-546",
                                         L"S-1-5-7"};
  bool user_allowed = false;
  for (DWORD k = 0; k < dacl->AceCount; ++k) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, k, &ace));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    LPWSTR text = nullptr;
    ASSERT_TRUE(::ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &text));
    const std::wstring sid(text);
    ::LocalFree(text);
    EXPECT_FALSE(others.contains(sid)) << std::string(sid.begin(), sid.end());
    if (sid == *user && allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE) user_allowed = true;
  }
  EXPECT_TRUE(user_allowed);
}

}  // namespace
}  // namespace mh::game
