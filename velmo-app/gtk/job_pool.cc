/*
 * Runs each job on a detached thread of its own and keeps a locked count of those under way.
 * request_stop only raises the signal that the job services were built with; wait_until_idle then
 * waits for the count to reach 0, answering false if the limit passes first.
 */
#include "gtk/job_pool.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "logic/jobs.h"
#include "logic/stop_signal.h"
#include "logic/system_jobs.h"

namespace velmo::desktop {

// Kept alive by every job thread: a job may outlive the pool when the program ends without it.
struct JobPool::Shared {
  explicit Shared(EventSender sender) : post(std::move(sender)), services(system_job_services(stop)) {}

  // Declared before services, which are built from it: members are initialised in this order.
  StopSignal stop;
  EventSender post;
  JobServices services;
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
};

JobPool::JobPool(EventSender post) : shared_(std::make_shared<Shared>(std::move(post))) {}

JobPool::~JobPool() { request_stop(); }

bool JobPool::start(const Job& job) {
  {
    std::lock_guard lock(shared_->mutex);
    // Counted before the thread exists, so that wait_until_idle cannot miss a job just starting; a
    // failed start takes it back.
    ++shared_->running;
  }
  try {
    std::thread([shared = shared_, job] {
      run_job(job, shared->services, shared->post);
      {
        std::lock_guard lock(shared->mutex);
        --shared->running;
      }
      shared->idle.notify_all();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    std::lock_guard lock(shared_->mutex);
    --shared_->running;
    return false;
  }
}

void JobPool::request_stop() { shared_->stop.request_stop(); }

bool JobPool::wait_until_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  return shared_->idle.wait_for(lock, limit, [this] { return shared_->running == 0; });
}

int JobPool::running() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->running;
}

}  // namespace velmo::desktop
