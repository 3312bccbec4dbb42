// The workers of the loop's jobs: a few threads per lane (logic/job_lanes.h), made when a job
// needs one and kept for the next; a job beyond a lane's workers waits in that lane's queue.
// Each job runs with its own CoreContext (run_job of jobs.h, with the program's services). At
// the end of the program every job is asked to stop: its waits end at once, while an outside
// program it runs keeps to the runner's own limits; jobs still queued are dropped. start and
// request_stop are called on the loop's thread; the jobs post through the sender.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/result.h"
#include "logic/host_event.h"
#include "logic/job_request.h"

namespace velmo::desktop {

Outcome start_detached_thread(std::function<void()> work);

class JobPool {
 public:
  // Runs one job to its end on the calling worker.
  using Runner = std::function<void(const Job& job, const EventSender& post)>;

  // Starts a thread that runs the work, detached; fails with the system's reason.
  using ThreadStarter = std::function<Outcome(std::function<void()> work)>;

  explicit JobPool(EventSender post);  // the program's own jobs, on threads of the system
  JobPool(EventSender post, Runner run, ThreadStarter start_thread = start_detached_thread);
  ~JobPool();  // asks the jobs to stop; they end on their own
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  // Hands the job to its lane. When the lane has no worker and none could be made, the job
  // never runs: the answer is then the event that tells the loop so, with the system's reason.
  [[nodiscard]] std::optional<event::JobNotStarted> start(JobId id, const Job& job);

  void request_stop();

  // Waits until no job runs or waits, or until the limit has passed; true when none does.
  bool wait_until_idle(std::chrono::milliseconds limit);

  // Jobs running or waiting.
  int running() const;

  struct Shared;  // what the workers share with the pool; opaque

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace velmo::desktop
