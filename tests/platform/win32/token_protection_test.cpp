#include "platform/token_protection.hpp"

#include <windows.h>

#include <dpapi.h>
#include <gtest/gtest.h>
#include <wincrypt.h>

#include <string>

namespace mh::platform {
namespace {

// The data protection ignores the key folder; any path will do.
const std::filesystem::path kUnusedFolder = "unused";

TEST(TokenSealing, OpensToTheSameTokenForTheSameUser) {
  const std::string token = "4f1c-tok\xc3\xa7\xc4\x9f-\x01\x7f end";  // bytes beyond ASCII
  auto sealed = protect_token(token, kUnusedFolder);
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_TRUE(is_protected_token(*sealed));
  EXPECT_EQ(sealed->find("tok"), std::string::npos);
  EXPECT_EQ(unprotect_token(*sealed, kUnusedFolder), std::optional<std::string>(token));
}

TEST(TokenSealing, SealsTheSameTokenDifferentlyEachTime) {
  auto first = protect_token("same", kUnusedFolder);
  auto second = protect_token("same", kUnusedFolder);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(unprotect_token(*second, kUnusedFolder), std::optional<std::string>("same"));
}

TEST(TokenSealing, SealsAnEmptyToken) {
  auto sealed = protect_token("", kUnusedFolder);
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_EQ(unprotect_token(*sealed, kUnusedFolder), std::optional<std::string>(""));
}

// Changes one base64 digit of the sealed bytes at `offset` from the end.
std::string altered(std::string sealed, std::size_t offset) {
  char& digit = sealed[sealed.size() - offset];
  digit = digit == 'A' ? 'B' : 'A';
  return sealed;
}

TEST(TokenOpening, RefusesAnAlteredValue) {
  auto sealed = protect_token("secret-token", kUnusedFolder);
  ASSERT_TRUE(sealed.has_value());
  const std::size_t body = sealed->size() - kProtectedTokenPrefix.size();
  for (std::size_t offset : {std::size_t{5}, body / 2, body - 2}) {
    EXPECT_EQ(unprotect_token(altered(*sealed, offset), kUnusedFolder), std::nullopt)
        << "digit " << offset << " from the end";
  }
}

TEST(TokenOpening, RefusesWhatIsNotASealedValue) {
  auto sealed = protect_token("secret-token", kUnusedFolder);
  ASSERT_TRUE(sealed.has_value());
  const std::string cases[] = {
      "plain-token",                                        // never sealed
      std::string(kProtectedTokenPrefix),                   // nothing after the prefix
      std::string(kProtectedTokenPrefix) + "not base64 !",  // not base64
      sealed->substr(0, sealed->size() / 2),                // cut short
  };
  for (const std::string& stored : cases) {
    EXPECT_EQ(unprotect_token(stored, kUnusedFolder), std::nullopt) << stored;
  }
}

TEST(TokenOpening, RefusesAValueSealedByAnotherProgramWithoutItsEntropy) {
  // Another program of the same user seals with the data protection but
  // without this launcher's entropy: such a value does not open as a token.
  std::string token = "foreign";
  DATA_BLOB input{static_cast<DWORD>(token.size()), reinterpret_cast<BYTE*>(token.data())};
  DATA_BLOB output{0, nullptr};
  ASSERT_TRUE(::CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr,
                                 CRYPTPROTECT_UI_FORBIDDEN, &output));
  DWORD length = 0;
  constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  ASSERT_TRUE(::CryptBinaryToStringA(output.pbData, output.cbData, kFlags, nullptr, &length));
  std::string text(length, '\0');
  ASSERT_TRUE(::CryptBinaryToStringA(output.pbData, output.cbData, kFlags, text.data(), &length));
  text.resize(length);
  ::LocalFree(output.pbData);
  EXPECT_EQ(unprotect_token(std::string(kProtectedTokenPrefix) + text, kUnusedFolder),
            std::nullopt);
}

}  // namespace
}  // namespace mh::platform
