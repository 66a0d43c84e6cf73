/*
 * Reads minisign public keys and signatures and checks a package against them. Text files are
 * split into an exact number of lines. Each base64 line is strictly decoded and cut into a
 * two-byte algorithm tag, an 8-byte key id, and the key or signature bytes. verify first compares
 * key ids. It then checks the Ed25519 signature over the package, or over its BLAKE2b-512 digest,
 * and finally the global signature over the signature bytes plus the trusted comment. All
 * cryptography goes through OpenSSL's EVP interface.
 */
#include "updater/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace mh::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// Generous beside what the tool writes; keeps a hostile file small.
constexpr std::size_t kMaxLine = 8192;

// Returns a value in 0..63 for the standard alphabet, and -1 for anything else, including '=' and
// white space.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The text's lines, each without its "\n" or "\r\n"; a final line break is
// optional and nothing may follow the last line.
std::expected<std::vector<std::string_view>, std::string> split_lines(std::string_view text,
                                                                      std::size_t count) {
  std::vector<std::string_view> lines;
  // Reading stops after count lines, so leftover text stays for the check below. For example,
  // "a\nb\n\n" read as two lines fails with "text after the last line". Empty input gives no lines
  // and fails as incomplete.
  while (!text.empty() && lines.size() < count) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without '\n' takes the rest of the text.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Only one '\r' directly before the line break is removed.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > kMaxLine) return std::unexpected(std::string("a line is too long"));
    lines.push_back(line);
  }
  if (lines.size() != count) return std::unexpected(std::string("the file is incomplete"));
  if (!text.empty()) return std::unexpected(std::string("text after the last line"));
  return lines;
}

std::expected<void, std::string> expect_untrusted(std::string_view line) {
  if (!line.starts_with(kUntrusted)) {
    return std::unexpected(std::string("the first line is not an untrusted comment"));
  }
  return {};
}

// Copies exactly N bytes; the length checks made before each call guarantee the view holds at
// least N.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), N, out.begin());
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool ed25519_verifies(const MinisignPublicKey& key, const std::uint8_t* signature,
                      std::string_view message) {
  // The 32 raw key bytes become an OpenSSL Ed25519 public key; a null result fails the check
  // below.
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // Ed25519 is one-shot in OpenSSL: no digest is named at init, and the whole message goes to
  // EVP_DigestVerify at once.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // 64 is the Ed25519 signature size. Any result other than 1, errors included, counts as a
  // mismatch.
  return EVP_DigestVerify(ctx.get(), signature, 64,
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::expected<std::string, std::string> blake2b512(std::string_view data) {
  std::string digest(64, '\0');
  unsigned int size = 0;
  // The reported size must equal the 64 bytes reserved for the digest.
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &size,
                 EVP_blake2b512(), nullptr) != 1 ||
      size != digest.size()) {
    return std::unexpected(std::string("the package digest could not be computed"));
  }
  return digest;
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  // Padding is never inferred; for example, a six-character text is refused.
  if (text.size() % 4 != 0) return std::unexpected(std::string("invalid base64 length"));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    // Padding is accepted only in the last group of four.
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // '=' is accepted only at positions 2 and 3 of the last group; anywhere else it reaches
      // base64_value and is refused.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      v[k] = base64_value(c);
      // A positive pad catches a data character after padding: in "AB=C", the 'C' follows one '='
      // and the group is refused.
      if (pad > 0 || v[k] < 0) return std::unexpected(std::string("invalid base64 text"));
    }
    // Four 6-bit values make 24 bits; the top 8 bits are the first byte.
    const std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                            (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
    // Bits below the last byte must be zero, so each text has one meaning.
    if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)) {
      return std::unexpected(std::string("invalid base64 text"));
    }
    out.push_back(static_cast<char>(n >> 16));
    // One '=' drops the third byte, and two drop the second and third.
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

