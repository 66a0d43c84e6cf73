/*
 * Runs one GET across up to kFetchAttempts attempts: a shared Retry holds the client, address,
 * callback and optional deadline, and every pending send, answer or wait keeps it alive through
 * shared_from_this. send issues a single-send request whose timeout is the time left before the
 * deadline, answered judges the result with judge_answer, and either finishes or schedules the
 * next send through wait_then. get_with_retry wraps the asynchronous form in a promise and blocks
 * on it.
 */
#include "net/fetch.hpp"

#include <algorithm>
#include <future>
#include <memory>
#include <utility>

namespace mh::net {
namespace {

using Clock = std::chrono::steady_clock;

// One fetch across its attempts; each step keeps it alive by holding it.
struct Retry : std::enable_shared_from_this<Retry> {
  HttpClientHandle client;
  std::string url;
  FetchDone done;
  RetryWait wait;  // empty: the client's timer
  int attempt = 0;
  // None: no deadline.
  std::optional<Clock::time_point> deadline;

  void send() {
    // single_send makes libcurl's own silent re-send fail as a Transport error, so each retry
    // counted here is one request on the wire.
    HttpRequest request{.url = url, .single_send = true};
    if (deadline) {
      // At least one millisecond: zero would mean no limit at all.
      request.total_timeout =
          std::max(std::chrono::milliseconds(1),
                   std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()));
    }
    client->send(std::move(request), [self = shared_from_this()](HttpResult result) {
      self->answered(std::move(result));
    });
  }

  void answered(HttpResult result) {
    const Verdict verdict = judge_answer(result);
    if (verdict == Verdict::Done) {
      finish(std::move(result->body));
      return;
    }
    const std::chrono::milliseconds delay = retry_delay(attempt);
    // A retry must be able to start before the deadline: with 300 ms left and a 400 ms delay the
    // fetch fails now instead of sending a request with no time left.
    const bool in_time = !deadline || Clock::now() + delay < *deadline;
    if (verdict == Verdict::Fail || attempt + 1 >= kFetchAttempts || !in_time) {
      finish(std::unexpected(answer_failure(result, url)));
      return;
    }
    ++attempt;
    wait_then(client, wait, delay, [self = shared_from_this()] { self->send(); });
  }

  void finish(FetchResult result) {
    // done is moved out and cleared before it runs, so the Retry holds no callback afterwards and
    // it cannot fire a second time.
    FetchDone fire = std::move(done);
    done = nullptr;
    fire(std::move(result));
  }
};

}  // namespace

// attempt 0 → 400 ms, 1 → 800, 2 → 1600, 3 → 3200; 4 or more → 6400, capped at 5000. With four
// attempts only the first three delays are ever used.
std::chrono::milliseconds retry_delay(int attempt) {
  const int doublings = std::clamp(attempt, 0, 4);
  return std::min(std::chrono::milliseconds(400 << doublings), std::chrono::milliseconds(5000));
}

bool status_is_retried(long status) {
  return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

Verdict judge_status(long status) {
  // Examples: 304 → Done, 404 → Fail, 503 → Retry, 600 → Done.
  if (status < 400 || status > 599) return Verdict::Done;
  return status_is_retried(status) ? Verdict::Retry : Verdict::Fail;
}

Verdict judge_answer(const HttpResult& result) {
  if (result) return judge_status(result->status);
  // The same body would be too large again; a refusing reader refuses again.
  return result.error().kind == HttpFailureKind::Transport ? Verdict::Retry : Verdict::Fail;
}

CoreError answer_failure(const HttpResult& result, std::string_view url) {
  if (result) {
    // The address that answered, after redirects.
    const std::string& where = result->url.empty() ? std::string(url) : result->url;
    return CoreError::network("HTTP status " + std::to_string(result->status) + " (" + where + ")");
  }
  return CoreError::network(result.error().text);
}

void wait_then(const HttpClientHandle& client, const RetryWait& wait,
               std::chrono::milliseconds delay, std::function<void()> resume) {
  if (wait) {
    wait(delay, std::move(resume));
  } else {
    client->after(delay, std::move(resume));
  }
}

void async_get_with_retry(HttpClientHandle client, std::string url, FetchDone done,
                          RetryWait wait) {
  auto retry = std::make_shared<Retry>();
  const auto limit = client->settings().document_deadline;
  // A zero or negative document_deadline leaves deadline empty, so attempts are bounded only by
  // the attempt count.
  if (limit.count() > 0) retry->deadline = Clock::now() + limit;
  retry->client = std::move(client);
  retry->url = std::move(url);
  retry->done = std::move(done);
  retry->wait = std::move(wait);
  retry->send();
}

FetchResult get_with_retry(const HttpClientHandle& client, std::string url, RetryWait wait) {
  // The promise is shared so the callback's copy keeps it alive whichever side finishes last.
  auto promise = std::make_shared<std::promise<FetchResult>>();
  std::future<FetchResult> answer = promise->get_future();
  async_get_with_retry(
      client, std::move(url),
      [promise](FetchResult result) { promise->set_value(std::move(result)); }, std::move(wait));
  return answer.get();
}

}  // namespace mh::net
