#include "net/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/fd.hpp"
#include "base/tasks.hpp"
#include "base/unicode.hpp"
#include "files/replace.hpp"
#include "files/safe_join.hpp"
#include "net/fetch.hpp"

namespace mh::net {
namespace {

namespace fs = std::filesystem;

CoreError file_error(const fs::path& path, const std::error_code& code) {
  return CoreError::io(path.string() + ": " + code.message());
}

// The folder `relative` below the open folder `root`, each missing level
// created and none of them followed if it is a link.
std::expected<base::UniqueFd, std::error_code> folder_beneath(int root, const fs::path& relative) {
  auto current = base::duplicate(root);
  if (!current) return std::unexpected(current.error());
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    auto next = base::open_beneath(current->get(), part, O_RDONLY | O_DIRECTORY);
    if (!next && next.error() == std::errc::no_such_file_or_directory) {
      auto made = base::make_folder_beneath(current->get(), part);
      if (!made && made.error() != std::errc::file_exists) return std::unexpected(made.error());
      next = base::open_beneath(current->get(), part, O_RDONLY | O_DIRECTORY);
    }
    if (!next) return std::unexpected(next.error());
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
  auto folder = base::open_directory(start.empty() ? fs::path(".") : start);
  if (!folder) return std::unexpected(file_error(start, folder.error()));
  if (!below_root) return std::move(*folder);
  auto beneath = folder_beneath(folder->get(), relative);
  if (!beneath) return std::unexpected(file_error(parent, beneath.error()));
  return std::move(*beneath);
}

// A new temporary sibling of a target, open for writing; it is either put in
// place over the target or removed.
struct Temporary {
  files::TemporaryFile file;
  fs::path shown;  // its path, for messages
};

// Downloaded files are not flushed one by one: each file's write-back starts as
// it is put in place, and the session flushes the file system once before it
// records the install.
constexpr files::ReplaceOptions kDownloadedFile{.create_mode = 0644, .flush = false};

std::expected<Temporary, CoreError> create_temporary(const fs::path& root, const fs::path& target) {
  auto folder = open_target_folder(root, target);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto file = files::TemporaryFile::create(folder->get(), temporary_stem(target), kDownloadedFile);
  if (!file) {
    return std::unexpected(file_error(target.parent_path() / temporary_stem(target), file.error()));
  }
  Temporary out{std::move(*file), {}};
  out.shown = target.parent_path() / out.file.name();
  return out;
}

void remove_temporary(Temporary& temporary) {
  temporary.file.remove();
}

// Puts the verified temporary file in place over the target; on failure it is
// removed.
std::expected<void, CoreError> place(Temporary& temporary, const fs::path& target) {
  if (auto placed = temporary.file.put_in_place(target.filename().string()); !placed) {
    return std::unexpected(file_error(target, placed.error()));
  }
  return {};
}

std::expected<void, std::error_code> write_at(int fd, std::string_view bytes, std::uint64_t at) {
  return base::write_all_at(fd, bytes, at);
}

bool same_hash(const ExpectedHash& a, const ExpectedHash& b) {
  if (!a || !b) return !a && !b;
  return a->kind == b->kind && files::digests_match(a->text, b->text);
}

class Run;

// One item across its keep test, attempts and file steps. Each step holds it.
// From the keep test until its temporary file is renamed or removed the item
// holds one file step of the run; the body's pieces are written into that file
// on the client's thread as they arrive.
class Job : public std::enable_shared_from_this<Job> {
 public:
  Job(std::shared_ptr<Run> run, DownloadItem item) : run_(std::move(run)), item_(std::move(item)) {}

  void start();

 private:
  void prepare();
  void fetch();
  bool take_head(long status);
  bool take_piece(std::string_view piece);
  void answered(HttpResult result);
  void verified();
  // Removes the temporary file, ends the file step and finishes with `result`.
  void discard(DownloadFileResult result);
  void finish(DownloadFileResult result);
  ProgressCounters& counters();
  bool stopped() const;
  // Whether a computed digest is the item's.
  bool matches(std::string_view found) const;

  std::shared_ptr<Run> run_;
  DownloadItem item_;
  int attempt_ = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  Temporary temporary_;
  // This attempt's bytes written, and the write failure that ended it.
  std::uint64_t written_ = 0;
  std::optional<std::error_code> write_error_;
  std::optional<files::DigestStream> digest_;
  std::uint64_t added_ = 0;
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
        retry_wait(context.retry_wait),
        items_(std::move(items)),
        limit_(std::max<std::size_t>(limit, 1)),
        done_(std::move(done)) {}

