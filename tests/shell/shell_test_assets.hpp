#pragma once
// A small page for the shell tests, embedded as the build embeds the real one:
// brotli rows, a perfect-hash index over asset_key_hash and the script hashes.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_context.hpp"

namespace mh::testing {

struct PageFile {
  std::string key;
  std::string mime;
  std::string body;
};

// The policy's hash source of a script: 'sha256-<base64 digest>'.
inline std::string sha256_source(std::string_view script) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(script.data(), script.size(), digest, &length, EVP_sha256(), nullptr);
  std::string base64(4 * ((length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest,
                                      static_cast<int>(length));
  base64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + base64 + "'";
}

class TestPage {
 public:
  TestPage(std::vector<PageFile> files, std::vector<std::string> script_hashes)
      : files_(std::move(files)), hashes_(std::move(script_hashes)) {
    for (const PageFile& file : files_) compressed_.push_back(compress(file.body));
    for (std::size_t i = 0; i < files_.size(); ++i) {
      rows_.push_back(
          app::EmbeddedAsset{files_[i].key, files_[i].mime, compressed_[i], files_[i].body.size()});
    }
    for (const std::string& hash : hashes_) hash_views_.push_back(hash);
    build_index();
  }
  TestPage(const TestPage&) = delete;
  TestPage& operator=(const TestPage&) = delete;

  app::AssetTable table() const { return app::AssetTable(rows_, index_, seed_, hash_views_); }

  // The launcher's own context with this page in place of the embedded one.
  app::AppContext context() const {
    app::AppContext context = app::make_app_context({});
    context.assets = table();
    return context;
  }

 private:
  static std::vector<std::uint8_t> compress(std::string_view body) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(body.size()) + 16);
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                          body.size(), reinterpret_cast<const std::uint8_t*>(body.data()), &size,
                          out.data());
    out.resize(size);
    return out;
  }

  // Tries seeds until every key has a slot of its own.
  void build_index() {
    const std::size_t slots = files_.size() * 2 + 1;
    for (seed_ = 1;; ++seed_) {
      index_.assign(slots, -1);
      bool clash = false;
      for (std::size_t row = 0; row < rows_.size() && !clash; ++row) {
        std::int32_t& slot = index_[app::asset_key_hash(rows_[row].key, seed_) % slots];
        clash = slot >= 0;
        slot = static_cast<std::int32_t>(row);
      }
      if (!clash) return;
    }
  }

  std::vector<PageFile> files_;
  std::vector<std::string> hashes_;
  std::vector<std::vector<std::uint8_t>> compressed_;
  std::vector<app::EmbeddedAsset> rows_;
  std::vector<std::string_view> hash_views_;
  std::vector<std::int32_t> index_;
  std::uint64_t seed_ = 0;
};

}  // namespace mh::testing
