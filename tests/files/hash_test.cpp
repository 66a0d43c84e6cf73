/*
 * Checks the SHA-1 and SHA-256 helpers from several sides: whole files (sha1_file, sha256_file,
 * digest_file), in-memory buffers (sha1_hex, sha256_hex), and a DigestStream fed in pieces. It
 * also checks how two digest texts are compared (digests_match, verify_digest) and how
 * needs_download decides whether a file in a folder must be fetched again. Where the host has the
 * core utilities, file digests are also checked against sha1sum and sha256sum run on the same
 * file. File digests are lower-case hex, and only regular files are hashed.
 */
#include "files/hash.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <string>

#include "host_command.hpp"
#include "temp_dir.hpp"

namespace mh::files {
namespace {

using testing::TempDir;
using testing::write_file;

// The first word of a command's output, the command run by the host's shell.
std::string first_word_of(const std::string& command) {
  std::string output;
  testing::run_on_host(command, &output);
  // Keeps everything before the first space or newline, which is where the digest ends in the
  // utilities' "<digest>  <name>" output; with neither present, find_first_of gives npos and the
  // whole output is kept.
  return output.substr(0, output.find_first_of(" \n"));
}

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  // Only the low byte of each 32-bit draw is kept, so every byte value from 0 to 255 can occur.
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

class FileDigest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FileDigest, AgreesWithTheCoreUtilities) {
  MH_SKIP_UNLESS(testing::host_commands_available());
  TempDir dir;
  const auto path = dir / "data.bin";
  // The size doubles as the seed, so each size always gets the same contents and a failure can be
  // reproduced.
  const std::string content = random_bytes(GetParam(), static_cast<unsigned>(GetParam()));
  write_file(path, content);
  auto sha1 = sha1_file(path);
  auto sha256 = sha256_file(path);
  ASSERT_TRUE(sha1 && sha256);
  // The path is single-quoted for the shell, so names with spaces reach the utilities as one
  // argument.
  EXPECT_EQ(*sha1, first_word_of("sha1sum '" + testing::host_path(path) + "'"));
  EXPECT_EQ(*sha256, first_word_of("sha256sum '" + testing::host_path(path) + "'"));
  // The file digest must also equal the digest of the same bytes held in memory, which ties the
  // file reader to the buffer helpers.
  EXPECT_EQ(*sha1, sha1_hex(content));
  EXPECT_EQ(*sha256, sha256_hex(content));
}

// Around the read size, where a file needs one read more.
INSTANTIATE_TEST_SUITE_P(Sizes, FileDigest,
                         ::testing::Values(0, 1, 55, 64, kHashReadSize - 1, kHashReadSize,
                                           kHashReadSize + 1, 3 * kHashReadSize + 17));

TEST(BufferDigest, IsLowerCaseHexOfTheWholeBuffer) {
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The buffer holds three bytes with a zero byte in the middle; hashing it twice gives the same
  // text.
  EXPECT_EQ(sha1_hex(std::string("a\0b", 3)), sha1_hex(std::string("a\0b", 3)));
  // It differs from the digest of "a", so the buffer's length, not a terminating zero, decides how
  // much is hashed.
  EXPECT_NE(sha1_hex(std::string("a\0b", 3)), sha1_hex("a"));
}

TEST(DigestStream, PiecesGiveTheDigestOfTheWhole) {
  const std::string whole = "Morven Hald, piece by piece";
  DigestStream sha1(DigestKind::Sha1);
  sha1.update(whole.substr(0, 6));
  sha1.update("");
  sha1.update(whole.substr(6));
  EXPECT_EQ(sha1.finish(), sha1_hex(whole));
  // Finishing starts the stream over.
  sha1.update("abc");
  // After finish, the stream holds only "abc" and nothing from the earlier pieces.
  EXPECT_EQ(sha1.finish(), sha1_hex("abc"));
  DigestStream sha256(DigestKind::Sha256);
  sha256.update(whole);
  EXPECT_EQ(sha256.finish(), sha256_hex(whole));
  // A moved-to stream keeps working; it was just finished, so its digest covers only "x".
  DigestStream moved = std::move(sha256);
  moved.update("x");
  EXPECT_EQ(moved.finish(), sha256_hex("x"));
}

TEST(FileDigestWithLength, CountsTheBytesRead) {
  TempDir dir;
  write_file(dir / "f", std::string(300000, 'm'));
  // digest_file returns both the hex text and the number of bytes it read; 300000 bytes is more
  // than one read at most sizes.
  auto digest = digest_file(DigestKind::Sha1, dir / "f");
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->length, 300000U);
  EXPECT_EQ(digest->hex, sha1_hex(std::string(300000, 'm')));
  // A directory gives an error value rather than a digest.
  EXPECT_FALSE(digest_file(DigestKind::Sha1, dir.path()));
}

