#include "platform/win32/presence_pipe.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "online/presence.hpp"

namespace mh::platform::win32 {
namespace {

using std::chrono::milliseconds;

// The process id keeps concurrent runs apart; the trailing dash is where the pipe number is
// appended, as in prefix + L"3".
std::wstring test_prefix(const wchar_t* name) {
  return L"\\\\.\\pipe\\mh-test-" + std::wstring(name) + L"-" +
         std::to_wstring(::GetCurrentProcessId()) + L"-";
}

// What the stand-in does once its prepared answers are used up.
enum class Afterwards { keep_reading, hang_up };

// A chat-client stand-in serving one pipe: it takes one connection, reads each
// frame whole, keeps its bytes, and answers with the next prepared frame. With
// no answers left it reads on until the client is gone, or hangs up.
class PipePeer {
 public:
  // A maximum of one instance means a second client cannot connect while the first is being
  // served, which the busy test relies on.
  PipePeer(const std::wstring& name, std::vector<std::string> answers,
           Afterwards afterwards = Afterwards::keep_reading)
      : pipe_(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                 nullptr)),
        answers_(std::move(answers)),
        afterwards_(afterwards) {
    // The thread is started in the body, after every member is initialised, because serve uses
    // pipe_, answers_ and afterwards_.
    thread_ = std::thread([this] { serve(); });
  }
  PipePeer(const PipePeer&) = delete;
  PipePeer& operator=(const PipePeer&) = delete;
  ~PipePeer() {
    // Blocks until serve returns, which needs the client to have closed or the peer to have hung
    // up, so tests close their connection first.
    if (thread_.joinable()) thread_.join();
  }

