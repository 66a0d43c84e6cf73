// The status ping's packet codec, frame and JSON readers and address rule.
#include "online/ping.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mh::online {
namespace {

// Builds a byte string from int values, keeping the low eight bits of each one.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Renders bytes as lower-case hex pairs separated by single spaces, so "\x81\x06" reads as "81
// 06".
std::string hex(std::string_view data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : data) {
    if (!out.empty()) out += ' ';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

// A status response frame as a server writes it.
std::string response_frame(std::string_view text, std::string id = bytes({0x00})) {
  // The default id is a single zero byte; the text's byte length is written as a varint before the
  // text, and frame_packet wraps the whole packet.
  std::string packet = id;
  write_varint(static_cast<std::uint32_t>(text.size()), packet);
  packet += text;
  return frame_packet(packet);
}

TEST(PingPackets, TheHandshakeForLocalhostIsTheDocumentedBytes) {
  // Length 16; id 0; protocol 769 as 81 06; "localhost" with its length 9;
  // port 25565 big-endian (63 dd); next state 1.
  EXPECT_EQ(hex(handshake_packet("localhost", 25565)),
            "10 00 81 06 09 6c 6f 63 61 6c 68 6f 73 74 63 dd 01");
  EXPECT_EQ(hex(status_request()), "01 00");
}

// The host length counts UTF-8 bytes: "ş.tr" has four characters but five bytes (05). Port 1 is
// written big-endian as 00 01.
TEST(PingPackets, TheHandshakeCarriesTheHostAsGivenInUtf8) {
  EXPECT_EQ(hex(handshake_packet("ş.tr", 1)), "0c 00 81 06 05 c5 9f 2e 74 72 00 01 01");
}

// Seven bits go into each byte, lowest first, with the high bit set on every byte but the last. So
// 128 gives 80 01: the low seven bits are 0 with the continuation bit, then 1. The largest 32-bit
// value needs five bytes.
TEST(PingPackets, VarintsAreSevenBitsAByteLowestFirst) {
  const std::pair<std::uint32_t, std::string> cases[] = {
      {0, "00"},
      {1, "01"},
      {127, "7f"},
      {128, "80 01"},
      {255, "ff 01"},
      {769, "81 06"},
      {25565, "dd c7 01"},
      {2097151, "ff ff 7f"},
      {2147483647, "ff ff ff ff 07"},
      {0xFFFFFFFFu, "ff ff ff ff 0f"},
  };
  for (const auto& [value, expected] : cases) {
    // The "x" already in the buffer shows that write_varint appends; only the bytes after it are
    // compared.
    std::string out = "x";
    write_varint(value, out);
    EXPECT_EQ(hex(out.substr(1)), expected) << value;
  }
}

// Every proper prefix of the frame, the empty one included, gives nullopt; the text appears only
// once the last byte is present.
TEST(PingFrames, AssemblesAResponseOnlyOnceAllOfItArrived) {
  const std::string frame = response_frame(R"({"a":1})");
  for (std::size_t n = 0; n < frame.size(); ++n) {
    EXPECT_EQ(parse_status_frame(frame.substr(0, n)), std::nullopt) << n;
  }
  EXPECT_EQ(parse_status_frame(frame), R"({"a":1})");
}

// The packet id is read as a varint and not checked: 133 takes two bytes (85 01). Bytes after the
// text, both inside and after the frame, are ignored.
TEST(PingFrames, IgnoresBytesAfterTheTextAndAcceptsAnyPacketId) {
  std::string packet = bytes({0x85, 0x01});  // id 133
  write_varint(2, packet);
  packet += "{}";
  packet += "junk inside the frame";
  EXPECT_EQ(parse_status_frame(frame_packet(packet) + "after the frame"), "{}");
}

// The text here is 302 bytes, so its length varint needs two bytes.
TEST(PingFrames, ReadsALongTextWithAMultiByteLength) {
  const std::string text = "\"" + std::string(300, 'a') + "\"";
  EXPECT_EQ(parse_status_frame(response_frame(text)), text);
}

// One named malformed input; the name becomes the test's suffix.
struct BadFrame {
  std::string name;
  std::string data;
};

class UnusableFrames : public ::testing::TestWithParam<BadFrame> {};

// Checks that each bad frame is rejected for its content and not merely because too few bytes have
// arrived.
TEST_P(UnusableFrames, NeverGiveAResponse) {
  EXPECT_EQ(parse_status_frame(GetParam().data), std::nullopt);
  // More bytes after an unusable frame do not make it usable.
  EXPECT_EQ(parse_status_frame(GetParam().data + std::string(64, '\0')), std::nullopt);
}

// The names state each defect: a frame length of zero, or one that is negative or too long for a
// varint; an id or text length that runs past the frame; a negative text length; text longer than
// the frame; and text that is not well-formed UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Frames, UnusableFrames,
    ::testing::Values(
        BadFrame{"zero_length", bytes({0x00})},
        BadFrame{"negative_length", bytes({0xff, 0xff, 0xff, 0xff, 0x0f, 0x00, 0x02})},
        BadFrame{"length_not_ended_in_five_bytes", bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x01})},
        BadFrame{"packet_id_runs_past_the_frame", bytes({0x02, 0x80, 0x80})},
        BadFrame{"text_length_runs_past_the_frame", bytes({0x02, 0x00, 0x80})},
        BadFrame{"negative_text_length", bytes({0x06, 0x00, 0xff, 0xff, 0xff, 0xff, 0x0f})},
        BadFrame{"text_past_the_frame", bytes({0x03, 0x00, 0x05, 'a'})},
        BadFrame{"invalid_utf8", bytes({0x04, 0x00, 0x02, 0xc3, 0x28})},
        BadFrame{"encoded_surrogate", bytes({0x05, 0x00, 0x03, 0xed, 0xa0, 0x80})},
        BadFrame{"overlong_form", bytes({0x04, 0x00, 0x02, 0xc0, 0xaf})}),
    [](const auto& info) { return info.param.name; });

