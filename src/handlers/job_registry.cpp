/*
 * Runs jobs as tasks on their owner's loop, passes their messages to the connections that follow
 * them, and stops and forgets them. start() lists a new RunningJob and spawns run(), which awaits
 * the body and then drops the job. Meanwhile send() records progress and writes to the viewers,
 * and finish() delivers the outcome. Viewers arrive through attach_job() and go through leave(),
 * which looks at the kind to settle what an unwatched job does. The job list, the viewers and the
 * progress have no lock and belong to the loop thread; the stage and the usage share one mutex.
 */
#include "handlers/job_registry.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/replies.hpp"
#include "handlers/manga_replies.hpp"

namespace pw {

namespace {

// Kinds a connection runs one at a time: a second start replaces the first.
bool one_per_connection(JobKind kind) {
  return kind == JobKind::text_file || kind == JobKind::epub;
}

// A missing member and one that is not a number both give null, so a reader of the jobs list finds
// the member present either way.
Json number_or_null(const Json& progress, const char* key) {
  auto it = progress.find(key);
  return it != progress.end() && it->is_number() ? *it : Json(nullptr);
}

}  // namespace

// The owner is also the first viewer. owner_id_ stays set after the owner detaches, so describe()
// and cancel_single() can still tell a connection's own jobs from those it follows.
RunningJob::RunningJob(Executor loop, JobKind kind, std::string key, std::string path,
                       const ConnectionPtr& owner, bool stops_by_flag)
    : loop_(std::move(loop)),
      kind_(kind),
      key_(std::move(key)),
      path_(std::move(path)),
      owner_(owner),
      owner_id_(owner ? owner->id() : 0),
      stops_by_flag_(stops_by_flag),
      started_at_(utc_timestamp()) {
  if (owner) viewers_.push_back(owner);
}

void RunningJob::cancel() {
  // The flag goes first, so a body woken by the cancellation already sees stop_requested() as
  // true.
  stop_->store(true);
  if (!stops_by_flag_) task_.cancel();
}

std::string RunningJob::stage() const {
  std::lock_guard lock(stage_mutex_);
  return stage_;
}

void RunningJob::set_stage(std::string stage) {
  std::lock_guard lock(stage_mutex_);
  stage_ = std::move(stage);
}

// The stage here comes from the last remembered progress message, not from stage_, which
// set_stage() fills. "owned" depends on who asks, so an entry must be built for each viewer.
Json RunningJob::describe(const Connection& viewer) const {
  Json entry = Json::object();
  entry["kind"] = kind_name(kind_);
  entry["key"] = key_;
  entry["path"] = path_;
  entry["started_at"] = started_at_;
  entry["progress"] = progress_;
  entry["current"] = number_or_null(progress_, "current");
  entry["total"] = number_or_null(progress_, "total");
  auto stage = progress_.find("stage");
  entry["stage"] = stage != progress_.end() && stage->is_string() ? *stage : Json(nullptr);
  entry["owned"] = viewer.id() == owner_id_;
  return entry;
}

// Replaces the snapshot instead of merging into it: after {"current": 3, "total": 10}, a message
// holding only "stage" leaves current and total null in the jobs list.
void RunningJob::remember_progress(const Json& message) {
  static constexpr const char* kProgressMembers[] = {"current", "total", "progress", "stage",
                                                     "detail",  "index", "file_path"};
  bool any = false;
  Json progress = Json::object();
  for (const char* key : kProgressMembers) {
    if (auto it = message.find(key); it != message.end()) {
      progress[key] = *it;
      // A file_path is stored beside real progress but does not count as progress, so a message
      // with nothing else of interest keeps the earlier snapshot.
      any = any || std::string_view(key) != "file_path";
    }
  }
  if (any) progress_ = std::move(progress);
}

Awaitable<void> RunningJob::send(const Json& message) {
  remember_progress(message);
  // Serialised once and shared, so the cost does not grow with the number of viewers and the text
  // stays alive while a send waits.
  const auto text = std::make_shared<const std::string>(dump_message(message));
  // A copy: viewers may attach or leave while a send waits.
  const std::vector<ConnectionPtr> viewers = viewers_;
  for (const ConnectionPtr& viewer : viewers) {
    try {
      co_await viewer->send_text(text);
    } catch (const std::exception&) {
      // A closed viewer leaves when its connection's clean-up runs, which
      // also decides what becomes of a job left with no viewer.
    }
  }
}

// The post moves the work to the loop thread, because send() touches the unlocked viewers and
// progress. Holding self keeps the job alive until the posted handler has run, even if the
// registry has forgotten it by then.
void RunningJob::post(Json message) {
  asio::post(loop_, [self = shared_from_this(), message = std::move(message)]() mutable {
    spawn(self->loop_, [self, message = std::move(message)] { return self->send(message); });
  });
}

void RunningJob::add_usage(const TranslationUsage& usage) {
  std::lock_guard lock(stage_mutex_);
  usage_ += usage;
}

TranslationUsage RunningJob::usage() const {
  std::lock_guard lock(stage_mutex_);
  return usage_;
}

Awaitable<void> RunningJob::finish(const Json& outcome) {
  // run() forgets the job again once the body returns; erasing an entry that is already gone does
  // nothing.
  if (registry_) registry_->forget(shared_from_this());
  const TranslationUsage cost = usage();
  // Without reported token counts, or with an outcome that cannot take members, the outcome goes
  // out unchanged. Otherwise the usage is added to a copy, as the caller's message is const.
  if (!cost.reported || !outcome.is_object()) {
    co_await send(outcome);
    co_return;
  }
  Json told = outcome;
  told["usage"] = {
      {"requests", cost.requests}, {"tokens_in", cost.tokens_in}, {"tokens_out", cost.tokens_out}};
  co_await send(told);
}

void RunningJob::attach(const ConnectionPtr& viewer) {
  // A connection that attaches twice is kept once, so it does not receive each message twice and
  // one detach() removes it fully.
  if (!viewed_by(*viewer)) viewers_.push_back(viewer);
}

bool RunningJob::detach(const Connection& viewer) {
  return std::erase_if(viewers_, [&](const ConnectionPtr& c) { return c.get() == &viewer; }) > 0;
}

bool RunningJob::viewed_by(const Connection& viewer) const {
  return std::any_of(viewers_.begin(), viewers_.end(),
                     [&](const ConnectionPtr& c) { return c.get() == &viewer; });
}

// The owner must not be null, as its executor runs the job. Text files and EPUBs are replaced by
// owner, the other kinds by key: a connection starting EPUB B cancels its own EPUB A but leaves
// another connection's A running, while a second manga_folder job under the same key replaces the
// first whoever started it.
JobPtr JobRegistry::start(Start start, Body body) {
  Executor loop = start.owner->executor();
  JobPtr job(new RunningJob(loop, start.kind, std::move(start.key), std::move(start.path),
                            start.owner, start.stops_by_flag));
  // The replaced jobs end by themselves and are then forgotten.
  std::erase_if(jobs_, [&](const JobPtr& other) {
    if (other->kind() != job->kind()) return false;
    const bool same_key = other->key() == job->key() && !one_per_connection(job->kind());
    const bool same_owner = one_per_connection(job->kind()) && other->owner_id() == job->owner_id();
    if (!same_key && !same_owner) return false;
    other->cancel();
    return true;
  });
  // Listing the job and setting registry_ come before the spawn, so forget() has an entry to
  // remove however soon the body ends. The task captures this, so the registry must outlive its
  // jobs.
  jobs_.push_back(job);
  job->registry_ = this;
  job->task_ = spawn(loop, [this, job, body = std::move(body)]() { return run(job, body); });
  return job;
}

// Standard exceptions stop here, so a failed or cancelled body still reaches forget(). A
// cancellation is an expected end and is not logged.
Awaitable<void> JobRegistry::run(JobPtr job, Body body) {
  try {
    co_await body(job);
  } catch (const std::exception& e) {
    if (!is_cancellation(std::current_exception()))
      spdlog::error("{} job {} failed: {}", kind_name(job->kind()), job->key(), e.what());
  }
  forget(job);
}

void JobRegistry::forget(const JobPtr& job) {
  std::erase(jobs_, job);
}

bool JobRegistry::listed(const JobPtr& job) const {
  return std::find(jobs_.begin(), jobs_.end(), job) != jobs_.end();
}

JobPtr JobRegistry::find(JobKind kind, std::string_view key) const {
  // start() appends, so searching from the back finds the newest. Two jobs can match when two
  // connections translate the same text file.
  for (auto it = jobs_.rbegin(); it != jobs_.rend(); ++it)
    if ((*it)->kind() == kind && (*it)->key() == key) return *it;
  return nullptr;
}

std::vector<JobPtr> JobRegistry::of_kind(JobKind kind) const {
  std::vector<JobPtr> found;
  for (const JobPtr& job : jobs_)
    if (job->kind() == kind) found.push_back(job);
  return found;
}

// Returns a separate list, so leave() can detach the viewer and cancel jobs while walking it.
std::vector<JobPtr> JobRegistry::viewed_by(const Connection& viewer) const {
  std::vector<JobPtr> viewed;
  for (const JobPtr& job : jobs_)
    if (job->viewed_by(viewer)) viewed.push_back(job);
  return viewed;
}

// An empty file_path means no filter by path. For a tab that owns EPUB A and follows EPUB B, a
// cancel without a path stops A alone, and one naming B stops B.
void JobRegistry::cancel_single(JobKind kind, const Connection& connection,
                                const std::string& file_path) {
  std::vector<JobPtr> own;
  std::vector<JobPtr> followed;
  for (const JobPtr& job : viewed_by(connection)) {
    if (job->kind() != kind) continue;
    if (!file_path.empty() && job->key() != file_path) continue;
    (job->owner_id() == connection.id() ? own : followed).push_back(job);
  }
  // Named by path, own and followed alike; otherwise a tab stops its own job,
  // and what it follows only when it has none.
  if (!file_path.empty() || own.empty()) own.insert(own.end(), followed.begin(), followed.end());
  for (const JobPtr& job : own) job->cancel();
}

Awaitable<void> JobRegistry::leave(const ConnectionPtr& connection) {
  std::vector<JobPtr> stopped;
  for (const JobPtr& job : viewed_by(*connection)) {
    // A job that still has another viewer is left alone, whatever its kind.
    if (!job->detach(*connection) || job->watched()) continue;
    switch (when_unwatched(job->kind())) {
      case WhenUnwatched::run_on:
        break;
      case WhenUnwatched::stop_now:
        job->cancel();
        stopped.push_back(job);
        break;
      case WhenUnwatched::stop_after_grace:
        spdlog::info("{} job {} has no viewer; it stops in {} s unless one attaches",
                     kind_name(job->kind()), job->key(), grace_.count() / 1000.0);
        // Spawned and not awaited, so leave() does not last as long as the grace period. The
        // period is copied, so a later set_grace() does not change a wait already begun.
        spawn(job->loop(), [this, job, grace = grace_]() -> Awaitable<void> {
          asio::steady_timer timer(co_await asio::this_coro::executor, grace);
          co_await timer.async_wait(asio::use_awaitable);
          // Both checks are needed after the wait: the job may have ended or been replaced, or a
          // viewer may have attached.
          if (listed(job) && !job->watched()) job->cancel();
        });
        break;
    }
  }
  // Waiting only after the loop lets the stopped jobs wind down together instead of one after
  // another.
  for (const JobPtr& job : stopped) co_await job->join();
}

Awaitable<void> JobRegistry::list_jobs(const ConnectionPtr& connection) {
  Json reply = message_of("jobs_list");
  reply["jobs"] = Json::array();
  for (const JobPtr& job : jobs_) reply["jobs"].push_back(job->describe(*connection));
  co_await connection->send(reply);
}

Awaitable<void> JobRegistry::attach_job(const ConnectionPtr& connection, AttachJobRequest request) {
  Json reply = message_of("job_attached");
  reply["kind"] = request.kind;
  reply["key"] = request.key;
  const std::optional<JobKind> kind = kind_named(request.kind);
  // An unknown kind name and an unknown key both end as a null job and get the same error reply.
  JobPtr job = kind ? find(*kind, request.key) : nullptr;
  // Attached before the reply is awaited, so the viewer is already included in messages the job
  // starts sending meanwhile.
  if (job) job->attach(connection);
  reply["success"] = job != nullptr;
  if (job)
    reply["error"] = "";
  else
    set_error(reply, "No running job of that kind and key", ErrorCode::unknown_job);
  co_await connection->send(reply);
}

}  // namespace pw
