/*
 * Looks up embedded page files through a perfect-hash index and decompresses their Brotli bytes
 * into a buffer of the recorded size.
 */
#include <brotli/decode.h>

#include "config/app_context.hpp"

namespace mh::app {

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  if (index_.empty()) return nullptr;
  // The hash picks one slot, and the slot holds either a row of assets_ or a negative number for
  // none.
  const std::int32_t row = index_[asset_key_hash(key, seed_) % index_.size()];
  if (row < 0 || static_cast<std::size_t>(row) >= assets_.size()) return nullptr;
  const EmbeddedAsset& asset = assets_[static_cast<std::size_t>(row)];
  // A perfect hash only separates the known keys, so any other key can land on a used slot;
  // comparing the key rejects it.
  return asset.key == key ? &asset : nullptr;
}

std::expected<std::string, std::string> AssetTable::contents(const EmbeddedAsset& asset) {
  std::string bytes(asset.size, '\0');
  std::size_t decoded = bytes.size();
  const auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                                              reinterpret_cast<std::uint8_t*>(bytes.data()));
  // A decoded size that differs from the recorded one also fails, so a short stream is never
  // returned as the contents.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size)
    return std::unexpected("cannot decompress the embedded file " + std::string(asset.key));
  return bytes;
}

}  // namespace mh::app
