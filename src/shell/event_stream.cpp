#include "shell/event_stream.hpp"

#include <utility>
#include <vector>

namespace mh::shell {

EventStream::EventStream(beast::tcp_stream stream, std::unique_ptr<ConnectionTicket> ticket,
                         EventHub& hub)
    : stream_(std::move(stream)), ticket_(std::move(ticket)), hub_(hub) {
  if (ticket_) ticket_->on_evict([this] { close(); });
}

void EventStream::start(const Frame& head) {
  stream_.expires_never();
  push(head);
  watch_for_close();
}

void EventStream::push(const Frame& frame) {
  if (closed_) return;
  // One frame always fits an empty queue, so a large event still reaches a
  // subscriber that keeps up.
  if (!queue_.empty() && queued_bytes_ + frame->size() > hub_.queue_cap_) {
    // Reset rather than closed: what the kernel still holds for it is dropped too.
    beast::error_code ignored;
    stream_.socket().set_option(asio::socket_base::linger(true, 0), ignored);
    return close();
  }
  queue_.push_back(frame);
  queued_bytes_ += frame->size();
  if (queue_.size() == 1) write_front();
}

void EventStream::close() {
  if (closed_) return;
  closed_ = true;
  queue_.clear();
  queued_bytes_ = 0;
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.close();
  // Last: leaving may drop the hub's reference to this stream.
  hub_.leave(this);
}

void EventStream::write_front() {
  asio::async_write(
      stream_, asio::buffer(*queue_.front()),
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_written(ec); });
}

void EventStream::on_written(beast::error_code ec) {
  if (ec || closed_) return close();
  queued_bytes_ -= queue_.front()->size();
  queue_.pop_front();
  if (!queue_.empty()) return write_front();
  hub_.settled();
}

void EventStream::watch_for_close() {
  stream_.async_read_some(asio::buffer(sink_),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) return self->close();
                            self->watch_for_close();
                          });
}

EventHub::~EventHub() {
  flush_done_ = nullptr;
  flush_deadline_.reset();
  // Each close leaves the set, so the set is taken first.
  auto subscribers = std::exchange(subscribers_, {});
  for (auto& [raw, stream] : subscribers) stream->close();
}

void EventHub::subscribe(beast::tcp_stream stream, std::unique_ptr<ConnectionTicket> ticket,
                         std::string head) {
  auto events = std::make_shared<EventStream>(std::move(stream), std::move(ticket), *this);
  subscribers_.emplace(events.get(), events);
  events->start(std::make_shared<const std::string>(std::move(head)));
}

void EventHub::leave(EventStream* stream) {
  subscribers_.erase(stream);
  settled();
}

bool EventHub::flushed() const {
  for (const auto& [raw, stream] : subscribers_) {
    if (!stream->flushed()) return false;
  }
  return true;
}

void EventHub::settled() {
  if (flush_done_ && flushed()) finish_flush();
}

void EventHub::finish_flush() {
  // Taken first: `done` may end the loop or call after_flush again.
  std::function<void()> done = std::exchange(flush_done_, nullptr);
  if (flush_deadline_) flush_deadline_->cancel();
  if (done) done();
}

void EventHub::after_flush(asio::io_context& io, std::chrono::milliseconds deadline,
                           std::function<void()> done) {
  flush_done_ = std::move(done);
  if (flushed()) return finish_flush();
  flush_deadline_.emplace(io, deadline);
  flush_deadline_->async_wait([this](beast::error_code ec) {
    if (!ec) finish_flush();
  });
}

void EventHub::broadcast(std::string frame) {
  const Frame shared = std::make_shared<const std::string>(std::move(frame));
  // A push may drop its subscriber and so change the set.
  std::vector<std::shared_ptr<EventStream>> now;
  now.reserve(subscribers_.size());
  for (auto& [raw, stream] : subscribers_) now.push_back(stream);
  for (auto& stream : now) stream->push(shared);
}

}  // namespace mh::shell
