/*
 * Exercises the install-status code in two layers: first each building block on its own, then the
 * decision that combines them. The building blocks are runtime comparison, locating the java
 * executable, choosing mods to fetch, counting pack files, building the server address, listing
 * unlisted jars and probing a server. Each test lays out real files in a TempDir, so results come
 * from actual file-system checks, and cases that need execute bits, links or byte-exact names skip
 * where the host lacks them. DecideStatus builds a complete install that decides Play, then
 * changes one thing per test and checks the state and byte count. Its probe lambda records the
 * address instead of connecting. Loopback Listener sockets give the reachability tests a real
 * peer, and the report's JSON encoding is checked last.
 */
#include "game/status.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "files/hash.hpp"
#include "temp_dir.hpp"

namespace mh::game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using boost::asio::ip::tcp;
using testing::TempDir;
using testing::write_file;

// Both targets use X86_64, so only the operating system differs between the two rules under test.
constexpr net::TargetPlatform kLinux{net::TargetOs::Linux, net::TargetArch::X86_64};
constexpr net::TargetPlatform kWindows{net::TargetOs::Windows, net::TargetArch::X86_64};
// The runtimes these tests lay out are found by the rule of the system they run
// on: a Windows file system keeps no executable bit for the Linux rule.
constexpr net::TargetPlatform kHost = MH_TEST_HAS_POSIX_MODES ? kLinux : kWindows;

// Mode 0755 gives the owner, group and others execute permission and 0644 gives none of them; on
// hosts without POSIX modes, tests that depend on the bit are skipped.
void make_executable(const fs::path& path, bool executable) {
  fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
}

// --- same_runtime ------------------------------------------------------------

struct RuntimeCase {
  const char* name;
  InstallState state;
  bool same;
};

// The texts here are the values the AllEqual case records, so every other case differs from this
// manifest in exactly one field, or in all of them.
Manifest runtime_manifest() {
  Manifest manifest;
  manifest.minecraft.version = "1.21.4";
  manifest.fabric.loader = "0.16.9";
  manifest.java.release = "21.0.5+11";
  return manifest;
}

class SameRuntime : public ::testing::TestWithParam<RuntimeCase> {};

