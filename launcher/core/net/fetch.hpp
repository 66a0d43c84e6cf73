#pragma once
// GET with retry: up to four attempts; transport failures and the statuses 408,
// 429 and 5xx are tried again after 400, 800 and 1600 ms.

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

// Fetches `url` whole. `done` runs once, on the client's thread.
void async_get_with_retry(HttpClientHandle client, std::string url, FetchDone done,
                          RetryWait wait = {});

// The same, waiting for the answer: for task bodies that run on a worker. Never
// call it on the client's own thread (from a `done`).
FetchResult get_with_retry(const HttpClientHandle& client, std::string url, RetryWait wait = {});

}  // namespace mh::net
