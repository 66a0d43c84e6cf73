#pragma once
// The certificates the HTTP client trusts: the built-in roots, decoded once per
// process, and the extra file of the install settings, decoded when a client is
// made. Each new TLS connection gets a certificate store of its own holding
// these (already decoded) certificates, so no connection parses PEM again.

#include <curl/curl.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace mh::net {

class TrustedCertificates {
 public:
  struct Decoded;

  // The built-in roots, then the certificates of `extra_file` when it is not
  // empty; an extra file that cannot be read or holds no certificate fails.
  static std::expected<std::shared_ptr<const TrustedCertificates>, CoreError> load(
      const std::string& extra_file);

  TrustedCertificates(std::shared_ptr<const Decoded> roots, std::shared_ptr<const Decoded> extra);

  // How many certificates a connection's store receives.
  [[nodiscard]] std::size_t certificate_count() const;

  // Tells the easy handle to trust these certificates only: neither curl's own
  // bundle nor a folder, peer and host verification left on. The handle must
  // not outlive this object.
  [[nodiscard]] bool apply_to(CURL* easy) const;

 private:
  static std::expected<std::shared_ptr<const Decoded>, CoreError> decode(std::string_view pem,
                                                                         const std::string& source);
  static CURLcode on_new_context(CURL* easy, void* ssl_context, void* self);

  std::shared_ptr<const Decoded> roots_;
  std::shared_ptr<const Decoded> extra_;
};

}  // namespace mh::net