TEST_P(SameRuntime, ComparesTheRecordedRuntimeByteForByte) {
  // The TrailingSpace case shows the comparison trims nothing: "1.21.4 " against "1.21.4" is not
  // the same.
  EXPECT_EQ(same_runtime(GetParam().state, runtime_manifest()), GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SameRuntime,
    ::testing::Values(
        RuntimeCase{"AllEqual",
                    {.minecraft = "1.21.4", .fabric_loader = "0.16.9", .java_release = "21.0.5+11"},
                    true},
        RuntimeCase{"NewGameVersion",
                    {.minecraft = "1.21.3", .fabric_loader = "0.16.9", .java_release = "21.0.5+11"},
                    false},
        RuntimeCase{"NewLoader",
                    {.minecraft = "1.21.4", .fabric_loader = "0.16.8", .java_release = "21.0.5+11"},
                    false},
        RuntimeCase{"NewJavaRelease",
                    {.minecraft = "1.21.4", .fabric_loader = "0.16.9", .java_release = "21.0.4+7"},
                    false},
        RuntimeCase{"NothingRecorded", {}, false},
        RuntimeCase{
            "TrailingSpace",
            {.minecraft = "1.21.4 ", .fabric_loader = "0.16.9", .java_release = "21.0.5+11"},
            false}),
    [](const auto& info) { return std::string(info.param.name); });

// Both sides being empty would compare equal as plain strings, so same_runtime must reject an
// empty recorded field rather than just compare.
TEST(SameRuntimeEmpty, AnEmptyRecordedVersionIsNeverTheSameEvenWhenThePackHasNone) {
  Manifest manifest;  // every text empty
  EXPECT_FALSE(same_runtime(InstallState{}, manifest));
}

// --- find_java -----------------------------------------------------------------

struct JavaCase {
  const char* name;
  net::TargetPlatform target;
  // Each name becomes a small shell script with mode 0755.
  std::vector<const char*> executables;  // files below bin/ with an execute bit
  std::vector<const char*> plain;        // files below bin/ without one
  std::vector<const char*> folders;      // folders below bin/
  // Relative to bin/; the test expects find_java to return runtime/bin/<found> exactly.
  const char* found;                     // nullptr: none
};

class FindJava : public ::testing::TestWithParam<JavaCase> {};

TEST_P(FindJava, FollowsThePlatformsRule) {
  const JavaCase& c = GetParam();
  // An executable the Linux rule finds needs its execute bit.
  if (c.target.os == net::TargetOs::Linux && c.found != nullptr) {
    // Only the found-on-Linux cases need a real execute bit; the not-found Linux cases still run
    // on hosts without POSIX modes, where every file lacks the bit anyway.
    MH_SKIP_UNLESS(MH_TEST_HAS_POSIX_MODES);
  }
  TempDir dir;
  const fs::path runtime = dir / "java";
  fs::create_directories(runtime / "bin");
  for (const char* name : c.executables) {
    write_file(runtime / "bin" / name, "#!/bin/sh\n");
    make_executable(runtime / "bin" / name, true);
  }
  for (const char* name : c.plain) {
    write_file(runtime / "bin" / name, "binary");
    make_executable(runtime / "bin" / name, false);
  }
  for (const char* name : c.folders) fs::create_directories(runtime / "bin" / name);

  // has_java is checked alongside find_java in both branches, so the two must agree on every case.
  const auto found = find_java(runtime, c.target);
  if (c.found == nullptr) {
    EXPECT_FALSE(found) << found->string();
    EXPECT_FALSE(has_java(runtime, c.target));
  } else {
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, runtime / "bin" / c.found);
    EXPECT_TRUE(has_java(runtime, c.target));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindJava,
    ::testing::Values(
        JavaCase{"LinuxExecutableJava", kLinux, {"java"}, {}, {}, "java"},
        JavaCase{"LinuxJavaWithoutExecuteBit", kLinux, {}, {"java"}, {}, nullptr},
        JavaCase{"LinuxFolderNamedJava", kLinux, {}, {}, {"java"}, nullptr},
        JavaCase{"LinuxIgnoresWindowsNames", kLinux, {"javaw.exe", "java.exe"}, {}, {}, nullptr},
        JavaCase{"WindowsPrefersJavaw", kWindows, {}, {"javaw.exe", "java.exe"}, {}, "javaw.exe"},
        JavaCase{"WindowsOnlyJavaExe", kWindows, {}, {"java.exe"}, {}, "java.exe"},
        JavaCase{
            "WindowsJavawFolderFallsBack", kWindows, {}, {"java.exe"}, {"javaw.exe"}, "java.exe"},
        JavaCase{"WindowsIgnoresUnixName", kWindows, {"java"}, {}, {}, nullptr},
        JavaCase{"WindowsNothing", kWindows, {}, {}, {}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindJavaLinks, ALinkToAnExecutableCounts) {
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS);
  TempDir dir;
  write_file(dir / "real-java", "#!/bin/sh\n");
  make_executable(dir / "real-java", true);
  fs::create_directories(dir / "java/bin");
  // bin/java is only a link; has_java must follow it to the executable target for this to hold.
  fs::create_symlink(dir / "real-java", dir / "java/bin/java");
  EXPECT_TRUE(has_java(dir / "java", kLinux));
}

TEST(FindJavaLinks, AMissingRuntimeFolderHasNoJava) {
  TempDir dir;
  // With no runtime folder at all, both platform rules answer false rather than failing.
  EXPECT_FALSE(has_java(dir / "java", kLinux));
  EXPECT_FALSE(has_java(dir / "java", kWindows));
}

// --- mods_to_fetch ---------------------------------------------------------------

ModEntry mod(std::string name, std::string_view content, std::uint64_t size = 0) {
  // The digest is taken from the given content, so a file on disk matches its entry only if it was
  // written with the same text.
  return {std::move(name), files::sha1_hex(content), size, "https://example.invalid/m"};
}

class ModsToFetch : public ::testing::Test {
 protected:
  ModsToFetch() {
    // Each file stands for one case in entries(): a folder where a jar should be, a matching file,
    // a file matched by an upper-cased digest, and a file whose content differs from its entry.
    fs::create_directories(mods() / "folder.jar");
    write_file(mods() / "current.jar", "current");
    write_file(mods() / "upper.jar", "upper");
    write_file(mods() / "changed.jar", "changed on disk");
  }
  fs::path mods() const { return dir_ / "game/mods"; }

  std::vector<ModEntry> entries() const {
    ModEntry upper = mod("upper.jar", "upper");
    // upper.jar is never named for fetching in either test below, so the digest comparison ignores
    // the case of the hex text.
    for (char& c : upper.sha1) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The last entry's name climbs out of the mods folder; it is named for fetching even though
    // game/escape.jar holds the content its digest expects.
    return {mod("current.jar", "current"),
            mod("changed.jar", "as published"),
            mod("missing.jar", "missing"),
            upper,
            mod("folder.jar", "a folder stands here"),
            mod("../escape.jar", "outside")};
  }

  TempDir dir_;
};

TEST_F(ModsToFetch, NamesEveryModWhoseFileDoesNotHashToItsDigestInManifestOrder) {
  // This file matches the "../escape.jar" digest if the name were resolved, yet the entry is still
  // fetched, so a name that leaves the folder never counts as present.
  write_file(dir_ / "game/escape.jar", "outside");
  EXPECT_EQ(
      mods_to_fetch(entries(), dir_.path(), false),
      (std::vector<std::string>{"changed.jar", "missing.jar", "folder.jar", "../escape.jar"}));
}

TEST_F(ModsToFetch, DeveloperModeLeavesChangedModsAloneButFetchesMissingOnes) {
  // Developer mode drops only changed.jar, whose file exists as a regular file; missing files,
  // folders and escaping names are still fetched.
  EXPECT_EQ(mods_to_fetch(entries(), dir_.path(), true),
            (std::vector<std::string>{"missing.jar", "folder.jar", "../escape.jar"}));
}

TEST_F(ModsToFetch, ARepeatedEntryIsNamedEachTime) {
  const std::vector<ModEntry> twice{mod("missing.jar", "x"), mod("missing.jar", "x")};
  // No de-duplication takes place: two equal entries give two equal names.
  EXPECT_EQ(mods_to_fetch(twice, dir_.path(), false),
            (std::vector<std::string>{"missing.jar", "missing.jar"}));
}

TEST_F(ModsToFetch, ALinkedModIsHashedThroughItsLink) {
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS);
  write_file(dir_ / "elsewhere.jar", "linked");
  fs::create_symlink(dir_ / "elsewhere.jar", mods() / "linked.jar");
  // The link target holds the matching content, so following the link gives a match and nothing is
  // fetched.
  EXPECT_TRUE(mods_to_fetch({{mod("linked.jar", "linked")}}, dir_.path(), false).empty());
}

// --- folder_has_count ---------------------------------------------------------------

class FolderHasCount : public ::testing::Test {
 protected:
  // pack/ holding three files, one of them two folders deep, and an empty folder.
  FolderHasCount() {
    // Three files in all, at depths one, three and four below pack/; assets/empty adds a folder
    // with nothing in it.
    write_file(pack() / "pack.mcmeta", "{}");
    write_file(pack() / "assets/a/one.png", "1");
    write_file(pack() / "assets/b/c/two.json", "2");
    fs::create_directories(pack() / "assets/empty");
  }
  fs::path pack() const { return dir_ / "pack"; }
  TempDir dir_;
};

TEST_F(FolderHasCount, CountsFilesAtEveryDepthButNotFolders) {
  // Only the exact count passes: 3 is met, and both 4 and 2 fail, so this is not an at-least
  // check.
  EXPECT_TRUE(folder_has_count(pack(), 3));
  EXPECT_FALSE(folder_has_count(pack(), 4));
  EXPECT_FALSE(folder_has_count(pack(), 2));
}

TEST_F(FolderHasCount, OneExtraFileOrOneMissingFileIsNotTheCount) {
  // Four files now, so 3 fails; after both removals two remain and only 2 passes.
  write_file(pack() / "assets/extra.txt", "x");
  EXPECT_FALSE(folder_has_count(pack(), 3));
  fs::remove(pack() / "assets/extra.txt");
  fs::remove(pack() / "pack.mcmeta");
  EXPECT_FALSE(folder_has_count(pack(), 3));
  EXPECT_TRUE(folder_has_count(pack(), 2));
}

TEST_F(FolderHasCount, LinksAreNeitherCountedNorFollowed) {
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS);
  write_file(dir_ / "outside/a.txt", "a");
  write_file(dir_ / "outside/b.txt", "b");
  fs::create_symlink(dir_ / "outside", pack() / "linked-folder");
  fs::create_symlink(dir_ / "outside/a.txt", pack() / "linked-file");
  // The linked folder would add two files and the linked file one more, yet the count stays 3.
  EXPECT_TRUE(folder_has_count(pack(), 3));
}

