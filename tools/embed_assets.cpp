// Build-time generator: turns the built page folder and the window icon into a
// C++ source holding the brotli-compressed files, a perfect-hash index over their
// URL paths and the content-security-policy hash of the page's module script.
//
//   embed_assets <page folder> <window icon .rgba> <output .cpp>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "config/asset_key_hash.hpp"

namespace fs = std::filesystem;

namespace {

struct PageFile {
  std::string key;  // URL path
  std::string bytes;
};

struct ModuleScript {
  std::string src;          // the src attribute's value
  std::size_t tag_end = 0;  // position just after "<script"
};

using Failure = std::string;

std::expected<std::string, Failure> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::expected<std::vector<PageFile>, Failure> read_page(const fs::path& root) {
  std::vector<PageFile> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    auto bytes = read_file(it->path());
    if (!bytes) return std::unexpected(bytes.error());
    files.push_back({"/" + fs::relative(it->path(), root, ec).generic_string(), *bytes});
  }
  if (ec) return std::unexpected("cannot list " + root.string() + ": " + ec.message());
  std::ranges::sort(files, {}, &PageFile::key);
  return files;
}

std::string_view mime_for(std::string_view key) {
  struct Row {
    std::string_view ext, mime;
  };
  static constexpr Row kRows[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".woff2", "font/woff2"},
      {".svg", "image/svg+xml"},
  };
  for (const auto& row : kRows)
    if (key.ends_with(row.ext)) return row.mime;
  return "application/octet-stream";
}

std::string attribute(std::string_view tag, std::string_view name) {
  const std::string needle = " " + std::string(name) + "=\"";
  const auto at = tag.find(needle);
  if (at == std::string_view::npos) return {};
  const auto start = at + needle.size();
  const auto stop = tag.find('"', start);
  return std::string(tag.substr(start, stop - start));
}

// The page must load exactly one script, a module with a src: an inline script
// could never run under the policy.
std::expected<ModuleScript, Failure> find_module_script(std::string_view html) {
  std::vector<ModuleScript> found;
  for (auto at = html.find("<script"); at != std::string_view::npos;
       at = html.find("<script", at + 1)) {
    const auto close = html.find('>', at);
    const auto tag = html.substr(at, close - at);
    if (attribute(tag, "type") != "module" || attribute(tag, "src").empty())
      return std::unexpected("index.html has a script that is not an external module");
    found.push_back({attribute(tag, "src"), at + std::string_view("<script").size()});
  }
  if (found.size() != 1) return std::unexpected("index.html must load exactly one module script");
  return found.front();
}

std::string sha256_base64(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char text[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int written = EVP_EncodeBlock(text, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(written));
}

std::expected<std::string, Failure> brotli(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  const bool ok =
      BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                            bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                            &size, reinterpret_cast<std::uint8_t*>(out.data()));
  if (!ok) return std::unexpected(std::string("brotli compression failed"));
  out.resize(size);
  return out;
}

struct Index {
  std::uint64_t seed = 0;
  std::vector<std::int32_t> slots;
};

// Tries seeds until every key lands in its own slot of a table of at least
// twice as many slots as keys.
std::expected<Index, Failure> perfect_index(const std::vector<PageFile>& files) {
  std::size_t size = 1;
  while (size < 2 * files.size()) size *= 2;
  for (std::uint64_t seed = 0; seed < 1'000'000; ++seed) {
    Index index{seed, std::vector<std::int32_t>(size, -1)};
    bool clash = false;
    for (std::size_t row = 0; row < files.size() && !clash; ++row) {
      auto& slot = index.slots[mh::app::detail::seeded_key_hash(files[row].key, seed) % size];
      clash = slot != -1;
      slot = static_cast<std::int32_t>(row);
    }
    if (!clash) return index;
  }
  return std::unexpected(std::string("no collision-free seed found"));
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void write_bytes(std::ostream& out, std::string_view name, std::string_view bytes) {
  out << "alignas(8) constexpr std::uint8_t " << name << "["
      << std::max<std::size_t>(bytes.size(), 1) << "] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 24 == 0 ? "\n    " : "")
        << static_cast<unsigned>(static_cast<std::uint8_t>(bytes[i])) << ",";
  }
  out << "\n};\n";
}

struct Embedded {
  std::vector<PageFile> files;  // bytes as served
  std::vector<std::string> compressed;
  Index index;
  std::string script_hash;  // 'sha256-...'
  std::string icon;
};

