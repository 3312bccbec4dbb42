// Which workers take a job. Jobs of one lane wait only for each other, so that installs and
// downloads, which may run for many minutes, never hold up a state read or a stop, and the
// update watcher, which never ends, holds up nothing. Pure; any thread.
#pragma once

#include "logic/job_request.h"

namespace velmo::desktop {

enum class JobLane {
  Reads,  // state reads
  Quick,  // stops, removes, the stop of every app, update looks, shelf fetches
  Long,   // installs and starts, model fetches, backups, the resume, update installs, bundles
  Watch,  // the update watcher
};

inline constexpr int kJobLanes = 4;

JobLane job_lane(const Job& job);

// At most this many workers serve the lane at once; more jobs wait in its queue.
int lane_workers(JobLane lane);

}  // namespace velmo::desktop
