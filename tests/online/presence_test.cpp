// Rich presence: the frames and payloads byte for byte, the answer's meaning,
// and the presence loop against the test world's chat client, reached through
// its sockets on Linux and through named pipes on Windows (chat_peer.hpp).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "chat_peer.hpp"
#include "http_client.hpp"
#include "online/discord.hpp"
#include "online/presence.hpp"
#include "online/presence_transport.hpp"
#include "temp_dir.hpp"
#include "test_world.hpp"
#if MH_TEST_HAS_POSIX_PROCESSES
#include "shell/serving_launcher.hpp"
#endif

namespace mh::online {
namespace {

using namespace std::chrono_literals;
using njson = nlohmann::json;
using testing::TestWorld;

// An application id made only of digits, so is_application_id accepts it; the handshake and
// settings below are built from these same digits.
constexpr std::string_view kAppId = "1283746501928374650";
// Used as the loop's clock through now_unix_secs, so the activity's timestamps.start is fixed and
// matches the start value in kActivity.
constexpr std::uint64_t kStart = 1'765'800'000;
constexpr std::uint64_t kPid = 4242;

// The exact bytes activity_payload must give for kStart and kPid: no spaces, and keys sorted by
// bytes at every level. The loop tests compare the peer's recorded frames against this same text,
// so any change to the payload, its nonce included, breaks both kinds of test.
const std::string kActivity =
    R"({"args":{"activity":{"assets":{"large_image":"logo","large_text":"Morven Hald MMORPG"},)"
    R"("buttons":[{"label":"Siteye git","url":"https://morvenhald.test"}],)"
    R"("details":"morvenhald.test","state":"Morven Hald sunucusunda oynuyor",)"
    R"("timestamps":{"start":1765800000}},"pid":4242},"cmd":"SET_ACTIVITY","nonce":"vc-4"})";

// Throws instead of returning an error, so a mistyped test answer fails loudly and is never judged
// as a real answer.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  if (!value) throw std::runtime_error("test JSON: " + value.error().text());
  return std::move(*value);
}

// --- frames and payloads ---------------------------------------------------

TEST(PresenceFrames, AreTheOpcodeAndLengthLittleEndianThenThePayload) {
  // An 8-byte header, then the payload: a 4-byte opcode and a 4-byte payload length, each low byte
  // first. Here "{}" is 2 bytes, so the frame is 8 + 2 = 10 bytes.
  EXPECT_EQ(encode_ipc_frame(kOpClose, "{}"), std::string("\x02\0\0\0\x02\0\0\0{}", 10));
  const std::string big(0x0102, 'x');
  // A 0x0102-byte (258-byte) payload puts its length in as 02 01 00 00. Only the header is
  // compared.
  EXPECT_EQ(encode_ipc_frame(kOpFrame, big).substr(0, 8), std::string("\x01\0\0\0\x02\x01\0\0", 8));
  // The opcode is also written low byte first, so 0x04030201 comes out as 01 02 03 04. An empty
  // payload leaves only the 8-byte header.
  EXPECT_EQ(encode_ipc_frame(0x04030201, ""), std::string("\x01\x02\x03\x04\0\0\0\0", 8));
}

TEST(PresenceFrames, TheReaderTakesUpTo65536PayloadBytesOfJson) {
  // Writes any 32-bit length over header bytes 4 to 7, low byte first, with no payload behind it,
  // so decode_frame_header is judged on the length field alone.
  auto header = [](std::uint32_t length) {
    std::string bytes = encode_ipc_frame(kOpFrame, "");
    for (int k = 0; k < 4; ++k) bytes[4 + k] = static_cast<char>((length >> (8 * k)) & 0xff);
    return bytes;
  };
  // The limit includes its end value: 65,536 is accepted, and 65,537 and the largest 32-bit length
  // are refused. Seven bytes are too few to make a header.
  ASSERT_TRUE(decode_frame_header(header(65'536)));
  EXPECT_EQ(decode_frame_header(header(65'536))->length, 65'536u);
  EXPECT_FALSE(decode_frame_header(header(65'537)));
  EXPECT_FALSE(decode_frame_header(header(0xffffffff)));
  EXPECT_FALSE(decode_frame_header(std::string(7, '\0')));

  // Spaces around the JSON object are allowed, and the decoded payload is already parsed, which is
  // why find can be called on it.
  auto frame = decode_ipc_frame(encode_ipc_frame(kOpFrame, R"( {"evt":"READY"} )"));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->opcode, kOpFrame);
  EXPECT_EQ(frame->payload.find("evt")->text, "READY");
  // Each of these is refused: broken JSON, a key given twice, and a frame cut to 9 of its 10
  // bytes.
  EXPECT_FALSE(decode_ipc_frame(encode_ipc_frame(kOpFrame, "{not json")));
  EXPECT_FALSE(decode_ipc_frame(encode_ipc_frame(kOpFrame, R"({"a":1,"a":2})")));
  EXPECT_FALSE(decode_ipc_frame(encode_ipc_frame(kOpFrame, "{}").substr(0, 9)));
  // Exactly 65,536 payload bytes that are still valid JSON: "{}" followed by spaces.
  std::string largest(65'536, ' ');
  largest.replace(0, 2, "{}");
  EXPECT_TRUE(decode_ipc_frame(encode_ipc_frame(kOpFrame, largest)));
}

// A frame dripped one byte at a time by a peer on a real socket (a named pipe
// on Windows).
class DrippedFrame : public ::testing::Test {
 protected:
  // Sets stop_ so the dripper quits before its next byte, then joins it. The join must come before
  // members are destroyed, or the thread could still be sending on stream_. Destroying a joinable
  // std::thread also calls std::terminate.
  ~DrippedFrame() override {
    stop_ = true;
    if (dripper_.joinable()) dripper_.join();
  }

  // Call this at most once per test. Assigning to dripper_ while it is still joinable calls
  // std::terminate.
  void drip(std::string bytes, std::chrono::milliseconds pause) {
    // The bytes are moved into the lambda, so the thread owns them after drip returns.
    dripper_ = std::thread([this, bytes = std::move(bytes), pause] {
      for (char c : bytes) {
        if (stop_) return;
        // The drip stops at the first failed send, for example once the reading end has gone away.
        if (!stream_.send(std::string_view(&c, 1))) return;
        std::this_thread::sleep_for(pause);
      }
    });
  }

  // The test end of a connected stream. send writes to the peer's side, and reader() gives the
  // descriptor that read_ipc_frame reads from.
  testing::ChatStream stream_;
  // Atomic because the test thread writes it while the dripper thread reads it.
  std::atomic<bool> stop_ = false;
  std::thread dripper_;
};

// About 23 bytes at 1 ms each arrive within tens of milliseconds, far inside the 20 s deadline.
TEST_F(DrippedFrame, AFrameWhoseBytesComeWithinItsDeadlineIsRead) {
  ASSERT_TRUE(stream_);
  drip(encode_ipc_frame(kOpFrame, R"({"evt":"READY"})"), 1ms);
  auto frame =
      read_ipc_frame(stream_.reader(), {.deadline = std::chrono::steady_clock::now() + 20s});
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->opcode, kOpFrame);
  EXPECT_EQ(frame->payload.find("evt")->text, "READY");
}

// The frame is 8 header bytes plus 224 payload bytes, 232 in all. At 20 ms each that takes about
// 4.6 s, against a deadline of 300 ms.
TEST_F(DrippedFrame, AFrameStillDrippingAtItsDeadlineFails) {
  ASSERT_TRUE(stream_);
  // Each byte comes well within any per-read time-out; the whole frame never
  // within the frame's deadline.
  drip(encode_ipc_frame(kOpFrame, R"({"evt":"READY","pad":")" + std::string(200, 'x') + R"("})"),
       20ms);
  auto frame =
      read_ipc_frame(stream_.reader(), {.deadline = std::chrono::steady_clock::now() + 300ms});
  ASSERT_FALSE(frame);
  // Running past the deadline counts as Failed, not as Abandoned.
  EXPECT_EQ(frame.error(), FrameReadEnd::Failed);
}

// Five bytes are less than the 8-byte header. The 200 ms silence ends the read long before the 600
// s deadline could.
TEST_F(DrippedFrame, ASilenceLongerThanItsLimitFails) {
  ASSERT_TRUE(stream_);
  // Half a frame, then nothing.
  ASSERT_TRUE(stream_.send(encode_ipc_frame(kOpFrame, "{}").substr(0, 5)));
  auto frame = read_ipc_frame(
      stream_.reader(), {.deadline = std::chrono::steady_clock::now() + 600s, .silence = 200ms});
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error(), FrameReadEnd::Failed);
}

TEST_F(DrippedFrame, AnAbandonAskedWhileTheReadWaitsEndsIt) {
  ASSERT_TRUE(stream_);
  // More than 2,000 bytes at 20 ms each would take over 40 s to arrive. The switcher flips off
  // after 200 ms, and the 60 s silence and 600 s deadline are both far too long to end the read
  // first, so only abandon can end it.
  drip(encode_ipc_frame(kOpFrame, R"({"pad":")" + std::string(2000, 'x') + R"("})"), 20ms);
  std::atomic<bool> off = false;
  std::thread switcher([&] {
    std::this_thread::sleep_for(200ms);
    off = true;
  });
  // check_every sets how often abandon is asked, here every 10 ms while the read waits.
  auto frame =
      read_ipc_frame(stream_.reader(), {.deadline = std::chrono::steady_clock::now() + 600s,
                                        .silence = 60s,
                                        .abandon = [&] { return off.load(); },
                                        .check_every = 10ms});
  // Joined before the assertions, because a failing ASSERT returns early and would destroy a
  // joinable thread.
  switcher.join();
  ASSERT_FALSE(frame);
  // Abandoned is a separate result, so callers can tell a switch-off apart from a failure.
  EXPECT_EQ(frame.error(), FrameReadEnd::Abandoned);
}

TEST(PresenceFrames, TheBoundedReaderKeepsTheReadersRules) {
  testing::ChatStream stream;
  ASSERT_TRUE(stream);
  const int reader = stream.reader();
  // A lambda, so each read gets a fresh 5 s deadline counted from when it starts.
  const auto soon = [] { return FrameWait{.deadline = std::chrono::steady_clock::now() + 5s}; };
  std::string oversized = encode_ipc_frame(kOpFrame, "{}");
  oversized[4] = 1;
  oversized[5] = 0;
  // Read low byte first, the length bytes 01 00 01 00 make 1 + 65,536 = 65,537, one past the
  // limit, even though only "{}" follows.
  oversized[6] = 1;  // 65,537
  for (const std::string& bytes : {encode_ipc_frame(kOpFrame, "{not json"), oversized}) {
    ASSERT_TRUE(stream.send(bytes));
    auto frame = read_ipc_frame(reader, soon());
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error(), FrameReadEnd::Failed);
    // What is left of the oversized frame is not read: start afresh.
    char sink[64];
    // Reads 64-byte chunks until read_available gives zero or no value. That way the next case's
    // header is the first byte the reader sees.
    while (read_available(reader, sink, sizeof sink).value_or(0) > 0) {
    }
  }
  std::string largest(65'536, ' ');
  largest.replace(0, 2, "{}");
  // The send runs on its own thread, so it can go on while read_ipc_frame drains the stream, in
  // case the stream cannot hold the whole 65,544-byte frame at once.
  std::thread writing([&] { (void)stream.send(encode_ipc_frame(kOpFrame, largest)); });
  auto frame = read_ipc_frame(reader, soon());
  writing.join();
  EXPECT_TRUE(frame);
  // The peer's end is a failure, not a wait.
  stream.hang_up();
  // Once the peer has hung up, the end of the stream is reported as Failed instead of being waited
  // on.
  auto ended = read_ipc_frame(reader, soon());
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), FrameReadEnd::Failed);
}

TEST(PresencePayloads, AreCompactWithKeysInByteOrder) {
  // The keys sort by bytes ("client_id" before "v"), and the JSON has no spaces.
  EXPECT_EQ(handshake_payload(kAppId), R"({"client_id":"1283746501928374650","v":1})");
  const PresenceActivity activity{"morvenhald.test", "https://morvenhald.test", kStart};
  EXPECT_EQ(activity_payload(activity, kPid), kActivity);
  // Settings are escaped as JSON, never spliced in.
  EXPECT_EQ(activity_payload({"a\"b", "u", 0}, 1).find(R"("details":"a\"b")") != std::string::npos,
            true);
}

TEST(PresencePayloads, OnlyDigitsMakeAnApplicationId) {
  // Only ASCII digits count. Empty text, a letter, non-ASCII digits and a leading space are all
  // refused.
  EXPECT_TRUE(is_application_id(kAppId));
  EXPECT_FALSE(is_application_id(""));
  EXPECT_FALSE(is_application_id("12a4"));
  EXPECT_FALSE(is_application_id("١٢٣"));
  EXPECT_FALSE(is_application_id(" 123"));
}

// name labels a failing case, answer is the JSON the chat client sends back, and status and
// connected are what judge_activity_answer should report for it.
struct AnswerCase {
  std::string_view name;
  std::string_view answer;
  std::string status;
  bool connected;
};

TEST(PresenceAnswers, EachAnswerHasItsStatusText) {
  // Only evt exactly "ERROR" is a refusal; lowercase "error" counts as accepted. A string
  // large_image gives the with-logo status, and every other accepted shape gives the no-logo one.
  // A refusal's text is a fixed prefix plus the message when the message is a string, and a fixed
  // fallback otherwise.
  const std::vector<AnswerCase> cases{
      {"accepted with the logo", R"({"evt":null,"data":{"assets":{"large_image":"130192"}}})",
       std::string(kPresenceConnected), true},
      {"accepted without the logo", R"({"evt":null,"data":{"assets":{"large_text":"x"}}})",
       std::string(kPresenceConnectedNoLogo), true},
      {"a logo that is not text", R"({"data":{"assets":{"large_image":5}}})",
       std::string(kPresenceConnectedNoLogo), true},
      {"no data at all", R"([])", std::string(kPresenceConnectedNoLogo), true},
      {"rejected", R"({"evt":"ERROR","data":{"code":4000,"message":"Invalid Client ID"}})",
       "Discord reddetti: Invalid Client ID", false},
      {"rejected without a message", R"({"evt":"ERROR","data":{"code":4000}})",
       "Discord reddetti: bilinmeyen hata", false},
      {"rejected with a number", R"({"evt":"ERROR","data":{"message":7}})",
       "Discord reddetti: bilinmeyen hata", false},
      {"another event", R"({"evt":"error","data":{"message":"m"}})",
       std::string(kPresenceConnectedNoLogo), true},
  };
  for (const AnswerCase& c : cases) {
    const PresenceOutcome outcome = judge_activity_answer(parsed(c.answer));
    EXPECT_EQ(outcome.status, c.status) << c.name;
    EXPECT_EQ(outcome.connected, c.connected) << c.name;
  }
  // Pins the whole wording of the no-logo status, so any change to it shows up here.
  EXPECT_EQ(kPresenceConnectedNoLogo,
            "Bağlandı, ama Discord \"logo\" görselini tanımadı (yükledikten sonra yayına girmesi "
            "yarım saati bulabiliyor)");
}

TEST(PresenceSocketFolder, IsTheFirstSetOfTheRuntimeAndTemporaryFolders) {
  const auto folder = [](std::map<std::string, std::string> set) {
    return presence_socket_folder([&set](const char* name) -> const char* {
      auto found = set.find(name);
      return found == set.end() ? nullptr : found->second.c_str();
    });
  };
  // As the cases show, XDG_RUNTIME_DIR beats TMPDIR, TMP beats TEMP, and an empty value counts as
  // unset. With nothing set, the folder is /tmp.
  EXPECT_EQ(folder({}), "/tmp");
  EXPECT_EQ(folder({{"TEMP", "/t4"}, {"TMP", "/t3"}}), "/t3");
  EXPECT_EQ(folder({{"TMPDIR", "/t2"}, {"XDG_RUNTIME_DIR", "/run/user/1"}}), "/run/user/1");
  EXPECT_EQ(folder({{"XDG_RUNTIME_DIR", ""}, {"TEMP", "/t4"}}), "/t4");
}

TEST(PresenceEndpoints, AreTheChatClientsSocketsInThatFolderOrItsPipes) {
  const auto prefix = [](std::map<std::string, std::string> set) {
    return presence_endpoint_prefix([&set](const char* name) -> const char* {
      auto found = set.find(name);
      return found == set.end() ? nullptr : found->second.c_str();
    });
  };
#ifdef _WIN32
  // The pipes' names are the chat client's own, whatever the environment.
  EXPECT_EQ(prefix({}), R"(\\.\pipe\discord-ipc-)");
  EXPECT_EQ(prefix({{"XDG_RUNTIME_DIR", "/run/user/1"}, {"TMP", "C:\\t"}}),
            R"(\\.\pipe\discord-ipc-)");
#else
  // On this platform the prefix is the chosen folder followed by a fixed name.
  EXPECT_EQ(prefix({}), "/tmp/discord-ipc-");
  EXPECT_EQ(prefix({{"TMPDIR", "/t2"}, {"XDG_RUNTIME_DIR", "/run/user/1"}}),
            "/run/user/1/discord-ipc-");
#endif
  // The default constant is the prefix worked out for an empty environment, and a default
  // PresenceSettings starts with it.
  EXPECT_EQ(prefix({}), kPresenceDefaultPrefix);
  EXPECT_EQ(PresenceSettings{}.endpoint_prefix, kPresenceDefaultPrefix);
}

TEST(PresenceControlState, ReadersSeeNoStatusUntilTheFirstReport) {
  // status() stays empty until the first report. report sets the status text and the connected
  // flag together.
  PresenceControl control;
  EXPECT_FALSE(control.status());
  EXPECT_FALSE(control.connected());
  control.report("Kapalı", false);
  EXPECT_EQ(control.status(), "Kapalı");
  control.report(std::string(kPresenceConnected), true);
  EXPECT_TRUE(control.connected());
}

// --- the loop against the chat-client peer ----------------------------------

TestWorld& chat_world() {
  // Built once, on first use, and shared by every PresenceLoop test, which is why each fixture
  // resets the world. If the world fails to start, the exception comes out of the fixture's
  // constructor, so each loop test fails.
  static std::unique_ptr<TestWorld> world = [] {
    std::string why;
    auto started =
        TestWorld::start(std::string(MH_SOURCE_DIR) + "/tests/online/presence_world.json", why);
    if (!started) throw std::runtime_error("the test world did not start: " + why);
    return started;
  }();
  return *world;
}

class PresenceLoop : public ::testing::Test {
 protected:
  // world_ is declared before endpoints_, so it is bound first. Reordering those members would
  // have endpoints_ read an unbound reference.
  PresenceLoop() : world_(chat_world()), endpoints_(world_.info()["peers"]["chat"]) {
    const njson& chat = world_.info()["peers"]["chat"];
    folder_ = chat["folder"].get<std::string>();
    const std::string admin = chat["admin"].get<std::string>();
    admin_port_ = static_cast<unsigned short>(std::stoi(admin.substr(admin.rfind(':') + 1)));
    // Clears the connections and the plan left by an earlier test in the shared world.
    admin_call(boost::beast::http::verb::post, "/reset");
    plan({});
    // A 15 s pass means a test sees a single pass unless it shortens it. The fixed clock and pid
    // make the activity frame equal kActivity.
    settings_ = PresenceSettings{.application_id = std::string(kAppId),
                                 .web_domain = "morvenhald.test",
                                 .site_url = "https://morvenhald.test",
                                 .endpoint_prefix = endpoints_.prefix(),
                                 .pid = kPid,
                                 .pass_interval = 15s,
                                 .socket_timeout = 2s,
                                 .now_unix_secs = [] { return kStart; }};
  }

  // The loop thread refers to settings_ and control_, so it must be stopped and joined before they
  // are destroyed.
  ~PresenceLoop() override {
    control_.request_stop();
    if (loop_.joinable()) loop_.join();
  }

  std::string admin_call(boost::beast::http::verb verb, const std::string& path,
                         const std::string& body = "") {
    // The helper sizes only a POST's body.
    return testing::http_request(admin_port_, verb, path,
                                 {{"content-length", std::to_string(body.size())}}, body)
        .body;
  }
  // Sets how the peer behaves. Keys name a step such as "handshake" or "activity", and values name
  // a behaviour; an empty object means plain answers.
  void plan(const njson& value) {
    admin_call(boost::beast::http::verb::put, "/plan", value.dump());
  }
  // One record per connection the peer accepted, holding "socket", "frames" and "ended".
  njson connections() {
    return njson::parse(admin_call(boost::beast::http::verb::get, "/connections"));
  }

  void start(bool enabled) {
    // The switch is set before the thread starts, so the first pass already sees it. Any change to
    // settings_ must also come before this, since the thread reads the fixture's copy.
    control_.set_enabled(enabled);
    loop_ = std::thread([this] { run_presence(settings_, control_); });
  }

  // Waits up to `limit` for the status; the last one seen otherwise.
  std::string status_becomes(const std::string& wanted, std::chrono::milliseconds limit = 8s) {
    // Polls every 10 ms. If no status was ever reported, it gives an empty string.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string seen;
    while (std::chrono::steady_clock::now() < deadline) {
      seen = control_.status().value_or("");
      if (seen == wanted) return seen;
      std::this_thread::sleep_for(10ms);
    }
    return seen;
  }

  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 8s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The frames of connection `n` as [opcode, payload] pairs.
  std::vector<std::pair<int, std::string>> frames_of(std::size_t n) {
    std::vector<std::pair<int, std::string>> out;
    const njson all = connections();
    // A connection not made yet gives an empty list instead of throwing, so comparisons simply
    // fail.
    if (n >= all.size()) return out;
    for (const njson& frame : all[n]["frames"]) {
      out.emplace_back(frame["opcode"].get<int>(), frame["payload"].get<std::string>());
    }
    return out;
  }

  TestWorld& world_;
  testing::ChatEndpoints endpoints_;
  // The world's sockets' folder, the launcher's runtime folder on Linux.
  std::filesystem::path folder_;
  unsigned short admin_port_ = 0;
  PresenceSettings settings_;
  PresenceControl control_;
  std::thread loop_;
};

using Frames = std::vector<std::pair<int, std::string>>;
// The same text that handshake_payload(kAppId) is checked to give.
const std::string kHandshake = R"({"client_id":"1283746501928374650","v":1})";

// Of the endpoint numbers, only socket 3 is served by the peer, and the loop reaches it. It then
// sends the handshake as opcode 0 and the activity as opcode 1.
TEST_F(PresenceLoop, OnlySocketThreeListensAndItGetsTheHandshakeAndTheActivity) {
  start(true);
  EXPECT_EQ(status_becomes(std::string(kPresenceConnected)), kPresenceConnected);
  EXPECT_TRUE(control_.connected());
  const njson all = connections();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["socket"], 3);
  EXPECT_EQ(frames_of(0), (Frames{{0, kHandshake}, {1, kActivity}}));
}

TEST_F(PresenceLoop, SwitchingOffSendsOneCloseFrameAtOnceAndOnAgainTheSameStart) {
  start(true);
  ASSERT_EQ(status_becomes(std::string(kPresenceConnected)), kPresenceConnected);
  const auto off_at = std::chrono::steady_clock::now();
  control_.set_enabled(false);
  EXPECT_EQ(status_becomes("Kapalı"), "Kapalı");
  // The wait ended on the change, well before the 15-second pass.
  EXPECT_LT(std::chrono::steady_clock::now() - off_at, 5s);
  EXPECT_FALSE(control_.connected());
  // The peer marks the connection ended once the close frame (opcode 2, "{}") has ended it.
  ASSERT_TRUE(wait_until([&] { return connections()[0]["ended"].get<bool>(); }));
  EXPECT_EQ(frames_of(0), (Frames{{0, kHandshake}, {1, kActivity}, {2, "{}"}}));

  control_.set_enabled(true);
  EXPECT_EQ(status_becomes(std::string(kPresenceConnected)), kPresenceConnected);
  // Switching back on opens a second connection, and the fixed clock gives it the same start time
  // as the first.
  EXPECT_EQ(frames_of(1), (Frames{{0, kHandshake}, {1, kActivity}}));
}

TEST_F(PresenceLoop, WithTheSwitchOffAtStartNothingIsOpened) {
  start(false);
  EXPECT_EQ(status_becomes("Kapalı"), "Kapalı");
  // Leaves the loop time to open a connection, had it wrongly done so.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(connections().size(), 0u);
}

TEST_F(PresenceLoop, WithoutAChatClientItIsNotRunning) {
  const testing::NoChatClient nobody;
  // An endpoint prefix where nothing listens.
  settings_.endpoint_prefix = nobody.prefix();
  start(true);
  EXPECT_EQ(status_becomes("Discord açık değil"), "Discord açık değil");
  EXPECT_FALSE(control_.connected());
  EXPECT_EQ(connections().size(), 0u);
}

TEST_F(PresenceLoop, AHandshakeRefusedIsRetriedEveryPassWithoutACloseFrame) {
  plan({{"handshake", "closeFrame"}});
  // With a 150 ms pass, three connections arrive well within the 8 s wait. Only the first two are
  // checked, because the third may still be in progress.
  settings_.pass_interval = 150ms;
  start(true);
  EXPECT_EQ(status_becomes("Discord açık değil"), "Discord açık değil");
  ASSERT_TRUE(wait_until([&] { return connections().size() >= 3; }));
  for (std::size_t n = 0; n < 2; ++n) EXPECT_EQ(frames_of(n), (Frames{{0, kHandshake}})) << n;
}

TEST_F(PresenceLoop, AnApplicationIdThatIsNotDigitsOpensNothing) {
  // The id is refused before any connection is tried, so the peer records nothing.
  settings_.application_id = "12ab";
  start(true);
  EXPECT_EQ(status_becomes("Discord açık değil"), "Discord açık değil");
  EXPECT_EQ(connections().size(), 0u);
}

// plan is the peer's behaviour at the activity step, and closed says whether the loop must end the
// connection with a close frame.
struct ActivityCase {
  std::string_view plan;
  std::string status;
  bool connected;
  bool closed;
};

TEST_F(PresenceLoop, EachActivityAnswerHasItsStatusAndAFailedOneACloseFrame) {
  const std::vector<ActivityCase> cases{
      {"oversized", "Bağlantı koptu", false, true},
      {"largest", std::string(kPresenceConnected), true, false},
      {"error", "Discord reddetti: Invalid Client ID", false, true},
      {"errorNoMessage", "Discord reddetti: bilinmeyen hata", false, true},
      {"acceptNoLogo", std::string(kPresenceConnectedNoLogo), true, false},
      {"close", "Bağlantı koptu", false, true},
      {"closeFrame", "Bağlantı koptu", false, true},
  };
  // Each case resets the world and runs its own control and thread, so connection 0 always belongs
  // to this case.
  for (const ActivityCase& c : cases) {
    admin_call(boost::beast::http::verb::post, "/reset");
    plan({{"activity", c.plan}});
    PresenceControl control;
    control.set_enabled(true);
    std::thread loop([&] { run_presence(settings_, control); });
    const auto deadline = std::chrono::steady_clock::now() + 8s;
    while (control.status().value_or("") != c.status &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(control.status().value_or(""), c.status) << c.plan;
    EXPECT_EQ(control.connected(), c.connected) << c.plan;
    if (c.closed) {
      // The wait's result is not checked here; the frame checks below show whether the connection
      // ended properly.
      wait_until([&] { return connections()[0]["ended"].get<bool>(); });
      const Frames frames = frames_of(0);
      // The peer may end the connection before the close frame arrives.
      if (frames.size() == 3) {
        EXPECT_EQ(frames[2], (std::pair<int, std::string>{2, "{}"})) << c.plan;
      }
      EXPECT_LE(frames.size(), 3u) << c.plan;
    } else {
      // An accepted answer leaves only the handshake and activity frames, with no close frame.
      EXPECT_EQ(frames_of(0).size(), 2u) << c.plan;
    }
    // Stops and joins before the next case, so two loops never share the peer.
    control.request_stop();
    loop.join();
  }
}

TEST_F(PresenceLoop, AFrozenChatClientNeverHoldsSwitchingOff) {
  plan({{"handshake", "silent"}});
  // A short socket time-out, so the silent handshake fails quickly. Switching off must then reach
  // the off status within 2 s.
  settings_.socket_timeout = 300ms;
  start(true);
  EXPECT_EQ(status_becomes("Discord açık değil"), "Discord açık değil");
  control_.set_enabled(false);
  EXPECT_EQ(status_becomes("Kapalı", 2s), "Kapalı");
}

TEST_F(PresenceLoop, AChatClientThatDripsItsAnswerIsGivenUpAtTheFramesDeadline) {
  struct Case {
    const char* step;
    std::string status;
    Frames frames;
  };
  // A handshake that never arrives gives the not-running status and no close frame. An activity
  // answer that never arrives gives the lost-connection status and a close frame.
  const std::vector<Case> cases{
      {"handshake", "Discord açık değil", Frames{{0, kHandshake}}},
      {"activity", "Bağlantı koptu", Frames{{0, kHandshake}, {1, kActivity}, {2, "{}"}}},
  };
  for (const Case& c : cases) {
    admin_call(boost::beast::http::verb::post, "/reset");
    plan({{c.step, "drip"}, {"dripMs", 50}});
    // Every byte comes well within the socket's time-out; the frame does not
    // come within its own deadline.
    PresenceSettings settings = settings_;
    settings.socket_timeout = 3s;
    settings.frame_timeout = 500ms;
    PresenceControl control;
    control.set_enabled(true);
    std::thread loop([&] { run_presence(settings, control); });
    EXPECT_TRUE(wait_until([&] { return control.status().value_or("") == c.status; })) << c.step;
    EXPECT_FALSE(control.connected()) << c.step;
    EXPECT_TRUE(wait_until([&] { return connections()[0]["ended"].get<bool>(); })) << c.step;
    EXPECT_EQ(frames_of(0), c.frames) << c.step;
    control.request_stop();
    loop.join();
  }
}

TEST_F(PresenceLoop, SwitchingOffWhileADrippedAnswerIsReadIsHonouredAtOnce) {
  struct Case {
    const char* step;
    // The frames the client had when the switch went off, then all of them.
    std::size_t received;
    Frames frames;
  };
  const std::vector<Case> cases{
      {"handshake", 1, Frames{{0, kHandshake}}},
      {"activity", 2, Frames{{0, kHandshake}, {1, kActivity}, {2, "{}"}}},
  };
  for (const Case& c : cases) {
    admin_call(boost::beast::http::verb::post, "/reset");
    plan({{c.step, "drip"}, {"dripMs", 100}});
    // Neither time-out would end this read for minutes.
    PresenceSettings settings = settings_;
    settings.socket_timeout = 60s;
    settings.frame_timeout = 600s;
    PresenceControl control;
    control.set_enabled(true);
    std::thread loop([&] { run_presence(settings, control); });
    // The peer has recorded c.received frames, so the loop is now waiting on the dripped answer.
    ASSERT_TRUE(wait_until([&] {
      const njson all = connections();
      return !all.empty() && all[0]["frames"].size() == c.received;
    })) << c.step;
    // The answer is still dripping: nothing has been reported yet.
    EXPECT_FALSE(control.status()) << c.step;
    control.set_enabled(false);
    EXPECT_TRUE(wait_until([&] { return control.status().value_or("") == "Kapalı"; }, 3s))
        << c.step << ": " << control.status().value_or("(none)");
    EXPECT_FALSE(control.connected()) << c.step;
    EXPECT_TRUE(wait_until([&] { return connections()[0]["ended"].get<bool>(); })) << c.step;
    EXPECT_EQ(frames_of(0), c.frames) << c.step;
    // Only one connection: a switch-off during the read does not lead to another attempt.
    EXPECT_EQ(connections().size(), 1u) << c.step;
    control.request_stop();
    loop.join();
  }
}

TEST_F(PresenceLoop, AChatClientThatQuitsLeavesTheConnectedStatus) {
  start(true);
  ASSERT_EQ(status_becomes(std::string(kPresenceConnected)), kPresenceConnected);
  admin_call(boost::beast::http::verb::post, "/drop");
  ASSERT_TRUE(wait_until([&] { return connections()[0]["ended"].get<bool>(); }));
  // Even 300 ms after the drop, the status still reports connected. The peer quitting does not
  // change the status at once.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(control_.status(), std::string(kPresenceConnected));
  EXPECT_TRUE(control_.connected());
  // Switching off closes the dead connection without raising SIGPIPE.
  control_.set_enabled(false);
  EXPECT_EQ(status_becomes("Kapalı"), "Kapalı");
}

// The launcher itself: its setup hook starts the thread, which finds the chat
// client in XDG_RUNTIME_DIR, and save_settings turns it off. Linux only: the
// launcher is started as a POSIX process, and on Windows its pipes' names are
// the chat client's own, which no test may serve beside other programs under
// the same Wine server.
#if MH_TEST_HAS_POSIX_PROCESSES
TEST_F(PresenceLoop, TheLaunchersSetupHookStartsThePresenceThread) {
  // The launcher gets its own appdata folder, and folder_ as its runtime folder so it finds the
  // world's sockets.
  const testing::TempDir dir;
  testing::ServingLauncher launcher(
      dir / "appdata", folder_,
      {"MH_DISCORD_APP_ID=" + std::string(kAppId), "MH_WEB_DOMAIN=morvenhald.test",
       "MH_SITE_URL=https://morvenhald.test"});
  ASSERT_TRUE(launcher.serving());
  const std::string connected =
      R"({"ok":{"connected":true,"message":"Bağlandı — Discord'da görünüyorsunuz"}})";
  // The launcher's state answer is compared as exact JSON text.
  EXPECT_TRUE(wait_until([&] { return launcher.call("discord_state", "{}").second == connected; }));
  const Frames frames = frames_of(0);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], (std::pair<int, std::string>{0, kHandshake}));
  // The launcher runs with its own clock and pid, so only the fields set from its environment are
  // compared.
  const njson activity = njson::parse(frames[1].second);
  EXPECT_EQ(activity["args"]["activity"]["details"], "morvenhald.test");
  EXPECT_EQ(activity["args"]["activity"]["buttons"][0]["url"], "https://morvenhald.test");

  EXPECT_EQ(launcher.call("save_settings", R"({"settings":{"discord":false}})").second,
            R"({"ok":null})");
  EXPECT_TRUE(wait_until([&] {
    return launcher.call("discord_state", "{}").second ==
           R"({"ok":{"connected":false,"message":"Kapalı"}})";
  }));
  // The switch-off appends a close frame to the same connection 0 instead of opening a new one.
  EXPECT_TRUE(wait_until([&] { return frames_of(0).size() == 3; }));
  EXPECT_EQ(frames_of(0).back(), (std::pair<int, std::string>{2, "{}"}));
}
#endif

}  // namespace
}  // namespace mh::online
