/*
 * Tests the single-instance claim. The test process becomes the first copy for a per-process scope
 * and listens, while instance_peer is started as a later copy whose exit status tells what its own
 * claim returned. Received collects hand-overs from the listener callback under a lock so a test
 * can wait for a given count. Further cases cover a stray frame, a released guard, a first copy
 * that never listens, and the names built for a scope.
 */
#include "platform/win32/single_instance.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/win32/pipe.hpp"
#include "platform/win32/text.hpp"
#include "test_support.hpp"

namespace mh::platform::win32 {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::sibling_program;
using testing::TempFolder;

std::string unique_scope(std::string_view name) {
  // The process id keeps scopes of concurrent runs apart.
  return "mh-test-" + std::string(name) + "-" + std::to_string(::GetCurrentProcessId());
}

// The hand-overs a first copy received, in order.
class Received {
 public:
  void add(InstanceHandover handover) {
    {
      std::lock_guard hold(lock_);
      handovers_.push_back(std::move(handover));
    }
    // Notifies after the lock is released, so a woken waiter can take it at once.
    arrived_.notify_all();
  }
  std::vector<InstanceHandover> wait_for(std::size_t count) {
    std::unique_lock hold(lock_);
    // Waits up to 30 seconds and returns whatever arrived even on time-out, so the caller's size
    // check reports any shortfall.
    arrived_.wait_for(hold, std::chrono::seconds(30), [&] { return handovers_.size() >= count; });
    return handovers_;
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<InstanceHandover> handovers_;
};

// Returns nullptr, after recording a failure, when the claim errs or another copy already holds
// the scope.
std::unique_ptr<PipeInstanceGuard> become_first(const std::string& scope) {
  auto claim = claim_single_instance(scope, {{}, "C:\\"});
  if (!claim) {
    ADD_FAILURE() << claim.error();
    return nullptr;
  }
  auto* guard = std::get_if<std::unique_ptr<PipeInstanceGuard>>(&*claim);
  if (guard == nullptr) {
    ADD_FAILURE() << "did not become the first copy";
    return nullptr;
  }
  return std::move(*guard);
}

// Runs the peer program as a later copy; its exit status.
std::optional<int> run_later_copy(const std::string& scope, std::vector<std::string> args,
                                  const fs::path& folder) {
  // The scope goes first because instance_peer claims its first argument and hands over only the
  // rest.
  args.insert(args.begin(), scope);
  auto pid = start_process(
      {.program = sibling_program(L"instance_peer.exe"), .args = args, .working_folder = folder});
  if (!pid) {
    ADD_FAILURE() << os_error_text(pid.error());
    return std::nullopt;
  }
  return wait_for_exit(*pid);
}

TEST(SingleInstance, ALaterCopyHandsItsArgumentsAndFolderToTheFirstAndEnds) {
  const std::string scope = unique_scope("handover");
  auto guard = become_first(scope);
  ASSERT_TRUE(guard);
  Received received;
  // Listening starts before any later copy runs; a guard that never listens leaves copies
  // unreachable, as a later test shows.
  guard->listen([&](InstanceHandover handover) { received.add(std::move(handover)); });

  TempFolder folder;
  const fs::path started_in = folder.path() / L"ba\u015fla";
  fs::create_directories(started_in);
  // An empty argument and a non-ASCII one must arrive unchanged.
  const std::vector<std::string> args{"--open", "two words", "", "\xc3\xa7"};
  // Status 0 means the peer handed over rather than becoming first.
  EXPECT_EQ(run_later_copy(scope, args, started_in), std::optional<int>(0));

  const auto handovers = received.wait_for(1);
  ASSERT_EQ(handovers.size(), 1u);
  EXPECT_EQ(handovers[0].args, args);
  EXPECT_EQ(fs::path(widen(handovers[0].working_folder).value()), started_in);
}

TEST(SingleInstance, TakesEachLaterCopyOnceAndSurvivesABrokenFrame) {
  const std::string scope = unique_scope("broken");
  auto guard = become_first(scope);
  ASSERT_TRUE(guard);
  Received received;
  guard->listen([&](InstanceHandover handover) { received.add(std::move(handover)); });

  {
    // Not a hand-over: refused, nothing delivered, and the pipe serves on.
    auto stray = open_pipe(guard->pipe_name(), milliseconds(5000), milliseconds(2000));
    ASSERT_TRUE(stray.has_value());
    ASSERT_TRUE(stray->write_all("NOPE\x04\0\0\0abcd"));
  }
  TempFolder folder;
  // Both copies must hand over after the stray connection has been refused.
  EXPECT_EQ(run_later_copy(scope, {"first"}, folder.path()), std::optional<int>(0));
  EXPECT_EQ(run_later_copy(scope, {"second"}, folder.path()), std::optional<int>(0));

  // Hand-overs arrive in the order the copies ran: first, then second.
  const auto handovers = received.wait_for(2);
  ASSERT_EQ(handovers.size(), 2u);
  EXPECT_EQ(handovers[0].args, std::vector<std::string>{"first"});
  EXPECT_EQ(handovers[1].args, std::vector<std::string>{"second"});
}

TEST(SingleInstance, TheNextCopyIsFirstOnceTheGuardIsGone) {
  const std::string scope = unique_scope("released");
  auto guard = become_first(scope);
  ASSERT_TRUE(guard);
  // Dropping the guard releases the scope, so the peer becomes first and exits with 3.
  guard.reset();
  TempFolder folder;
  EXPECT_EQ(run_later_copy(scope, {}, folder.path()), std::optional<int>(3));
}

TEST(SingleInstance, ACopyThatHoldsTheNameButDoesNotAnswerIsUnreachable) {
  // The guard holds the mutex but never listens: a later copy's frame is never
  // confirmed, and it must not start beside the first.
  const std::string scope = unique_scope("silent");
  auto claim = claim_single_instance(scope, {{}, "C:\\"});
  ASSERT_TRUE(claim.has_value());
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<PipeInstanceGuard>>(*claim));
  TempFolder folder;
  // Status 4 means the peer found the scope held but got no confirmation.
  EXPECT_EQ(run_later_copy(scope, {}, folder.path()), std::optional<int>(4));
}

TEST(SingleInstance, NamesAreTheUsersAndRefuseAScopeWithABackslash) {
  auto names = instance_names("morvenhald-launcher");
  ASSERT_TRUE(names.has_value()) << names.error();
  const auto sid = current_user_sid();
  ASSERT_TRUE(sid.has_value());
  // The mutex lives in the Local namespace and carries the user's SID, so each user has separate
  // names.
  EXPECT_EQ(names->mutex, L"Local\\morvenhald-launcher-" + *sid);
  EXPECT_TRUE(names->pipe.starts_with(L"\\\\.\\pipe\\morvenhald-launcher-" + *sid + L"-"));
  // A backslash would name another kernel namespace such as Global, so it is refused, and so is an
  // empty scope.
  EXPECT_FALSE(instance_names("Global\\x").has_value());
  EXPECT_FALSE(instance_names("").has_value());
}

}  // namespace
}  // namespace mh::platform::win32
