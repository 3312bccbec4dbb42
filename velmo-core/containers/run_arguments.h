// The runtime's "run" command of every container of an app, built from a checked recipe,
// the app's port and the text of its settings file, and the networks an app needs.
// Secret values never enter the argument list: they travel in secret_env, for the
// environment of the run process. recipe_label digests everything that reaches the command
// line apart from the labels, so a changed port or setting changes it and a changed secret
// does not. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "recipe/recipe.h"

namespace velmo {

struct ContainerSpec {
  std::string name;
  std::vector<std::string> networks;
  std::optional<std::string> alias;
  std::optional<std::uint16_t> publish;  // inner port, published on the app's port
  std::vector<Mount> mounts;
  std::vector<EnvEntry> environment;
  std::string image;
  std::vector<std::string> command;
  std::optional<std::string> helper;  // the helper's service name; none for the app itself
};

struct RunArguments {
  std::vector<std::string> args;  // after the runtime program's name
  std::vector<std::pair<std::string, std::string>> secret_env;
  std::string recipe_label;  // 16 lower-case hexadecimal digits
  std::string container;
  std::optional<std::string> helper;
};

// "vantro-{id}_default" when the recipe has helpers; otherwise none.
std::optional<std::string> private_network(const Recipe& recipe);

// The own network, then "vantro-{id}" of each used app, then the private network.
std::vector<std::string> networks_to_ensure(const Recipe& recipe);

ContainerSpec app_spec(const Recipe& recipe);
ContainerSpec helper_spec(const Recipe& recipe, const Helper& helper);

// Fails only with resolve_value's "The settings of {name} have no {secret}."
Result<RunArguments> build_run_arguments(const Recipe& recipe, const ContainerSpec& spec,
                                         std::uint16_t port, std::string_view settings_text);

// Helpers that do not wait for the app, the app, then the helpers that wait for it; stops at
// the first message.
Result<std::vector<RunArguments>> app_run_arguments(const Recipe& recipe, std::uint16_t port,
                                                    std::string_view settings_text);

}  // namespace velmo
