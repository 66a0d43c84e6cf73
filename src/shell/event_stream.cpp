#include "shell/event_stream.hpp"

#include <utility>

namespace mh::shell {
namespace {

// A subscriber this far behind is dropped rather than buffered without end.
constexpr std::size_t kMaxQueuedFrames = 4096;

}  // namespace

void EventStream::start(std::string head) {
  stream_.expires_never();
  push(std::move(head));
  watch_for_close();
}

void EventStream::push(std::string frame) {
  if (closed_) return;
  if (queue_.size() >= kMaxQueuedFrames) return close();
  queue_.push_back(std::move(frame));
  if (queue_.size() == 1) write_front();
}

void EventStream::close() {
  closed_ = true;
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.close();
}

void EventStream::write_front() {
  asio::async_write(
      stream_, asio::buffer(queue_.front()),
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_written(ec); });
}

void EventStream::on_written(beast::error_code ec) {
  if (ec) return close();
  queue_.pop_front();
  if (!queue_.empty()) write_front();
}

void EventStream::watch_for_close() {
  stream_.async_read_some(asio::buffer(sink_),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) return self->close();
                            self->watch_for_close();
                          });
}

void EventHub::subscribe(beast::tcp_stream stream, std::string head) {
  auto events = std::make_shared<EventStream>(std::move(stream));
  events->start(std::move(head));
  subscribers_.push_back(events);
}

void EventHub::broadcast(const std::string& frame) {
  std::erase_if(subscribers_, [&](const std::weak_ptr<EventStream>& weak) {
    auto stream = weak.lock();
    if (!stream || !stream->is_open()) return true;
    stream->push(frame);
    return false;
  });
}

}  // namespace mh::shell