TEST(FileDigestFailures, OnlyRegularFilesAreHashed) {
  TempDir dir;
  // A missing file is an Io error whose text is the system's message.
  EXPECT_EQ(sha1_file(dir / "missing").error(), CoreError::io("No such file or directory"));
  std::filesystem::create_directory(dir / "folder");
  // For a folder only the kind is checked, not the message.
  EXPECT_EQ(sha1_file(dir / "folder").error().kind, CoreErrorKind::Io);
#if MH_TEST_HAS_FIFOS
  // A pipe is refused at once instead of being waited on.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // The pipe has no writer, so opening it for reading could wait forever; the refusal must come
  // from checking the file type first.
  EXPECT_EQ(sha1_file(dir / "pipe").error(), CoreError::io("not a regular file"));
#endif
}

struct MatchCase {
  std::string a;
  std::string b;
  bool match;
};

class DigestComparison : public ::testing::TestWithParam<MatchCase> {};

TEST_P(DigestComparison, IgnoresOnlyTheCaseOfAsciiLetters) {
  // Each pair is checked in both orders, so the comparison must be symmetric.
  EXPECT_EQ(digests_match(GetParam().a, GetParam().b), GetParam().match);
  EXPECT_EQ(digests_match(GetParam().b, GetParam().a), GetParam().match);
}

// Only letter case is forgiven: spaces at either end, a missing last digit, a "sha1:" prefix and
// one changed digit all fail, while two empty texts match. Bytes outside ASCII are compared
// exactly.
INSTANTIATE_TEST_SUITE_P(Digests, DigestComparison,
                         ::testing::Values(MatchCase{"a9993e36", "a9993e36", true},
                                           MatchCase{"A9993E36", "a9993e36", true},
                                           MatchCase{" a9993e36", "a9993e36", false},
                                           MatchCase{"a9993e36 ", "a9993e36", false},
                                           MatchCase{"a9993e3", "a9993e36", false},
                                           MatchCase{"sha1:a9993e36", "a9993e36", false},
                                           MatchCase{"a9993e37", "a9993e36", false},
                                           MatchCase{"", "", true},
                                           // '@' and '`' sit next to the letters; only A-Z fold.
                                           MatchCase{"@", "`", false},
                                           MatchCase{"\xc4\xb0", "i", false}));

TEST(VerifyDigest, ComputesTheExpectedKind) {
  const std::string bytes = "pack file";
  EXPECT_TRUE(verify_digest({DigestKind::Sha1, sha1_hex(bytes)}, bytes));
  EXPECT_TRUE(verify_digest({DigestKind::Sha256, sha256_hex(bytes)}, bytes));
  std::string upper = sha256_hex(bytes);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The upper-cased SHA-256 text still verifies, because comparison folds A-Z.
  EXPECT_TRUE(verify_digest({DigestKind::Sha256, upper}, bytes));
  // A SHA-1 text under a SHA-256 expectation does not match.
  EXPECT_FALSE(verify_digest({DigestKind::Sha256, sha1_hex(bytes)}, bytes));
}

TEST(VerifyDigest, AMismatchCarriesBothTexts) {
  // The leading space is kept and so is the upper case; the digest of "abc" never matches it.
  auto result = verify_digest({DigestKind::Sha1, " DEADBEEF"}, "abc");
  ASSERT_FALSE(result);
  // The mismatch carries the expected text exactly as given and the computed digest in lower case.
  EXPECT_EQ(result.error(),
            (DigestMismatch{" DEADBEEF", "a9993e364706816aba3e25717850c26c9cd0d89d"}));
}

TEST(NeedsDownload, OnlyAFileWithTheExpectedDigestIsKept) {
  TempDir dir;
  write_file(dir / "mods" / "a.jar", "jar bytes");
  const std::string digest = sha1_hex("jar bytes");
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The file is kept, whether the expected digest is given in lower or upper case.
  EXPECT_FALSE(needs_download(dir / "mods", "a.jar", digest));
  EXPECT_FALSE(needs_download(dir / "mods", "a.jar", upper));
  EXPECT_TRUE(needs_download(dir / "mods", "a.jar", sha1_hex("other")));
  // A trailing space makes the texts differ, so the file is fetched again.
  EXPECT_TRUE(needs_download(dir / "mods", "a.jar", digest + " "));
  EXPECT_TRUE(needs_download(dir / "mods", "missing.jar", digest));
  std::filesystem::create_directories(dir / "mods" / "folder.jar");
  // A folder at the name counts as missing even when the digest given is that of empty contents.
  EXPECT_TRUE(needs_download(dir / "mods", "folder.jar", sha1_hex("")));
  // A name that leaves the folder is never taken for the file it names.
  write_file(dir / "outside.jar", "jar bytes");
  // The file outside the folder has the right bytes, yet the name climbs out of "mods", so it is
  // never checked and a download is asked for.
  EXPECT_TRUE(needs_download(dir / "mods", "../outside.jar", digest));
}

}  // namespace
}  // namespace mh::files
