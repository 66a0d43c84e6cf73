/*
 * Tests the updater's minisign reader and verifier against signatures made by the real minisign
 * tool. Before each fixture test, a fresh key pair is made, a fixed package is written, and the
 * public key file is read into key_. Each test signs with the tool, reads the signature text
 * directly or as base64, and sometimes alters a line or field. It then expects verify to accept,
 * or to refuse with a particular message. Separate tests cover strict base64 decoding and
 * malformed public-key texts.
 */
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include "minisign_tool.hpp"
#include "temp_dir.hpp"

namespace mh::updater {
namespace {

using testing::MinisignKeys;
using testing::TempDir;

class SignedByTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // keys_ ran the tool while the fixture was being constructed. A fatal failure here makes gtest
    // skip the test body.
    ASSERT_TRUE(keys_.ok()) << "minisign could not make a key pair";
    testing::write_file(package_, package_bytes_);
    auto key = read_public_key_file(keys_.public_file_text());
    ASSERT_TRUE(key) << key.error();
    key_ = *key;
  }

  // The signature file's lines, line breaks kept out.
  std::vector<std::string> lines(const std::string& file) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < file.size()) {
      const std::size_t end = file.find('\n', start);
      out.push_back(file.substr(start, end - start));
      // When no newline remains, the rest of the text is taken and the loop ends. A final "\n"
      // adds no empty entry, so a signature file yields 4 lines.
      start = end == std::string::npos ? file.size() : end + 1;
    }
    return out;
  }
  static std::string join(const std::vector<std::string>& lines) {
    std::string out;
    // Every line, including the last, gets its newline back, matching the tool's own layout.
    for (const auto& line : lines) out += line + "\n";
    return out;
  }

  // dir_ must be declared first: keys_ and package_ are built from it, and members initialise in
  // declaration order.
  TempDir dir_;
  MinisignKeys keys_{dir_ / "keys"};
  std::filesystem::path package_ = dir_ / "package.bin";
  // The literal is split after "\x7f" so the hex escape does not swallow the E. The count of 38 is
  // 34 text bytes, the three bytes \0\1\2, and the literal's own closing NUL. Without the count,
  // the string would stop at the embedded NUL.
  std::string package_bytes_ = std::string(
      "\x7f"
      "ELF a launcher of a newer version\0\1\2",
      38);
  MinisignPublicKey key_;
};

TEST_F(SignedByTool, PrehashedSignatureVerifies) {
  // Without the legacy flag, the tool makes the prehashed form.
  const std::string file = keys_.sign(package_, "timestamp:1 file:package.bin");
  auto signature = read_signature_file(file);
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_EQ(signature->form, SignatureForm::Prehashed);
  EXPECT_EQ(signature->trusted_comment, "timestamp:1 file:package.bin");
  EXPECT_TRUE(verify(key_, *signature, package_bytes_));
}

TEST_F(SignedByTool, LegacySignatureVerifies) {
  auto signature = read_signature_file(keys_.sign(package_, "legacy", /*legacy=*/true));
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_EQ(signature->form, SignatureForm::Legacy);
  EXPECT_TRUE(verify(key_, *signature, package_bytes_));
}

TEST_F(SignedByTool, BothFormsReadFromBase64AsTheManifestCarriesThem) {
  for (bool legacy : {false, true}) {
    // Both the signature and the public key are whole file texts encoded by the helper's base64.
    auto signature = read_signature_base64(testing::base64(keys_.sign(package_, "c", legacy)));
    ASSERT_TRUE(signature) << signature.error();
    auto key = read_public_key_base64(testing::base64(keys_.public_file_text()));
    ASSERT_TRUE(key) << key.error();
    EXPECT_TRUE(verify(*key, *signature, package_bytes_));
  }
}

TEST_F(SignedByTool, TamperedPackageIsRefusedInBothForms) {
  for (bool legacy : {false, true}) {
    auto signature = read_signature_file(keys_.sign(package_, "c", legacy));
    ASSERT_TRUE(signature);
    std::string tampered = package_bytes_;
    // This flips the low bit of byte 5, turning 'a' into '`'. Appending "x" below changes only the
    // length, and it must be refused too.
    tampered[5] ^= 1;
    auto checked = verify(key_, *signature, tampered);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "the package signature does not match");
    EXPECT_FALSE(verify(key_, *signature, package_bytes_ + "x"));
  }
}

TEST_F(SignedByTool, AnotherKeyIsRefusedByItsKeyId) {
  MinisignKeys other(dir_ / "other");
  ASSERT_TRUE(other.ok());
  auto signature = read_signature_file(other.sign(package_, "c"));
  ASSERT_TRUE(signature);
  auto checked = verify(key_, *signature, package_bytes_);
  ASSERT_FALSE(checked);
  // A different key pair carries a different key id. verify reports the id mismatch rather than a
  // signature mismatch.
  EXPECT_EQ(checked.error(), "the package was signed with another key");
}

TEST_F(SignedByTool, AnotherKeyPosingUnderTheTrustedKeyIdIsRefused) {
  MinisignKeys other(dir_ / "other");
  ASSERT_TRUE(other.ok());
  auto signature = read_signature_file(other.sign(package_, "c"));
  ASSERT_TRUE(signature);
  // Copying the expected id past the id check means the refusal has to come from the signature
  // itself.
  signature->key_id = key_.key_id;
  auto checked = verify(key_, *signature, package_bytes_);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "the package signature does not match");
}

