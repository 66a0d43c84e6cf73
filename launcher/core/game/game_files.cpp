// options.txt and servers.dat, rewritten before every launch.

#include "game/game_files.hpp"

#include <cstdio>
#include <system_error>

#include "base/fd.hpp"
#include "base/lines.hpp"
#include "base/unicode.hpp"
#include "files/replace.hpp"
#include "store/store.hpp"

namespace mh::game {
namespace {

namespace fs = std::filesystem;

// Matched as a line prefix, so "resourcePacks:[]" and "resourcePacks:x" are both replaced.
constexpr std::string_view kResourcePacksKey = "resourcePacks:";
// An NBT string's length is a u16, so 65,535 bytes is the largest it can hold.
constexpr std::size_t kMaxNbtString = 0xFFFF;

// NBT tag ids: End 0, Byte 1, String 8, List 9, Compound 10.
constexpr std::uint8_t kTagEnd = 0;
constexpr std::uint8_t kTagByte = 1;
constexpr std::uint8_t kTagString = 8;
constexpr std::uint8_t kTagList = 9;
constexpr std::uint8_t kTagCompound = 10;

// The text inside a JSON string's quotes: the game reads the resource-pack list
// as JSON, so a quote or backslash in the name must not end or bend the string.
std::string json_string_body(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
      out += escape;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A pack named Pack gives resourcePacks:["file/Pack"].
std::string resource_packs_line(std::string_view pack_name) {
  return std::string(kResourcePacksKey) + "[\"file/" + json_string_body(pack_name) + "\"]";
}

// Big-endian, and only the low 16 bits are written, so callers keep the value at or below 0xFFFF.
void append_u16(std::vector<std::uint8_t>& buffer, std::size_t value) {
  buffer.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
  buffer.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// Encodes one UTF-16 code unit: 'é' (U+00E9) becomes C3 A9, and a surrogate such as D83D becomes
// the three bytes ED A0 BD.
void append_code_unit(std::string& out, char32_t unit) {
  if (unit != 0 && unit < 0x80) {
    out.push_back(static_cast<char>(unit));
  } else if (unit < 0x800) {
    // NUL takes the two-byte form, so no zero byte ever appears.
    out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
    out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
    out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
  }
}

void append_code_point(std::string& out, char32_t cp) {
  if (cp < 0x10000) {
    append_code_unit(out, cp);
    return;
  }
  // U+1F600 has offset 0xF600, giving the units D83D and DE00, which makes six bytes in all.
  const char32_t offset = cp - 0x10000;
  append_code_unit(out, 0xD800 + (offset >> 10));
  append_code_unit(out, 0xDC00 + (offset & 0x3FF));
}

struct ModifiedUtf8 {
  std::string bytes;
  std::size_t whole_prefix = 0;  // bytes of the longest run of whole characters within the limit
};

// A byte that fails to decode becomes U+FFFD (EF BF BD) and only that one byte is skipped.
// whole_prefix stops growing once the output passes the limit, so it ends on the last character
// boundary at or below 65,535 bytes.
ModifiedUtf8 encode(std::string_view text) {
  ModifiedUtf8 out;
  out.bytes.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto decoded = decode_utf8(text, at);
    append_code_point(out.bytes, decoded ? decoded->cp : char32_t{0xFFFD});
    at += decoded ? decoded->length : 1;
    if (out.bytes.size() <= kMaxNbtString) out.whole_prefix = out.bytes.size();
  }
  return out;
}

void append_bytes(std::vector<std::uint8_t>& buffer, std::string_view bytes) {
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
}

std::expected<void, CoreError> append_string_tag(std::vector<std::uint8_t>& buffer,
                                                 std::string_view name, std::string_view value,
                                                 const fs::path& file) {
  const ModifiedUtf8 encoded = encode(value);
  // A value that is too long is refused rather than cut, unlike tag names in write_nbt_name.
  if (encoded.bytes.size() > kMaxNbtString) {
    return std::unexpected(CoreError::io(base::utf8_text(file) + ": the " + std::string(name) +
                                         " takes " + std::to_string(encoded.bytes.size()) +
                                         " bytes, more than the " + std::to_string(kMaxNbtString) +
                                         " an NBT string holds"));
  }
  write_nbt_name(buffer, kTagString, name);
  append_u16(buffer, encoded.bytes.size());
  append_bytes(buffer, encoded.bytes);
  return {};
}

std::expected<void, CoreError> create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(CoreError::io(base::utf8_text(folder) + ": " + ec.message()));
  return {};
}

}  // namespace

std::string options_txt_with_pack(std::string_view old_text, std::string_view pack_name) {
  const std::string new_line = resource_packs_line(pack_name);
  std::string out;
  out.reserve(old_text.size() + new_line.size() + 1);
  bool replaced = false;
  // Each line is written back with a '\n' after it. Every line carrying the key is replaced, so
  // two such lines become two identical copies of the new line.
  for (const std::string_view line : base::split_lines(old_text)) {
    if (line.starts_with(kResourcePacksKey)) {
      out += new_line;
      replaced = true;
    } else {
      out += line;
    }
    out.push_back('\n');
  }
  // When no line had the key, the pack line goes at the end.
  if (!replaced) out += new_line + "\n";
  return out;
}

std::expected<void, CoreError> update_options_txt(const fs::path& game_folder,
                                                  std::string_view pack_name) {
  const fs::path target = game_folder / "options.txt";
  // Anything unreadable counts as empty; the bytes are not judged as UTF-8, so
  // a file in another encoding keeps its other lines exactly.
  const std::string old_text = files::read_whole_file(target).value_or(std::string());
  // The folder is created only after the read, since a read failure already counts as empty text.
  if (auto made = create_folder(game_folder); !made) return made;
  auto written =
      files::replace_file(target, options_txt_with_pack(old_text, pack_name), "txt-part");
  if (!written) {
    // The error detail from replace_file is prefixed with the target path so the message names the
    // file.
    return std::unexpected(CoreError::io(base::utf8_text(target) + ": " + written.error().detail));
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, CoreError> servers_dat_bytes(const ServerListEntry& entry,
                                                                      const fs::path& file) {
  std::vector<std::uint8_t> out;
  // The root is an unnamed compound holding a list named "servers".
  write_nbt_name(out, kTagCompound, "");
  write_nbt_name(out, kTagList, "servers");
  // The list's element type is compound, followed by a 4-byte big-endian count of 1.
  out.push_back(kTagCompound);
  out.insert(out.end(), {0, 0, 0, 1});
  // When accept_textures is false the byte tag is left out, not written as 0.
  if (entry.accept_textures) {
    write_nbt_name(out, kTagByte, "acceptTextures");
    out.push_back(1);
  }
  if (auto ip = append_string_tag(out, "ip", entry.ip, file); !ip) {
    return std::unexpected(ip.error());
  }
  if (auto name = append_string_tag(out, "name", entry.name, file); !name) {
    return std::unexpected(name.error());
  }
  // The first End closes the server entry; the second closes the root compound.
  out.push_back(kTagEnd);
  out.push_back(kTagEnd);
  return out;
}

std::expected<void, CoreError> write_servers_dat(const fs::path& game_folder,
                                                 const ServerListEntry& entry) {
  const fs::path target = game_folder / "servers.dat";
  if (auto made = create_folder(game_folder); !made) return made;
  auto bytes = servers_dat_bytes(entry, target);
  if (!bytes) return std::unexpected(bytes.error());
  // The NBT bytes are viewed as chars so replace_file can take them as text.
  const std::string_view content(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto written = files::replace_file(target, content, "dat-part");
  if (!written) {
    return std::unexpected(CoreError::io(base::utf8_text(target) + ": " + written.error().detail));
  }
  return {};
}

void write_nbt_name(std::vector<std::uint8_t>& buffer, std::uint8_t tag_id, std::string_view name) {
  const ModifiedUtf8 encoded = encode(name);
  buffer.push_back(tag_id);
  // The length is that of the whole-character prefix, so an overlong name is silently cut and
  // never fails.
  append_u16(buffer, encoded.whole_prefix);
  append_bytes(buffer, std::string_view(encoded.bytes).substr(0, encoded.whole_prefix));
}

std::vector<std::string> extra_jvm_flags(const LaunchOptions& options) {
  std::vector<std::string> flags;
  // Room for the kiosk and token properties plus the options' own arguments.
  flags.reserve(options.jvm_args.size() + 2);
  if (options.kiosk) flags.emplace_back("-Dmorvenhald.kiosk=true");
  // A token that is present but empty adds no property.
  if (options.token && !options.token->empty()) {
    flags.push_back("-Dmorvenhald.token=" + *options.token);
  }
  flags.insert(flags.end(), options.jvm_args.begin(), options.jvm_args.end());
  return flags;
}

}  // namespace mh::game
