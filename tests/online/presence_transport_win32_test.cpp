// The presence stream over the chat client's named pipes, opened as the
// presence thread opens them, against pipe servers in this process: one that
// never reads what it is sent, one that never answers, one that hangs up, one
// that is busy, one that answers. Each case serves pipe names of its own, so
// that no other program under the same Wine server can take them.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "online/discord.hpp"
#include "online/presence.hpp"
#include "online/presence_transport.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"

namespace mh::online {
namespace {

using namespace std::chrono_literals;
using platform::win32::UniqueHandle;

// A prefix of pipe names of the case's own (UTF-8, as the presence settings
// take it).
std::string fresh_prefix() {
  static std::atomic<int> counter{0};
  return "\\\\.\\pipe\\mh-test-presence-" + std::to_string(::GetCurrentProcessId()) + "-" +
         std::to_string(counter++) + "-";
}

// The one instance of the pipe `prefix` followed by `n`, with a buffer of
// `buffer` bytes each way. Nothing is read or written unless a case does it.
class PipeServer {
 public:
  PipeServer(const std::string& prefix, int n, DWORD buffer)
      : pipe_(::CreateNamedPipeW(
            platform::win32::widen(prefix + std::to_string(n)).value_or(L"").c_str(),
            PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, buffer, buffer, 0, nullptr)) {}

  explicit operator bool() const { return static_cast<bool>(pipe_); }
  HANDLE handle() const { return pipe_.get(); }
  // Ends the server's side, which breaks any write still waiting on it.
  void close() { pipe_.reset(); }

  // Reads one whole frame, blocking: its bytes.
  std::optional<std::string> read_frame() {
    std::string frame(kFrameHeaderBytes, '\0');
    if (!read(frame.data(), static_cast<DWORD>(frame.size()))) return std::nullopt;
    auto header = decode_frame_header(frame);
    if (!header) return std::nullopt;
    frame.resize(kFrameHeaderBytes + header->length);
    if (!read(frame.data() + kFrameHeaderBytes, header->length)) return std::nullopt;
    return frame;
  }

  bool write(const std::string& bytes) {
    DWORD written = 0;
    return ::WriteFile(pipe_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                       nullptr) &&
           written == bytes.size();
  }

 private:
  bool read(char* into, DWORD size) {
    for (DWORD at = 0; at < size;) {
      DWORD got = 0;
      if (!::ReadFile(pipe_.get(), into + at, size - at, &got, nullptr) || got == 0) return false;
      at += got;
    }
    return true;
  }

  UniqueHandle pipe_;
};

// Runs `body` on a thread of its own and waits for it far longer than its
// time-outs; when it is still blocked then, `unblock` frees it and the case
// fails instead of hanging.
template <typename Body, typename Unblock>
auto within_a_minute(Body body, Unblock unblock) {
  auto result = std::async(std::launch::async, body);
  const bool ended = result.wait_for(60s) == std::future_status::ready;
  if (!ended) unblock();
  EXPECT_TRUE(ended) << "the call was still blocked after a minute";
  return result.get();
}

FrameWait far_off() {
  return {.deadline = std::chrono::steady_clock::now() + 600s, .silence = 600s};
}

TEST(PresencePipeStream, AWriteToAPeerThatNeverReadsIsGivenUpAndCancelled) {
  const std::string prefix = fresh_prefix();
  PipeServer server(prefix, 9, 1);
  ASSERT_TRUE(server);
  auto fd = open_presence_endpoint(prefix, 300ms);
  ASSERT_TRUE(fd.has_value());
  // Far more than the pipe holds: the write can only wait for a reader.
  const std::string payload(1 << 20, 'x');
  auto written =
      within_a_minute([&] { return write_ipc_frame(fd->get(), kOpFrame, payload, 300ms); },
                      [&] { server.close(); });
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().value(), ERROR_TIMEOUT);
}

TEST(PresencePipeStream, AReadFromAPeerThatNeverAnswersEndsAtItsSilence) {
  const std::string prefix = fresh_prefix();
  PipeServer server(prefix, 0, 4096);
  ASSERT_TRUE(server);
  auto fd = open_presence_endpoint(prefix, 300ms);
  ASSERT_TRUE(fd.has_value());
  ASSERT_TRUE(write_ipc_frame(fd->get(), kOpHandshake, R"({"v":1})", 300ms));
  EXPECT_EQ(server.read_frame(), encode_ipc_frame(kOpHandshake, R"({"v":1})"));
  auto answer = within_a_minute(
      [&] {
        return read_ipc_frame(
            fd->get(), {.deadline = std::chrono::steady_clock::now() + 5s, .silence = 300ms});
      },
      [&] { server.close(); });
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), FrameReadEnd::Failed);
}