TEST_F(SignedByTool, TamperedTrustedCommentIsRefused) {
  std::vector<std::string> file = lines(keys_.sign(package_, "version:0.5.0"));
  ASSERT_EQ(file.size(), 4u);
  file[2] = "trusted comment: version:9.9.9";
  auto signature = read_signature_file(join(file));
  ASSERT_TRUE(signature) << signature.error();
  auto checked = verify(key_, *signature, package_bytes_);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "the trusted comment's signature does not match");
}

TEST_F(SignedByTool, TamperedGlobalSignatureIsRefused) {
  auto signature = read_signature_file(keys_.sign(package_, "c"));
  ASSERT_TRUE(signature);
  // Flips the top bit of the first byte of the global signature.
  signature->global_signature[0] ^= 0x80;
  EXPECT_FALSE(verify(key_, *signature, package_bytes_));
}

TEST_F(SignedByTool, CarriageReturnLineBreaksAreRead) {
  std::vector<std::string> file = lines(keys_.sign(package_, "c"));
  std::string crlf;
  for (const auto& line : file) crlf += line + "\r\n";
  auto signature = read_signature_file(crlf);
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_TRUE(verify(key_, *signature, package_bytes_));
}

TEST_F(SignedByTool, MalformedSignatureFilesAreRefused) {
  std::vector<std::string> file = lines(keys_.sign(package_, "c"));
  ASSERT_EQ(file.size(), 4u);
  struct Case {
    const char* what;
    std::vector<std::string> lines;
  };
  // Returns a copy of the tool's four lines with line k replaced.
  auto with = [&](std::size_t k, std::string line) {
    auto copy = file;
    copy[k] = std::move(line);
    return copy;
  };
  // Forty base64 characters decode to only 30 bytes. The "!=" ending puts a character outside the
  // alphabet into the text.
  const std::vector<Case> cases{
      {"no untrusted comment", with(0, "comment: x")},
      {"bad base64 signature", with(1, file[1].substr(0, file[1].size() - 2) + "!=")},
      {"short signature", with(1, file[1].substr(0, 40))},
      {"no trusted comment", with(2, "trusted: c")},
      {"bad base64 global signature", with(3, "*" + file[3].substr(1))},
      {"missing line", {file[0], file[1], file[2]}},
      {"extra line", {file[0], file[1], file[2], file[3], "more"}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(read_signature_file(join(c.lines))) << c.what;
  }
  EXPECT_FALSE(read_signature_file(""));
}

TEST_F(SignedByTool, UnknownAlgorithmIsRefused) {
  std::vector<std::string> file = lines(keys_.sign(package_, "c"));
  // The line is decoded, byte 1 of the algorithm tag is changed, and the line is re-encoded. The
  // base64 stays valid, so only the algorithm is wrong.
  auto bytes = decode_base64(file[1]);
  ASSERT_TRUE(bytes);
  (*bytes)[1] = 'X';
  file[1] = testing::base64(*bytes);
  auto signature = read_signature_file(join(file));
  ASSERT_FALSE(signature);
  EXPECT_EQ(signature.error(), "signature: unsupported algorithm");
}

TEST(MinisignBase64, DecodesStrictlyPaddedText) {
  EXPECT_EQ(decode_base64("").value(), "");
  EXPECT_EQ(decode_base64("TQ==").value(), "M");
  EXPECT_EQ(decode_base64("TWE=").value(), "Ma");
  EXPECT_EQ(decode_base64("TWFu").value(), "Man");
  // Each bad text breaks one rule: padding is missing or wrong, there is data after padding, there
  // is a space or newline, or the unused bits are nonzero. For example, in "TR==" the R (17)
  // leaves low bits 0001 after the one byte, and in "TWF=" the F (5) leaves 01.
  for (const char* bad :
       {"TQ", "TQ=", "T===", "TQ==TWFu", "TW E=", "TR==", "TWF=", "TWE\n", "=QQQ", "TQ=A"}) {
    EXPECT_FALSE(decode_base64(bad)) << bad;
  }
}

TEST(MinisignPublicKey, InstalledSettingTextIsAKeyFile) {
  // The shipped default: a 152-character base64 text of a public-key file.
  const std::string setting =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRUJFNkE0QUQ0NzM0RTE0OApSV1JJNFRSSHJhVG02"
      "OER2TGJlTHM1KzhyMEovbzZPZDZZenN6cERRNzg3RFh2SHJJZWtmcy9DaAo=";
  ASSERT_EQ(setting.size(), 152u);
  auto key = read_public_key_base64(setting);
  ASSERT_TRUE(key) << key.error();
  // The comment names the key id the tool prints, most significant byte last.
  EXPECT_EQ(key->key_id[0], 0x48);
  EXPECT_EQ(key->key_id[7], 0xEB);
}

TEST(MinisignPublicKey, MalformedKeysAreRefused) {
  // The cases are empty text, a header with no key line, a key line too short, a first line not
  // starting with "untrusted comment:", and a key line whose leading bytes are altered.
  for (const char* bad :
       {"", "untrusted comment: k\n", "untrusted comment: k\nRWQ=\n",
        "comment: k\nRWRI4TRHraTm68DvLbeLs5+8r0J/o6Od6YzszpDQ787DXvHrIekfs/Ch\n",
        "untrusted comment: k\nRVRI4TRHraTm68DvLbeLs5+8r0J/o6Od6YzszpDQ787DXvHrIekfs/Ch\n"}) {
    EXPECT_FALSE(read_public_key_file(bad)) << bad;
  }
  EXPECT_FALSE(read_public_key_base64("not base64!"));
}

}  // namespace
}  // namespace mh::updater
