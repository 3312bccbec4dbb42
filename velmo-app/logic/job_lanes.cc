/*
 * Sorts a job into its lane by its type, and by its verb or bundle where one type covers both
 * short and long work, and sets how many workers a lane gets.
 */
#include "logic/job_lanes.h"

#include <type_traits>

namespace velmo::desktop {

JobLane job_lane(const Job& job) {
  return std::visit(
      [](const auto& request) {
        using T = std::decay_t<decltype(request)>;
        if constexpr (std::is_same_v<T, job::ReadStates>) return JobLane::Reads;
        if constexpr (std::is_same_v<T, job::WatchUpdates>) return JobLane::Watch;
        if constexpr (std::is_same_v<T, job::AppAction>) {
          return request.verb == AppVerb::Stop || request.verb == AppVerb::Remove ? JobLane::Quick : JobLane::Long;
        }
        if constexpr (std::is_same_v<T, job::Resume> || std::is_same_v<T, job::InstallUpdate>) return JobLane::Long;
        if constexpr (std::is_same_v<T, job::KeepRecipe>) return request.bundle ? JobLane::Long : JobLane::Quick;
        // Types not named above end here, StopAll and ForgetRecipe among them; a new long-running
        // type must be named, or it takes a Quick worker.
        return JobLane::Quick;
      },
      job);
}

int lane_workers(JobLane lane) {
  switch (lane) {
    case JobLane::Reads: return 2;
    case JobLane::Quick: return 3;
    case JobLane::Long: return 3;
    case JobLane::Watch: return 1;
  }
  return 1;
}

}  // namespace velmo::desktop
