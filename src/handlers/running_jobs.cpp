/*
 * Keeps the list of running jobs and, for each, the connections that receive its messages. A job
 * is added when it starts and sends its messages through its audience, which also remembers the
 * latest progress so that a tab asking for the list sees where the job stands. Other connections
 * find a job by kind and key and join its viewers. When a connection leaves, jobs without a viewer
 * may be stopped after a delay. The viewer lists, the progress and the job list have no lock, so
 * they must be touched on the loop thread.
 */
#include "handlers/running_jobs.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "handlers/job_support.hpp"
#include "handlers/manga_replies.hpp"

namespace pw {

// A null owner is accepted: the owner id is then 0 and the job starts with no viewers.
JobAudience::JobAudience(Executor loop, std::string kind, std::string key,
                         const ConnectionPtr& owner)
    : loop_(std::move(loop)),
      kind_(std::move(kind)),
      key_(std::move(key)),
      owner_id_(owner ? owner->id() : 0),
      started_at_(utc_timestamp()) {
  if (owner) viewers_.push_back(owner);
}

Json JobAudience::describe(const Connection& viewer) const {
  Json entry = Json::object();
  entry["kind"] = kind_;
  entry["key"] = key_;
  entry["progress"] = progress_;
  entry["started_at"] = started_at_;
  entry["owned"] = viewer.id() == owner_id_;
  return entry;
}

// The new members replace the remembered ones as a whole, so a member missing from this message
// does not linger from an earlier one. A message with only `file_path` changes nothing, as a path
// alone says nothing about progress.
void JobAudience::remember_progress(const Json& message) {
  static constexpr const char* kProgressMembers[] = {"current", "total", "progress", "stage",
                                                     "detail",  "index", "file_path"};
  bool any = false;
  Json progress = Json::object();
  for (const char* key : kProgressMembers) {
    if (auto it = message.find(key); it != message.end()) {
      progress[key] = *it;
      any = any || std::string_view(key) != "file_path";
    }
  }
  if (any) progress_ = std::move(progress);
}

Awaitable<void> JobAudience::send(const Json& message) {
  remember_progress(message);
  // Serialized once; the viewers' sends share this one string.
  const auto text = std::make_shared<const std::string>(dump_message(message));
  // A copy: viewers may attach or leave while a send waits.
  const std::vector<ConnectionPtr> viewers = viewers_;
  for (const ConnectionPtr& viewer : viewers) {
    try {
      co_await viewer->send_text(text);
    } catch (const std::exception&) {
      // A closed viewer leaves when its connection's clean-up runs, which
      // also starts the grace period of a job left with no viewer.
    }
  }
}

void JobAudience::post(Json message) {
  // The first hop brings the call onto the loop, where viewers and progress may be touched; send()
  // is a coroutine, so it is then spawned there. `self` keeps the audience alive until the send
  // ends.
  asio::post(loop_, [self = shared_from_this(), message = std::move(message)]() mutable {
    spawn(self->loop_, [self, message = std::move(message)] { return self->send(message); });
  });
}

void JobAudience::attach(const ConnectionPtr& viewer) {
  if (!viewed_by(*viewer)) viewers_.push_back(viewer);
}

bool JobAudience::detach(const Connection& viewer) {
  return std::erase_if(viewers_, [&](const ConnectionPtr& c) { return c.get() == &viewer; }) > 0;
}

bool JobAudience::viewed_by(const Connection& viewer) const {
  return std::any_of(viewers_.begin(), viewers_.end(),
                     [&](const ConnectionPtr& c) { return c.get() == &viewer; });
}

AudiencePtr RunningJobs::add(Executor loop, std::string kind, std::string key,
                             const ConnectionPtr& owner) {
  auto audience = std::make_shared<JobAudience>(std::move(loop), std::move(kind), std::move(key),
                                                owner);
  // Leaves at most one entry per kind and key, so find() is unambiguous. The replaced job may
  // still hold its own audience; its later remove() compares pointers and so cannot drop the new
  // entry.
  std::erase_if(jobs_, [&](const AudiencePtr& job) {
    return job->kind() == audience->kind() && job->key() == audience->key();
  });
  jobs_.push_back(audience);
  return audience;
}

void RunningJobs::remove(const AudiencePtr& audience) {
  std::erase(jobs_, audience);
}

AudiencePtr RunningJobs::find(const std::string& kind, const std::string& key) const {
  for (const AudiencePtr& job : jobs_)
    if (job->kind() == kind && job->key() == key) return job;
  return nullptr;
}

std::vector<AudiencePtr> RunningJobs::viewed_by(const Connection& viewer) const {
  std::vector<AudiencePtr> viewed;
  for (const AudiencePtr& job : jobs_)
    if (job->viewed_by(viewer)) viewed.push_back(job);
  return viewed;
}

void RunningJobs::leave(const Connection& viewer, const std::string& kind, const Stop& stop) {
  for (const AudiencePtr& job : viewed_by(viewer)) {
    // The order of the tests matters: detach() runs just for jobs of this kind, and `stop` is
    // tested last, so a viewer is also removed from jobs that run on unwatched.
    if (job->kind() != kind || !job->detach(viewer) || job->watched() || !stop) continue;
    spdlog::info("{} job {} has no viewer; it stops in {} s unless one attaches", kind,
                 job->key(), grace_.count() / 1000.0);
    spawn(job->loop(), [this, job, stop, grace = grace_]() -> Awaitable<void> {
      asio::steady_timer timer(co_await asio::this_coro::executor, grace);
      co_await timer.async_wait(asio::use_awaitable);
      // During the wait the job may have ended, been replaced or gained a viewer, and none of
      // these cancels the timer, so each is checked here. The search is by pointer: a newer job
      // with the same kind and key does not count as this one.
      const bool running = std::find(jobs_.begin(), jobs_.end(), job) != jobs_.end();
      if (running && !job->watched()) stop(job);
    });
  }
}

Awaitable<void> RunningJobs::list_jobs(const ConnectionPtr& connection) {
  Json reply = jobs::message_of("jobs_list");
  reply["jobs"] = Json::array();
  for (const AudiencePtr& job : jobs_) reply["jobs"].push_back(job->describe(*connection));
  co_await connection->send(reply);
}

Awaitable<void> RunningJobs::attach_job(const ConnectionPtr& connection,
                                        AttachJobRequest request) {
  Json reply = jobs::message_of("job_attached");
  reply["kind"] = request.kind;
  reply["key"] = request.key;
  AudiencePtr job = find(request.kind, request.key);
  if (job) job->attach(connection);
  reply["success"] = job != nullptr;
  reply["error"] = job ? "" : "No running job of that kind and key";
  co_await connection->send(reply);
}

}  // namespace pw