  // Not held: the caller's client lives as long as the caller wants it, and a
  // job abandoned after the run ends lets it go with the caller.
  std::weak_ptr<HttpClient> http;
  std::filesystem::path game_root;
  std::shared_ptr<ProgressCounters> counters;
  RetryWait retry_wait;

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

// Only asked of items that carry a digest.
bool Job::matches(std::string_view found) const {
  if (!item_.hash) return false;
  if (item_.exact_digest) return found == item_.hash->text;
  return files::digests_match(item_.hash->text, found);
}

bool Job::stopped() const {
  return run_->stopped();
}

void Job::start() {
  if (!run_->begin_file_step()) {
    finish(std::unexpected(abandoned()));
    return;
  }
  tasks::spawn_blocking([self = shared_from_this()] { self->prepare(); });
}

// On the blocking pool: the keep test, then the temporary file.
void Job::prepare() {
  if (item_.hash) {
    // Regular files only, links followed; any failure just means a fetch.
    auto digest = files::digest_file(item_.hash->kind, item_.path);
    if (digest && matches(digest->hex)) {
      counters().files_done.fetch_add(1);
      counters().bytes_done.fetch_add(digest->length);
      run_->end_file_step();
      finish(DownloadOutcome::Kept);
      return;
    }
  }
  if (stopped()) {
    run_->end_file_step();
    finish(std::unexpected(abandoned()));
    return;
  }
  auto temporary = create_temporary(run_->game_root, item_.path);
  if (!temporary) {
    run_->end_file_step();
    finish(std::unexpected(std::move(temporary.error())));
    return;
  }
  temporary_ = std::move(*temporary);
  fetch();
}

void Job::fetch() {
  if (stopped()) {
    discard(std::unexpected(abandoned()));
    return;
  }
  const HttpClientHandle http = run_->http.lock();
  if (!http) {
    discard(std::unexpected(CoreError::network("the HTTP client was closed (" + item_.url + ")")));
    return;
  }
  if (written_ > 0 && ::ftruncate(temporary_.file.fd(), 0) != 0) {
    discard(std::unexpected(file_error(temporary_.shown, base::last_error())));
    return;
  }
  written_ = 0;
  added_ = 0;
  if (item_.hash) digest_.emplace(item_.hash->kind);
  HttpRequest request{.url = item_.url, .single_send = true};
  if (item_.document && http->settings().document_deadline.count() > 0) {
    const auto now = std::chrono::steady_clock::now();
    if (!deadline_) deadline_ = now + http->settings().document_deadline;
    request.total_timeout =
        std::max(std::chrono::milliseconds(1),
                 std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - now));
  }
  auto self = shared_from_this();
  BodyReader reader;
  reader.start = [self](long status, std::optional<std::uint64_t> /*stated*/) {
    return self->take_head(status);
  };
  reader.piece = [self](std::string_view piece) { return self->take_piece(piece); };
  reader.proceed = [self] { return !self->stopped(); };
  http->get_streamed(std::move(request), std::move(reader),
                     [self](HttpResult result) { self->answered(std::move(result)); });
}

// Whether the answer's body is read: the one rule of every GET decides.
bool Job::take_head(long status) {
  return judge_status(status) == Verdict::Done;
}

bool Job::take_piece(std::string_view piece) {
  if (stopped()) return false;
  if (auto written = write_at(temporary_.file.fd(), piece, written_); !written) {
    write_error_ = written.error();
    return false;
  }
  written_ += piece.size();
  if (digest_) digest_->update(piece);
  added_ += piece.size();
  counters().bytes_done.fetch_add(piece.size(), std::memory_order_relaxed);
  return true;
}

void Job::answered(HttpResult result) {
  const Verdict verdict = judge_answer(result);
  if (verdict == Verdict::Done && !write_error_) {
    verified();
    return;
  }
  // The attempt's own bytes are taken back, whatever others added meanwhile.
  counters().bytes_done.fetch_sub(added_);
  added_ = 0;
  if (write_error_) {
    // The disk, not the network: trying again would meet it again.
    discard(std::unexpected(file_error(temporary_.shown, *write_error_)));
    return;
  }
  if (stopped()) {
    discard(std::unexpected(abandoned()));
    return;
  }
  const auto delay = retry_delay(attempt_);
  const bool in_time = !deadline_ || std::chrono::steady_clock::now() + delay < *deadline_;
  if (verdict == Verdict::Fail || attempt_ + 1 >= kFetchAttempts || !in_time) {
    discard(std::unexpected(answer_failure(result, item_.url)));
    return;
  }
  ++attempt_;
  const HttpClientHandle http = run_->http.lock();
  if (!http) {
    discard(std::unexpected(answer_failure(result, item_.url)));
    return;
  }
  wait_then(http, run_->retry_wait, delay, [self = shared_from_this()] { self->fetch(); });
}

void Job::verified() {
  if (digest_ && item_.hash) {
    std::string found = digest_->finish();
    const std::string& expected = item_.hash->text;
    if (!matches(found)) {
      discard(
          std::unexpected(CoreError::integrity(item_.path.string(), expected, std::move(found))));
      return;
    }
  }
  if (stopped()) {
    discard(std::unexpected(abandoned()));
    return;
  }
  tasks::spawn_blocking([self = shared_from_this()] {
    auto placed = place(self->temporary_, self->item_.path);
    if (placed) self->counters().files_done.fetch_add(1);
    self->run_->end_file_step();
    if (placed) {
      self->finish(DownloadOutcome::Fetched);
    } else {
      self->finish(std::unexpected(std::move(placed.error())));
    }
  });
}

void Job::discard(DownloadFileResult result) {
  tasks::spawn_blocking([self = shared_from_this(), result = std::move(result)]() mutable {
    remove_temporary(self->temporary_);
    self->run_->end_file_step();
    self->finish(std::move(result));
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
                                         std::string sha1, std::uint64_t size, std::string url,
                                         NameRules rules) {
  auto joined = files::safe_join(base, path, rules);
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
