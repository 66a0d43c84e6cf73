#pragma once
// Server-sent event streams: each subscriber's connection and the set of them
// that events are broadcast to. Loop thread only.
//
// A subscriber leaves the set the moment its connection ends, and one whose
// unsent events would pass the byte cap is dropped: a client that stops
// reading costs at most that much.

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "shell/http_listener.hpp"
#include "shell/http_message.hpp"

namespace mh::shell {

class EventHub;
using Frame = std::shared_ptr<const std::string>;

// One subscriber's stream.
class EventStream : public std::enable_shared_from_this<EventStream> {
 public:
  EventStream(beast::tcp_stream stream, std::unique_ptr<ConnectionTicket> ticket, EventHub& hub);

  void start(const Frame& head);
  // Queues `frame`; drops the subscriber when that would pass the hub's cap.
  void push(const Frame& frame);
  // Ends the stream and leaves the hub.
  void close();
  // Whether everything queued has been written.
  bool flushed() const { return queue_.empty(); }

 private:
  void write_front();
  void on_written(beast::error_code ec);
  // The client sends nothing more; a read ending tells that it went away.
  void watch_for_close();

  beast::tcp_stream stream_;
  std::unique_ptr<ConnectionTicket> ticket_;
  EventHub& hub_;
  std::deque<Frame> queue_;
  std::size_t queued_bytes_ = 0;
  std::array<char, 512> sink_{};
  bool closed_ = false;
};

// The subscribers events go to.
class EventHub {
 public:
  static constexpr std::size_t kDefaultQueueCap = std::size_t{4} << 20;

  explicit EventHub(std::size_t queue_cap = kDefaultQueueCap) : queue_cap_(queue_cap) {}
  ~EventHub();

  // Turns `stream` into a subscriber whose stream starts with `head`.
  void subscribe(beast::tcp_stream stream, std::unique_ptr<ConnectionTicket> ticket,
                 std::string head);
  void broadcast(std::string frame);
  std::size_t size() const { return subscribers_.size(); }
  std::size_t queue_cap() const { return queue_cap_; }

  // Calls `done` once, as soon as every subscriber has been sent what was
  // broadcast before (at once when nothing is queued), or when `deadline` has
  // passed, whichever comes first. Subscribers that leave no longer count. A
  // later call replaces an earlier one that has not fired.
  void after_flush(asio::io_context& io, std::chrono::milliseconds deadline,
                   std::function<void()> done);

 private:
  friend class EventStream;
  void leave(EventStream* stream);
  // A subscriber's queue ran empty or it left.
  void settled();
  bool flushed() const;
  void finish_flush();

  const std::size_t queue_cap_;
  std::unordered_map<EventStream*, std::shared_ptr<EventStream>> subscribers_;
  std::function<void()> flush_done_;
  std::optional<asio::steady_timer> flush_deadline_;
};

}  // namespace mh::shell
