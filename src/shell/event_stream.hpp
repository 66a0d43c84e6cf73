#pragma once
// Server-sent event streams: each subscriber's connection and the set of them
// that events are broadcast to. Loop thread only.

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "shell/http_message.hpp"

namespace mh::shell {

// One subscriber's stream.
class EventStream : public std::enable_shared_from_this<EventStream> {
 public:
  explicit EventStream(beast::tcp_stream stream) : stream_(std::move(stream)) {}

  void start(std::string head);
  void push(std::string frame);
  bool is_open() const { return !closed_; }
  void close();

 private:
  void write_front();
  void on_written(beast::error_code ec);
  // The client sends nothing more; a read ending tells that it went away.
  void watch_for_close();

  beast::tcp_stream stream_;
  std::deque<std::string> queue_;
  std::array<char, 512> sink_{};
  bool closed_ = false;
};

// The subscribers events go to.
class EventHub {
 public:
  // Turns `stream` into a subscriber whose stream starts with `head`.
  void subscribe(beast::tcp_stream stream, std::string head);
  void broadcast(const std::string& frame);

 private:
  std::vector<std::weak_ptr<EventStream>> subscribers_;
};

}  // namespace mh::shell