void write_source(std::ostream& out, const Embedded& e) {
  out << "// Generated by tools/embed_assets.cpp from the built page. Do not edit.\n"
         "#include <array>\n#include <cstdint>\n\n#include \"config/embedded_assets.hpp\"\n\n"
         "namespace mh::app::embedded {\nnamespace {\n\n";
  for (std::size_t i = 0; i < e.files.size(); ++i)
    write_bytes(out, "kFile" + std::to_string(i), e.compressed[i]);
  write_bytes(out, "kIcon", e.icon);
  out << "\nconstexpr EmbeddedAsset kAssets[] = {\n";
  for (std::size_t i = 0; i < e.files.size(); ++i) {
    out << "    {" << cpp_string(e.files[i].key) << ", " << cpp_string(mime_for(e.files[i].key))
        << ", std::span<const std::uint8_t>(kFile" << i << ", " << e.compressed[i].size() << "), "
        << e.files[i].bytes.size() << "},\n";
  }
  out << "};\n\nconstexpr std::int32_t kIndex[] = {";
  for (std::size_t i = 0; i < e.index.slots.size(); ++i)
    out << (i % 16 == 0 ? "\n    " : " ") << e.index.slots[i] << ",";
  out << "\n};\n\nconstexpr std::string_view kScriptHashes[] = {" << cpp_string(e.script_hash)
      << "};\n\n}  // namespace\n\n"
      << "std::span<const EmbeddedAsset> assets() { return kAssets; }\n"
      << "std::span<const std::int32_t> index() { return kIndex; }\n"
      << "std::uint64_t index_seed() { return " << e.index.seed << "ULL; }\n"
      << "std::span<const std::string_view> script_hashes() { return kScriptHashes; }\n"
      << "std::span<const std::uint8_t> window_icon() { return {kIcon, " << e.icon.size()
      << "}; }\n\n}  // namespace mh::app::embedded\n";
}

// Adds the script's integrity attribute to its tag: Chromium admits an external
// module script by a policy hash only when the tag carries the same hash.
std::expected<std::string, Failure> admit_module_script(std::vector<PageFile>& files) {
  auto page = std::ranges::find(files, std::string("/index.html"), &PageFile::key);
  if (page == files.end()) return std::unexpected(std::string("the page has no /index.html"));
  auto script = find_module_script(page->bytes);
  if (!script) return std::unexpected(script.error());
  auto bundle = std::ranges::find(files, script->src, &PageFile::key);
  if (bundle == files.end()) return std::unexpected("index.html loads a missing " + script->src);
  const std::string hash = "sha256-" + sha256_base64(bundle->bytes);
  page->bytes.insert(script->tag_end, " integrity=\"" + hash + "\"");
  return "'" + hash + "'";
}

std::expected<Embedded, Failure> embed(const fs::path& page, const fs::path& icon_path) {
  Embedded e;
  auto files = read_page(page);
  if (!files) return std::unexpected(files.error());
  e.files = std::move(*files);
  auto hash = admit_module_script(e.files);
  if (!hash) return std::unexpected(hash.error());
  e.script_hash = *hash;
  for (const auto& file : e.files) {
    auto packed = brotli(file.bytes);
    if (!packed) return std::unexpected(packed.error());
    e.compressed.push_back(std::move(*packed));
  }
  auto index = perfect_index(e.files);
  if (!index) return std::unexpected(index.error());
  e.index = std::move(*index);
  auto icon = read_file(icon_path);
  if (!icon) return std::unexpected(icon.error());
  if (icon->size() != std::size_t{16} * 16 * 4)
    return std::unexpected("the window icon must be 1024 bytes");
  e.icon = std::move(*icon);
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed_assets <page folder> <window icon .rgba> <output .cpp>\n";
    return 2;
  }
  auto embedded = embed(argv[1], argv[2]);
  if (!embedded) {
    std::cerr << "embed_assets: " << embedded.error() << "\n";
    return 1;
  }
  const fs::path output = argv[3];
  const fs::path temporary = output.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    write_source(out, *embedded);
    if (!out.flush()) {
      std::cerr << "embed_assets: cannot write " << temporary << "\n";
      return 1;
    }
  }
  std::error_code ec;
  fs::rename(temporary, output, ec);
  if (ec) {
    std::cerr << "embed_assets: cannot replace " << output << ": " << ec.message() << "\n";
    return 1;
  }
  return 0;
}
