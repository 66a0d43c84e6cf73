// The single-instance guard: the first copy listens, later copies hand over
// their arguments and working folder, stale sockets are replaced and peers of
// another user are not heard.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/fd.hpp"
#include "platform/single_instance.hpp"
#include "shell/serving_launcher.hpp"
#include "temp_dir.hpp"

namespace mh::platform {

// gtest finds this printer through the type's namespace and uses it to show hand-overs in failure
// messages, as the folder and then each argument in quotes.
void PrintTo(const InstanceHandover& handover, std::ostream* out) {
  *out << "{folder \"" << handover.working_folder << "\", args";
  for (const std::string& arg : handover.args) *out << " \"" << arg << "\"";
  *out << "}";
}

}  // namespace mh::platform

namespace {

namespace fs = std::filesystem;
using mh::platform::claim_single_instance;
using mh::platform::decode_handover;
using mh::platform::encode_handover;
using mh::platform::HandedOver;
using mh::platform::InstanceClaim;
using mh::platform::InstanceGuard;
using mh::platform::InstanceHandover;
using mh::platform::Unreachable;
using mh::testing::TempDir;
using mh::testing::write_file;

// Builds a Unix socket address for a path; the tests use it only for sockets directly in their
// temp folder, never for the long folders.
sockaddr_un unix_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  return address;
}

// Collects hand-overs from the guard's thread.
class Inbox {
 public:
  // The callback runs on the guard's thread, so each hand-over is stored under the lock and
  // waiters are woken once it is in place.
  InstanceGuard::Callback callback() {
    return [this](InstanceHandover h) {
      std::lock_guard guard(lock_);
      received_.push_back(std::move(h));
      arrived_.notify_all();
    };
  }
  // Waits until `count` hand-overs arrived, then returns all of them.
  std::vector<InstanceHandover> wait_for(std::size_t count) {
    std::unique_lock guard(lock_);
    // Gives up after 10 s and returns what has come, so a missing hand-over fails the comparison
    // instead of hanging the test; the copy returned also holds any hand-overs beyond count.
    arrived_.wait_for(guard, std::chrono::seconds(10), [&] { return received_.size() >= count; });
    return received_;
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<InstanceHandover> received_;
};

// Claims the folder with an empty hand-over and answers the guard only when this call became the
// first copy. Any other result is recorded as a failure and answers nullptr, which callers check
// with ASSERT_TRUE.
std::unique_ptr<InstanceGuard> claim_first(const fs::path& folder) {
  auto claim = claim_single_instance(folder, {});
  if (!claim) {
    ADD_FAILURE() << claim.error();
    return nullptr;
  }
  auto* guard = std::get_if<std::unique_ptr<InstanceGuard>>(&*claim);
  if (guard == nullptr) {
    ADD_FAILURE() << "expected to be the first copy";
    return nullptr;
  }
  return std::move(*guard);
}

bool hands_over(const fs::path& folder, const InstanceHandover& mine) {
  // True only when the claim succeeded and this copy handed its arguments over to a first copy; a
  // claim error is also recorded as a failure.
  auto claim = claim_single_instance(folder, mine);
  if (!claim) ADD_FAILURE() << claim.error();
  return claim && std::holds_alternative<HandedOver>(*claim);
}

TEST(HandoverFrame, RoundTripsArgumentsAndWorkingFolder) {
  // Covers no arguments, an empty argument, spaces, non-ASCII UTF-8 text and an empty working
  // folder.
  const std::vector<InstanceHandover> cases = {
      {{}, "/"},
      {{"morvenhald-launcher"}, "/home/oyuncu"},
      {{"morvenhald-launcher", "--serve", "", "with space", "ğüşıöç"}, "/tmp/çalışma"},
      {{"a"}, ""},
  };
  for (const InstanceHandover& handover : cases) {
    auto decoded = decode_handover(encode_handover(handover));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, handover);
  }
}

