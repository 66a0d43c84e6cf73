#include "net/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/fd.hpp"
#include "base/tasks.hpp"
#include "files/replace.hpp"
#include "net/fetch.hpp"

namespace mh::net {
namespace {

namespace fs = std::filesystem;

CoreError file_error(const fs::path& path, const std::error_code& code) {
  return CoreError::io(base::utf8_text(path) + ": " + code.message());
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
  if (auto placed = temporary.file.put_in_place(base::utf8_text(target.filename())); !placed) {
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

// Set while this thread of the blocking pool runs a step of an item. An item
// started there (when another finished) does its first file step right away on
// the same thread rather than waiting for one: one hop less per file. Only one
// at a time, so a run of kept files never nests deeper.
thread_local bool t_in_file_step = false;
thread_local bool t_starting_here = false;

// Marks the current thread as running an item's step for the scope.
class InFileStep {
 public:
  InFileStep() : was_(std::exchange(t_in_file_step, true)) {}
  ~InFileStep() { t_in_file_step = was_; }
  InFileStep(const InFileStep&) = delete;
  InFileStep& operator=(const InFileStep&) = delete;

 private:
  bool was_;
};

// The body is gathered on the client's thread into pieces of this size, which
// are written and hashed on the blocking pool, so that one thread's loop does
// not write and hash every transfer's bytes. When the pieces of a run waiting
// to be written reach the budget, the client's thread waits for the writers:
// memory stays bounded whatever the bodies' sizes and the disk's speed.
constexpr std::size_t kWritePiece = std::size_t{256} << 10;
constexpr std::size_t kQueuedBudget = std::size_t{16} << 20;

// One item across its keep test, attempts and file steps. Each step holds it.
// From the keep test until its temporary file is renamed or removed the item
// holds one file step of the run. The body's pieces arrive on the client's
// thread; one writer at a time writes and hashes them on the blocking pool, in
// order, and after the last piece of an attempt it judges the attempt's answer
// there, then verifies the file and puts it in place.
class Job : public std::enable_shared_from_this<Job> {
 public:
  Job(std::shared_ptr<Run> run, DownloadItem item) : run_(std::move(run)), item_(std::move(item)) {}

  // Where `may_run_here` and the thread is in an item's step, the first file
  // step runs at once on this thread.
  void start(bool may_run_here);

 private:
  // What the writer does next: write `bytes`, or, with `end`, judge the
  // attempt's answer once every earlier piece is written.
  struct Step {
    std::string bytes;
    std::optional<HttpResult> end;
  };

  void prepare();
  void fetch();
  bool take_head(long status, std::optional<std::uint64_t> stated);
  bool take_piece(std::string_view piece);
  void answered(HttpResult result);
  // Hands a step to the writer; bytes wait while too many are queued.
  void queue(Step step);
  void write_steps();
  void write_piece(const std::string& bytes);
  void settle(HttpResult result);
  void verify_and_place();
  // Removes the temporary file, ends the file step and finishes with `result`:
  // on the blocking pool, or here when already there.
  void discard(DownloadFileResult result);
  void discard_here(DownloadFileResult result);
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
  // The writer's: this attempt's bytes written and hashed, and the write
  // failure that ended it.
  std::uint64_t written_ = 0;
  std::optional<std::error_code> write_error_;
  std::optional<files::DigestStream> digest_;
  std::atomic<bool> write_failed_{false};
  // The client thread's: the piece being gathered and this attempt's bytes
  // added to the counters.
  std::string gathering_;
  std::size_t piece_reserve_ = kWritePiece;
  std::uint64_t added_ = 0;
  // Between the two.
  std::mutex steps_lock_;
  std::deque<Step> steps_;
  bool writing_ = false;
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

  // Takes `bytes` from the budget of pieces waiting to be written, waiting
  // while it is spent (a piece always fits when none waits).
  void take_budget(std::size_t bytes) {
    std::unique_lock guard(budget_lock_);
    budget_returned_.wait(guard, [&] { return queued_ == 0 || queued_ + bytes <= kQueuedBudget; });
    queued_ += bytes;
  }

  void return_budget(std::size_t bytes) {
    {
      std::lock_guard guard(budget_lock_);
      queued_ -= bytes;
    }
    budget_returned_.notify_all();
  }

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
    bool first = true;
    for (auto& job : ready) job->start(std::exchange(first, false));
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
  std::mutex budget_lock_;
  std::condition_variable budget_returned_;
  std::size_t queued_ = 0;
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

void Job::start(bool may_run_here) {
  if (!run_->begin_file_step()) {
    finish(std::unexpected(abandoned()));
    return;
  }
  if (may_run_here && t_in_file_step && !t_starting_here) {
    t_starting_here = true;
    prepare();
    t_starting_here = false;
    return;
  }
  tasks::spawn_blocking([self = shared_from_this()] {
    const InFileStep step;
    self->prepare();
  });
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
  // No writer runs now: the last attempt's answer was judged after its pieces.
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
  reader.start = [self](long status, std::optional<std::uint64_t> stated) {
    return self->take_head(status, stated);
  };
  reader.piece = [self](std::string_view piece) { return self->take_piece(piece); };
  reader.proceed = [self] {
    return !self->stopped() && !self->write_failed_.load(std::memory_order_acquire);
  };
  http->get_streamed(std::move(request), std::move(reader),
                     [self](HttpResult result) { self->answered(std::move(result)); });
}

// Whether the answer's body is read: the one rule of every GET decides.
bool Job::take_head(long status, std::optional<std::uint64_t> stated) {
  // A small body's piece is reserved at its stated length; a stated length is
  // never trusted beyond one piece.
  piece_reserve_ =
      stated ? static_cast<std::size_t>(std::clamp<std::uint64_t>(*stated, 1, kWritePiece))
             : kWritePiece;
  return judge_status(status) == Verdict::Done;
}

bool Job::take_piece(std::string_view piece) {
  if (stopped() || write_failed_.load(std::memory_order_acquire)) return false;
  if (gathering_.empty() && piece.size() >= kWritePiece) {
    queue({std::string(piece), std::nullopt});
  } else {
    if (gathering_.capacity() < piece_reserve_) gathering_.reserve(piece_reserve_);
    gathering_.append(piece);
    if (gathering_.size() >= kWritePiece) queue({std::exchange(gathering_, {}), std::nullopt});
  }
  added_ += piece.size();
  counters().bytes_done.fetch_add(piece.size(), std::memory_order_relaxed);
  return true;
}

void Job::answered(HttpResult result) {
  if (!gathering_.empty()) queue({std::exchange(gathering_, {}), std::nullopt});
  queue({{}, std::move(result)});
}

void Job::queue(Step step) {
  if (!step.end) run_->take_budget(step.bytes.size());
  bool start_writer = false;
  {
    std::lock_guard guard(steps_lock_);
    steps_.push_back(std::move(step));
    start_writer = !std::exchange(writing_, true);
  }
  if (start_writer) {
    tasks::spawn_blocking([self = shared_from_this()] {
      const InFileStep step;
      self->write_steps();
    });
  }
}

// On the blocking pool, one call per item at a time.
void Job::write_steps() {
  for (;;) {
    Step step;
    {
      std::lock_guard guard(steps_lock_);
      if (steps_.empty()) {
        writing_ = false;
        return;
      }
      step = std::move(steps_.front());
      steps_.pop_front();
    }
    if (step.end) {
      settle(std::move(*step.end));
      continue;
    }
    write_piece(step.bytes);
    run_->return_budget(step.bytes.size());
  }
}

void Job::write_piece(const std::string& bytes) {
  // A stopped run's item is given up once its answer is judged: nothing more
  // of it needs writing.
  if (write_error_ || stopped()) return;
  if (auto written = write_at(temporary_.file.fd(), bytes, written_); !written) {
    write_error_ = written.error();
    write_failed_.store(true, std::memory_order_release);
    return;
  }
  written_ += bytes.size();
  if (digest_) digest_->update(bytes);
}

// On the blocking pool, once the attempt's every piece is written.
void Job::settle(HttpResult result) {
  const Verdict verdict = judge_answer(result);
  if (verdict == Verdict::Done && !write_error_) {
    verify_and_place();
    return;
  }
  // The attempt's own bytes are taken back, whatever others added meanwhile.
  counters().bytes_done.fetch_sub(added_);
  added_ = 0;
  if (write_error_) {
    // The disk, not the network: trying again would meet it again.
    discard_here(std::unexpected(file_error(temporary_.shown, *write_error_)));
    return;
  }
  if (stopped()) {
    discard_here(std::unexpected(abandoned()));
    return;
  }
  const auto delay = retry_delay(attempt_);
  const bool in_time = !deadline_ || std::chrono::steady_clock::now() + delay < *deadline_;
  if (verdict == Verdict::Fail || attempt_ + 1 >= kFetchAttempts || !in_time) {
    discard_here(std::unexpected(answer_failure(result, item_.url)));
    return;
  }
  ++attempt_;
  const HttpClientHandle http = run_->http.lock();
  if (!http) {
    discard_here(std::unexpected(answer_failure(result, item_.url)));
    return;
  }
  wait_then(http, run_->retry_wait, delay, [self = shared_from_this()] { self->fetch(); });
}

void Job::verify_and_place() {
  if (stopped()) {
    discard_here(std::unexpected(abandoned()));
    return;
  }
  if (digest_ && item_.hash) {
    std::string found = digest_->finish();
    const std::string& expected = item_.hash->text;
    if (!matches(found)) {
      discard_here(std::unexpected(
          CoreError::integrity(base::utf8_text(item_.path), expected, std::move(found))));
      return;
    }
  }
  auto placed = place(temporary_, item_.path);
  if (placed) counters().files_done.fetch_add(1);
  run_->end_file_step();
  if (placed) {
    finish(DownloadOutcome::Fetched);
  } else {
    finish(std::unexpected(std::move(placed.error())));
  }
}

void Job::discard(DownloadFileResult result) {
  tasks::spawn_blocking([self = shared_from_this(), result = std::move(result)]() mutable {
    const InFileStep step;
    self->discard_here(std::move(result));
  });
}

void Job::discard_here(DownloadFileResult result) {
  remove_temporary(temporary_);
  run_->end_file_step();
  finish(std::move(result));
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
        return std::unexpected(CoreError::message("aynı dosya iki farklı özetle istendi: " +
                                                  base::utf8_text(item.path)));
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
  std::string name = base::utf8_text(target.filename());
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

}  // namespace mh::net
