// Feeds arbitrary bytes to the self-updater's readers: the minisign public-key
// and signature files (plain and base64), the update manifest, semantic
// versions and dates. None may crash; what reads must hold together.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "updater/minisign.hpp"
#include "updater/update_manifest.hpp"

namespace {

// A fixed key the signatures are checked against, so verify runs on whatever
// signature file reads.
mh::updater::MinisignPublicKey fixed_key() {
  mh::updater::MinisignPublicKey key;
  for (std::size_t k = 0; k < key.key.size(); ++k) key.key[k] = static_cast<std::uint8_t>(k * 7);
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace u = mh::updater;

  if (auto key = u::read_public_key_file(text); key) {
    (void)u::read_public_key_base64(text);
  }
  (void)u::read_public_key_base64(text);
  auto signature = u::read_signature_file(text);
  if (signature) {
    auto key = fixed_key();
    key.key_id = signature->key_id;
    // A random signature under a fixed key never verifies.
    if (u::verify(key, *signature, text)) std::abort();
  }
  (void)u::read_signature_base64(text);

  // Padded base64 of n bytes is 4 * ceil(n / 3) characters.
  if (auto bytes = u::decode_base64(text); bytes && (bytes->size() + 2) / 3 * 4 != text.size()) {
    std::abort();
  }

  const std::vector<std::string> keys =
      u::target_keys({.os = "windows", .arch = "x86_64", .installer_kind = "nsis"});
  if (auto release = u::read_update_manifest(text, keys); release) {
    // The release's version was read from its text.
    auto again = u::parse_semantic_version(release->version_text);
    if (!again || !(*again == release->version)) std::abort();
    if (release->pub_date && !u::is_rfc3339_date_time(*release->pub_date)) std::abort();
  }
  (void)u::read_update_manifest(text, u::target_keys({}));

  if (auto version = u::parse_semantic_version(text); version) {
    if (std::is_neq(*version <=> *version)) std::abort();
  }
  (void)u::is_rfc3339_date_time(text);
  return 0;
}