std::expected<MinisignPublicKey, std::string> read_public_key_file(std::string_view text) {
  auto lines = split_lines(text, 2);
  if (!lines) return std::unexpected("public key: " + lines.error());
  if (auto first = expect_untrusted((*lines)[0]); !first) {
    return std::unexpected("public key: " + first.error());
  }
  auto bytes = decode_base64((*lines)[1]);
  if (!bytes) return std::unexpected("public key: " + bytes.error());
  // 42 bytes is the 2-byte tag, the 8-byte key id and the 32-byte key.
  if (bytes->size() != 42) return std::unexpected(std::string("public key: wrong length"));
  // Only the "Ed" tag is accepted for keys; the comparison is case-sensitive.
  if (!bytes->starts_with("Ed")) {
    return std::unexpected(std::string("public key: unsupported algorithm"));
  }
  MinisignPublicKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

std::expected<MinisignPublicKey, std::string> read_public_key_base64(std::string_view text) {
  // Decoded, the setting is the whole key file, so it goes through the same line checks.
  auto file = decode_base64(text);
  if (!file) return std::unexpected("public key: " + file.error());
  return read_public_key_file(*file);
}

std::expected<MinisignSignature, std::string> read_signature_file(std::string_view text) {
  auto lines = split_lines(text, 4);
  if (!lines) return std::unexpected("signature: " + lines.error());
  if (auto first = expect_untrusted((*lines)[0]); !first) {
    return std::unexpected("signature: " + first.error());
  }
  auto bytes = decode_base64((*lines)[1]);
  if (!bytes) return std::unexpected("signature: " + bytes.error());
  // 74 bytes is the 2-byte tag, the 8-byte key id and the 64-byte signature.
  if (bytes->size() != 74) return std::unexpected(std::string("signature: wrong length"));
  MinisignSignature signature;
  // starts_with is case-sensitive, so "ED" and "Ed" select different forms.
  if (bytes->starts_with("ED")) {
    signature.form = SignatureForm::Prehashed;
  } else if (bytes->starts_with("Ed")) {
    signature.form = SignatureForm::Legacy;
  } else {
    return std::unexpected(std::string("signature: unsupported algorithm"));
  }
  copy_into(signature.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(signature.signature, std::string_view(*bytes).substr(10, 64));
  const std::string_view trusted = (*lines)[2];
  if (!trusted.starts_with(kTrusted)) {
    return std::unexpected(std::string("signature: the third line is not a trusted comment"));
  }
  // The comment is kept without its prefix, and verify signs exactly this text; any change to it
  // breaks the global signature.
  signature.trusted_comment = std::string(trusted.substr(kTrusted.size()));
  auto global = decode_base64((*lines)[3]);
  if (!global) return std::unexpected("signature: global signature: " + global.error());
  // The global signature must be exactly 64 bytes, like the package signature.
  if (global->size() != 64) {
    return std::unexpected(std::string("signature: global signature: wrong length"));
  }
  copy_into(signature.global_signature, *global);
  return signature;
}

std::expected<MinisignSignature, std::string> read_signature_base64(std::string_view text) {
  auto file = decode_base64(text);
  if (!file) return std::unexpected("signature: " + file.error());
  return read_signature_file(*file);
}

std::optional<std::string> trusted_comment_file(std::string_view trusted_comment) {
  constexpr std::string_view kField = "file:";
  // The tool separates fields with tabs; a comment without one is read by spaces.
  const char separator = trusted_comment.find('\t') != std::string_view::npos ? '\t' : ' ';
  // Fields are scanned in order, and the first one starting with "file:" wins; its value may be
  // empty. For example, "timestamp:1\tfile:a.bin\thashed" gives "a.bin".
  while (!trusted_comment.empty()) {
    const std::size_t end = trusted_comment.find(separator);
    const std::string_view field = trusted_comment.substr(0, end);
    if (field.starts_with(kField)) return std::string(field.substr(kField.size()));
    // No separator is left, so this was the last field.
    if (end == std::string_view::npos) break;
    trusted_comment.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::expected<void, std::string> verify(const MinisignPublicKey& key,
                                        const MinisignSignature& signature,
                                        std::string_view package) {
  // A key-id mismatch fails before any cryptography runs.
  if (signature.key_id != key.key_id) {
    return std::unexpected(std::string("the package was signed with another key"));
  }
  std::string digest;
  std::string_view signed_bytes = package;
  // In the prehashed form, the signature covers the 64-byte digest rather than the package bytes.
  if (signature.form == SignatureForm::Prehashed) {
    auto hashed = blake2b512(package);
    if (!hashed) return std::unexpected(hashed.error());
    digest = std::move(*hashed);
    signed_bytes = digest;
  }
  if (!ed25519_verifies(key, signature.signature.data(), signed_bytes)) {
    return std::unexpected(std::string("the package signature does not match"));
  }
  // The global message is the 64 raw signature bytes followed by the trusted comment text, without
  // its prefix.
  std::string global_message(reinterpret_cast<const char*>(signature.signature.data()),
                             signature.signature.size());
  global_message += signature.trusted_comment;
  if (!ed25519_verifies(key, signature.global_signature.data(), global_message)) {
    return std::unexpected(std::string("the trusted comment's signature does not match"));
  }
  return {};
}

}  // namespace mh::updater