// A frame of length 2 holding id 0 and a zero text length is complete and gives an empty string,
// which is distinct from nullopt.
TEST(PingFrames, AnEmptyTextIsAResponse) {
  EXPECT_EQ(parse_status_frame(bytes({0x02, 0x00, 0x00})), "");
}

// One status text with the online, max and motd values expected from it.
struct StatusText {
  std::string name;
  std::string json;
  ServerStatus status;
};

class StatusTexts : public ::testing::TestWithParam<StatusText> {};

// Only the two counts and the flattened message are compared; all of these texts must parse
// successfully.
TEST_P(StatusTexts, GiveTheCountsAndTheFlattenedDescription) {
  auto status = parse_status_json(GetParam().json);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(status->online, GetParam().status.online);
  EXPECT_EQ(status->max, GetParam().status.max);
  EXPECT_EQ(status->motd, GetParam().status.motd);
}

// Counts must be JSON integers without fraction or exponent and must be non-negative. One that
// fits 64 bits keeps its low 32 bits, so 2^32+5 gives 5 and 2^64-1 gives 4294967295, while
// anything larger or of another type gives 0. The description is a string or an object whose
// "text" comes first and whose "extra" array is walked in order, recursing into objects; members
// that are neither strings nor objects are skipped. Formatting codes stay in the text. A top-level
// value that is not an object still succeeds, with zeros and an empty message.
INSTANTIATE_TEST_SUITE_P(
    Json, StatusTexts,
    ::testing::Values(
        StatusText{"counts",
                   R"({"players":{"online":5,"max":100},"description":"Selam"})",
                   {5, 100, "Selam"}},
        StatusText{"fraction_and_negative", R"({"players":{"online":1.5,"max":-3}})", {0, 0, ""}},
        StatusText{"exponent", R"({"players":{"online":1e2,"max":0}})", {0, 0, ""}},
        StatusText{"low_32_bits",
                   R"({"players":{"online":4294967301,"max":18446744073709551615}})",
                   {5, 4294967295u, ""}},
        StatusText{
            "beyond_64_bits", R"({"players":{"online":18446744073709551616,"max":1}})", {0, 1, ""}},
        StatusText{"count_as_text", R"({"players":{"online":"5","max":null}})", {0, 0, ""}},
        StatusText{"players_not_an_object", R"({"players":[5,100]})", {0, 0, ""}},
        StatusText{"extra_chain",
                   R"({"description":{"text":"a","extra":["b",{"text":"c"}]}})",
                   {0, 0, "abc"}},
        StatusText{
            "nested_extra_and_odd_elements",
            R"({"description":{"extra":[{"text":"x","extra":[{"text":"y"},1,null]},true,["z"]]}})",
            {0, 0, "xy"}},
        StatusText{"text_not_a_string", R"({"description":{"text":5,"extra":["k"]}})", {0, 0, "k"}},
        StatusText{
            "extra_not_an_array", R"({"description":{"text":"t","extra":"u"}})", {0, 0, "t"}},
        StatusText{"formatting_codes_kept", R"({"description":"§aYeşil§r"})", {0, 0, "§aYeşil§r"}},
        StatusText{"description_of_another_type", R"({"description":12})", {0, 0, ""}},
        StatusText{"whole_text_an_array", R"([1,2,3])", {0, 0, ""}},
        StatusText{"whole_text_a_string", R"( "x" )", {0, 0, ""}}),
    [](const auto& info) { return info.param.name; });

