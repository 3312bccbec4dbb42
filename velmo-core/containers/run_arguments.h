// The runtime's "run" command of every container of an app, built from a checked recipe,
// the app's port and the text of its settings file, and the networks an app needs.
// Secret-holding values never enter the argument list, nor the environment of the run
// process, where a recipe's name (LD_PRELOAD, PATH ...) would act on the host's programs:
// they travel in secret_env, for an env file that the runtime reads ("--env-file"), which
// carries them into the container's environment only. recipe_label digests everything that
// reaches the command line apart from the labels, so a changed port or setting changes it
// and a changed secret does not. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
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
  std::vector<std::string> args;  // after the runtime program's name, without "--env-file"
  std::vector<std::pair<std::string, std::string>> secret_env;  // the env file's NAME=value lines
  std::size_t env_file_at = 0;  // where "--env-file" and its path go into args
  std::string recipe_label;  // 16 lower-case hexadecimal digits
  std::string container;
  std::string image;  // the image reference, in args after the labels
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

// args with "--env-file" and the path at their place when secret_env is not empty.
std::vector<std::string> arguments_with_env_file(const RunArguments& run, const std::string& env_file);

// The env file: one "NAME=value" line per secret_env entry. Runtimes read such a file line by
// line and take the rest of the line after "=" as it stands, so a value with a line feed (or a
// NUL, which no environment holds) cannot be written: "{label} could not be started: the
// value of {NAME} holds a line break or a NUL byte."
Result<std::string> env_file_text(const RunArguments& run, const std::string& label);

// Helpers that do not wait for the app, the app, then the helpers that wait for it; stops at
// the first message.
Result<std::vector<RunArguments>> app_run_arguments(const Recipe& recipe, std::uint16_t port,
                                                    std::string_view settings_text);

}  // namespace velmo
