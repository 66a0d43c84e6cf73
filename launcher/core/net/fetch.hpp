#pragma once
// GET with retry: up to four attempts; transport failures and the statuses 408,
// 429 and 5xx are tried again after 400, 800 and 1600 ms. One rule judges every
// answer, for these GETs and the download engine's alike.

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "base/error.hpp"
#include "net/http.hpp"

namespace mh::net {

inline constexpr int kFetchAttempts = 4;

using FetchResult = std::expected<std::string, CoreError>;
using FetchDone = std::function<void(FetchResult)>;

// How the retry waits: call `resume` once, after `delay`. The default is the
// client's timer; tests pass their own clock.
using RetryWait =
    std::function<void(std::chrono::milliseconds delay, std::function<void()> resume)>;

// The wait after failed attempt `attempt` (0-based): 400 ms doubled per attempt,
// at most 5 s.
std::chrono::milliseconds retry_delay(int attempt);

// Whether a failure with this HTTP status is tried again.
bool status_is_retried(long status);

// What becomes of an answer: its body is the result (Done), the attempt is
// tried again (Retry), or the fetch fails at once (Fail).
enum class Verdict { Done, Retry, Fail };

// A status: 400–599 fail, 408, 429 and 5xx to be retried; any other status
// (a final redirect included) is read.
Verdict judge_status(long status);

// A whole answer: its status as above; a transport failure is retried; a body
// over its ceiling, or one its reader refused, fails.
Verdict judge_answer(const HttpResult& result);

// The network error of an answer that is not Done, naming its address.
CoreError answer_failure(const HttpResult& result, std::string_view url);

// Waits `delay` on `wait`, or on the client's timer when it is empty.
void wait_then(const HttpClientHandle& client, const RetryWait& wait,
               std::chrono::milliseconds delay, std::function<void()> resume);

// Fetches the document at `url` whole, within the client's document_deadline.
// `done` runs once, on the client's thread.
void async_get_with_retry(HttpClientHandle client, std::string url, FetchDone done,
                          RetryWait wait = {});

// The same, waiting for the answer: for task bodies that run on a worker. Never
// call it on the client's own thread (from a `done`).
FetchResult get_with_retry(const HttpClientHandle& client, std::string url, RetryWait wait = {});

}  // namespace mh::net
