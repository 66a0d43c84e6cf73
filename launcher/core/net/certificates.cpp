/*
 * Builds the trust store for curl connections from PEM decoded once. decode parses PEM text into
 * owned X509 and CRL objects held in a Decoded. load pairs the process-wide built-in roots with an
 * optional extra file's Decoded in a TrustedCertificates. apply_to points an easy handle's SSL
 * context callback at that object, and on_new_context fills a fresh X509_STORE for each TLS
 * context from both sets. Decoded sets are shared and const, so many stores reference the same
 * certificate objects.
 */
#include "net/certificates.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "net/http.hpp"

namespace mh::net {

// Holds one reference to each certificate and list; the deleters drop it when the Decoded goes.
struct TrustedCertificates::Decoded {
  struct FreeCertificate {
    void operator()(X509* certificate) const { X509_free(certificate); }
  };
  struct FreeRevocations {
    void operator()(X509_CRL* list) const { X509_CRL_free(list); }
  };
  std::vector<std::unique_ptr<X509, FreeCertificate>> certificates;
  std::vector<std::unique_ptr<X509_CRL, FreeRevocations>> revocations;

  // Adds every certificate and list to `store` (each takes a reference).
  [[nodiscard]] bool add_to(X509_STORE* store) const {
    for (const auto& certificate : certificates) {
      // Returns at the first failed add; the caller frees the partly filled store.
      if (X509_STORE_add_cert(store, certificate.get()) != 1) return false;
    }
    for (const auto& list : revocations) {
      if (X509_STORE_add_crl(store, list.get()) != 1) return false;
    }
    return true;
  }
};

namespace {

std::expected<std::string, CoreError> read_pem_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected(CoreError::network("cannot read the certificate file " + path + ": " +
                                              std::strerror(errno)));
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct FreeBio {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct FreeInfos {
  void operator()(STACK_OF(X509_INFO) * infos) const {
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }
};

}  // namespace

std::expected<std::shared_ptr<const TrustedCertificates::Decoded>, CoreError>
TrustedCertificates::decode(std::string_view pem, const std::string& source) {
  // Clears OpenSSL's error queue so a failed parse leaves nothing behind for later calls.
  auto refused = [&source] {
    ERR_clear_error();
    return std::unexpected(CoreError::network(source + " holds no readable PEM certificate"));
  };
  // Text with no certificate header is refused before OpenSSL parses it.
  if (pem.find("-----BEGIN CERTIFICATE-----") == std::string_view::npos) return refused();
  std::unique_ptr<BIO, FreeBio> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (bio == nullptr) return refused();
  std::unique_ptr<STACK_OF(X509_INFO), FreeInfos> infos(
      PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr));
  if (infos == nullptr) return refused();
  auto decoded = std::make_shared<Decoded>();
  for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
    // The extra reference lets the vector own the certificate after `infos` frees its stack at the
    // end of this call; an entry whose reference cannot be taken is skipped.
    if (info->x509 != nullptr && X509_up_ref(info->x509) == 1) {
      // Caches the certificate's extensions now, so connections only read it.
      X509_check_purpose(info->x509, -1, 0);
      decoded->certificates.emplace_back(info->x509);
    }
    if (info->crl != nullptr && X509_CRL_up_ref(info->crl) == 1) {
      decoded->revocations.emplace_back(info->crl);
    }
  }
  // Lists alone, or entries without certificates, do not make a usable set.
  if (decoded->certificates.empty()) return refused();
  return decoded;
}

std::expected<std::shared_ptr<const TrustedCertificates>, CoreError> TrustedCertificates::load(
    const std::string& extra_file) {
  // The built-in roots are decoded on first use, once per process.
  static const auto roots = decode(builtin_root_certificates(), "the built-in root bundle");
  if (!roots) return std::unexpected(roots.error());
  std::shared_ptr<const Decoded> extra;
  // An empty path means roots only, and `extra_` stays null.
  if (!extra_file.empty()) {
    auto text = read_pem_file(extra_file);
    if (!text) return std::unexpected(text.error());
    auto decoded = decode(*text, "the certificate file " + extra_file);
    if (!decoded) return std::unexpected(decoded.error());
    extra = *std::move(decoded);
  }
  // Copying the roots' shared_ptr makes every TrustedCertificates share the one decoded root set.
  return std::make_shared<const TrustedCertificates>(*roots, std::move(extra));
}

TrustedCertificates::TrustedCertificates(std::shared_ptr<const Decoded> roots,
                                         std::shared_ptr<const Decoded> extra)
    : roots_(std::move(roots)), extra_(std::move(extra)) {}

std::size_t TrustedCertificates::certificate_count() const {
  return roots_->certificates.size() + (extra_ ? extra_->certificates.size() : 0);
}

// curl calls this for each new TLS context, before it applies its own verify
// settings (partial chains, trusted first) to the context's store: a store per
// connection keeps those writes off the shared certificates.
CURLcode TrustedCertificates::on_new_context(CURL* /*easy*/, void* ssl_context, void* self) {
  const auto& trusted = *static_cast<const TrustedCertificates*>(self);
  // A fresh store per context, so the verify settings curl writes into it stay out of the shared
  // sets.
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return CURLE_OUT_OF_MEMORY;
  if (!trusted.roots_->add_to(store) || (trusted.extra_ && !trusted.extra_->add_to(store))) {
    X509_STORE_free(store);
    ERR_clear_error();
    // Any failed add is reported to curl as a bad CA file, after the store is freed and the error
    // queue cleared.
    return CURLE_SSL_CACERT_BADFILE;
  }
  // The context takes ownership of the store in place of its default one, so it is not freed here.
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_context), store);
  return CURLE_OK;
}

bool TrustedCertificates::apply_to(CURL* easy) const {
  bool ok = true;
  // Once a call fails, `ok` stays false, but every later option is still set.
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr));
  set(curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr));
  set(curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &TrustedCertificates::on_new_context));
  set(curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this));
  set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
  // True only when all six options were accepted.
  return ok;
}

}  // namespace mh::net
