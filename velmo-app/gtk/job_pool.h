// The jobs of the loop, each on a thread of its own with its own CoreContext (run_job of
// jobs.h, with the program's services). At the end of the program every job is asked to stop:
// its waits end at once, while an outside program it runs keeps to the runner's own limits.
// start and request_stop are called on the loop's thread; the jobs post through the sender.
#pragma once

#include <chrono>
#include <memory>

#include "logic/host_event.h"
#include "logic/job_request.h"

namespace velmo::desktop {

class JobPool {
 public:
  explicit JobPool(EventSender post);
  ~JobPool();  // asks the jobs to stop; they end on their own
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  // False when no thread could be made for it.
  bool start(const Job& job);

  void request_stop();

  // Waits until no job runs, or until the limit has passed; true when none runs.
  bool wait_until_idle(std::chrono::milliseconds limit);

  int running() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace velmo::desktop