TEST(HandoverFrame, StartsWithMagicAndLittleEndianLength) {
  const std::string frame = encode_handover({{"ab"}, "/w"});
  // The four magic bytes come first, then the payload length 6 in little-endian order. Then come
  // the working folder and each argument, each ended by a NUL: "/w", NUL, "ab", NUL make 6 bytes,
  // 14 in all.
  const std::string expected("MHI1\x06\x00\x00\x00/w\0ab\0", 14);
  EXPECT_EQ(frame, expected);
}

TEST(HandoverFrame, BrokenFramesAreRefused) {
  const std::string good = encode_handover({{"x"}, "/w"});
  // In order: nothing, the magic alone, a wrong magic, one byte short, bytes beyond the frame, a
  // payload whose last string has no closing NUL, and a zero length with no working folder.
  const std::vector<std::string> broken = {
      "",
      "MHI1",
      "XXXX" + good.substr(4),
      good.substr(0, good.size() - 1),
      good + "extra",
      std::string("MHI1\x02\x00\x00\x00/w", 10),
      std::string("MHI1\x00\x00\x00\x00", 8),
  };
  for (const std::string& frame : broken) EXPECT_FALSE(decode_handover(frame)) << frame;
}

TEST(InstanceFolder, IsTheRuntimeFolderWhenSet) {
  EXPECT_EQ(mh::platform::instance_folder("/run/user/1000", "/data"), fs::path("/run/user/1000"));
}

TEST(InstanceFolder, IsTheFallbackWhenTheRuntimeFolderIsUnsetOrEmpty) {
  EXPECT_EQ(mh::platform::instance_folder(std::nullopt, "/data"), fs::path("/data"));
  // An empty runtime folder counts as unset.
  EXPECT_EQ(mh::platform::instance_folder("", "/data"), fs::path("/data"));
}

