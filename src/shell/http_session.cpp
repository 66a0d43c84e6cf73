/*
 * Serves one connection at a time through a fixed cycle: read_request reads a head under a
 * deadline, on_head asks the handler to screen it before any body is read, on_read passes the
 * whole request to the handler, and send or send_file writes the answer, after which on_written or
 * next_chunk starts the next read or closes. File bodies go out as a header and then chunks: each
 * chunk is read on FileReader's threads, handed back to the loop through the mailbox, and written
 * before the next is asked for. The closing_ and file_ fields are what stop late callbacks after
 * close, drop or hand_over.
 */
#include "shell/http_session.hpp"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <utility>

namespace mh::shell {

namespace {

// Up to `length` bytes at `offset`, without a shared file position, so reads of
// one file from several threads do not disturb each other.
std::expected<std::size_t, std::error_code> read_at(int fd, char* into, std::size_t length,
                                                    std::uint64_t offset) {
#ifdef _WIN32
  // The offset is split into 32-bit halves: offset 0x100000010 gives Offset 0x10 and OffsetHigh 1.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xffffffffU);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  // DWORD lengths are capped at 1 GiB per call, so a read may return fewer bytes than asked and
  // callers go by the count returned.
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(length, 1U << 30));
  if (!::ReadFile(handle, into, wanted, &n, &at)) {
    const DWORD error = ::GetLastError();
    // Reading at or past the end counts as zero bytes, matching what pread returns at the end.
    if (error == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(std::error_code(static_cast<int>(error), std::system_category()));
  }
  return n;
#else
  ssize_t n = -1;
  // A read interrupted by a signal is retried rather than reported.
  do {
    n = ::pread(fd, into, length, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(base::last_error());
  return static_cast<std::size_t>(n);
#endif
}

}  // namespace

namespace {

// How long a proven connection may sit between requests.
constexpr auto kIdleTimeout = std::chrono::seconds(60);
// How long a body may take once its head passed.
constexpr auto kBodyTimeout = std::chrono::seconds(30);
// How long one chunk of a file may take to leave.
constexpr auto kChunkTimeout = std::chrono::seconds(60);
// How long close() keeps draining the client's input after sending FIN before the stream is closed
// anyway.
constexpr auto kLingerTimeout = std::chrono::seconds(2);
constexpr std::size_t kHeaderLimit = std::size_t{16} * 1024;
constexpr std::size_t kChunkSize = std::size_t{256} * 1024;

}  // namespace

FileReader::FileReader(std::shared_ptr<Mailbox> mailbox, unsigned threads)
    : mailbox_(std::move(mailbox)), pool_(threads) {}

FileReader::~FileReader() {
  join();
}

void FileReader::read(std::shared_ptr<const base::UniqueFd> fd, std::uint64_t offset,
                      std::size_t length, std::string buffer, std::shared_ptr<void> keep,
                      Done done) {
  // The id ties this read to its `keep` entry, which stays in holding_ on the loop thread until
  // the answer is back.
  const std::uint64_t id = next_read_++;
  holding_.emplace(id, std::move(keep));
  asio::post(pool_, [this, id, mailbox = mailbox_, fd = std::move(fd), offset, length,
                     buffer = std::move(buffer), done = std::move(done)]() mutable {
    // The buffer is the previous chunk's string, so its capacity is reused; it is shrunk
    // afterwards to the bytes actually read.
    buffer.resize(length);
    auto n = read_at(fd->get(), buffer.data(), length, offset);
    std::expected<std::string, std::error_code> result;
    if (!n) {
      result = std::unexpected(n.error());
    } else {
      buffer.resize(*n);
      result = std::move(buffer);
    }
    mailbox->post([this, id, done = std::move(done), result = std::move(result)]() mutable {
      // `kept` holds the session until done returns, so the weak pointer inside done still locks.
      auto kept = holding_.extract(id);
      done(std::move(result));
    });
  });
}

void FileReader::join() {
  // Blocks until every read already posted to the pool has finished.
  pool_.join();
}

struct HttpSession::FileSend {
  std::shared_ptr<http::response<http::empty_body>> head;
  std::shared_ptr<http::response_serializer<http::empty_body>> serializer;
  std::shared_ptr<const base::UniqueFd> fd;
  std::uint64_t size = 0;
  std::uint64_t sent = 0;
  std::string chunk;
  bool keep_alive = false;
};

HttpSession::HttpSession(tcp::socket socket, std::unique_ptr<ConnectionTicket> ticket,
                         RequestHandler& handler, FileReader& reader)
    : stream_(std::move(socket)), ticket_(std::move(ticket)), handler_(handler), reader_(reader) {
  // Eviction closes the socket at once, without lingering.
  ticket_->on_evict([this] { drop(); });
}

void HttpSession::send(Response response, std::function<void()> after) {
  // The response lives in a member so it outlives the asynchronous write; on_written reads its
  // keep-alive flag before releasing it.
  response_ = std::make_shared<Response>(std::move(response));
  after_write_ = std::move(after);
  http::async_write(
      stream_, *response_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_written(ec); });
}

HandedOver HttpSession::hand_over() {
  // Setting closing_ makes any chunk still on its way be ignored once the stream has moved out.
  closing_ = true;
  return {std::move(stream_), std::move(ticket_)};
}

void HttpSession::read_request() {
  parser_ = std::make_unique<http::request_parser<http::string_body>>();
  parser_->body_limit(handler_.body_limit());
  parser_->header_limit(kHeaderLimit);
  // Until the connection shows the token, its head has little time to come.
  if (ticket_->proven()) {
    stream_.expires_after(kIdleTimeout);
  } else {
    stream_.expires_after(ticket_->head_deadline());
  }
  http::async_read_header(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
}

void HttpSession::on_head(beast::error_code ec) {
  // A declared length over the body limit is caught here, at the head, and answered without
  // reading the body.
  if (ec == http::error::body_limit) {
    return send(refusal(http::status::payload_too_large, "request body too large", false));
  }
  // Nothing was answered yet, so there is nothing to linger for.
  if (ec) return drop();
  const Request& head = parser_->get();
  if (auto refused = handler_.screen(head)) {
    // The body, if any, is not read: the connection ends after the answer.
    const bool keep = parser_->is_done() && head.keep_alive();
    return send(refusal(refused->status, refused->text, keep));
  }
  ticket_->prove();
  // A request without a body goes straight on, with no error.
  if (parser_->is_done()) return on_read({});
  stream_.expires_after(kBodyTimeout);
  http::async_read(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
}

void HttpSession::on_read(beast::error_code ec) {
  if (ec == http::error::body_limit) {
    return send(refusal(http::status::payload_too_large, "request body too large", false));
  }
  // Any other read failure closes gracefully instead of answering.
  if (ec) return close();
  // A command may take long to answer; the connection waits as long.
  stream_.expires_never();
  handler_.handle(shared_from_this(), parser_->release());
}

void HttpSession::on_written(beast::error_code ec) {
  const bool keep_alive = response_ && response_->keep_alive();
  response_.reset();
  // std::exchange clears the callback so it runs once, before the session decides to close or read
  // the next request.
  if (auto after = std::exchange(after_write_, {})) after();
  if (ec || !keep_alive) return close();
  read_request();
}

void HttpSession::send_file(http::response<http::empty_body> head, base::UniqueFd fd,
                            std::uint64_t size) {
  auto file = std::make_shared<FileSend>();
  file->keep_alive = head.keep_alive();
  // The length is promised up front and the chunks are then written raw, so every one of `size`
  // bytes must follow.
  head.content_length(size);
  file->head = std::make_shared<http::response<http::empty_body>>(std::move(head));
  file->serializer = std::make_shared<http::response_serializer<http::empty_body>>(*file->head);
  file->fd = std::make_shared<const base::UniqueFd>(std::move(fd));
  file->size = size;
  file_ = file;
  stream_.expires_after(kChunkTimeout);
  http::async_write_header(stream_, *file->serializer,
                           [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) return self->close();
                             self->next_chunk();
                           });
}

void HttpSession::next_chunk() {
  FileSend& file = *file_;
  // A zero-size file ends here right after its header.
  if (file.sent == file.size) {
    const bool keep_alive = file.keep_alive;
    file_.reset();
    stream_.expires_never();
    if (!keep_alive) return close();
    return read_request();
  }
  // A 600 KiB file goes out as chunks of 256, 256 and 88 KiB.
  const auto length =
      static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, file.size - file.sent));
  // The reader keeps this session on the loop until the chunk is back.
  reader_.read(file.fd, file.sent, length, std::move(file.chunk), shared_from_this(),
               [weak = weak_from_this()](std::expected<std::string, std::error_code> bytes) {
                 if (auto self = weak.lock()) self->on_chunk(std::move(bytes));
               });
}

void HttpSession::on_chunk(std::expected<std::string, std::error_code> bytes) {
  // After close, drop or hand_over, a returning chunk is discarded.
  if (closing_ || !file_) return;
  // A file that shrank or failed cannot give the length promised: end the connection.
  if (!bytes || bytes->empty()) return drop();
  file_->chunk = std::move(*bytes);
  stream_.expires_after(kChunkTimeout);
  asio::async_write(stream_, asio::buffer(file_->chunk),
                    [self = shared_from_this()](beast::error_code ec, std::size_t written) {
                      self->on_chunk_written(ec, written);
                    });
}

void HttpSession::on_chunk_written(beast::error_code ec, std::size_t written) {
  if (ec || !file_) return close();
  // The next read starts where this write ended.
  file_->sent += written;
  next_chunk();
}

void HttpSession::close() {
  if (closing_) return;
  closing_ = true;
  beast::error_code ignored;
  // Only the sending side is shut, so the client's remaining input can still be read.
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_after(kLingerTimeout);
  drain();
}

void HttpSession::drain() {
  stream_.async_read_some(asio::buffer(sink_),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            // End of input, the linger timeout or any other error ends the drain
                            // by closing the stream.
                            if (ec) return self->stream_.close();
                            self->drain();
                          });
}

void HttpSession::drop() {
  // Releasing file_ and closing the socket make the pending operations finish with errors, which
  // close no further.
  closing_ = true;
  file_.reset();
  beast::error_code ignored;
  stream_.socket().close(ignored);
}

}  // namespace mh::shell
