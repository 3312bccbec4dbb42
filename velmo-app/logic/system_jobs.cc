#include "logic/system_jobs.h"

#include "commands/data_folder.h"
#include "containers/runtime_api.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/installer.h"
#include "platform/opener.h"
#include "platform/probe.h"
#include "platform/random.h"
#include "platform/system_runner.h"

namespace velmo::desktop {

JobServices system_job_services(const StopSignal& stop) {
  JobServices services;
  services.find_data_folder = [] { return find_data_folder(non_empty_environment_variable); };
  services.make_context = [&stop](const std::filesystem::path& data_folder, Catalogue catalogue,
                                  ProgressSink& output) {
    // The runner keeps no state between calls, so every job may share one.
    static SystemRunner runner(/*hide_console=*/true);
    CoreContext context;
    context.data_folder = data_folder;
    context.catalogue = std::move(catalogue);
    context.runner = &runner;
    context.output = &output;
    context.prober = probe_address;
    context.probes_at_once = true;
    context.stop = stop.token();
    context.sleeper = sleep_unless_stopped;
    context.random = system_random;
    context.opener = open_address;
    context.system = System::Linux;
    // Where the console program asks Podman's API, the desktop's listings and image
    // questions ask it too.
    context.podman_sockets = podman_api_sockets_here(context.system);
    return context;
  };
  services.starter = run_installer;
  return services;
}

}  // namespace velmo::desktop