// Unlike a value of the wrong shape, these are read failures: truncated JSON, text after the
// value, empty input, a duplicated key, or leading bytes before the object.
TEST(StatusTexts, UnreadableTextIsAFailure) {
  for (std::string text :
       {std::string("{"), std::string(R"({"a":1} x)"), std::string(""),
        std::string(R"({"players":{},"players":{}})"), std::string("\xEF\xBB\xBF{}")}) {
    EXPECT_FALSE(parse_status_json(text)) << text;
  }
}

// Counting the outer object, nested(d) opens 1 + 2·(d−1) levels: 63 gives 125, which is within the
// limit, and 65 gives 129, which is over. Bare arrays show the exact edge: 128 pass and 129 fail.
TEST(StatusTexts, NestingIsLimitedTo128Levels) {
  auto nested = [](int depth) {
    std::string text = R"({"description":)";
    for (int i = 1; i < depth; ++i) text += R"({"extra":[)";
    text += R"("deep")";
    for (int i = 1; i < depth; ++i) text += "]}";
    return text + "}";
  };
  // Each level of the chain is an object and an array: 2 levels a step.
  auto ok = parse_status_json(nested(63));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->motd, "deep");
  EXPECT_FALSE(parse_status_json(nested(65)));
  EXPECT_TRUE(parse_status_json(std::string(128, '[') + std::string(128, ']')));
  EXPECT_FALSE(parse_status_json(std::string(129, '[') + std::string(129, ']')));
}

// A null pointer is treated as an absent value and flattens to an empty string.
TEST(FlattenText, NothingGivesEmptyText) {
  EXPECT_EQ(flatten_text(nullptr), "");
}

// An address with the host and port expected from it.
struct AddressRule {
  std::string address;
  std::string host;
  std::uint16_t port;
};

class AddressRules : public ::testing::TestWithParam<AddressRule> {};

// The port is taken after the last colon, and the host keeps everything before it, spaces and
// other colons included.
TEST_P(AddressRules, SplitAtTheLastColon) {
  EXPECT_EQ(split_address(GetParam().address), (ServerAddress{GetParam().host, GetParam().port}));
}

// A port counts only if it is all digits with at most one leading "+" and is at most 65535.
// Leading zeros are allowed (00080 gives 80) and 0 is kept. Anything else gives 25565, but the
// colon and the text after it are still cut from the host. With no colon the whole text is the
// host.
INSTANTIATE_TEST_SUITE_P(
    Ports, AddressRules,
    ::testing::Values(AddressRule{"mc.morvenhald.test:25566", "mc.morvenhald.test", 25566},
                      AddressRule{"mc.morvenhald.test", "mc.morvenhald.test", 25565},
                      AddressRule{"mc.morvenhald.test:", "mc.morvenhald.test", 25565},
                      AddressRule{"mc.morvenhald.test:+", "mc.morvenhald.test", 25565},
                      AddressRule{"mc.morvenhald.test:+25570", "mc.morvenhald.test", 25570},
                      AddressRule{"mc.morvenhald.test:25a", "mc.morvenhald.test", 25565},
                      AddressRule{"mc.morvenhald.test:65535", "mc.morvenhald.test", 65535},
                      AddressRule{"mc.morvenhald.test:65536", "mc.morvenhald.test", 25565},
                      AddressRule{"mc.morvenhald.test:99999999999", "mc.morvenhald.test", 25565},
                      AddressRule{"mc.morvenhald.test:-1", "mc.morvenhald.test", 25565},
                      AddressRule{"mc.morvenhald.test: 25566", "mc.morvenhald.test", 25565},
                      AddressRule{"mc.morvenhald.test:++1", "mc.morvenhald.test", 25565},
                      AddressRule{"mc:00080", "mc", 80}, AddressRule{"mc:0", "mc", 0},
                      AddressRule{"d3m0.127.0.0.1:25565", "d3m0.127.0.0.1", 25565},
                      AddressRule{"a:b:25570", "a:b", 25570}, AddressRule{":1", "", 1},
                      AddressRule{" spaced :7", " spaced ", 7}));

}  // namespace
}  // namespace mh::online
