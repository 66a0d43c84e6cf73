/*
 * Builds the loopback server's HTTP/1.1 answers: make_response sets the headers every answer
 * shares and the body, while json_response and refusal only pick the content type and body they
 * pass to it.
 */
#include "shell/http_message.hpp"

#include "shell/bridge_codec.hpp"

namespace mh::shell {

Response make_response(http::status status, std::string_view type, std::string body,
                       bool keep_alive) {
  Response response{status, 11};
  response.set(http::field::content_type, field_of(type));
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  // The page's address carries the token; no request may pass it on.
  response.set("Referrer-Policy", "no-referrer");
  response.keep_alive(keep_alive);
  response.body() = std::move(body);
  // Sets Content-Length from the body just moved in, so it has to come after the body is assigned.
  response.prepare_payload();
  return response;
}

Response json_response(http::status status, const platform::CommandAnswer& answer,
                       bool keep_alive) {
  return make_response(status, "application/json", answer_envelope(answer), keep_alive);
}

Response refusal(http::status status, std::string_view text, bool keep_alive) {
  return make_response(status, "text/plain; charset=utf-8", std::string(text), keep_alive);
}

}  // namespace mh::shell
