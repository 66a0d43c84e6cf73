// The presence stream over the chat client's named pipes, against pipe servers
// in this process that misbehave: one that never reads what it is sent, one
// that never answers, one that answers. Each case owns its own pipe number, so
// that the cases can run side by side in one Wine prefix.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "online/discord.hpp"
#include "online/presence.hpp"
#include "online/presence_transport.hpp"
#include "platform/win32/handle.hpp"

namespace mh::online {
namespace {

using namespace std::chrono_literals;
using platform::win32::UniqueHandle;

// The server end of \\.\pipe\discord-ipc-N with a buffer of `buffer` bytes
// each way. Nothing is read or written unless a case does it.
class PipeServer {
 public:
  PipeServer(int n, DWORD buffer)
      : pipe_(::CreateNamedPipeW((L"\\\\.\\pipe\\discord-ipc-" + std::to_wstring(n)).c_str(),
                                 PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, buffer, buffer,
                                 0, nullptr)) {}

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

TEST(PresencePipeStream, AWriteToAPeerThatNeverReadsIsGivenUpAndCancelled) {
  PipeServer server(9, 1);
  ASSERT_TRUE(server);
  auto fd = connect_presence_endpoint({}, 9, 300ms);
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
  PipeServer server(8, 4096);
  ASSERT_TRUE(server);
  auto fd = connect_presence_endpoint({}, 8, 300ms);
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

TEST(PresencePipeStream, FramesGoBothWaysByteForByte) {
  PipeServer server(6, 4096);
  ASSERT_TRUE(server);
  auto fd = connect_presence_endpoint({}, 6, 2s);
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

TEST(PresencePipeStream, APeerThatTakesTheConnectionAndNeverReadsLeavesTheLoopRunning) {
  // The loop opens the lowest pipe number that exists: this case's is below
  // the other cases' numbers.
  PipeServer server(5, 1);
  ASSERT_TRUE(server);
  PresenceControl control;
  control.set_enabled(true);
  const PresenceSettings settings{.application_id = "1283746501928374650",
                                  .web_domain = "morvenhald.test",
                                  .site_url = "https://morvenhald.test",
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
