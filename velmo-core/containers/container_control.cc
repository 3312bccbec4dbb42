#include "containers/container_control.h"

#include <chrono>
#include <optional>

#include "base/text.h"
#include "containers/runtime_api.h"

namespace velmo {

namespace {

using namespace std::chrono_literals;

constexpr int kSettleRounds = 8;
constexpr auto kSettleWait = 500ms;
constexpr int kRemoveAttempts = 5;
constexpr auto kRemoveRetryWait = 1s;

std::optional<std::string> restart_count(CoreContext& context, const Runtime& runtime, const std::string& container) {
  const RunResult<CapturedOutput> run = context.runner->run_captured(
      runtime.program, {"inspect", "--format", "{{.RestartCount}}", container}, std::chrono::seconds(120),
      stoppable(context));
  if (!run.ok() || run.value().exit_code != 0) return std::nullopt;
  return std::string(trim(run.value().stdout_text));
}

Outcome container_action(CoreContext& context, const Runtime& runtime, const std::string& container,
                         ContainerAction action, const std::stop_token& stop) {
  if (runtime.program == "podman" && !runtime.api_socket.empty() &&
      container_action_through_api(runtime.api_socket, container, action, stop)) {
    return Outcome::success();
  }
  const char* verb = action == ContainerAction::Stop ? "stop" : "start";
  return run_command(*context.runner, runtime.program, {verb, container}, stop);
}

}  // namespace

Outcome start_container(CoreContext& context, const Runtime& runtime, const std::string& container) {
  return container_action(context, runtime, container, ContainerAction::Start, context.stop);
}

Outcome stop_container(CoreContext& context, const Runtime& runtime, const std::string& container) {
  // A stop is seen through even when the host asks its job to stop (a quit stops the apps).
  return container_action(context, runtime, container, ContainerAction::Stop, {});
}

void end_restarts(CoreContext& context, const Runtime& runtime, const std::string& container) {
  std::optional<std::string> before = restart_count(context, runtime, container);
  for (int round = 0; before && round < kSettleRounds; ++round) {
    // A container that is down between two restarts fails "stop" or takes it without
    // effect; only a restart count that holds still says the policy has ended.
    (void)run_command(*context.runner, runtime.program, {"stop", container}, context.stop);
    if (!wait_unless_stopped(context, kSettleWait)) return;
    const std::optional<std::string> after = restart_count(context, runtime, container);
    if (after == before) return;
    before = after;
  }
}

Outcome remove_container(CoreContext& context, const Runtime& runtime, const std::string& container) {
  Outcome removed = run_command(*context.runner, runtime.program, {"rm", "-f", "-v", container}, context.stop);
  if (removed) return removed;
  end_restarts(context, runtime, container);
  for (int attempt = 1; !removed && attempt < kRemoveAttempts; ++attempt) {
    if (!wait_unless_stopped(context, kRemoveRetryWait)) break;
    removed = run_command(*context.runner, runtime.program, {"rm", "-f", "-v", container}, context.stop);
  }
  return removed;
}

}  // namespace velmo