TEST_F(FolderHasCount, AnExpectedCountOfZeroIsNeverMet) {
  fs::create_directories(dir_ / "empty");
  // Zero is refused even for a folder that really holds no files.
  EXPECT_FALSE(folder_has_count(dir_ / "empty", 0));
  EXPECT_FALSE(folder_has_count(pack(), 0));
}

TEST_F(FolderHasCount, AMissingFolderOrAFileInItsPlaceIsNotADirectory) {
  EXPECT_FALSE(folder_has_count(dir_ / "absent", 1));
  write_file(dir_ / "file", "x");
  // A path that is a regular file is not treated as a folder with no files.
  EXPECT_FALSE(folder_has_count(dir_ / "file", 1));
}

TEST_F(FolderHasCount, ALinkedPackFolderItselfIsWalked) {
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS);
  fs::create_symlink(pack(), dir_ / "pack-link");
  // The root itself is a link: the top level is followed even though links found inside are not.
  EXPECT_TRUE(folder_has_count(dir_ / "pack-link", 3));
}

// --- server_address -----------------------------------------------------------------

struct AddressCase {
  const char* name;
  const char* pack_hash;
  const char* host;
  std::uint16_t port;
  const char* address;
};

class ServerAddress : public ::testing::TestWithParam<AddressCase> {};