  // The frames received, once the client has closed.
  const std::vector<std::string>& received() {
    // Joining first makes the list complete and stops the thread from writing it while the caller
    // reads it.
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  // A byte pipe may deliver fewer bytes than asked, so it loops; a failed read or a zero-byte
  // read, meaning the client is gone, returns false.
  bool read(char* into, DWORD size) {
    DWORD at = 0;
    while (at < size) {
      DWORD got = 0;
      if (!::ReadFile(pipe_.get(), into + at, size - at, &got, nullptr) || got == 0) return false;
      at += got;
    }
    return true;
  }

  void serve() {
    // ERROR_PIPE_CONNECTED means the client connected before this call and ERROR_NO_DATA that it
    // connected and already closed; both count as a connection.
    if (!::ConnectNamedPipe(pipe_.get(), nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED &&
        ::GetLastError() != ERROR_NO_DATA) {
      return;
    }
    for (std::size_t next = 0;; ++next) {
      // The fixed-size header is read first because it holds the payload length; a length of 4
      // grows the frame to kFrameHeaderBytes + 4 and reads those 4 bytes.
      std::string frame(online::kFrameHeaderBytes, '\0');
      if (!read(frame.data(), static_cast<DWORD>(frame.size()))) break;
      const auto header = online::decode_frame_header(frame);
      if (!header) break;
      frame.resize(frame.size() + header->length);
      if (!read(frame.data() + online::kFrameHeaderBytes, header->length)) break;
      // The whole frame, header included, is kept so tests can compare it with encode_ipc_frame
      // output byte for byte.
      received_.push_back(frame);
      // The n-th frame is answered with answers_[n]; past the list, hang_up disconnects at once
      // and keep_reading loops until the client closes.
      if (next >= answers_.size()) {
        if (afterwards_ == Afterwards::hang_up) break;
        continue;
      }
      DWORD written = 0;
      ::WriteFile(pipe_.get(), answers_[next].data(), static_cast<DWORD>(answers_[next].size()),
                  &written, nullptr);
    }
    ::DisconnectNamedPipe(pipe_.get());
  }

  UniqueHandle pipe_;
  std::vector<std::string> answers_;
  Afterwards afterwards_;
  std::vector<std::string> received_;
  std::thread thread_;
};

// The client-side mirror of serve's framing: nullopt on any short read or a header that does not
// decode.
std::optional<std::string> read_frame(PipeConnection& connection) {
  std::string frame(online::kFrameHeaderBytes, '\0');
  if (!connection.read_exact(frame.data(), frame.size())) return std::nullopt;
  const auto header = online::decode_frame_header(frame);
  if (!header) return std::nullopt;
  frame.resize(frame.size() + header->length);
  if (!connection.read_exact(frame.data() + online::kFrameHeaderBytes, header->length)) {
    return std::nullopt;
  }
  return frame;
}

TEST(PresencePipe, OpensTheFirstPipeThatExistsAndCarriesFramesByteForByte) {
  const std::wstring prefix = test_prefix(L"frames");
  const std::string handshake =
      online::encode_ipc_frame(0, online::handshake_payload("1283746501928374650"));
  const std::string activity =
      online::encode_ipc_frame(1, online::activity_payload({.details = "morvenhald.com",
                                                            .site_url = "https://morvenhald.com",
                                                            .start = 1'700'000'000},
                                                           4242));
  const std::string ready = online::encode_ipc_frame(1, R"({"cmd":"DISPATCH","evt":"READY"})");
  const std::string accepted = online::encode_ipc_frame(
      1, R"({"cmd":"SET_ACTIVITY","data":{"assets":{"large_image":"logo"}},"nonce":"\u00e7"})");
  // Only pipe 3 exists, so the client must find it with the lower numbers absent.
  PipePeer peer(prefix + L"3", {ready, accepted});
  {
    auto connection = open_presence_pipe(milliseconds(5000), prefix);
    ASSERT_TRUE(connection.has_value());
    ASSERT_TRUE(connection->write_all(handshake));
    // Each request gets the next prepared answer: READY after the handshake, the activity reply
    // after the activity frame.
    EXPECT_EQ(read_frame(*connection), std::optional<std::string>(ready));
    ASSERT_TRUE(connection->write_all(activity));
    EXPECT_EQ(read_frame(*connection), std::optional<std::string>(accepted));
  }
  // The connection's scope has ended, so the peer's read fails, its thread ends, and both frames
  // are present in order.
  EXPECT_EQ(peer.received(), (std::vector<std::string>{handshake, activity}));
}

TEST(PresencePipe, GivesUpAReadThatThePeerNeverAnswers) {
  const std::wstring prefix = test_prefix(L"silent");
  PipePeer peer(prefix + L"0", {});
  // 200 ms is the limit; the peer has no answers and keeps reading, so the read must end with
  // ERROR_TIMEOUT.
  auto connection = open_presence_pipe(milliseconds(200), prefix);
  ASSERT_TRUE(connection.has_value());
  ASSERT_TRUE(connection->write_all(online::encode_ipc_frame(0, "{}")));
  char byte = 0;
  auto read = connection->read_exact(&byte, 1);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().value(), ERROR_TIMEOUT);
  // Closing makes the peer's read fail, so its thread ends and received can join.
  connection->close();
  EXPECT_EQ(peer.received().size(), 1u);
}

TEST(PresencePipe, ReportsAPeerThatHangsUpAsAnErrorNotATimeOut) {
  const std::wstring prefix = test_prefix(L"hang-up");
  // With no answers and hang_up, the peer disconnects after the first frame, so the read must fail
  // with an error other than a time-out, well inside the 60 seconds.
  PipePeer peer(prefix + L"1", {}, Afterwards::hang_up);
  auto connection = open_presence_pipe(milliseconds(60'000), prefix);
  ASSERT_TRUE(connection.has_value());
  ASSERT_TRUE(connection->write_all(online::encode_ipc_frame(0, "{}")));
  char byte = 0;
  auto read = connection->read_exact(&byte, 1);
  ASSERT_FALSE(read.has_value());
  EXPECT_NE(read.error().value(), ERROR_TIMEOUT);
  EXPECT_EQ(peer.received().size(), 1u);
}

TEST(PresencePipe, PassesOverAPipeWhoseOnlyInstanceIsBusy) {
  const std::wstring prefix = test_prefix(L"busy");
  const std::string busy_answer = online::encode_ipc_frame(1, "{\"busy\":1}");
  PipePeer busy(prefix + L"0", {busy_answer});
  PipePeer free(prefix + L"2", {online::encode_ipc_frame(1, "{}")});
  // open_pipe targets one name directly; this client takes pipe 0's only instance.
  auto first = open_pipe(prefix + L"0", milliseconds(0), milliseconds(2000));
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->write_all(online::encode_ipc_frame(0, "{\"first\":1}")));
  // Answered: the peer is connected and serving the first client now.
  ASSERT_EQ(read_frame(*first), std::optional<std::string>(busy_answer));
  // With pipe 0 taken and pipe 1 absent, the client must end up on pipe 2 within 2 seconds.
  auto second = open_presence_pipe(milliseconds(2000), prefix);
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(second->write_all(online::encode_ipc_frame(0, "{}")));
  EXPECT_EQ(read_frame(*second), std::optional<std::string>(online::encode_ipc_frame(1, "{}")));
  first->close();
  second->close();
  // Pipe 0 saw only the first client's frame, so the second never reached it.
  EXPECT_EQ(busy.received().size(), 1u);
  EXPECT_EQ(free.received().size(), 1u);
}

TEST(PresencePipe, FindsNothingWhenNoPipeExists) {
  // No pipe with this prefix exists, so opening must fail.
  EXPECT_FALSE(open_presence_pipe(milliseconds(200), test_prefix(L"none")).has_value());
}

}  // namespace
}  // namespace mh::platform::win32
