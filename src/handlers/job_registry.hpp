#pragma once

// Every running job of every family in one place: started here, found here
// (`list_jobs`, `attach_job`, cancels, a family's busy checks), and forgotten
// here when it ends, however it ends.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "handlers/job_kind.hpp"
#include "handlers/requests.hpp"
#include "server/connection.hpp"
#include "translators/segment_batch.hpp"

namespace pw {

class JobRegistry;

// One running job: what it is, who hears its messages (the connection that
// started it and those that attached since), and how it stops. Loop thread
// only, except post(), stop_requested() and the stage.
class RunningJob : public std::enable_shared_from_this<RunningJob> {
 public:
  JobKind kind() const { return kind_; }
  const std::string& key() const { return key_; }
  // The workspace path the job works on ("" for an inline page).
  const std::string& path() const { return path_; }
  std::uint64_t owner_id() const { return owner_id_; }
  const ConnectionPtr& owner() const { return owner_; }
  const Executor& loop() const { return loop_; }

  // Asks the job to stop: sets its stop flag, and cancels its task unless the
  // job stops by the flag alone (work on a worker that checks it).
  void cancel();
  bool stop_requested() const { return stop_->load(); }
  const std::shared_ptr<std::atomic<bool>>& stop_flag() const { return stop_; }
  bool running() const { return !task_.done(); }
  // Waits until the job has ended and been forgotten.
  Awaitable<void> join() const { return task_.join(); }

  // The stage a worker last reported (any thread).
  std::string stage() const;
  void set_stage(std::string stage);

  // Adds to what the job's translations cost (any thread). An outcome sent
  // by finish() carries the total as `usage` when the engine told token counts.
  void add_usage(const TranslationUsage& usage);
  TranslationUsage usage() const;

  // Sends to every viewer; a viewer that is gone is skipped. Never throws.
  // Messages with progress members (current/total, progress, stage) are
  // remembered for `list_jobs`.
  Awaitable<void> send(const Json& message);
  // The same from any thread, not waited for.
  void post(Json message);
  // Sends the job's outcome as it ends: the job leaves the jobs list first,
  // so a client that hears the outcome never finds the job listed after it.
  Awaitable<void> finish(const Json& outcome);

  void attach(const ConnectionPtr& viewer);
  // Forgets `viewer`; true when it was one.
  bool detach(const Connection& viewer);
  bool watched() const { return !viewers_.empty(); }
  bool viewed_by(const Connection& viewer) const;
  // The job's entry in `jobs_list` as `viewer` sees it.
  Json describe(const Connection& viewer) const;

 private:
  friend class JobRegistry;
  RunningJob(Executor loop, JobKind kind, std::string key, std::string path,
             const ConnectionPtr& owner, bool stops_by_flag);
  void remember_progress(const Json& message);

  JobRegistry* registry_ = nullptr;
  Executor loop_;
  JobKind kind_;
  std::string key_;
  std::string path_;
  ConnectionPtr owner_;
  std::uint64_t owner_id_;
  bool stops_by_flag_;
  std::string started_at_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  mutable std::mutex stage_mutex_;
  std::string stage_;
  TranslationUsage usage_;  // under stage_mutex_
  Json progress_ = Json::object();
  std::vector<ConnectionPtr> viewers_;
  Task task_;
};
using JobPtr = std::shared_ptr<RunningJob>;

class JobRegistry {
 public:
  // How long a single document whose viewers have all gone waits for one to attach.
  static constexpr std::chrono::seconds kGrace{30};

  explicit JobRegistry(std::chrono::milliseconds grace = kGrace) : grace_(grace) {}
  void set_grace(std::chrono::milliseconds grace) { grace_ = grace; }

  struct Start {
    JobKind kind;
    std::string key;   // a file's path, or a job id of the client's choosing
    std::string path;  // the workspace path worked on, for the jobs list
    ConnectionPtr owner;
    // The job stops by its stop flag alone: its task is never cancelled.
    bool stops_by_flag = false;
  };
  // The job's work; it sends its own outcome. When it returns or throws, the
  // job is forgotten.
  using Body = std::function<Awaitable<void>(JobPtr)>;

  // Starts `body` as a task on the owner's loop. A running job of the same
  // kind and key is cancelled and replaced in the list; so is the owner's
  // running single document of the same kind (one per connection).
  JobPtr start(Start start, Body body);

  // The newest running job of `kind` under `key`.
  JobPtr find(JobKind kind, std::string_view key) const;
  std::vector<JobPtr> of_kind(JobKind kind) const;
  // The jobs `viewer` follows (started or attached to).
  std::vector<JobPtr> viewed_by(const Connection& viewer) const;

  // Answers a cancel of a single document of `kind` from `connection`: the
  // job on `file_path` when one is named (its own or one it follows), else
  // its own job, else, when it has none, the jobs of that kind it follows.
  void cancel_single(JobKind kind, const Connection& connection, const std::string& file_path);

  // A connection has closed: it leaves every job it follows. A job left with
  // no viewer runs on, stops after the grace period unless someone attaches,
  // or stops at once, as its kind says; the last are waited for.
  Awaitable<void> leave(const ConnectionPtr& connection);

  Awaitable<void> list_jobs(const ConnectionPtr& connection);
  Awaitable<void> attach_job(const ConnectionPtr& connection, AttachJobRequest request);

 private:
  friend class RunningJob;
  Awaitable<void> run(JobPtr job, Body body);
  void forget(const JobPtr& job);
  bool listed(const JobPtr& job) const;

  std::chrono::milliseconds grace_;
  std::vector<JobPtr> jobs_;
};

}  // namespace pw