TEST(PresencePipeStream, APeerThatHangsUpEndsTheReadAtOnceNotAtItsTimeOut) {
  const std::string prefix = fresh_prefix();
  PipeServer server(prefix, 1, 4096);
  ASSERT_TRUE(server);
  auto fd = open_presence_endpoint(prefix, 600s);
  ASSERT_TRUE(fd.has_value());
  ASSERT_TRUE(write_ipc_frame(fd->get(), kOpHandshake, "{}", 5s));
  EXPECT_EQ(server.read_frame(), encode_ipc_frame(kOpHandshake, "{}"));
  server.close();
  // Neither bound would end this read for ten minutes.
  auto answer =
      within_a_minute([&] { return read_ipc_frame(fd->get(), far_off()); }, [&] { fd->reset(); });
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), FrameReadEnd::Failed);
}

TEST(PresencePipeStream, FramesGoBothWaysByteForByteOnTheFirstPipeThatExists) {
  const std::string prefix = fresh_prefix();
  PipeServer server(prefix, 3, 4096);
  ASSERT_TRUE(server);
  auto fd = open_presence_endpoint(prefix, 2s);
  ASSERT_TRUE(fd.has_value());
  const std::string activity = R"({"cmd":"SET_ACTIVITY","nonce":"\u00e7ğ"})";
  ASSERT_TRUE(write_ipc_frame(fd->get(), kOpFrame, activity, 2s));
  EXPECT_EQ(server.read_frame(), encode_ipc_frame(kOpFrame, activity));
  const std::string ready = R"({"cmd":"DISPATCH","evt":"READY"})";
  ASSERT_TRUE(server.write(encode_ipc_frame(kOpFrame, ready)));
  auto answer = read_ipc_frame(fd->get(), {.deadline = std::chrono::steady_clock::now() + 20s});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->opcode, kOpFrame);
  const json::Value* event = answer->payload.find("evt");
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->text, "READY");
}

TEST(PresencePipeStream, APipeWhoseOnlyInstanceIsBusyIsPassedOver) {
  const std::string prefix = fresh_prefix();
  PipeServer busy(prefix, 0, 4096);
  PipeServer free(prefix, 2, 4096);
  ASSERT_TRUE(busy);
  ASSERT_TRUE(free);
  auto first = connect_presence_endpoint(prefix + "0", 2s);
  ASSERT_TRUE(first.has_value());
  auto second = open_presence_endpoint(prefix, 2s);
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(write_ipc_frame(second->get(), kOpHandshake, R"({"second":1})", 2s));
  EXPECT_EQ(free.read_frame(), encode_ipc_frame(kOpHandshake, R"({"second":1})"));
}

TEST(PresencePipeStream, NoPipeOpensWhereNoneExists) {
  EXPECT_FALSE(open_presence_endpoint(fresh_prefix(), 200ms).has_value());
  // Nor one whose name cannot be a Windows text.
  EXPECT_FALSE(connect_presence_endpoint("\\\\.\\pipe\\\xff", 200ms).has_value());
}

TEST(PresencePipeStream, APeerThatTakesTheConnectionAndNeverReadsLeavesTheLoopRunning) {
  const std::string prefix = fresh_prefix();
  PipeServer server(prefix, 5, 1);
  ASSERT_TRUE(server);
  PresenceControl control;
  control.set_enabled(true);
  const PresenceSettings settings{.application_id = "1283746501928374650",
                                  .web_domain = "morvenhald.test",
                                  .site_url = "https://morvenhald.test",
                                  .endpoint_prefix = prefix,
                                  .pass_interval = 60s,
                                  .socket_timeout = 300ms,
                                  .frame_timeout = 1s};
  // The handshake alone is more than the pipe holds.
  ASSERT_GT(encode_ipc_frame(kOpHandshake, handshake_payload(settings.application_id)).size(), 8u);
  std::thread loop([&] { run_presence(settings, control); });
  const bool reported = within_a_minute(
      [&] {
        while (control.status() != std::optional<std::string>(kPresenceUnreachable)) {
          if (control.status()) return false;
          std::this_thread::sleep_for(10ms);
        }
        return true;
      },
      [&] { server.close(); });
  EXPECT_TRUE(reported) << control.status().value_or("");
  EXPECT_FALSE(control.connected());
  control.request_stop();
  loop.join();
}

}  // namespace
}  // namespace mh::online
