#include "net/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include "base/fd.hpp"
#include "base/tasks.hpp"
#include "base/unicode.hpp"
#include "files/safe_join.hpp"
#include "net/fetch.hpp"

namespace mh::net {
namespace {

namespace fs = std::filesystem;

CoreError file_error(const fs::path& path, const std::error_code& code) {
  return CoreError::io(path.string() + ": " + code.message());
}

// A suffix no other temporary name of this process has had; the random start
// keeps two launchers on one folder apart as well.
std::string unique_suffix() {
  static std::atomic<std::uint64_t> counter{std::random_device{}() |
                                            (std::uint64_t{std::random_device{}()} << 32)};
  const std::uint64_t value = counter.fetch_add(0x9E3779B97F4A7C15ULL);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// The folder `relative` below the open folder `root`, each missing level
// created and none of them followed if it is a link.
std::expected<base::UniqueFd, std::error_code> folder_beneath(int root, const fs::path& relative) {
  base::UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current) return std::unexpected(base::last_error());
  for (const fs::path& part : relative) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    base::UniqueFd next(::openat(current.get(), name.c_str(), kFlags));
    if (!next && errno == ENOENT) {
      if (::mkdirat(current.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
        return std::unexpected(base::last_error());
      }
      next = base::UniqueFd(::openat(current.get(), name.c_str(), kFlags));
    }
    if (!next) return std::unexpected(base::last_error());
    current = std::move(next);
  }
  return current;
}

// The target's folder, opened. Below the game root no link is followed on the
// way; elsewhere the folder is taken as it stands.
std::expected<base::UniqueFd, CoreError> open_target_folder(const fs::path& root,
                                                            const fs::path& target) {
  std::error_code ec;
  const fs::path parent = target.parent_path();
  const fs::path relative = root.empty() ? fs::path() : parent.lexically_relative(root);
  const bool below_root =
      !root.empty() && !relative.empty() && *relative.begin() != ".." && !relative.is_absolute();
  const fs::path start = below_root ? root : parent;
  if (!start.empty()) {
    fs::create_directories(start, ec);
    if (ec) return std::unexpected(file_error(start, ec));
  }
  base::UniqueFd folder(
      ::open(start.empty() ? "." : start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(file_error(start, base::last_error()));
  if (!below_root) return folder;
  auto beneath = folder_beneath(folder.get(), relative);
  if (!beneath) return std::unexpected(file_error(parent, beneath.error()));
  return std::move(*beneath);
}

// Writes `body` to a new sibling of `target` and renames it over the target.
// Not flushed: the session flushes the file system once before it records the
// install. A sibling left by a failure is removed.
std::expected<void, CoreError> put_in_place(const fs::path& root, const fs::path& target,
                                            const std::string& body) {
  auto folder = open_target_folder(root, target);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const int dir = folder->get();
  const std::string name = target.filename().string();
  const std::string stem = temporary_stem(target);
  std::string temporary;
  base::UniqueFd fd;
  for (int tries = 0; tries < 16 && !fd; ++tries) {
    temporary = stem + "." + unique_suffix();
    fd = base::UniqueFd(::openat(dir, temporary.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd && errno != EEXIST) break;
  }
  const fs::path shown = target.parent_path() / temporary;
  if (!fd) return std::unexpected(file_error(shown, base::last_error()));
  auto fail = [&](const fs::path& path, const std::error_code& code) {
    ::unlinkat(dir, temporary.c_str(), 0);
    return std::unexpected(file_error(path, code));
  };
  if (auto written = base::write_all(fd.get(), body); !written) return fail(shown, written.error());
  if (auto closed = fd.close(); !closed) return fail(shown, closed.error());
  // renameat() replaces a file or a link in one step and never follows one; a
  // folder in the target's place makes it fail.
  if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
    return fail(target, base::last_error());
  }
  return {};
}

bool same_hash(const ExpectedHash& a, const ExpectedHash& b) {
  if (!a || !b) return !a && !b;
  return a->kind == b->kind && files::digests_match(a->text, b->text);
}

class Run;

// One item across its keep test, attempts and file step. Each step holds it.
class Job : public std::enable_shared_from_this<Job> {
 public:
  Job(std::shared_ptr<Run> run, DownloadItem item) : run_(std::move(run)), item_(std::move(item)) {}

  void start();

 private:
  void keep_test();
  void fetch();
  void answered(HttpResult result);
  void retry_or_fail(CoreError failure, bool retried);
  void verified();
  void finish(DownloadFileResult result);
  ProgressCounters& counters();
  bool stopped() const;

  std::shared_ptr<Run> run_;
  DownloadItem item_;
  int attempt_ = 0;
  std::string body_;
  std::optional<files::DigestStream> digest_;
  std::uint64_t added_ = 0;
  bool too_large_ = false;
};

// The state of one run: which items have started, how many are in flight and in
// file steps, the first failure. Touched from the client's thread and the
// blocking pool, always under the lock; nothing waits while holding it.
class Run : public std::enable_shared_from_this<Run> {
 public:
  using Done = std::function<void(DownloadAllResult)>;

  Run(const SessionContext& context, std::vector<DownloadItem> items, std::size_t limit, Done done)
      : http(context.http),
        game_root(context.game_root),
        counters(context.counters ? context.counters : std::make_shared<ProgressCounters>()),
        items_(std::move(items)),
        limit_(std::max<std::size_t>(limit, 1)),
        done_(std::move(done)) {}

  // Not held: the caller's client lives as long as the caller wants it, and a
  // job abandoned after the run ends lets it go with the caller.
  std::weak_ptr<HttpClient> http;
  std::filesystem::path game_root;
  std::shared_ptr<ProgressCounters> counters;

  bool stopped() const { return stopped_.load(std::memory_order_acquire); }

  void launch() {
    if (items_.empty()) {
      answer(std::size_t{0});
      return;
    }
    start_more();
  }

  // False once the run has stopped: the step is not begun.
  bool begin_file_step() {
    std::lock_guard guard(lock_);
    if (failure_) return false;
    ++file_steps_;
    return true;
  }

  void end_file_step() {
    std::optional<DownloadAllResult> answer_now;
    {
      std::lock_guard guard(lock_);
      --file_steps_;
      answer_now = settled();
    }
    if (answer_now) answer(std::move(*answer_now));
  }

  void job_finished(DownloadFileResult result) {
    std::optional<DownloadAllResult> answer_now;
    {
      std::lock_guard guard(lock_);
      --active_;
      if (!failure_) {
        if (!result) {
          failure_ = std::move(result.error());
          stopped_.store(true, std::memory_order_release);
        } else if (*result == DownloadOutcome::Fetched) {
          ++fetched_;
        }
      }
      answer_now = settled();
    }
    if (answer_now) {
      answer(std::move(*answer_now));
      return;
    }
    start_more();
  }

 private:
  // The answer, once it is due: after the first failure when no file step runs
  // any more, or when every item has finished.
  std::optional<DownloadAllResult> settled() {
    if (answered_) return std::nullopt;
    if (failure_ && file_steps_ == 0) {
      answered_ = true;
      return std::unexpected(*failure_);
    }
    if (!failure_ && active_ == 0 && next_ == items_.size()) {
      answered_ = true;
      return fetched_;
    }
    return std::nullopt;
  }

  void start_more() {
    std::vector<std::shared_ptr<Job>> ready;
    {
      std::lock_guard guard(lock_);
      while (!failure_ && active_ < limit_ && next_ < items_.size()) {
        ready.push_back(std::make_shared<Job>(shared_from_this(), std::move(items_[next_])));
        ++next_;
        ++active_;
      }
    }
    for (auto& job : ready) job->start();
  }

  void answer(DownloadAllResult result) {
    Done done = std::move(done_);
    done_ = nullptr;
    if (done) done(std::move(result));
  }

  std::vector<DownloadItem> items_;
  std::size_t limit_;
  Done done_;
  std::mutex lock_;
  std::atomic<bool> stopped_{false};
  std::size_t next_ = 0;
  std::size_t active_ = 0;
  std::size_t file_steps_ = 0;
  std::size_t fetched_ = 0;
  bool answered_ = false;
  std::optional<CoreError> failure_;
};

const CoreError& abandoned() {
  static const CoreError error = CoreError::message("the download was abandoned");
  return error;
}

ProgressCounters& Job::counters() {
  return *run_->counters;
}

bool Job::stopped() const {
  return run_->stopped();
}

void Job::start() {
  if (item_.hash) {
    keep_test();
  } else {
    fetch();
  }
}

void Job::keep_test() {
  if (!run_->begin_file_step()) {
    finish(std::unexpected(abandoned()));
    return;
  }
  tasks::spawn_blocking([self = shared_from_this()] {
    // Regular files only, links followed; any failure just means a fetch.
    auto digest = files::digest_file(self->item_.hash->kind, self->item_.path);
    const bool keep = digest && files::digests_match(digest->hex, self->item_.hash->text);
    if (keep) {
      self->counters().files_done.fetch_add(1);
      self->counters().bytes_done.fetch_add(digest->length);
    }
    self->run_->end_file_step();
    if (keep) {
      self->finish(DownloadOutcome::Kept);
    } else {
      self->fetch();
    }
  });
}

void Job::fetch() {
  if (stopped()) {
    finish(std::unexpected(abandoned()));
    return;
  }
  const HttpClientHandle http = run_->http.lock();
  if (!http) {
    finish(std::unexpected(CoreError::network("the HTTP client was closed (" + item_.url + ")")));
    return;
  }
  body_.clear();
  added_ = 0;
  too_large_ = false;
  if (item_.hash) digest_.emplace(item_.hash->kind);
  // The declared size caps the body: more cannot be the file the metadata names.
  const std::uint64_t cap =
      std::min(item_.size > 0 ? item_.size : kUndeclaredBodyCap, http->settings().max_body_bytes);
  auto self = shared_from_this();
  BodyReader reader;
  reader.start = [self, cap](std::optional<std::uint64_t> stated) {
    if (stated && *stated <= cap) self->body_.reserve(static_cast<std::size_t>(*stated));
  };
  reader.piece = [self, cap](std::string_view piece) {
    if (self->stopped()) return false;
    if (self->body_.size() + piece.size() > cap) {
      self->too_large_ = true;
      return false;
    }
    self->body_.append(piece);
    if (self->digest_) self->digest_->update(piece);
    self->added_ += piece.size();
    self->counters().bytes_done.fetch_add(piece.size(), std::memory_order_relaxed);
    return true;
  };
  http->get_streamed(item_.url, std::move(reader),
                     [self](HttpResult result) { self->answered(std::move(result)); });
}

void Job::answered(HttpResult result) {
  if (result && result->status >= 200 && result->status <= 299) {
    verified();
    return;
  }
  // The attempt's own bytes are taken back, whatever others added meanwhile.
  counters().bytes_done.fetch_sub(added_);
  added_ = 0;
  body_.clear();
  if (stopped()) {
    finish(std::unexpected(abandoned()));
    return;
  }
  if (result) {
    retry_or_fail(CoreError::network("HTTP status " + std::to_string(result->status) + " (" +
                                     item_.url + ")"),
                  status_is_retried(result->status));
    return;
  }
  if (too_large_ || result.error().kind == HttpFailureKind::BodyTooLarge) {
    // The same body would be too large again.
    retry_or_fail(
        CoreError::network("response body larger than its declared size (" + item_.url + ")"),
        false);
    return;
  }
  retry_or_fail(CoreError::network(std::move(result.error().text)), true);
}

void Job::retry_or_fail(CoreError failure, bool retried) {
  if (!retried || attempt_ + 1 >= kFetchAttempts) {
    finish(std::unexpected(std::move(failure)));
    return;
  }
  const auto delay = retry_delay(attempt_);
  ++attempt_;
  const HttpClientHandle http = run_->http.lock();
  if (!http) {
    finish(std::unexpected(std::move(failure)));
    return;
  }
  http->after(delay, [self = shared_from_this()] { self->fetch(); });
}

void Job::verified() {
  if (digest_ && item_.hash) {
    std::string found = digest_->finish();
    const std::string& expected = item_.hash->text;
    if (!files::digests_match(expected, found)) {
      body_.clear();
      finish(
          std::unexpected(CoreError::integrity(item_.path.string(), expected, std::move(found))));
      return;
    }
  }
  if (!run_->begin_file_step()) {
    finish(std::unexpected(abandoned()));
    return;
  }
  tasks::spawn_blocking([self = shared_from_this(), body = std::move(body_)] {
    auto placed = put_in_place(self->run_->game_root, self->item_.path, body);
    if (placed) self->counters().files_done.fetch_add(1);
    self->run_->end_file_step();
    if (placed) {
      self->finish(DownloadOutcome::Fetched);
    } else {
      self->finish(std::unexpected(std::move(placed.error())));
    }
  });
}

void Job::finish(DownloadFileResult result) {
  // The run outlives this call through the job's own hold on it.
  std::shared_ptr<Run> run = run_;
  run->job_finished(std::move(result));
}

// Items naming one target twice are kept once; two different digests for one
// target are an error.
std::expected<std::vector<DownloadItem>, CoreError> without_repeats(
    std::vector<DownloadItem> items) {
  std::map<fs::path, std::size_t> seen;
  std::vector<DownloadItem> out;
  out.reserve(items.size());
  for (auto& item : items) {
    auto [at, fresh] = seen.emplace(item.path.lexically_normal(), out.size());
    if (!fresh) {
      if (!same_hash(out[at->second].hash, item.hash)) {
        return std::unexpected(
            CoreError::message("aynı dosya iki farklı özetle istendi: " + item.path.string()));
      }
      continue;
    }
    out.push_back(std::move(item));
  }
  return out;
}

template <class T>
T wait_for(std::function<void(std::function<void(T)>)> start) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> answer = promise->get_future();
  start([promise](T result) { promise->set_value(std::move(result)); });
  return answer.get();
}

}  // namespace

ExpectedHash sha1_hash(std::string text) {
  return files::ExpectedDigest{files::DigestKind::Sha1, std::move(text)};
}

ExpectedHash sha256_hash(std::string text) {
  return files::ExpectedDigest{files::DigestKind::Sha256, std::move(text)};
}

std::string temporary_stem(const fs::path& target) {
  std::string name = target.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  name += ".mh-part";
  return name;
}

DownloadFileResult download_file(const SessionContext& context, DownloadItem item) {
  if (!context.http) return std::unexpected(CoreError::network("no HTTP client"));
  std::vector<DownloadItem> one;
  one.push_back(std::move(item));
  auto run = wait_for<DownloadAllResult>([&](std::function<void(DownloadAllResult)> done) {
    std::make_shared<Run>(context, std::move(one), 1, std::move(done))->launch();
  });
  if (!run) return std::unexpected(std::move(run.error()));
  return *run == 1 ? DownloadOutcome::Fetched : DownloadOutcome::Kept;
}

void async_download_all(const SessionContext& context, std::vector<DownloadItem> items,
                        std::size_t concurrency, std::function<void(DownloadAllResult)> done) {
  if (!context.http) {
    done(std::unexpected(CoreError::network("no HTTP client")));
    return;
  }
  auto unique = without_repeats(std::move(items));
  if (!unique) {
    done(std::unexpected(std::move(unique.error())));
    return;
  }
  if (context.counters) {
    std::uint64_t bytes = 0;
    for (const auto& item : *unique) bytes += item.size;
    context.counters->files_done.store(0);
    context.counters->bytes_done.store(0);
    context.counters->files_total.store(unique->size());
    context.counters->bytes_total.store(bytes);
  }
  std::make_shared<Run>(context, std::move(*unique), concurrency, std::move(done))->launch();
}

DownloadAllResult download_all(const SessionContext& context, std::vector<DownloadItem> items,
                               std::size_t concurrency) {
  return wait_for<DownloadAllResult>([&](std::function<void(DownloadAllResult)> done) {
    async_download_all(context, std::move(items), concurrency, std::move(done));
  });
}

std::size_t download_parallelism() {
  return download_parallelism(std::thread::hardware_concurrency());
}

std::size_t download_parallelism(unsigned logical_processors) {
  if (logical_processors == 0) return 8;
  return std::clamp<std::size_t>(std::size_t{4} * logical_processors, 8, 32);
}

std::vector<DownloadItem> keep_named_items(std::vector<DownloadItem> items,
                                           const std::vector<std::string>& names) {
  std::vector<DownloadItem> out;
  for (auto& item : items) {
    const std::string name = item.path.filename().string();
    if (name.empty() || !is_valid_utf8(name)) continue;
    if (std::ranges::find(names, name) != names.end()) out.push_back(std::move(item));
  }
  return out;
}

std::optional<DownloadItem> overlay_item(const fs::path& base, std::string_view path,
                                         std::string sha1, std::uint64_t size, std::string url) {
  auto joined = files::safe_join(base, path);
  if (!joined) return std::nullopt;
  DownloadItem item;
  item.hash = sha1_hash(std::move(sha1));
  item.url = std::move(url);
  item.path = std::move(*joined);
  item.size = size;
  return item;
}

std::expected<fs::path, CoreError> require_java(std::optional<fs::path> found) {
  if (found) return std::move(*found);
  return std::unexpected(CoreError::message("Java çalıştırılabiliri bulunamadı"));
}

std::uint64_t total_item_bytes(const GameDownloads& downloads) {
  std::uint64_t total = 0;
  for (const auto* list : {&downloads.client, &downloads.libraries, &downloads.assets}) {
    for (const auto& item : *list) total += item.size;
  }
  return total;
}

std::vector<DownloadItem> all_game_items(GameDownloads downloads) {
  std::vector<DownloadItem> out = std::move(downloads.client);
  for (auto* list : {&downloads.libraries, &downloads.assets}) {
    out.insert(out.end(), std::make_move_iterator(list->begin()),
               std::make_move_iterator(list->end()));
  }
  return out;
}

}  // namespace mh::net
