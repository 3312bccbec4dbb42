// The services jobs get in the program itself: the data folder from the environment, the
// system's runner without console windows, the real prober, random source and opener, the
// system name "linux", Podman's API sockets as the console program finds them, waits that
// end early on a stop request, and the real installer start.
#pragma once

#include "logic/jobs.h"
#include "logic/stop_signal.h"

namespace velmo::desktop {

// The stop signal must outlive every job that uses the services.
JobServices system_job_services(const StopSignal& stop);

}  // namespace velmo::desktop
