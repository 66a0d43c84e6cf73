#pragma once
// One running copy per user and session on Windows. The first copy creates a
// named mutex and serves a named pipe; a later copy finds the mutex, connects
// to the pipe, hands over its argument list and working folder (the frame of
// platform/single_instance.hpp) and ends. Both objects admit this user alone,
// and each side checks that the other runs as this user.

#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "platform/single_instance.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/user.hpp"

namespace mh::platform::win32 {

inline constexpr std::string_view kInstanceScope = "morvenhald-launcher";

// The mutex and pipe names of a scope: the scope, the user's SID and, for the
// pipe (pipe names are machine-wide), the session.
struct InstanceNames {
  std::wstring mutex;
  std::wstring pipe;
};
std::expected<InstanceNames, std::string> instance_names(std::string_view scope);

// Held by the first copy for as long as it runs.
class PipeInstanceGuard {
 public:
  using Callback = std::function<void(InstanceHandover)>;

  // `pipe` may be empty when its name was taken; the guard then keeps trying
  // to create it while it listens, and holds the mutex all the same.
  PipeInstanceGuard(UniqueHandle mutex, UniqueHandle pipe, InstanceNames names,
                    UserOnlySecurity security);
  PipeInstanceGuard(const PipeInstanceGuard&) = delete;
  PipeInstanceGuard& operator=(const PipeInstanceGuard&) = delete;
  // Stops listening, closes the pipe and releases the mutex.
  ~PipeInstanceGuard();

  // Starts taking hand-overs on a background thread; `on_handover` runs on that
  // thread, once per later copy. A copy that connected before this waits and is
  // taken now. Call once.
  void listen(Callback on_handover);

  const std::wstring& pipe_name() const { return names_.pipe; }

 private:
  void serve();
  void take_one();

  UniqueHandle mutex_;
  UniqueHandle pipe_;
  UniqueHandle stop_;
  UniqueHandle event_;
  InstanceNames names_;
  UserOnlySecurity security_;
  Callback on_handover_;
  std::thread thread_;
};

using PipeInstanceClaim = std::variant<std::unique_ptr<PipeInstanceGuard>, HandedOver, Unreachable>;

// Becomes the first copy of `scope`, or hands `mine` to the copy already
// running. An error means neither could be tried (the user or the objects
// could not be set up).
std::expected<PipeInstanceClaim, std::string> claim_single_instance(std::string_view scope,
                                                                    const InstanceHandover& mine);

}  // namespace mh::platform::win32
