// The skin lookup's pure parts: base64 both ways, the texture description of a
// session answer, and the checks on what the lookup is given.
#include <array>

#include "online/skin.hpp"

namespace mh::online {
namespace {

// A character's index in this alphabet is its 6-bit value: 'A' is 0 and '/' is 63.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kPngPrefix = "data:image/png;base64,";
// The first four bytes of the PNG signature, which has_png_signature compares against.
constexpr std::string_view kPngSignature = "\x89PNG";
constexpr int kNotInAlphabet = -1;
constexpr int kSkipped = -2;

// Maps each byte to its 6-bit value, maps tab, newline, carriage return and space to kSkipped, and
// maps everything else to kNotInAlphabet. It is evaluated at compile time into kDecode.
constexpr std::array<int, 256> decode_table() {
  std::array<int, 256> table{};
  table.fill(kNotInAlphabet);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  }
  for (const char c : {'\t', '\n', '\r', ' '}) table[static_cast<unsigned char>(c)] = kSkipped;
  return table;
}

constexpr std::array<int, 256> kDecode = decode_table();

const json::Value* member(const json::Value* object, std::string_view key) {
  if (object == nullptr || object->kind != json::Kind::Object) return nullptr;
  return object->find(key);
}

const json::Value* skin_of(const json::Value& textures) {
  return member(member(&textures, "textures"), "SKIN");
}

// Only the ASCII letters of text are lowered. lower_prefix must already be lower case, because it
// is compared exactly as given.
bool starts_with_folded(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out;
  // Four characters give three bytes; the extra two cover a trailing partial group.
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  int values = 0;
  for (const char c : text) {
    // Padding and everything after it are ignored, so "QQ==" and "QQ==xyz" both decode to "A".
    if (c == '=') break;
    const int v = kDecode[static_cast<unsigned char>(c)];
    if (v == kSkipped) continue;
    if (v == kNotInAlphabet) return std::nullopt;
    group = (group << 6) | static_cast<std::uint32_t>(v);
    // After four values, group holds 24 bits, which are taken out high byte first; for example,
    // "QUJD" gives "ABC".
    if (++values == 4) {
      out.push_back(static_cast<char>((group >> 16) & 0xff));
      out.push_back(static_cast<char>((group >> 8) & 0xff));
      out.push_back(static_cast<char>(group & 0xff));
      group = 0;
      values = 0;
    }
  }
  // Two values carry one byte, three carry two; the unused low bits are not checked.
  if (values == 2) out.push_back(static_cast<char>((group >> 4) & 0xff));
  if (values == 3) {
    out.push_back(static_cast<char>((group >> 10) & 0xff));
    out.push_back(static_cast<char>((group >> 2) & 0xff));
  }
  // A single leftover value holds only six bits, so it adds no byte; "QUJDR" decodes like "QUJD".
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Each full three-byte group becomes four characters.
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (static_cast<unsigned char>(bytes[i]) << 16) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
    for (const int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(group >> shift) & 0x3f]);
  }
  // One leftover byte becomes two characters plus "==", and two leftover bytes become three
  // characters plus "=". For example, "A" encodes as "QQ==" and "AB" as "QUI=".
  const std::size_t left = bytes.size() - i;
  if (left == 0) return out;
  std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
  if (left == 2) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
  out.push_back(kAlphabet[(group >> 18) & 0x3f]);
  out.push_back(kAlphabet[(group >> 12) & 0x3f]);
  out.push_back(left == 2 ? kAlphabet[(group >> 6) & 0x3f] : '=');
  out.push_back('=');
  return out;
}

std::string png_data_uri(std::string_view bytes) {
  return std::string(kPngPrefix) + base64_encode(bytes);
}

bool has_png_signature(std::string_view bytes) {
  return bytes.starts_with(kPngSignature);
}

std::optional<json::Value> textures_json(const json::Value& profile) {
  const json::Value* properties = member(&profile, "properties");
  // A missing or non-array properties member yields no description.
  if (properties == nullptr || properties->kind != json::Kind::Array) return std::nullopt;
  for (const json::Value& element : properties->items) {
    const json::Value* name = member(&element, "name");
    if (name == nullptr || name->kind != json::Kind::String || name->text != "textures") continue;
    // The first property named "textures" decides; later ones are not tried.
    const json::Value* value = element.find("value");
    // Once the first property named "textures" is found, any failure in its value ends the search
    // with none.
    if (value == nullptr || value->kind != json::Kind::String) return std::nullopt;
    auto decoded = base64_decode(value->text);
    if (!decoded) return std::nullopt;
    auto parsed = json::parse(*decoded);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }
  return std::nullopt;
}

std::optional<std::string> skin_url(const json::Value& profile) {
  auto textures = textures_json(profile);
  if (!textures) return std::nullopt;
  // A missing step anywhere in textures.SKIN.url yields null through member, and so no address.
  const json::Value* url = member(skin_of(*textures), "url");
  if (url == nullptr || url->kind != json::Kind::String) return std::nullopt;
  return url->text;
}

bool is_slim(const json::Value& profile) {
  auto textures = textures_json(profile);
  if (!textures) return false;
  // A missing metadata or model counts as the wide model, so the result is false.
  const json::Value* model = member(member(skin_of(*textures), "metadata"), "model");
  return model != nullptr && model->kind == json::Kind::String && model->text == "slim";
}

bool is_profile_id(std::string_view id) {
  // The id must be exactly 32 characters; letters may be upper or lower case.
  if (id.size() != 32) return false;
  for (const char c : id) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool is_web_address(std::string_view url) {
  return starts_with_folded(url, "https://") || starts_with_folded(url, "http://");
}

}  // namespace mh::online
