#include "containers/app_state.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>

#include "recipe/settings.h"

namespace velmo {

namespace {

bool runs(const ContainerTable& table, const std::string& container) {
  const auto found = table.find(container);
  return found != table.end() && found->second.state == "running";
}

bool is_ready(const ProbeAnswer& answer) { return answer.answered && answer.status >= 200 && answer.status <= 299; }

// A context without a prober cannot ask the app, which is the same as no answer.
bool answers(const CoreContext& context, const Recipe& recipe) {
  if (!context.prober) return false;
  return is_ready(context.prober(app_port(context.data_folder, recipe), recipe.ready_path, context.stop));
}

// The state the table alone gives; nullopt when every container runs and the app is to be asked.
std::optional<AppState> state_from_table(const Recipe& recipe, const ContainerTable& table) {
  const auto own = table.find(recipe.container);
  if (own == table.end()) return AppState{AppState::Kind::NotInstalled, {}};
  if (own->second.state != "running") return AppState{AppState::Kind::ContainerState, own->second.state};
  for (const Helper& helper : recipe.helpers) {
    if (!runs(table, helper.container)) return AppState{AppState::Kind::PartlyRunning, {}};
  }
  return std::nullopt;
}

// Every probe on a thread of its own, all under one deadline: at the deadline (or at the
// context's stop) the probes still waiting are asked to stop, which they do within a tenth
// of a second. A probe whose thread cannot be had is made on this thread, after the others
// have started. ready[i] tells whether asked[i] answered.
std::vector<bool> probe_side_by_side(const CoreContext& context, const std::vector<Recipe>& recipes,
                                     const std::vector<std::size_t>& asked) {
  struct Probe {
    std::uint16_t port;
    std::string path;
  };
  std::vector<Probe> probes;
  for (const std::size_t index : asked) probes.push_back({app_port(context.data_folder, recipes[index]), recipes[index].ready_path});

  std::vector<bool> ready(probes.size(), false);
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t done = 0;
  std::stop_source deadline;
  const std::stop_callback stop_with_context(context.stop, [&deadline] { deadline.request_stop(); });
  auto probe = [&](std::size_t i) {
    const bool answered = is_ready(context.prober(probes[i].port, probes[i].path, deadline.get_token()));
    const std::lock_guard lock(mutex);
    ready[i] = answered;
    ++done;
    finished.notify_all();
  };

  const auto until = std::chrono::steady_clock::now() + kProbesDeadline;
  std::vector<std::thread> threads;
  std::vector<std::size_t> left;
  for (std::size_t i = 0; i < probes.size(); ++i) {
    try {
      threads.emplace_back(probe, i);
    } catch (const std::system_error&) {
      left.push_back(i);
    }
  }
  for (const std::size_t i : left) probe(i);
  {
    std::unique_lock lock(mutex);
    finished.wait_until(lock, until, [&] { return done == probes.size(); });
  }
  deadline.request_stop();
  for (std::thread& thread : threads) thread.join();
  return ready;
}

}  // namespace

std::string AppState::shown() const {
  switch (kind) {
    case Kind::NotInstalled: return "not installed";
    case Kind::ContainerState: return container_state;
    case Kind::PartlyRunning: return "partly running";
    case Kind::Starting: return "starting";
    case Kind::Ready: return "ready";
  }
  // Reached only when kind holds none of the listed values; it gives every path a return value.
  return container_state;
}

AppState app_state(const CoreContext& context, const Recipe& recipe, const ContainerTable& table) {
  if (std::optional<AppState> state = state_from_table(recipe, table)) return *state;
  return AppState{answers(context, recipe) ? AppState::Kind::Ready : AppState::Kind::Starting, {}};
}

std::vector<AppState> app_states(const CoreContext& context, const std::vector<Recipe>& recipes,
                                 const ContainerTable& table) {
  std::vector<AppState> states;
  std::vector<std::size_t> asked;
  for (std::size_t index = 0; index < recipes.size(); ++index) {
    std::optional<AppState> state = state_from_table(recipes[index], table);
    if (!state) asked.push_back(index);
    states.push_back(state.value_or(AppState{AppState::Kind::Starting, {}}));
  }
  if (!context.prober) return states;
  if (!context.probes_at_once || asked.size() < 2) {
    for (const std::size_t index : asked) {
      if (answers(context, recipes[index])) states[index].kind = AppState::Kind::Ready;
    }
    return states;
  }
  const std::vector<bool> ready = probe_side_by_side(context, recipes, asked);
  for (std::size_t i = 0; i < asked.size(); ++i) {
    if (ready[i]) states[asked[i]].kind = AppState::Kind::Ready;
  }
  return states;
}

// Compares whole words, case included; "paused" is not among them.
bool is_stopped_state(const std::string& state) {
  static const std::array<std::string, 5> kStopped = {"exited", "created", "stopped", "configured", "dead"};
  for (const std::string& stopped : kStopped) {
    if (state == stopped) return true;
  }
  return false;
}

}  // namespace velmo
