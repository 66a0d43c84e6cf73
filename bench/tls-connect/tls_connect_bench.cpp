// N sequential HTTPS requests, each on a new connection, trusting the built-in
// roots and one extra CA file in one of two ways:
//   decoded  the HTTP client's way: certificates decoded once, a store per
//            connection over them
//   blob     the PEM text handed to every connection (CURLOPT_CAINFO_BLOB),
//            which decodes it again for each handshake
// Usage: tls_connect_bench URL CA_FILE CONNECTIONS decoded|blob

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "net/certificates.hpp"
#include "net/http.hpp"

namespace {

std::size_t discard(char* /*data*/, std::size_t size, std::size_t count, void* /*user*/) {
  return size * count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s URL CA_FILE CONNECTIONS decoded|blob\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1];
  const std::string ca_file = argv[2];
  const int connections = std::atoi(argv[3]);
  const std::string_view mode = argv[4];
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;

  std::ifstream in(ca_file, std::ios::binary);
  std::string pem(mh::net::builtin_root_certificates());
  pem += '\n';
  pem.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  auto trusted = mh::net::TrustedCertificates::load(ca_file);
  if (!trusted) {
    std::fprintf(stderr, "%s\n", trusted.error().detail.c_str());
    return 1;
  }

  const auto started = std::chrono::steady_clock::now();
  for (int k = 0; k < connections; ++k) {
    CURL* easy = curl_easy_init();
    if (easy == nullptr) return 1;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_blob blob{pem.data(), pem.size(), CURL_BLOB_NOCOPY};
    if (mode == "blob") {
      curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    } else if (!(*trusted)->apply_to(easy)) {
      return 1;
    }
    const CURLcode code = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(easy);
    if (code != CURLE_OK || status != 200) {
      std::fprintf(stderr, "request %d: %s, status %ld\n", k, curl_easy_strerror(code), status);
      return 1;
    }
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  std::printf("connections %d seconds %.6f per_connection_ms %.3f\n", connections, took.count(),
              1000 * took.count() / connections);
  return 0;
}
