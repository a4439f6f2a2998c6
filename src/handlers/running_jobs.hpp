#pragma once

// The running jobs of every connection, so that a reloaded or second tab can
// find them (`list_jobs`) and follow them (`attach_job`).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "handlers/requests.hpp"
#include "server/connection.hpp"

namespace pw {

// Who hears a job's messages: the connection that started it and those that
// attached since. Loop thread only, except post().
class JobAudience : public std::enable_shared_from_this<JobAudience> {
 public:
  JobAudience(Executor loop, std::string kind, std::string key, const ConnectionPtr& owner);

  const std::string& kind() const { return kind_; }
  const Executor& loop() const { return loop_; }
  const std::string& key() const { return key_; }
  std::uint64_t owner_id() const { return owner_id_; }
  // The members of `list_jobs`' entry for `viewer`.
  Json describe(const Connection& viewer) const;

  // Sends to every viewer; a viewer that is gone is skipped. Never throws.
  // Messages with progress members (current/total, progress, stage) are
  // remembered for `list_jobs`.
  Awaitable<void> send(const Json& message);
  // The same from any thread, not waited for.
  void post(Json message);

  void attach(const ConnectionPtr& viewer);
  // Forgets `viewer`; true when it was one.
  bool detach(const Connection& viewer);
  bool watched() const { return !viewers_.empty(); }
  bool viewed_by(const Connection& viewer) const;

 private:
  void remember_progress(const Json& message);

  Executor loop_;
  std::string kind_;
  std::string key_;
  std::uint64_t owner_id_;
  std::string started_at_;
  Json progress_ = Json::object();
  std::vector<ConnectionPtr> viewers_;
};
using AudiencePtr = std::shared_ptr<JobAudience>;

// The running jobs of all families, each known by its audience. A family
// registers a job when it starts and drops it when it ends, and says how to
// stop it when its last viewer has been gone for the grace period.
class RunningJobs {
 public:
  // How long a job that lost every viewer waits for one to attach.
  static constexpr std::chrono::seconds kGrace{30};

  explicit RunningJobs(std::chrono::milliseconds grace = kGrace) : grace_(grace) {}
  void set_grace(std::chrono::milliseconds grace) { grace_ = grace; }

  // A job of the same kind and key (a restarted file, a batch id reused)
  // replaces the one listed: the replaced job ends by itself.
  AudiencePtr add(Executor loop, std::string kind, std::string key, const ConnectionPtr& owner);
  void remove(const AudiencePtr& audience);
  AudiencePtr find(const std::string& kind, const std::string& key) const;
  // The jobs `viewer` follows (started or attached to).
  std::vector<AudiencePtr> viewed_by(const Connection& viewer) const;

  // A connection has closed: it leaves every audience. A job left with no
  // viewer is stopped by `stop` after the grace period, unless someone
  // attaches meanwhile. `stop` is null for jobs that run on unwatched.
  using Stop = std::function<void(const AudiencePtr&)>;
  void leave(const Connection& viewer, const std::string& kind, const Stop& stop);

  Awaitable<void> list_jobs(const ConnectionPtr& connection);
  Awaitable<void> attach_job(const ConnectionPtr& connection, AttachJobRequest request);

 private:
  std::chrono::milliseconds grace_;
  std::vector<AudiencePtr> jobs_;
};

}  // namespace pw