TEST(SingleInstance, FirstCopyListensOnAPrivateSocket) {
  TempDir temp;
  auto guard = claim_first(temp.path());
  ASSERT_TRUE(guard);
  const fs::path socket = temp / "morvenhald-launcher.sock";
  EXPECT_EQ(guard->socket_path(), socket);
  struct stat info {};
  ASSERT_EQ(::lstat(socket.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // lstat sees the path itself, so a link would not pass as the socket; the mode lets only its
  // owner in.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SingleInstance, MissingFolderIsCreated) {
  TempDir temp;
  // Two levels below the temp folder, neither of which exists yet.
  auto guard = claim_first(temp / "data" / "Morvenhald");
  ASSERT_TRUE(guard);
  EXPECT_TRUE(fs::is_socket(temp / "data" / "Morvenhald" / "morvenhald-launcher.sock"));
}

TEST(SingleInstance, LaterCopyHandsOverItsArgumentsAndWorkingFolder) {
  TempDir temp;
  Inbox inbox;
  auto guard = claim_first(temp.path());
  ASSERT_TRUE(guard);
  // Hand-overs reach the callback only after listen is called.
  guard->listen(inbox.callback());
  const InstanceHandover second{{"morvenhald-launcher", "--serve"}, "/home/oyuncu"};
  ASSERT_TRUE(hands_over(temp.path(), second));
  EXPECT_EQ(inbox.wait_for(1), std::vector{second});
}

TEST(SingleInstance, EveryLaterCopyIsDeliveredInTurn) {
  TempDir temp;
  Inbox inbox;
  auto guard = claim_first(temp.path());
  ASSERT_TRUE(guard);
  guard->listen(inbox.callback());
  std::vector<InstanceHandover> sent;
  for (int i = 0; i < 3; ++i) {
    sent.push_back({{"copy", std::to_string(i)}, "/w"});
    ASSERT_TRUE(hands_over(temp.path(), sent.back()));
  }
  // The three hand-overs arrive in the order they were sent.
  EXPECT_EQ(inbox.wait_for(3), sent);
}

TEST(SingleInstance, HandOverBeforeListeningWaitsUntilTheFirstCopyListens) {
  TempDir temp;
  Inbox inbox;
  auto guard = claim_first(temp.path());
  ASSERT_TRUE(guard);
  const InstanceHandover early{{"early"}, "/e"};
  // The later copy connects and waits in the queue for the confirmation.
  auto handed = std::async(std::launch::async, [&] { return hands_over(temp.path(), early); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  guard->listen(inbox.callback());
  // get waits for the claim, which now finishes as a hand-over.
  EXPECT_TRUE(handed.get());
  EXPECT_EQ(inbox.wait_for(1), std::vector{early});
}

TEST(SingleInstance, ACopyThatEndsWithoutConfirmingLeavesTheLaterCopyFirst) {
  TempDir temp;
  // An ending copy: it holds the lock and its socket still queues connections,
  // but it reads nothing any more.
  const int lock =
      ::open((temp / "morvenhald-launcher.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = unix_address(temp / "morvenhald-launcher.sock");
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // The backlog queues the later copy's connection even though nothing ever accepts it.
  ASSERT_EQ(::listen(listener, 4), 0);

  auto claim = std::async(std::launch::async, [&] {
    return claim_single_instance(temp.path(), {{"later"}, "/l"});
  });
  // While the lock is held and no confirmation comes, the claim keeps waiting; closing both
  // descriptors lets it take the lock itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::close(lock);
  ::close(listener);
  auto result = claim.get();
  ASSERT_TRUE(result) << result.error();
  // Having taken the lock, the later copy becomes the first and gets a guard.
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceGuard>>(*result));
}

TEST(SingleInstance, StaleSocketWithoutListenerIsReplaced) {
  TempDir temp;
  const fs::path socket = temp / "morvenhald-launcher.sock";
  {
    // A dead copy's socket file: bound, never listening, and left behind.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = unix_address(socket);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::is_socket(socket));
  Inbox inbox;
  // No one holds the lock, so the claim takes it and puts its own listening socket in place of the
  // dead one.
  auto guard = claim_first(temp.path());
  ASSERT_TRUE(guard);
  guard->listen(inbox.callback());
  ASSERT_TRUE(hands_over(temp.path(), {{"after stale"}, "/"}));
  EXPECT_EQ(inbox.wait_for(1).size(), 1u);
}

TEST(SingleInstance, StaleRegularFileInTheSocketsPlaceIsReplaced) {
  TempDir temp;
  // A plain file where the socket goes is replaced the same way while the lock is free.
  write_file(temp / "morvenhald-launcher.sock", "left over");
  auto guard = claim_first(temp.path());
  ASSERT_TRUE(guard);
  EXPECT_TRUE(fs::is_socket(temp / "morvenhald-launcher.sock"));
}

TEST(SingleInstance, EndedFirstCopyRemovesItsSocketAndTheNextStartIsFirst) {
  TempDir temp;
  auto guard = claim_first(temp.path());
  ASSERT_TRUE(guard);
  guard->listen([](InstanceHandover) {});
  // Destroying the guard removes the socket and lets go of the lock, so a fresh claim in the same
  // folder is first again.
  guard.reset();
  EXPECT_FALSE(fs::exists(temp / "morvenhald-launcher.sock"));
  EXPECT_TRUE(claim_first(temp.path()));
}

TEST(SingleInstance, FolderWhereTheLockBelongsIsAnErrorNotACrash) {
  TempDir temp;
  fs::create_directories(temp / "morvenhald-launcher.lock");
  // The lock file cannot be used where a folder stands, so the claim answers an error naming it
  // rather than a guard.
  auto claim = claim_single_instance(temp.path(), {});
  ASSERT_FALSE(claim);
  EXPECT_NE(claim.error().find("morvenhald-launcher.lock"), std::string::npos) << claim.error();
}

// The reason a later copy was refused, or a failure when it was not refused.
std::string refusal(const fs::path& folder) {
  // A later copy with its own hand-over; a refusal comes back as Unreachable with a reason, which
  // is distinct from a claim error.
  auto claim = claim_single_instance(folder, {{"later"}, "/l"});
  if (!claim) {
    ADD_FAILURE() << "no guard: " << claim.error();
    return {};
  }
  const auto* refused = std::get_if<Unreachable>(&*claim);
  if (refused == nullptr) {
    ADD_FAILURE() << "the later copy was not refused";
    return {};
  }
  return refused->reason;
}

// Waits until `path` is a socket again.
bool becomes_a_socket(const fs::path& path) {
  for (int i = 0; i < 200; ++i) {
    // symlink_status makes a link to a socket not count; 200 rounds of 10 ms give about 2 s.
    if (fs::is_socket(fs::symlink_status(path))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Another process's hold on the lock, with nothing listening.
class HeldLock : public ::testing::Test {
 protected:
  // The lock is taken before each test and held until the fixture is destroyed; nothing listens
  // unless the test adds it.
  HeldLock() {
    lock_ =
        ::open((temp_ / "morvenhald-launcher.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // flock locks belong to the open file, so this one is held against the guard's own.
    EXPECT_EQ(::flock(lock_, LOCK_EX), 0);
  }
  ~HeldLock() override { ::close(lock_); }

  fs::path socket() const { return temp_ / "morvenhald-launcher.sock"; }

  TempDir temp_;
  int lock_ = -1;
};

TEST_F(HeldLock, WithoutASocketTheLaterCopyIsRefusedAfterWaiting) {
  const auto start = std::chrono::steady_clock::now();
  const std::string reason = refusal(temp_.path());
  // The later copy keeps trying for at least 2 s before it gives up.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // The reason names the running copy, the socket path and the system's text for the missing
  // socket.
  EXPECT_NE(reason.find("another copy is running"), std::string::npos) << reason;
  EXPECT_NE(reason.find("morvenhald-launcher.sock"), std::string::npos) << reason;
  EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;
}

TEST_F(HeldLock, AFileInTheSocketsPlaceRefusesTheLaterCopyAndIsKept) {
  write_file(socket(), "planted");
  const std::string reason = refusal(temp_.path());
  EXPECT_NE(reason.find("is not a socket"), std::string::npos) << reason;
  // With the lock held by another, the file is left as it was.
  EXPECT_EQ(mh::testing::read_file(socket()), "planted");
}

TEST_F(HeldLock, ALinkInTheSocketsPlaceIsNotConnectedThrough) {
  // The link leads to a live socket elsewhere; the later copy must not hand over to it.
  const fs::path elsewhere = temp_ / "elsewhere.sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address = unix_address(elsewhere);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // The socket path becomes a link to that live socket.
  fs::create_symlink(elsewhere, socket());
  const std::string reason = refusal(temp_.path());
  EXPECT_NE(reason.find("is not a socket"), std::string::npos) << reason;
  // The listener does not block, so -1 with EAGAIN shows that no connection was ever queued on it.
  EXPECT_EQ(::accept(listener, nullptr, nullptr), -1);
  EXPECT_EQ(errno, EAGAIN);
  ::close(listener);
}

TEST_F(HeldLock, ASocketThatRefusesConnectionsRefusesTheLaterCopy) {
  // Bound and never listening: what a copy leaves when it is killed while a
  // newer holder of the lock has not put its own socket there.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = unix_address(socket());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
  const std::string reason = refusal(temp_.path());
  EXPECT_NE(reason.find("Connection refused"), std::string::npos) << reason;
}

TEST_F(HeldLock, ASocketOfAnotherUserIsNotConnectedTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the socket to another user";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address = unix_address(socket());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // User and group 65534 now own the live socket, while the lock is still held.
  ASSERT_EQ(::chown(socket().c_str(), 65534, 65534), 0);
  const std::string reason = refusal(temp_.path());
  EXPECT_NE(reason.find("belongs to another user"), std::string::npos) << reason;
  // No connection was made to it.
  EXPECT_EQ(::accept(listener, nullptr, nullptr), -1);
  ::close(listener);
}

TEST(SingleInstance, FolderWhereTheSocketBelongsKeepsTheLockAndRefusesLaterCopies) {
  TempDir temp;
  // The guard still takes the lock, but cannot bind its socket where the folder stands.
  fs::create_directories(temp / "morvenhald-launcher.sock");
  Inbox inbox;
  auto guard = claim_first(temp.path());
  ASSERT_TRUE(guard);
  guard->listen(inbox.callback());
  // Later copies find no socket there and are refused rather than taking over.
  EXPECT_NE(refusal(temp.path()).find("is not a socket"), std::string::npos);
  // Once the folder is gone the guard binds its socket and hand-overs arrive.
  fs::remove(temp / "morvenhald-launcher.sock");
  // becomes_a_socket polls for only about 2 s, so the guard must retry the bind on its own.
  ASSERT_TRUE(becomes_a_socket(temp / "morvenhald-launcher.sock"));
  const InstanceHandover later{{"later"}, "/"};
  ASSERT_TRUE(hands_over(temp.path(), later));
  EXPECT_EQ(inbox.wait_for(1), std::vector{later});
}

struct Replacement {
  // Suffix for the instantiated test's name.
  const char* name;
  // Puts something, or nothing, where the removed socket was; outside is a file beyond the
  // socket's folder.
  void (*plant)(const fs::path& socket, const fs::path& outside);
};

class RemovedSocket : public ::testing::TestWithParam<Replacement> {};

TEST_P(RemovedSocket, TheFirstCopyPutsItsSocketBackAndLaterCopiesHandOver) {
  TempDir temp;
  write_file(temp / "outside" / "victim.txt", "precious");
  Inbox inbox;
  auto guard = claim_first(temp.path());
  ASSERT_TRUE(guard);
  guard->listen(inbox.callback());
  const fs::path socket = guard->socket_path();
  // Removes the live socket out from under the listening guard.
  ASSERT_EQ(::unlink(socket.c_str()), 0);
  GetParam().plant(socket, temp / "outside" / "victim.txt");
  ASSERT_TRUE(becomes_a_socket(socket));
  struct stat info {};
  ASSERT_EQ(::lstat(socket.c_str(), &info), 0);
  // The restored socket is again open to its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const InstanceHandover later{{"after the repair"}, "/"};
  ASSERT_TRUE(hands_over(temp.path(), later));
  EXPECT_EQ(inbox.wait_for(1), std::vector{later});
  // The outside file is unchanged, so the guard did not write through a link.
  EXPECT_EQ(mh::testing::read_file(temp / "outside" / "victim.txt"), "precious");
  // The guard removes only its own socket when it ends.
  guard.reset();
  // symlink_status checks the path itself, so not even a dangling link may remain.
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
}

// Each case runs under its own name: removed, file or link.
INSTANTIATE_TEST_SUITE_P(
    Replacements, RemovedSocket,
    ::testing::Values(Replacement{"removed", [](const fs::path&, const fs::path&) {}},
                      Replacement{"file", [](const fs::path& socket,
                                             const fs::path&) { write_file(socket, "planted"); }},
                      Replacement{"link",
                                  [](const fs::path& socket, const fs::path& outside) {
                                    fs::create_symlink(outside, socket);
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// The built launcher with --serve and exactly `env`; its standard output
// through the descriptor, its standard error into `err`.
std::pair<pid_t, mh::base::UniqueFd> spawn_launcher(const std::vector<std::string>& env,
                                                    const fs::path& err) {
  return mh::testing::spawn_with_output(MH_LAUNCHER_EXE, {"--serve"}, env, err);
}

// One line of `fd` without its line break; what there is when it ends first.
std::string read_line(int fd) {
  // Reads a byte at a time so nothing past the line break is taken from the descriptor, and stops
  // at 512 bytes, at the end of input or on a read error.
  std::string line;
  char c = 0;
  while (line.size() < 512 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Folders whose socket path no socket address can hold.
std::vector<fs::path> long_folders(const fs::path& top) {
  // One folder with a 120-character name, and one three levels deep at 200 characters each, over
  // 600 in all.
  return {top / std::string(120, 'd'),
          top / std::string(200, 'a') / std::string(200, 'b') / std::string(200, 'c')};
}

TEST(SingleInstance, ASocketPathLongerThanAnAddressStillGuardsTheFolder) {
  TempDir temp;
  for (const fs::path& deep : long_folders(temp.path())) {
    // Proves that each case really is too long for an address.
    ASSERT_GE((deep / mh::platform::kInstanceSocketName).native().size(),
              sizeof(sockaddr_un{}.sun_path));
    Inbox inbox;
    // The guard and inbox live only for one iteration, so each is destroyed before the next folder
    // is claimed.
    auto guard = claim_first(deep);
    ASSERT_TRUE(guard) << deep;
    // The socket lies in the folder itself, private to its user.
    struct stat info {};
    ASSERT_EQ(::lstat(guard->socket_path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(guard->socket_path(), deep / mh::platform::kInstanceSocketName);
    guard->listen(inbox.callback());
    const InstanceHandover second{{"morvenhald-launcher", "--serve"}, "/home/oyuncu"};
    ASSERT_TRUE(hands_over(deep, second));
    EXPECT_EQ(inbox.wait_for(1), std::vector{second});
  }
}

TEST(SingleInstance, OnALongPathAFileInTheSocketsPlaceIsPutBackToASocket) {
  TempDir temp;
  const fs::path deep = long_folders(temp.path())[1];
  Inbox inbox;
  auto guard = claim_first(deep);
  ASSERT_TRUE(guard);
  guard->listen(inbox.callback());
  // The socket is replaced by a plain file while the guard is listening.
  ASSERT_TRUE(fs::remove(guard->socket_path()));
  write_file(guard->socket_path(), "not a socket");
  // The later copy keeps trying while the first copy binds its socket again.
  const InstanceHandover second{{"morvenhald-launcher"}, "/"};
  ASSERT_TRUE(hands_over(deep, second));
  EXPECT_EQ(inbox.wait_for(1), std::vector{second});
}

// The launcher itself, twice, without a runtime folder, in a data folder whose
// socket path no address holds: the second copy hands over and ends with 0.
TEST(SingleInstance, TwoLaunchersOnALongDataFolderWithoutARuntimeFolder) {
  TempDir temp;
  const fs::path appdata = long_folders(temp.path())[1];
  // No runtime folder variable is set, so the instance folder falls back to the launcher's folder
  // under APPDATA.
  const std::vector<std::string> env{"APPDATA=" + appdata.string(), "PATH=/usr/bin:/bin"};
  struct Copy {
    pid_t pid = -1;
    mh::base::UniqueFd out;
    // Kills and reaps a copy still running when the test ends, so a failed assertion leaves no
    // launcher behind; a pid of zero or less means there is nothing to do.
    ~Copy() {
      if (pid <= 0) return;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  };
  const fs::path first_err = temp / "first.err";
  const fs::path second_err = temp / "second.err";
  Copy first;
  std::tie(first.pid, first.out) = spawn_launcher(env, first_err);
  ASSERT_GT(first.pid, 0);
  // Reading the serving line waits until the first copy is up, so the second one starts against a
  // live guard.
  const std::string line = read_line(first.out.get());
  ASSERT_TRUE(line.starts_with("serving http://127.0.0.1:"))
      << line << mh::testing::read_file(first_err);
  EXPECT_TRUE(fs::is_socket(appdata / "Morvenhald" / mh::platform::kInstanceSocketName));

  Copy second;
  std::tie(second.pid, second.out) = spawn_launcher(env, second_err);
  ASSERT_GT(second.pid, 0);
  // Waited for at most 20 s: a copy that failed open would serve for ever.
  int status = 0;
  pid_t ended = 0;
  // Up to 2000 polls of 10 ms each, without blocking; ended stays 0 while the copy runs.
  for (int tries = 0; tries < 2000 && ended == 0; ++tries) {
    ended = ::waitpid(second.pid, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(ended, second.pid) << "the second copy is still running: "
                               << mh::testing::read_file(second_err);
  // Already reaped, so the destructor must not signal this pid again.
  second.pid = -1;
  const std::string second_stderr = mh::testing::read_file(second_err);
  ASSERT_TRUE(WIFEXITED(status)) << second_stderr;
  EXPECT_EQ(WEXITSTATUS(status), 0) << second_stderr;
  // It printed no serving line of its own, and nobody ran unguarded.
  EXPECT_EQ(read_line(second.out.get()), "");
  EXPECT_EQ(second_stderr.find("single-instance guard"), std::string::npos) << second_stderr;
  const std::string first_stderr = mh::testing::read_file(first_err);
  EXPECT_EQ(first_stderr.find("single-instance guard"), std::string::npos) << first_stderr;
  // WNOHANG answers 0 while the first copy is still running.
  EXPECT_EQ(::waitpid(first.pid, nullptr, WNOHANG), 0) << "the first copy ended";
}

// Connects as user `uid` from a child process and sends `frame`; the child's exit
// code is 0 when the connection was made. The guard may drop the connection
// before the frame is sent, so the send's outcome is not part of it.
int send_as_user(uid_t uid, const fs::path& socket, const std::string& frame) {
  // The child drops to uid and gid and then connects; exit 10 means the drop failed and 11 the
  // connect, and _exit keeps the forked test process from running its own cleanup.
  const pid_t child = ::fork();
  if (child == 0) {
    // setgid must come first, since after setuid the process can no longer change its group.
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(10);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = unix_address(socket);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) ::_exit(11);
    (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Answers -1 when the child ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, PeerOfAnotherUserIsNotHeard) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  TempDir temp;
  Inbox inbox;
  auto guard = claim_first(temp.path());
  ASSERT_TRUE(guard);
  // Opened wide on purpose, so only the uid check stands between the peer and the guard.
  fs::permissions(temp.path(), fs::perms::all);
  fs::permissions(guard->socket_path(), fs::perms::all);
  guard->listen(inbox.callback());

  const uid_t nobody = 65534;
  // The intruder's connection itself succeeds; only its hand-over is dropped.
  ASSERT_EQ(send_as_user(nobody, guard->socket_path(), encode_handover({{"intruder"}, "/"})), 0);
  const InstanceHandover own{{"own user"}, "/"};
  ASSERT_TRUE(hands_over(temp.path(), own));
  // Connections are taken in order, so the intruder's would have come first.
  EXPECT_EQ(inbox.wait_for(1), std::vector{own});
}

TEST(SingleInstance, GarbageFromAPeerIsDroppedAndTheGuardKeepsListening) {
  TempDir temp;
  Inbox inbox;
  auto guard = claim_first(temp.path());
  ASSERT_TRUE(guard);
  guard->listen(inbox.callback());
  // Same user, so only the frame's content is wrong.
  ASSERT_EQ(send_as_user(::geteuid(), guard->socket_path(), "not a frame at all"), 0);
  const InstanceHandover good{{"good"}, "/"};
  ASSERT_TRUE(hands_over(temp.path(), good));
  // The bad frame is dropped, and the guard still delivers the next hand-over.
  EXPECT_EQ(inbox.wait_for(1), std::vector{good});
}

}  // namespace
