/*
 * Runs jobs on detached worker threads, grouped in lanes that each have a queue and a thread
 * limit. start queues a job, then wakes an idle worker, makes a new one or leaves the job for a
 * busy one; serve is the loop those workers run. Pool and workers share one Shared block, whose
 * mutex guards the queues, the counters and the stopping flag. request_stop drops queued jobs, and
 * wait_until_idle then waits for the running ones.
 */
#include "gtk/job_pool.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "logic/job_lanes.h"
#include "logic/jobs.h"
#include "logic/stop_signal.h"
#include "logic/system_jobs.h"

namespace velmo::desktop {

namespace {

struct Lane {
  int threads = 0;
  int idle = 0;  // workers waiting for a job
  std::deque<Job> queue;
  std::condition_variable wake;
};

}  // namespace

// Kept alive by every worker: a worker may outlive the pool when the program ends without it.
struct JobPool::Shared {
  explicit Shared(EventSender sender) : post(std::move(sender)), services(system_job_services(stop)) {}

  // Declared before services, which is built from it.
  StopSignal stop;
  EventSender post;
  JobServices services;
  Runner run;
  ThreadStarter start_thread;
  std::mutex mutex;
  std::condition_variable idle;
  int pending = 0;  // running or queued
  bool stopping = false;
  std::array<Lane, kJobLanes> lanes;
};

namespace {

void serve(const std::shared_ptr<JobPool::Shared>& shared, Lane& lane) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    while (lane.queue.empty() && !shared->stopping) {
      ++lane.idle;
      lane.wake.wait(lock);
      --lane.idle;
    }
    if (shared->stopping) {
      --lane.threads;
      return;
    }
    Job job = std::move(lane.queue.front());
    lane.queue.pop_front();
    // The mutex is free while the job runs, so other workers and start can go on; pending still
    // counts the job.
    lock.unlock();
    shared->run(job, shared->post);
    lock.lock();
    --shared->pending;
    shared->idle.notify_all();
  }
}

}  // namespace

Outcome start_detached_thread(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
  return Outcome::success();
}

JobPool::JobPool(EventSender post) : shared_(std::make_shared<Shared>(std::move(post))) {
  // A plain pointer, since a shared_ptr kept in Shared's own run would hold Shared alive forever.
  shared_->run = [services = &shared_->services](const Job& job, const EventSender& sender) {
    run_job(job, *services, sender);
  };
  shared_->start_thread = start_detached_thread;
}

JobPool::JobPool(EventSender post, Runner run, ThreadStarter start_thread) : JobPool(std::move(post)) {
  shared_->run = std::move(run);
  shared_->start_thread = std::move(start_thread);
}

JobPool::~JobPool() { request_stop(); }

std::optional<event::JobNotStarted> JobPool::start(JobId id, const Job& job) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->stopping) return event::JobNotStarted{id, job, "The program is ending."};
  const JobLane which = job_lane(job);
  Lane& lane = shared_->lanes[static_cast<std::size_t>(which)];
  lane.queue.push_back(job);
  ++shared_->pending;
  // A notified worker stays counted in idle until it has the mutex again, so the queue length is
  // compared: with one idle worker, a second quick job gives 2 against 1 and goes on to a new
  // thread.
  if (static_cast<int>(lane.queue.size()) <= lane.idle) {
    lane.wake.notify_one();
    return std::nullopt;
  }
  if (lane.threads >= lane_workers(which)) return std::nullopt;  // it waits for a worker
  // The new worker blocks on the mutex held here, so threads is raised before it can look at the
  // lane.
  Outcome made = shared_->start_thread([shared = shared_, &lane] { serve(shared, lane); });
  if (made.ok()) {
    ++lane.threads;
  } else if (lane.threads == 0) {
    // A lane that has a worker still gets to the job; one without any never would.
    lane.queue.pop_back();
    --shared_->pending;
    return event::JobNotStarted{id, job, made.message()};
  }
  return std::nullopt;
}

void JobPool::request_stop() {
  std::lock_guard lock(shared_->mutex);
  shared_->stop.request_stop();
  shared_->stopping = true;
  for (Lane& lane : shared_->lanes) {
    // Running jobs stay counted: with 5 pending and 3 of them queued, 2 remain. A repeated call,
    // as from the destructor, finds empty queues and subtracts nothing.
    shared_->pending -= static_cast<int>(lane.queue.size());
    lane.queue.clear();
    lane.wake.notify_all();
  }
  shared_->idle.notify_all();
}

bool JobPool::wait_until_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  return shared_->idle.wait_for(lock, limit, [this] { return shared_->pending == 0; });
}

int JobPool::running() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->pending;
}

}  // namespace velmo::desktop