// Hash, dot, host, colon, port; the dot and hash are left out when the hash is empty.
TEST_P(ServerAddress, PutsTheLowerCasedPackHashBeforeTheHostAndPort) {
  Manifest manifest;
  manifest.pack_hash = GetParam().pack_hash;
  manifest.server.host = GetParam().host;
  manifest.server.port = GetParam().port;
  EXPECT_EQ(server_address(manifest), GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerAddress,
    ::testing::Values(AddressCase{"UpperCaseHash", "AbC123", "Play.Morvenhald.com", 25565,
                                  "abc123.Play.Morvenhald.com:25565"},
                      AddressCase{"EmptyHash", "", "play.example", 25565, "play.example:25565"},
                      AddressCase{"OnlyAsciiLettersAreLowered", "\xC3\x9C-Z_\xC4\xB0", "h", 1,
                                  "\xC3\x9C-z_\xC4\xB0.h:1"},
                      AddressCase{"PortZero", "x", "h", 0, "x.h:0"},
                      AddressCase{"HighestPort", "", "127.0.0.1", 65535, "127.0.0.1:65535"},
                      AddressCase{"NothingValidated", "A.B", "", 80, "a.b.:80"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- next_unlisted_jar, next_name_not_in_set ------------------------------------------

TEST(NextUnlistedJar, FindsOnlyRegularUnlistedJarsWithTheExactEnding) {
  // The case needs links for link.jar and byte-exact names for UPPER.JAR and the 0xFF name to
  // exist as distinct entries.
  MH_SKIP_UNLESS(MH_TEST_CAN_PLANT_LINKS && MH_TEST_NAMES_ARE_CASE_SENSITIVE_BYTES);
  TempDir dir;
  const fs::path mods = dir / "mods";
  write_file(mods / "foreign.jar", "x");
  write_file(mods / "UPPER.JAR", "x");
  write_file(mods / "notes.txt", "x");
  write_file(mods / "listed.jar", "x");
  write_file(mods / "almost.jar.disabled", "x");
  // A name with a raw 0xFF byte is not valid UTF-8 and is expected to be passed over.
  write_file(mods / std::string("bad-\xFF.jar"), "x");
  fs::create_directories(mods / "folder.jar");
  fs::create_symlink(mods / "foreign.jar", mods / "link.jar");
  // std::less<> makes the set accept string_view lookups without building a string.
  const std::set<std::string, std::less<>> listed{"listed.jar"};

  FolderListing listing(mods);
  ASSERT_TRUE(listing.opened());
  std::vector<std::string> found;
  while (auto name = next_unlisted_jar(listing, listed)) found.push_back(*name);
  // Only foreign.jar survives. UPPER.JAR has the wrong ending case, notes.txt and
  // almost.jar.disabled lack the ending, and listed.jar is in the set. The 0xFF name is skipped,
  // folder.jar is a folder and link.jar is a link.
  EXPECT_EQ(found, std::vector<std::string>{"foreign.jar"});
  // Once the listing is exhausted it stays exhausted; a further call gives nothing rather than
  // restarting.
  EXPECT_FALSE(next_unlisted_jar(listing, listed));
}

TEST(NextUnlistedJar, AFolderThatCannotBeListedListsNothing) {
  TempDir dir;
  write_file(dir / "mods", "a file where the folder belongs");
  FolderListing listing(dir / "mods");
  // opened() reports the failure, and next_unlisted_jar on such a listing gives nothing instead of
  // erroring.
  EXPECT_FALSE(listing.opened());
  EXPECT_FALSE(next_unlisted_jar(listing, {}));
  FolderListing absent(dir / "absent");
  EXPECT_FALSE(next_unlisted_jar(absent, {}));
}

TEST(NextNameNotInSet, GivesTheUnlistedNamesInListOrderRepeatsIncluded) {
  const std::vector<std::string> recorded{"a.jar", "b.jar", "c.jar", "a.jar", "d.jar"};
  const std::set<std::string, std::less<>> current{"b.jar", "d.jar"};
  // The caller owns the cursor; each call resumes at position and leaves it past the name it
  // returned.
  std::size_t position = 0;
  std::vector<std::string> found;
  while (auto name = next_name_not_in_set(recorded, position, current)) found.push_back(*name);
  // From a, b, c, a, d with b and d in the set, the results are a.jar, c.jar and then a.jar again.
  EXPECT_EQ(found, (std::vector<std::string>{"a.jar", "c.jar", "a.jar"}));
  // After the last match the scan still runs to the end, so position equals the list size.
  EXPECT_EQ(position, recorded.size());
  EXPECT_FALSE(next_name_not_in_set(recorded, position, current));
}

TEST(NextNameNotInSet, AnEmptyListOrAFullSetGivesNothing) {
  std::size_t position = 0;
  // The braces build a one-element set in place.
  EXPECT_FALSE(next_name_not_in_set({}, position, {"a"}));
  const std::vector<std::string> names{"a", "b"};
  position = 0;
  EXPECT_FALSE(next_name_not_in_set(names, position, {"a", "b"}));
}

// --- server_reachable -----------------------------------------------------------------

// A loopback socket that listens; connects succeed without an accept.
class Listener {
 public:
  // Port 0 lets the system pick a free port, read back through local_endpoint. Each step runs only
  // if the previous one succeeded, and a failure is reported without throwing.
  explicit Listener(int backlog = 4) : acceptor_(io_) {
    const tcp::endpoint loopback(boost::asio::ip::address_v4::loopback(), 0);
    boost::system::error_code ec;
    acceptor_.open(loopback.protocol(), ec);
    if (!ec) acceptor_.bind(loopback, ec);
    if (!ec) acceptor_.listen(backlog, ec);
    if (ec) ADD_FAILURE() << "no loopback listener: " << ec.message();
    port_ = acceptor_.local_endpoint(ec).port();
  }
  std::uint16_t port() const { return port_; }
  boost::asio::io_context& io() { return io_; }
  tcp::acceptor& acceptor() { return acceptor_; }

 private:
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  // Stays 0 if the socket never got a local endpoint.
  std::uint16_t port_ = 0;
};

// A loopback port nothing listens on.
std::uint16_t free_port() {
  // The listener closes when this returns, so connects to the returned port are refused.
  Listener listener;
  return listener.port();
}

TEST(ServerReachable, ALoopbackListenerAnswersAndIsSentNothing) {
  Listener listener;
  // The listen backlog holds the connection, so server_reachable succeeds before any accept.
  EXPECT_TRUE(server_reachable("127.0.0.1:" + std::to_string(listener.port())));
  boost::system::error_code ec;
  // Accepting afterwards gives the server-side socket of the probe's connection, queued in the
  // backlog.
  tcp::socket accepted = listener.acceptor().accept(ec);
  ASSERT_FALSE(ec) << ec.message();
  // The read is bounded: a connection left open would end it by the timer.
  char byte = 0;
  // Starts at 1 so that a handler that never ran fails the got == 0 check.
  std::size_t got = 1;
  boost::system::error_code read_error;
  accepted.async_read_some(boost::asio::buffer(&byte, 1),
                           [&](const boost::system::error_code& e, std::size_t n) {
                             read_error = e;
                             got = n;
                           });
  listener.io().run_for(2s);
  EXPECT_EQ(got, 0u) << "the connection is closed unused";
  // End of file with zero bytes means the probe closed its connection without writing anything.
  EXPECT_EQ(read_error, boost::asio::error::eof);
}

TEST(ServerReachable, ANameResolvesWithItsPort) {
  Listener listener;
  // "localhost" must resolve to the loopback address for the named form to connect.
  EXPECT_TRUE(server_reachable("localhost:" + std::to_string(listener.port())));
}

TEST(ServerReachable, ARefusedConnectIsUnreachable) {
  // The port was just closed by free_port, so the connect is refused and gives false rather than
  // hanging.
  EXPECT_FALSE(server_reachable("127.0.0.1:" + std::to_string(free_port())));
}

struct UnreachableCase {
  const char* name;
  const char* server;
};

class ServerUnreachable : public ::testing::TestWithParam<UnreachableCase> {};

TEST_P(ServerUnreachable, TextThatDoesNotResolveIsUnreachable) {
  // Each case fails before any connect: an unresolvable name, no port, a port above 65535, a
  // non-numeric port, an empty host or an empty string.
  EXPECT_FALSE(server_reachable(GetParam().server));
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerUnreachable,
                         ::testing::Values(UnreachableCase{"UnknownName", "nowhere.invalid:25565"},
                                           UnreachableCase{"NoPort", "127.0.0.1"},
                                           UnreachableCase{"PortTooLarge", "127.0.0.1:70000"},
                                           UnreachableCase{"PortNotANumber", "127.0.0.1:http"},
                                           UnreachableCase{"EmptyHost", ":25565"},
                                           UnreachableCase{"Empty", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServerReachable, GivesUpAtTheDeadline) {
  // A listener whose accept queue is full drops further connects unanswered.
  Listener listener(0);
  // The sockets are kept alive in this vector so their pending connects keep the accept queue full
  // during the probe.
  std::vector<tcp::socket> queued;
  const tcp::endpoint to(boost::asio::ip::address_v4::loopback(), listener.port());
  for (int k = 0; k < 4; ++k) {
    // Started now, never waited for: the context does not run.
    queued.emplace_back(listener.io(), tcp::v4());
    // The handler is never called because io() is never run; only the connect request matters.
    queued.back().async_connect(to, [](const boost::system::error_code&) {});
  }
  const auto start = std::chrono::steady_clock::now();
  // Here the deadline is passed as 300 ms instead of the default.
  EXPECT_FALSE(server_reachable("127.0.0.1:" + std::to_string(listener.port()), 300ms));
  const auto spent = std::chrono::steady_clock::now() - start;
  // The lower bound shows the probe waited for its deadline instead of failing at once; the upper
  // bound shows the deadline was kept.
  EXPECT_GE(spent, 250ms);
  EXPECT_LT(spent, 2s);
}

// --- decide_status ------------------------------------------------------------------------

constexpr std::uint64_t kJavaSize = 40'000'000;
// With kJavaSize and kBaseAllowanceBytes, this is one of the parts that make up the download byte
// counts below.
constexpr std::uint64_t kFullZipSize = 9'000;

// A game root laid out as a finished install of `manifest()`.
class DecideStatus : public ::testing::Test {
 protected:
  DecideStatus() {
    // pack_hash is upper case here, so the reported server address shows it lowered.
    manifest_.pack_version = "1.4.0";
    manifest_.pack_hash = "D3M0PACK";
    manifest_.minecraft.version = "1.21.4";
    manifest_.fabric.loader = "0.16.9";
    manifest_.java = {.major = 21, .release = "21.0.5+11", .url = "u", .size = kJavaSize};
    manifest_.server = {.host = "127.0.0.1", .port = 25565};
    manifest_.pack.name = "MorvenhaldPack";
    // The pack folder written below holds exactly two files, pack.mcmeta and assets/x.png,
    // matching this count.
    manifest_.pack.file_count = 2;
    manifest_.pack.full_zip = {.url = "u", .size = kFullZipSize};
    // The sizes 100 and 20 are what the tests add up: 20 for quests.jar alone, 120 for both.
    manifest_.mods = {mod("core.jar", "core", 100), mod("quests.jar", "quests", 20)};

    write_file(root() / "game/mods/core.jar", "core");
    write_file(root() / "game/mods/quests.jar", "quests");
    write_file(root() / "game/resourcepacks/MorvenhaldPack/pack.mcmeta", "{}");
    write_file(root() / "game/resourcepacks/MorvenhaldPack/assets/x.png", "x");
    write_file(root() / "java/bin/java", "#!/bin/sh\n");
    make_executable(root() / "java/bin/java", true);
    // Without POSIX modes kHost is Windows, whose rule needs a .exe name; the bit on bin/java then
    // plays no part.
    if (!MH_TEST_HAS_POSIX_MODES) write_file(root() / "java/bin/java.exe", "MZ");
    // decide_status needs a versions/<game version> folder before it treats the base as ready.
    fs::create_directories(root() / "versions/1.21.4");
    // The record matches the manifest field for field, so the untouched fixture decides Play.
    record({.pack_hash = "D3M0PACK",
            .pack_version = "1.4.0",
            .minecraft = "1.21.4",
            .fabric_loader = "0.16.9",
            .java_release = "21.0.5+11"});
  }

  fs::path root() const { return dir_ / "root"; }
  void record(const InstallState& state) {
    // Failing to write the record ends the calling test at once, because an ASSERT in a void
    // helper returns from it.
    ASSERT_TRUE(write_install_state(state, install_state_path(root())));
  }
  // Decides with a probe that records the address instead of connecting.
  StatusReport decide(net::TargetPlatform target = kHost) {
    // The probe is given the reported server address and always answers reachable, so these tests
    // never touch the network.
    return decide_status(manifest_, root(), target, [this](std::string_view server) {
      probed_.emplace_back(server);
      return true;
    });
  }

  TempDir dir_;
  Manifest manifest_;
  std::vector<std::string> probed_;
};

TEST_F(DecideStatus, EverythingCurrentIsPlayWithNothingToDownload) {
  const StatusReport report = decide();
  EXPECT_EQ(report.state, InstallStatus::Play);
  EXPECT_EQ(report.download_bytes, 0u);
  EXPECT_EQ(report.pack_version, "1.4.0");
  EXPECT_EQ(report.minecraft, "1.21.4");
  EXPECT_EQ(report.mod_count, 2u);
  // The host and port come from manifest_.server, behind the lowered "D3M0PACK" hash.
  EXPECT_EQ(report.server, "d3m0pack.127.0.0.1:25565");
  EXPECT_TRUE(report.reachable);
  EXPECT_EQ(probed_, std::vector<std::string>{"d3m0pack.127.0.0.1:25565"});
  // The two jars on disk are both listed in the manifest, so none are foreign.
  EXPECT_TRUE(report.foreign_mods.empty());
}

TEST_F(DecideStatus, WithoutAnInstallRecordEverythingIsCountedAndTheStateIsInstall) {
  fs::remove(install_state_path(root()));
  fs::remove(root() / "game/mods/quests.jar");
  const StatusReport report = decide();
  EXPECT_EQ(report.state, InstallStatus::Install);
  // Without a record everything is counted: the missing quests.jar (20), the runtime (kJavaSize),
  // the base allowance and the whole pack archive (kFullZipSize). core.jar is still present and
  // matches, so it adds nothing.
  EXPECT_EQ(report.download_bytes, 20 + kJavaSize + kBaseAllowanceBytes + kFullZipSize);
}

TEST_F(DecideStatus, AnUnreadableInstallRecordReadsAsNothingInstalled) {
  fs::remove(install_state_path(root()));
  // A folder at the record's path cannot be read as a file, and that is treated the same as no
  // record.
  fs::create_directories(install_state_path(root()));
  EXPECT_EQ(decide().state, InstallStatus::Install);
}

struct RuntimeChange {
  const char* name;
  void (*change)(Manifest&);
};

class DecideStatusRuntime : public DecideStatus,
                            public ::testing::WithParamInterface<RuntimeChange> {};

TEST_P(DecideStatusRuntime, ANewRuntimeInTheManifestCountsTheJavaAndTheAllowance) {
  GetParam().change(manifest_);
  // The folder for the new version is created so that only the runtime mismatch with the record
  // makes the base need a download.
  fs::create_directories(root() / "versions" / manifest_.minecraft.version);
  const StatusReport report = decide();
  EXPECT_EQ(report.state, InstallStatus::Update);
  // Changing any one of the three runtime fields adds the runtime and the allowance, and nothing
  // else.
  EXPECT_EQ(report.download_bytes, kJavaSize + kBaseAllowanceBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecideStatusRuntime,
    ::testing::Values(
        RuntimeChange{"Loader", [](Manifest& m) { m.fabric.loader = "0.17.0"; }},
        RuntimeChange{"JavaRelease", [](Manifest& m) { m.java.release = "21.0.6+7"; }},
        RuntimeChange{"GameVersion", [](Manifest& m) { m.minecraft.version = "1.21.5"; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecideStatus, AMissingRuntimeOrVersionsFolderMakesTheBaseNotReady) {
  fs::remove_all(root() / "versions/1.21.4");
  // Only the base is counted: kJavaSize plus the allowance, with mods and pack untouched.
  EXPECT_EQ(decide().download_bytes, kJavaSize + kBaseAllowanceBytes);
  fs::create_directories(root() / "versions/1.21.4");
  fs::remove_all(root() / "java");
  // With no runtime folder, has_java fails and the state falls from Play to Update.
  EXPECT_EQ(decide().state, InstallStatus::Update);
}

TEST_F(DecideStatus, AVersionThatIsNotOneFolderNameIsNeverReady) {
  // A version with a path part is not a single folder name; root/1.21.4 below is where
  // versions/../1.21.4 would point, yet the base is still not ready.
  manifest_.minecraft.version = "../1.21.4";
  record({.pack_hash = "D3M0PACK",
          .minecraft = "../1.21.4",
          .fabric_loader = "0.16.9",
          .java_release = "21.0.5+11"});
  fs::create_directories(root() / "1.21.4");
  EXPECT_EQ(decide().state, InstallStatus::Update);
}

TEST_F(DecideStatus, OnWindowsARuntimeWithOnlyJavaExeIsPresent) {
  fs::remove(root() / "java/bin/java");
  write_file(root() / "java/bin/java.exe", "MZ");
  EXPECT_EQ(decide(kWindows).state, InstallStatus::Play);
  // The Linux rule ignores java.exe, so the same layout is Play for Windows and Update for Linux.
  EXPECT_EQ(decide(kLinux).state, InstallStatus::Update);
}

TEST_F(DecideStatus, AnExtraOrMissingPackFileCountsTheWholeArchive) {
  // total_size is set but never counted; a mismatched pack adds full_zip.size, 9000 bytes, in both
  // the extra-file and missing-file cases.
  manifest_.pack.total_size = 123'456;
  write_file(root() / "game/resourcepacks/MorvenhaldPack/extra.txt", "x");
  StatusReport report = decide();
  EXPECT_EQ(report.state, InstallStatus::Update);
  EXPECT_EQ(report.download_bytes, kFullZipSize);
  fs::remove(root() / "game/resourcepacks/MorvenhaldPack/extra.txt");
  fs::remove(root() / "game/resourcepacks/MorvenhaldPack/pack.mcmeta");
  EXPECT_EQ(decide().download_bytes, kFullZipSize);
}

TEST_F(DecideStatus, APackWithoutAFileCountIsNeverReady) {
  // With a file count of zero the empty folder can never match, because folder_has_count rejects
  // zero.
  manifest_.pack.file_count = 0;
  fs::remove_all(root() / "game/resourcepacks/MorvenhaldPack");
  fs::create_directories(root() / "game/resourcepacks/MorvenhaldPack");
  EXPECT_EQ(decide().state, InstallStatus::Update);
}

TEST_F(DecideStatus, ARecordedPackHashInAnotherCaseIsNotReady) {
  // The hash is compared byte for byte: lower-case "d3m0pack" against "D3M0PACK" does not match,
  // and only the pack archive is counted.
  record({.pack_hash = "d3m0pack",
          .minecraft = "1.21.4",
          .fabric_loader = "0.16.9",
          .java_release = "21.0.5+11"});
  EXPECT_EQ(decide().state, InstallStatus::Update);
  EXPECT_EQ(decide().download_bytes, kFullZipSize);
}

TEST_F(DecideStatus, APackNameThatLeavesTheFolderIsNeverReady) {
  // The name reaches the same folder through "..", but a name that leaves the resourcepacks folder
  // is never accepted.
  manifest_.pack.name = "../resourcepacks/MorvenhaldPack";
  EXPECT_EQ(decide().state, InstallStatus::Update);
}

TEST_F(DecideStatus, AChangedModIsCountedUnlessInDeveloperMode) {
  // The file exists but no longer hashes to the digest, so its size, 20, is counted.
  write_file(root() / "game/mods/quests.jar", "edited by the developer");
  StatusReport report = decide();
  EXPECT_EQ(report.state, InstallStatus::Update);
  EXPECT_EQ(report.download_bytes, 20u);
  // An empty regular file named .mhdev under game/ turns on developer mode, which leaves changed
  // mods in place.
  write_file(root() / "game/.mhdev", "");
  report = decide();
  EXPECT_EQ(report.state, InstallStatus::Play);
  EXPECT_EQ(report.download_bytes, 0u);
}

TEST_F(DecideStatus, AMissingModIsCountedInBothModes) {
  fs::remove(root() / "game/mods/quests.jar");
  EXPECT_EQ(decide().download_bytes, 20u);
  write_file(root() / "game/.mhdev", "");
  // Developer mode still counts a missing mod, and the state stays Update.
  EXPECT_EQ(decide().download_bytes, 20u);
  EXPECT_EQ(decide().state, InstallStatus::Update);
}

TEST_F(DecideStatus, AFolderNamedLikeTheMarkerIsNotDeveloperMode) {
  write_file(root() / "game/mods/quests.jar", "edited");
  // Only a regular file at that name counts as the marker; a folder leaves developer mode off, so
  // the changed mod is still counted.
  fs::create_directories(root() / "game/.mhdev");
  EXPECT_EQ(decide().download_bytes, 20u);
}

TEST_F(DecideStatus, AModListedTwiceIsCountedTwice) {
  manifest_.mods.push_back(mod("quests.jar", "quests", 20));
  fs::remove(root() / "game/mods/quests.jar");
  const StatusReport report = decide();
  // mod_count counts manifest entries, duplicates included, and the missing file is charged for
  // both entries: 20 + 20.
  EXPECT_EQ(report.mod_count, 3u);
  EXPECT_EQ(report.download_bytes, 40u);
}

TEST_F(DecideStatus, SizesThatWouldOverflowStopAtTheLargestCount) {
  fs::remove(install_state_path(root()));
  manifest_.java.size = std::numeric_limits<std::uint64_t>::max() - 10;
  // max − 10 plus the allowance, the pack archive and other sizes would wrap around; the sum stops
  // at the largest uint64 instead.
  EXPECT_EQ(decide().download_bytes, std::numeric_limits<std::uint64_t>::max());
}

TEST_F(DecideStatus, ListsTheForeignJarsSorted) {
  write_file(root() / "game/mods/zeta.jar", "z");
  write_file(root() / "game/mods/Alpha.jar", "a");
  write_file(root() / "game/mods/beta.JAR", "b");
  write_file(root() / "game/mods/readme.txt", "r");
  fs::create_directories(root() / "game/mods/dir.jar");
  // Byte order puts "Alpha.jar" before "zeta.jar". beta.JAR has the wrong ending case, readme.txt
  // has none, and dir.jar is a folder, so all three are left out.
  EXPECT_EQ(decide().foreign_mods, (std::vector<std::string>{"Alpha.jar", "zeta.jar"}));
}

TEST_F(DecideStatus, AnUnlistableModsFolderGivesNoForeignMods) {
  fs::remove_all(root() / "game/mods");
  write_file(root() / "game/mods", "not a folder");
  const StatusReport report = decide();
  // A file where the mods folder belongs cannot be listed, so there are no foreign mods, and both
  // mods count as missing: 100 + 20 = 120.
  EXPECT_TRUE(report.foreign_mods.empty());
  EXPECT_EQ(report.download_bytes, 120u);
}

TEST_F(DecideStatus, ConnectsToTheServerAddressItReports) {
  Listener listener;
  manifest_.pack_hash = "";
  manifest_.server.port = listener.port();
  // With no probe argument, decide_status uses the real connect. The empty hash leaves the plain
  // host:port, so the listener is what answers.
  const StatusReport report = decide_status(manifest_, root(), kHost);
  EXPECT_EQ(report.server, "127.0.0.1:" + std::to_string(listener.port()));
  EXPECT_TRUE(report.reachable);
  manifest_.server.port = free_port();
  // The same report path gives false once the port has no listener.
  EXPECT_FALSE(decide_status(manifest_, root(), kHost).reachable);
}

TEST(StatusReportCodec, WritesTheKeysInTheirOrderCompact) {
  // download_bytes is the largest uint64, so the encoder must write it as an exact integer without
  // rounding.
  const StatusReport report{.state = InstallStatus::Update,
                            .download_bytes = 18'446'744'073'709'551'615u,
                            .pack_version = "1.4.0",
                            .minecraft = "1.21.4",
                            .mod_count = 2,
                            .server = "h:1",
                            .reachable = true,
                            .foreign_mods = {"a.jar", "b.jar"}};
  EXPECT_EQ(json::compact(json::to_json(report)),
            R"({"state":"update","downloadBytes":18446744073709551615,"packVersion":"1.4.0",)"
            R"("minecraft":"1.21.4","modCount":2,"server":"h:1","reachable":true,)"
            R"("foreignMods":["a.jar","b.jar"]})");
  // A default report still writes its state first, and "play" is the name for InstallStatus::Play;
  // only the first 16 characters are compared.
  EXPECT_EQ(json::compact(json::to_json(StatusReport{.state = InstallStatus::Play})).substr(0, 16),
            R"({"state":"play",)");
}

}  // namespace
}  // namespace mh::game
