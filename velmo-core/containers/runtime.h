// Running outside programs reduced to success or one message, the container runtime's
// listing, and runtime detection (Podman first, then Docker).
#pragma once

#include <chrono>
#include <map>
#include <variant>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.h"
#include "context/context.h"
#include "platform/program_runner.h"

namespace velmo {

struct ContainerEntry {
  std::string state;         // trimmed, lower case: "running", "exited", "created", ...
  std::string recipe_label;  // hexadecimal digits of the vantro.recipe label, or empty
  // The app id of the vantro.app label, or empty: tells Velmo's containers from others,
  // also those of an app whose recipe is no longer in the list.
  std::string app_label = {};
};

using ContainerTable = std::map<std::string, ContainerEntry>;

struct Runtime {
  std::string program;       // "podman" or "docker"
  std::string display_name;  // "Podman" or "Docker"
  ContainerTable containers;
  // The socket of Podman's API that gave the listing; empty when the command gave it.
  std::string api_socket = {};
  // When the listing began, on the clock all processes share (steady_clock): the app's lock
  // tells from it whether another Velmo may have changed the containers since.
  std::chrono::steady_clock::time_point listed_at = {};
};

// run_captured with 120 s, reduced to success or "\"{program} {args}\" failed ...". A stop
// request ends it with "... failed (stopped).".
Outcome run_command(ProgramRunner& runner, const std::string& program,
                    const std::vector<std::string>& arguments, std::stop_token stop = {});
// The same with the run's control (its stop, its looks at the child).
Outcome run_command(ProgramRunner& runner, const std::string& program,
                    const std::vector<std::string>& arguments, const RunControl& control);
// The time limit of run_command.
inline constexpr std::chrono::seconds kCommandLimit{120};

// run_attached reduced to success or "\"{program} {shown}\" failed ({reason}).".
Outcome run_attached_command(ProgramRunner& runner, const std::string& program,
                             const std::vector<std::string>& arguments, const Environment& environment,
                             OutputMode mode, const std::string& shown_arguments,
                             const RunControl& control = {});

// "\n    It said: {first non-empty trimmed line}", or "" when there is none.
std::string first_said_line(const std::string& text);

struct ListingFailure {
  enum class Kind { RuntimeMissing, NotRunning, NoAnswer };
  Kind kind = Kind::RuntimeMissing;
  std::string detail;
};

// Parses the listing's standard output ("{{.Names}}\t{{.State}}\t{{.Labels}}" lines).
ContainerTable parse_container_listing(const std::string& listing);

// "ps -a --format ...", with a 15 s limit and at most 64 MiB of output, as the API's
// listing; a stop request gives NoAnswer ("stopped"), a larger listing NoAnswer ("it wrote
// more than was expected").
std::variant<ContainerTable, ListingFailure> list_containers(ProgramRunner& runner, const std::string& program,
                                                            std::stop_token stop = {});

// The same listing through Podman's API at the first of the context's podman_sockets that
// answers (naming it in api_socket when given), else through the command; other runtimes
// always through the command. Both give the same table for the same containers.
std::variant<ContainerTable, ListingFailure> list_containers(const CoreContext& context, const std::string& program,
                                                            std::string* api_socket = nullptr);

// Podman, then Docker: the first whose listing succeeds. The runner's form lists through
// the commands only; the context's form asks Podman's API first.
// The failure's hints are the system's: Podman's machine on Windows and macOS, the service of
// its socket on Linux.
Result<Runtime> detect_runtime(ProgramRunner& runner, System system = System::Windows);
Result<Runtime> detect_runtime(const CoreContext& context);

// What starts Podman's socket service on Linux, for the superuser or for a user.
std::string podman_service_command(bool superuser);

// Lists the runtime's containers again, after something may have changed them; a failed
// listing keeps the table as it was.
void refresh_containers(const CoreContext& context, Runtime& runtime);
bool runtime_installed(ProgramRunner& runner, const std::string& program);

// detect_runtime, with one attempt to bring Podman's machine up.
Result<Runtime> ensure_runtime(CoreContext& context);

}  // namespace velmo
