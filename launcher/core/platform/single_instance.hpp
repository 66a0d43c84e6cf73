#pragma once
// One running copy per user. The first copy holds a lock file and listens on a
// Unix socket beside it; a later copy connects, hands over its argument list and
// working folder, and ends. Only peers of the same user are heard.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/fd.hpp"

namespace mh::platform {

inline constexpr std::string_view kInstanceSocketName = "morvenhald-launcher.sock";
inline constexpr std::string_view kInstanceLockName = "morvenhald-launcher.lock";

// What a second copy hands to the first.
struct InstanceHandover {
  std::vector<std::string> args;
  std::string working_folder;
  bool operator==(const InstanceHandover&) const = default;
};

// The framed message on the socket: "MHI1", the payload's length as four bytes
// (least significant first), then the working folder and each argument, each
// followed by a NUL byte (neither can contain one).
std::string encode_handover(const InstanceHandover& handover);
std::expected<InstanceHandover, std::string> decode_handover(std::string_view frame);
// The frame's fixed head ("MHI1" and the length), and the payload length it announces.
inline constexpr std::size_t kHandoverHeaderSize = 8;
std::uint32_t handover_payload_length(std::string_view header);

// The folder of the socket: the runtime folder when given and not empty, else `fallback`.
std::filesystem::path instance_folder(const std::optional<std::string>& runtime_folder,
                                      const std::filesystem::path& fallback);

// Held by the first copy for as long as it runs. While it listens it also keeps
// its socket in place: when the socket file disappears or something else takes
// its name (a file, a link), a fresh socket is bound there again.
class InstanceGuard {
 public:
  using Callback = std::function<void(InstanceHandover)>;

  // `listener` may be empty when the socket could not be bound yet; the guard
  // then keeps trying while it listens, and holds the lock all the same.
  InstanceGuard(base::UniqueFd lock, base::UniqueFd listener, base::UniqueFd stop,
                std::filesystem::path socket_path);
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;
  // Stops listening, removes its own socket file and releases the lock.
  ~InstanceGuard();

  // Starts taking hand-overs on a background thread; `on_handover` runs on that
  // thread, once per later copy. Copies that connected before this waited in the
  // socket's queue and are taken now. Call once.
  void listen(Callback on_handover);

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  void serve();
  void take_one(int connection) const;
  bool socket_in_place() const;
  void rebind();

  base::UniqueFd lock_;
  base::UniqueFd listener_;
  base::UniqueFd stop_;
  std::filesystem::path socket_path_;
  // The socket file this guard bound, to tell it from anything put in its place.
  std::uint64_t socket_device_ = 0;
  std::uint64_t socket_inode_ = 0;
  Callback on_handover_;
  std::thread thread_;
};

// A later copy's result: its hand-over was delivered to the running copy.
struct HandedOver {};

// Another copy holds the lock, but nothing could be handed over to it (its
// socket is missing, not a socket, not its user's, or does not answer). This
// copy must not start: two copies would write the same records.
struct Unreachable {
  std::string reason;
};

using InstanceClaim = std::variant<std::unique_ptr<InstanceGuard>, HandedOver, Unreachable>;

// Becomes the first copy (a stale socket file without a listener is replaced),
// or hands `mine` to the copy already running in `folder`. An error means the
// lock itself could not be taken (its folder unusable): no copy can hold it.
std::expected<InstanceClaim, std::string> claim_single_instance(const std::filesystem::path& folder,
                                                                const InstanceHandover& mine);

}  // namespace mh::platform
