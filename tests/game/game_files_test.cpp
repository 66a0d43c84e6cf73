/*
 * Tests the files written into the game folder before launch. options.txt is rewritten so that its
 * resource pack lines name one pack, and servers.dat is built as an NBT compound holding one
 * server entry. Each writer is checked both as a function returning text or bytes and through its
 * file wrapper. The wrapper must leave only the target file behind and must report an Io error
 * when something blocks the path. The servers.dat bytes are also read back by a Node NBT script
 * and by a compiled Java class through the host's shell.
 */
#include "game/game_files.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/host_command.hpp"
#include "support/temp_dir.hpp"

namespace mh::game {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// --- options.txt -----------------------------------------------------------------

struct OptionsCase {
  // Used as the gtest parameter suffix, so it must hold only letters, digits and underscores.
  const char* name;
  std::string before;
  std::string pack;
  std::string after;
};

class OptionsGolden : public ::testing::TestWithParam<OptionsCase> {};

// Checks the pure rewrite and then the file round trip against the same expected text, so both
// paths must agree.
TEST_P(OptionsGolden, RewritesOnlyTheResourcePackLines) {
  const OptionsCase& c = GetParam();
  EXPECT_EQ(options_txt_with_pack(c.before, c.pack), c.after);

  TempDir dir;
  write_file(dir / "options.txt", c.before);
  ASSERT_TRUE(update_options_txt(dir.path(), c.pack));
  EXPECT_EQ(read_file(dir / "options.txt"), c.after);
}

// The cases fix these rules. Every line that begins exactly with "resourcePacks:" becomes
// resourcePacks:["file/<pack>"], and such a line is appended when none matches. CRLF becomes LF,
// while a lone CR and invalid bytes stay. Indented, prefixed or lower-case keys are left alone,
// and the pack name is escaped as a JSON string.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsGolden,
    ::testing::Values(
        OptionsCase{"Empty", "", "P", "resourcePacks:[\"file/P\"]\n"},
        OptionsCase{"AppendedWhenAbsent", "fov:0.5\nlang:tr_tr\n", "P",
                    "fov:0.5\nlang:tr_tr\nresourcePacks:[\"file/P\"]\n"},
        OptionsCase{"ReplacedInPlace", "fov:0.5\nresourcePacks:[\"vanilla\",\"x\"]\nlang:tr_tr\n",
                    "MorvenPack", "fov:0.5\nresourcePacks:[\"file/MorvenPack\"]\nlang:tr_tr\n"},
        OptionsCase{"WindowsLineEndings", "fov:0.5\r\nresourcePacks:[]\r\nlang:tr_tr\r\n", "P",
                    "fov:0.5\nresourcePacks:[\"file/P\"]\nlang:tr_tr\n"},
        OptionsCase{"SeveralResourcePackLines", "resourcePacks:[]\nfov:1\nresourcePacks:[\"b\"]\n",
                    "P", "resourcePacks:[\"file/P\"]\nfov:1\nresourcePacks:[\"file/P\"]\n"},
        OptionsCase{"NoFinalLineFeed", "fov:0.5\nlang:tr_tr", "P",
                    "fov:0.5\nlang:tr_tr\nresourcePacks:[\"file/P\"]\n"},
        OptionsCase{"IncompatiblePacksKept",
                    "incompatibleResourcePacks:[\"old\"]\n resourcePacks:[]\nx resourcePacks:\n",
                    "P",
                    "incompatibleResourcePacks:[\"old\"]\n resourcePacks:[]\nx resourcePacks:\n"
                    "resourcePacks:[\"file/P\"]\n"},
        OptionsCase{"CaseMatters", "resourcepacks:[]\n", "P",
                    "resourcepacks:[]\nresourcePacks:[\"file/P\"]\n"},
        OptionsCase{"InvalidUtf8BytesKept",
                    "lastServer:\xff\xfe\xc3(\nresourcePacks:[]\nchat:\xe2\x82\n", "P",
                    "lastServer:\xff\xfe\xc3(\nresourcePacks:[\"file/P\"]\nchat:\xe2\x82\n"},
        OptionsCase{"EmptyLinesAndALoneCarriageReturnKept", "a:1\n\n\rb:2\r", "P",
                    "a:1\n\n\rb:2\r\nresourcePacks:[\"file/P\"]\n"},
        OptionsCase{"QuoteAndBackslashEscaped", "", "My \"Pack\" \\ ü",
                    "resourcePacks:[\"file/My \\\"Pack\\\" \\\\ ü\"]\n"},
        OptionsCase{"ControlCharacterEscaped", "", "a\tb", "resourcePacks:[\"file/a\\u0009b\"]\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both the missing game folder and the file are created, and the folder ends with exactly one
// entry, so no temporary file is left beside it.
TEST(OptionsTxt, AMissingFileAndFolderAreCreated) {
  TempDir dir;
  ASSERT_TRUE(update_options_txt(dir / "game", "MorvenPack"));
  EXPECT_EQ(read_file(dir / "game/options.txt"), "resourcePacks:[\"file/MorvenPack\"]\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "game"), fs::directory_iterator()), 1);
}

// A directory named options.txt makes the write fail with an Io error whose formatted text starts
// with the file-error prefix, and the directory survives.
TEST(OptionsTxt, AFolderInTheFilesPlaceIsAFileError) {
  TempDir dir;
  fs::create_directories(dir / "options.txt/inner");
  auto written = update_options_txt(dir.path(), "P");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, CoreErrorKind::Io);
  EXPECT_TRUE(format_core_error(written.error()).starts_with("dosya hatası: "));
  EXPECT_TRUE(fs::is_directory(dir / "options.txt/inner"));
}

TEST(OptionsTxt, AFileInTheGameFoldersPlaceIsAFileError) {
  TempDir dir;
  write_file(dir / "game", "not a folder");
  auto written = update_options_txt(dir / "game", "P");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, CoreErrorKind::Io);
}

// --- servers.dat -----------------------------------------------------------------

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  // Copies each char of the text as one byte, for building expected NBT byte strings.
  return {text.begin(), text.end()};
}

// Joins byte pieces in order, so expected output can be written as tag header, name and payload
// pieces.
std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(NbtName, TagIdLengthAndBytes) {
  std::vector<std::uint8_t> buffer{0x7F};
  // A name is the tag id byte, a big-endian 16-bit length and the raw bytes, appended after
  // whatever the buffer already holds, so 0x7F stays first.
  write_nbt_name(buffer, 8, "ip");
  EXPECT_EQ(buffer, (std::vector<std::uint8_t>{0x7F, 8, 0, 2, 'i', 'p'}));
  buffer.clear();
  write_nbt_name(buffer, 10, "");
  EXPECT_EQ(buffer, (std::vector<std::uint8_t>{10, 0, 0}));
  buffer.clear();
  write_nbt_name(buffer, 1, std::string(300, 'a'));
  ASSERT_EQ(buffer.size(), 303U);
  EXPECT_EQ(buffer[1], 1);
  // 300 is 0x012C, so the length bytes are 1 and 44.
  EXPECT_EQ(buffer[2], 44);
}

TEST(NbtName, ANameTooLongIsCutAtAWholeCharacter) {
  std::vector<std::uint8_t> buffer;
  // 32,767 two-byte characters fill 65,534 bytes; the next one would not fit.
  std::string name;
  for (int i = 0; i < 32'768; ++i) name += "ç";
  // The cut keeps 65,534 bytes (length 0xFFFE) and ends on the second byte of a whole two-byte
  // character, never on half of one.
  write_nbt_name(buffer, 8, name);
  ASSERT_EQ(buffer.size(), 3U + 65'534U);
  EXPECT_EQ(buffer[1], 0xFF);
  EXPECT_EQ(buffer[2], 0xFE);
  EXPECT_EQ(buffer.back(), 0xA7);
}

TEST(ServersDat, TheEightyByteExample) {
  const ServerListEntry entry{"Hald", "abcd1234.play.test:255", true};
  ASSERT_EQ(entry.ip.size(), 22U);
  auto bytes = servers_dat_bytes(entry, "servers.dat");
  ASSERT_TRUE(bytes);
  // The unnamed root compound holds the list "servers" of one compound (element id 10, count
  // 0x00000001). The entry holds the acceptTextures byte and the ip and name strings with
  // big-endian lengths (0x16 is 22), and two end tags close the entry and the root.
  const auto expected = concat({{0x0A, 0x00, 0x00},
                                {0x09, 0x00, 0x07},
                                bytes_of("servers"),
                                {0x0A, 0x00, 0x00, 0x00, 0x01},
                                {0x01, 0x00, 0x0E},
                                bytes_of("acceptTextures"),
                                {0x01},
                                {0x08, 0x00, 0x02},
                                bytes_of("ip"),
                                {0x00, 0x16},
                                bytes_of("abcd1234.play.test:255"),
                                {0x08, 0x00, 0x04},
                                bytes_of("name"),
                                {0x00, 0x04},
                                bytes_of("Hald"),
                                {0x00, 0x00}});
  // 3 + (3 + 7) + 5 + (3 + 14 + 1) + (3 + 2 + 2 + 22) + (3 + 4 + 2 + 4) + 2 = 80.
  EXPECT_EQ(expected.size(), 80U);
  EXPECT_EQ(*bytes, expected);

  TempDir dir;
  // The file wrapper creates the missing folder and writes exactly these bytes, with no other
  // entry beside servers.dat.
  ASSERT_TRUE(write_servers_dat(dir / "game", entry));
  EXPECT_EQ(bytes_of(read_file(dir / "game/servers.dat")), expected);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "game"), fs::directory_iterator()), 1);
}

