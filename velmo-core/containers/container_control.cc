/*
 * Starts, stops and removes containers, through Podman's API socket where there is one and
 * otherwise by the runtime's command. Removal first tries the plain command; if that fails, it
 * calls end_restarts to calm the restart policy and then tries again. Waits and most commands
 * follow the context's stop request, but stop_container passes an empty token so that it is seen
 * through.
 */
#include "containers/container_control.h"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "base/text.h"
#include "containers/runtime_api.h"

namespace velmo {

namespace {

using namespace std::chrono_literals;

// With the wait below, settling sleeps for at most 8 x 500 ms = 4 s, besides the time the commands
// take.
constexpr int kSettleRounds = 8;
constexpr auto kSettleWait = 500ms;
// Counts the first removal too, so at most four retries follow it.
constexpr int kRemoveAttempts = 5;
constexpr auto kRemoveRetryWait = 1s;

// The count is only compared as text, never parsed. A failed inspect gives nullopt, which callers
// take as a container with nothing left to settle.
std::optional<std::string> restart_count(CoreContext& context, const Runtime& runtime, const std::string& container) {
  const RunResult<CapturedOutput> run = context.runner->run_captured(
      runtime.program, {"inspect", "--format", "{{.RestartCount}}", container}, std::chrono::seconds(120),
      stoppable(context));
  if (!run.ok() || run.value().exit_code != 0) return std::nullopt;
  return std::string(trim(run.value().stdout_text));
}

Outcome container_action(CoreContext& context, const Runtime& runtime, const std::string& container,
                         ContainerAction action, const std::stop_token& stop, bool* done_through_api = nullptr) {
  if (runtime.program == "podman" && !runtime.api_socket.empty()) {
    const ActionAnswer answer = container_action_through_api(runtime.api_socket, container, action, stop);
    // Any other answer counts as success, but only Done sets the flag. NotAnswered falls through
    // to the command, whose failure then carries its own message.
    if (answer != ActionAnswer::NotAnswered) {
      if (done_through_api != nullptr) *done_through_api = answer == ActionAnswer::Done;
      return Outcome::success();
    }
  }
  const char* verb = action == ContainerAction::Stop ? "stop" : "start";
  return run_command(*context.runner, runtime.program, {verb, container}, stop);
}

}  // namespace

Outcome start_container(CoreContext& context, const Runtime& runtime, const std::string& container) {
  return container_action(context, runtime, container, ContainerAction::Start, context.stop);
}

Outcome stop_container(CoreContext& context, const Runtime& runtime, const std::string& container,
                       bool* found_running) {
  // Cleared first because the command path never touches it.
  if (found_running != nullptr) *found_running = false;
  // A stop is seen through even when the host asks its job to stop (a quit stops the apps).
  return container_action(context, runtime, container, ContainerAction::Stop, {}, found_running);
}

void end_restarts(CoreContext& context, const Runtime& runtime, const std::string& container) {
  end_restarts(context, runtime, std::vector<std::string>{container});
}

void end_restarts(CoreContext& context, const Runtime& runtime, const std::vector<std::string>& containers) {
  struct Settling {
    std::string container;
    std::string count;
  };
  std::vector<Settling> settling;
  for (const std::string& container : containers) {
    // A container that is gone has nothing to settle.
    if (std::optional<std::string> count = restart_count(context, runtime, container)) {
      settling.push_back({container, std::move(*count)});
    }
  }
  // A count that goes from "3" to "4" keeps its container for another round with "4" as the new
  // base; if it then reads "4" again, the container is dropped. One that never moves takes a
  // single round.
  for (int round = 0; !settling.empty() && round < kSettleRounds; ++round) {
    // A container that is down between two restarts fails "stop" or takes it without
    // effect; only a restart count that holds still says the policy has ended.
    for (const Settling& one : settling) {
      (void)run_command(*context.runner, runtime.program, {"stop", one.container}, context.stop);
    }
    // One wait serves all containers of the round; a stop request leaves the rest unsettled.
    if (!wait_unless_stopped(context, kSettleWait)) return;
    std::vector<Settling> still;
    for (Settling& one : settling) {
      std::optional<std::string> after = restart_count(context, runtime, one.container);
      if (after && *after != one.count) still.push_back({std::move(one.container), std::move(*after)});
    }
    settling = std::move(still);
  }
}

Outcome remove_container(CoreContext& context, const Runtime& runtime, const std::string& container) {
  Outcome removed = run_command(*context.runner, runtime.program, {"rm", "-f", "-v", container}, context.stop);
  if (removed) return removed;
  end_restarts(context, runtime, container);
  // When the attempts run out or the wait is stopped, the last failure is returned.
  for (int attempt = 1; !removed && attempt < kRemoveAttempts; ++attempt) {
    if (!wait_unless_stopped(context, kRemoveRetryWait)) break;
    removed = run_command(*context.runner, runtime.program, {"rm", "-f", "-v", container}, context.stop);
  }
  return removed;
}

}  // namespace velmo
