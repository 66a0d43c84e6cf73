#include "net/fetch.hpp"

#include <algorithm>
#include <future>
#include <memory>
#include <utility>

namespace mh::net {
namespace {

// One fetch across its attempts; each step keeps it alive by holding it.
struct Retry : std::enable_shared_from_this<Retry> {
  HttpClientHandle client;
  std::string url;
  FetchDone done;
  RetryWait wait;  // empty: the client's timer
  int attempt = 0;

  void send() {
    client->get(
        url, [self = shared_from_this()](HttpResult result) { self->answered(std::move(result)); });
  }

  void answered(HttpResult result) {
    bool retried = true;
    CoreError failure;
    if (result && (result->status < 400 || result->status > 599)) {
      finish(std::move(result->body));
      return;
    }
    if (result) {
      failure = CoreError::network("HTTP status " + std::to_string(result->status) + " (" +
                                   result->url + ")");
      retried = status_is_retried(result->status);
    } else {
      failure = CoreError::network(std::move(result.error().text));
      // The same body would be too large again.
      retried = result.error().kind != HttpFailureKind::BodyTooLarge;
    }
    if (!retried || attempt + 1 >= kFetchAttempts) {
      finish(std::unexpected(std::move(failure)));
      return;
    }
    const std::chrono::milliseconds delay = retry_delay(attempt);
    ++attempt;
    auto resume = [self = shared_from_this()] { self->send(); };
    if (wait) {
      wait(delay, std::move(resume));
    } else {
      client->after(delay, std::move(resume));
    }
  }

  void finish(FetchResult result) {
    FetchDone fire = std::move(done);
    done = nullptr;
    fire(std::move(result));
  }
};

}  // namespace

std::chrono::milliseconds retry_delay(int attempt) {
  const int doublings = std::clamp(attempt, 0, 4);
  return std::min(std::chrono::milliseconds(400 << doublings), std::chrono::milliseconds(5000));
}

bool status_is_retried(long status) {
  return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

void async_get_with_retry(HttpClientHandle client, std::string url, FetchDone done,
                          RetryWait wait) {
  auto retry = std::make_shared<Retry>();
  retry->client = std::move(client);
  retry->url = std::move(url);
  retry->done = std::move(done);
  retry->wait = std::move(wait);
  retry->send();
}

FetchResult get_with_retry(const HttpClientHandle& client, std::string url, RetryWait wait) {
  auto promise = std::make_shared<std::promise<FetchResult>>();
  std::future<FetchResult> answer = promise->get_future();
  async_get_with_retry(
      client, std::move(url),
      [promise](FetchResult result) { promise->set_value(std::move(result)); }, std::move(wait));
  return answer.get();
}

}  // namespace mh::net