TEST(ServersDat, NoAcceptTexturesTagWhenTheFlagIsClear) {
  // With the flag clear, the byte tag is left out entirely rather than written as 0.
  auto bytes = servers_dat_bytes({"Hald", "h:1", false}, "servers.dat");
  ASSERT_TRUE(bytes);
  const std::string text(bytes->begin(), bytes->end());
  EXPECT_EQ(text.find("acceptTextures"), std::string::npos);
  // 3 + 10 + 1 + 4 + (5 + 2 + 3) + (7 + 2 + 4) + 2
  EXPECT_EQ(bytes->size(), 43U);
}

TEST(ServersDat, StringsAreJavasModifiedUtf8) {
  // Java's modified UTF-8 writes NUL as two bytes and a character outside the BMP as two
  // three-byte surrogate halves. The name's length is therefore 1 + 2 + 1 + 2 + 3 + 6 = 15 bytes
  // (0x0F).
  const std::string name = std::string("a\0b", 3) + "é€\xF0\x9F\x98\x80";
  auto bytes = servers_dat_bytes({name, "h", true}, "servers.dat");
  ASSERT_TRUE(bytes);
  const std::vector<std::uint8_t> encoded{'a',  0xC0, 0x80, 'b',  0xC3, 0xA9, 0xE2, 0x82,
                                          0xAC, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80};
  const auto tail = concat({{0x08, 0x00, 0x04}, bytes_of("name"), {0x00, 0x0F}, encoded, {0, 0}});
  ASSERT_GE(bytes->size(), tail.size());
  // The name is the entry's last tag, so its header, length, encoded bytes and the two end tags
  // form the tail of the output.
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), bytes->end() - tail.size()));
}

