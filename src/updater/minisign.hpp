#pragma once
// Minisign public keys and signatures: reading them and checking a package
// against them (Ed25519 through OpenSSL; the prehashed "ED" form signs the
// BLAKE2b-512 digest of the file, the legacy "Ed" form the file itself).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mh::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class SignatureForm { Prehashed, Legacy };

struct MinisignSignature {
  SignatureForm form = SignatureForm::Prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Strict standard base64 with padding; white space is not skipped.
std::expected<std::string, std::string> decode_base64(std::string_view text);

// A public-key file's text: an "untrusted comment:" line, then the key line.
std::expected<MinisignPublicKey, std::string> read_public_key_file(std::string_view text);
// The same file as one base64 text, as the installation setting holds it.
std::expected<MinisignPublicKey, std::string> read_public_key_base64(std::string_view text);

// A signature file's text: untrusted comment, signature line, trusted comment,
// global signature line.
std::expected<MinisignSignature, std::string> read_signature_file(std::string_view text);
std::expected<MinisignSignature, std::string> read_signature_base64(std::string_view text);

// The file a trusted comment names in its `file:` field, as the tool writes it
// ("timestamp:...<TAB>file:NAME<TAB>hashed"; space-separated fields are read
// too); none when it names no file.
std::optional<std::string> trusted_comment_file(std::string_view trusted_comment);

// Checks the key id, the signature over the package and the global signature
// over the trusted comment.
std::expected<void, std::string> verify(const MinisignPublicKey& key,
                                        const MinisignSignature& signature,
                                        std::string_view package);

}  // namespace mh::updater