TEST(ServersDat, IllFormedBytesBecomeTheReplacementCharacter) {
  auto bytes = servers_dat_bytes({"x\xFFy", "h", true}, "servers.dat");
  ASSERT_TRUE(bytes);
  // The stray byte becomes the three bytes of U+FFFD, so the name grows from 3 to 5 bytes.
  const auto tail = concat({bytes_of("name"), {0x00, 0x05, 'x', 0xEF, 0xBF, 0xBD, 'y', 0, 0}});
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), bytes->end() - tail.size()));
}

TEST(ServersDat, AStringOverTheNbtLimitIsRefusedWithTheFileKind) {
  // 65,535 bytes, the most a 16-bit length can hold, is still accepted.
  EXPECT_TRUE(servers_dat_bytes({std::string(65'535, 'n'), "h", true}, "servers.dat"));
  // 32,768 NULs are 65,536 bytes once each takes two.
  for (const std::string& name : {std::string(65'536, 'n'), std::string(32'768, '\0')}) {
    TempDir dir;
    auto written = write_servers_dat(dir.path(), {name, "h", true});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, CoreErrorKind::Io);
    EXPECT_NE(written.error().detail.find("servers.dat"), std::string::npos);
    // A refused string leaves no file behind.
    EXPECT_FALSE(fs::exists(dir / "servers.dat"));
  }
  auto long_ip = servers_dat_bytes({"n", std::string(70'000, 'i'), true}, "servers.dat");
  ASSERT_FALSE(long_ip);
  // The error detail names the field that was too long.
  EXPECT_NE(long_ip.error().detail.find("ip"), std::string::npos);
}

TEST(ServersDat, TheOldListIsReplacedAndAFolderInItsPlaceFails) {
  TempDir dir;
  write_file(dir / "servers.dat", "the player's own servers");
  // An existing servers.dat is replaced whole, as the size shows.
  ASSERT_TRUE(write_servers_dat(dir.path(), {"Hald", "h:1", true}));
  EXPECT_EQ(read_file(dir / "servers.dat").size(), 61U);  // the 80 bytes with a 3-byte ip

  TempDir blocked;
  fs::create_directories(blocked / "servers.dat/inner");
  auto written = write_servers_dat(blocked.path(), {"Hald", "h:1", true});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, CoreErrorKind::Io);
  // A directory at the file's path fails with Io and is left in place.
  EXPECT_TRUE(fs::is_directory(blocked / "servers.dat/inner"));
}

// --- Read back by outside readers ---------------------------------------------------

// The host's shell runs the readers (on Windows through the helper beside the
// test program), as they are the host's Node and JDK.
std::string output_of(const std::string& command) {
  // Appends a nonzero exit status to the captured output, so a failing command shows up in the
  // assertion message.
  std::string out;
  const int status = testing::run_on_host(command, &out);
  if (status != 0) out += "\n[exit status " + std::to_string(status) + "]";
  return out;
}

std::string quoted(const fs::path& path) {
  // Wraps the host form of the path in single quotes for the shell.
  return "'" + testing::host_path(path) + "'";
}

std::string hex_of(std::string_view text) {
  // Each byte becomes two lower-case hex digits, high nibble first: "A" gives "41" and the empty
  // string gives "".
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 0xF]);
  }
  return out;
}

TEST(ServersDatReaders, TheNpmNbtReaderSeesTheServerList) {
  TempDir dir;
  const std::string name = "Morven Hald — Sunucu ğüşİ";
  const std::string ip = "5eed2024.play.morvenhald.test:25565";
  ASSERT_TRUE(write_servers_dat(dir.path(), {name, ip, true}));
  const std::string out = output_of("node " + quoted(MH_SOURCE_DIR "/tests/game/read_nbt.mjs") +
                                    " " + quoted(dir / "servers.dat"));
  // Parsing without exceptions turns bad output into a discarded value, so the raw text can be
  // printed instead of thrown.
  auto read = nlohmann::json::parse(out, nullptr, false);
  ASSERT_FALSE(read.is_discarded()) << out;
  EXPECT_EQ(read["size"], fs::file_size(dir / "servers.dat"));
  const nlohmann::json expected = {
      {"type", "compound"},
      {"name", ""},
      {"value",
       {{"servers",
         {{"type", "list"},
          {"value",
           {{"type", "compound"},
            {"value",
             {{{"acceptTextures", {{"type", "byte"}, {"value", 1}}},
               {"ip", {{"type", "string"}, {"value", ip}}},
               {"name", {{"type", "string"}, {"value", name}}}}}}}}}}}}};
  // The compound's tags compare regardless of order, since nlohmann::json objects keep their keys
  // sorted.
  EXPECT_EQ(read["parsed"], expected) << read["parsed"].dump(2);
}

class JdkReader : public ::testing::Test {
 protected:
  // Compiles the Java reader once for the whole suite. compiled_ holds javac's merged output plus
  // any exit status, so it stays empty only when compiling succeeds without messages.
  static void SetUpTestSuite() {
    // Held by pointer so the folder exists only between SetUpTestSuite and TearDownTestSuite.
    classes_ = new TempDir;
    compiled_ = output_of("javac -d " + quoted(classes_->path()) + " " +
                          quoted(MH_SOURCE_DIR "/tests/game/ReadServersDat.java") + " 2>&1");
  }
  static void TearDownTestSuite() {
    delete classes_;
    classes_ = nullptr;
  }
  static std::string read_back(const fs::path& file) {
    // From the classes' folder: under Wine its host name holds the drive's
    // `c:`, which a class path would split at.
    return output_of("cd " + quoted(classes_->path()) + " && java -cp . ReadServersDat " +
                     quoted(file) + " 2>&1");
  }
  static TempDir* classes_;
  static std::string compiled_;
};
TempDir* JdkReader::classes_ = nullptr;
std::string JdkReader::compiled_;

TEST_F(JdkReader, ReadUtfGivesBackEveryCharacterTheGameCanShow) {
  // Each test first requires a silent compile, so a javac failure is reported here rather than as
  // a mismatch.
  ASSERT_EQ(compiled_, "");
  TempDir dir;
  // The name mixes an embedded NUL, Turkish letters, a euro sign and two characters outside the
  // BMP, which modified UTF-8 writes as surrogate pairs.
  const std::string name = std::string("Hald\0", 5) + " ğüş € \xF0\x9F\x98\x80 \xF0\x9D\x84\x9E";
  const std::string ip = "play.morvenhald.test:25565";
  ASSERT_TRUE(write_servers_dat(dir.path(), {name, ip, true}));
  // The reader prints each tag with its name and string values as the UTF-8 of
  // the Java string readUTF produced.
  const std::string expected = "compound " + hex_of("") + "\n" +  //
                               "list " + hex_of("servers") + " 10 1\n" +
                               "compound\n"
                               "byte " +
                               hex_of("acceptTextures") + " 1\n" +  //
                               "string " + hex_of("ip") + " " + hex_of(ip) + "\n" + "string " +
                               hex_of("name") + " " + hex_of(name) + "\n" +
                               "end\n"
                               "end\n"
                               "eof\n";
  EXPECT_EQ(read_back(dir / "servers.dat"), expected);
}

TEST_F(JdkReader, TheLongestStringReadUtfTakes) {
  ASSERT_EQ(compiled_, "");
  TempDir dir;
  // 65,532 ASCII bytes plus one three-byte character make 65,535 bytes, the longest length readUTF
  // accepts.
  std::string name(65'532, 'n');
  name += "\xE2\x82\xAC";  // 3 bytes: 65,535 in all
  ASSERT_TRUE(write_servers_dat(dir.path(), {name, "h", false}));
  const std::string out = read_back(dir / "servers.dat");
  // Only the name line is searched for, and the message shows just the first 200 characters of the
  // long hex output.
  EXPECT_NE(out.find("string " + hex_of("name") + " " + hex_of(name) + "\n"), std::string::npos)
      << out.substr(0, 200);
}

// --- JVM flags -------------------------------------------------------------------

TEST(ExtraJvmFlags, KioskThenTokenThenTheOptionsArguments) {
  // The expected order is the kiosk property when kiosk is set, then the token property when a
  // non-empty token is set, then the options' own jvm_args unchanged.
  LaunchOptions options;
  options.jvm_args = {"-Xss2m", "-Dx=y"};
  EXPECT_EQ(extra_jvm_flags(options), options.jvm_args);
  options.kiosk = true;
  options.token = "";
  EXPECT_EQ(extra_jvm_flags(options),
            (std::vector<std::string>{"-Dmorvenhald.kiosk=true", "-Xss2m", "-Dx=y"}));
  options.token = "t0k";
  EXPECT_EQ(extra_jvm_flags(options),
            (std::vector<std::string>{"-Dmorvenhald.kiosk=true", "-Dmorvenhald.token=t0k", "-Xss2m",
                                      "-Dx=y"}));
  options.kiosk = false;
  options.jvm_args.clear();
  // The token flag does not depend on kiosk mode.
  EXPECT_EQ(extra_jvm_flags(options), std::vector<std::string>{"-Dmorvenhald.token=t0k"});
}

}  // namespace
}  // namespace mh::game
