/*
 * Turns a recipe into the argument lists of "run" commands for its app and helpers. Each container
 * is first described by a ContainerSpec, then build_run_arguments resolves its environment and
 * lays out the options, a recipe digest, the image and the command. Secret values are kept out of
 * the argument list: they travel in secret_env, from which env_file_text makes the file's content
 * and arguments_with_env_file adds the option that names it. app_run_arguments ties this together
 * and sets the order of the containers.
 */
#include "containers/run_arguments.h"

#include <algorithm>

#include "base/fnv1a.h"
#include "base/text.h"
#include "recipe/values.h"

namespace velmo {

std::optional<std::string> private_network(const Recipe& recipe) {
  if (recipe.helpers.empty()) return std::nullopt;
  // A container named "web" with helpers gets "web_default"; without helpers there is no such
  // network.
  return recipe.container + "_default";
}

std::vector<std::string> networks_to_ensure(const Recipe& recipe) {
  std::vector<std::string> networks;
  // The order here becomes the order of the "--network" options and so enters the digest: changing
  // it changes the recipe label of apps with several networks.
  if (recipe.own_network) networks.push_back(*recipe.own_network);
  for (const std::string& used : recipe.uses) networks.push_back("vantro-" + used);
  if (auto own_private = private_network(recipe)) networks.push_back(std::move(*own_private));
  return networks;
}

ContainerSpec app_spec(const Recipe& recipe) {
  ContainerSpec spec;
  spec.name = recipe.container;
  spec.networks = networks_to_ensure(recipe);
  // The helpers reach the app under its id on the private network.
  if (!recipe.helpers.empty()) spec.alias = recipe.id;
  // This is the port inside the container; the one on the host comes in later, through
  // build_run_arguments.
  spec.publish = recipe.inside_port;
  spec.mounts = recipe.mounts;
  spec.environment = recipe.environment;
  spec.image = recipe.image;
  spec.command = recipe.command;
  return spec;
}

ContainerSpec helper_spec(const Recipe& recipe, const Helper& helper) {
  ContainerSpec spec;
  spec.name = helper.container;
  // The private network is the only one a helper joins. publish stays unset as well, so no port of
  // a helper is opened on the host.
  if (auto network = private_network(recipe)) spec.networks.push_back(std::move(*network));
  spec.alias = helper.service;
  spec.mounts = helper.mounts;
  spec.environment = helper.environment;
  spec.image = helper.image;
  spec.command = helper.command;
  spec.helper = helper.service;
  return spec;
}

Result<RunArguments> build_run_arguments(const Recipe& recipe, const ContainerSpec& spec,
                                         std::uint16_t port, std::string_view settings_text) {
  RunArguments run;
  run.container = spec.name;
  run.image = spec.image;
  run.helper = spec.helper;
  std::vector<std::string>& args = run.args;
  args = {"run", "-d", "--name", spec.name, "--restart", "unless-stopped"};
  for (const std::string& network : spec.networks) {
    args.push_back("--network");
    args.push_back(network);
  }
  if (spec.alias) {
    args.push_back("--network-alias");
    args.push_back(*spec.alias);
  }
  if (spec.publish) {
    // Loopback only: apps are reachable from this computer alone.
    args.push_back("-p");
    args.push_back("127.0.0.1:" + std::to_string(port) + ":" + std::to_string(*spec.publish));
  }
  for (const Mount& mount : spec.mounts) {
    args.push_back("-v");
    args.push_back(mount.volume + ":" + mount.path);
  }
  // The digest sees a secret-holding entry as "-e NAME", as it has always done, so that a
  // container made before its secrets moved into an env file still matches its recipe.
  std::vector<std::string> digested = args;
  for (const EnvEntry& entry : spec.environment) {
    Result<ResolvedValue> resolved = resolve_value(entry.value, settings_text, port, recipe.name);
    if (!resolved) return resolved.failure();
    digested.push_back("-e");
    if (resolved->holds_secret) {
      // The digest holds just the name, so a changed secret value leaves the recipe label as it
      // was.
      digested.push_back(entry.key);
      run.secret_env.emplace_back(entry.key, std::move(resolved->text));
    } else {
      digested.push_back(entry.key + "=" + resolved->text);
      args.push_back("-e");
      args.push_back(digested.back());
    }
  }
  // Marks the place after the "-e" options and before the labels and the image. An option placed
  // behind the image would be passed to the container's command instead.
  run.env_file_at = args.size();

  digested.push_back(spec.image);
  digested.insert(digested.end(), spec.command.begin(), spec.command.end());
  // Computed before the labels are added, so the digest covers neither itself nor the app's id
  // label.
  run.recipe_label = hex16(fnv1a64(join(digested, "\n")));

  args.insert(args.end(), {"--label", "vantro.app=" + recipe.id, "--label",
                           "vantro.recipe=" + run.recipe_label, spec.image});
  args.insert(args.end(), spec.command.begin(), spec.command.end());
  return run;
}

std::vector<std::string> arguments_with_env_file(const RunArguments& run, const std::string& env_file) {
  std::vector<std::string> args = run.args;
  if (run.secret_env.empty()) return args;
  // The index refers to run.args, of which args is a copy; the minimum keeps the iterator inside
  // the list.
  const auto at = args.begin() + static_cast<std::ptrdiff_t>(std::min(run.env_file_at, args.size()));
  args.insert(at, {"--env-file", env_file});
  return args;
}

Result<std::string> env_file_text(const RunArguments& run, const std::string& label) {
  std::string text;
  for (const auto& [name, value] : run.secret_env) {
    // The explicit length of 2 is needed because a NUL would otherwise end the literal. The file
    // holds one variable per line, so a line feed in a value would start a new entry.
    if (value.find_first_of(std::string_view("\n\0", 2)) != std::string::npos) {
      return fail(label + " could not be started: the value of " + name + " holds a line break or a NUL byte.");
    }
    text += name + "=" + value + "\n";
  }
  return text;
}

Result<std::vector<RunArguments>> app_run_arguments(const Recipe& recipe, std::uint16_t port,
                                                    std::string_view settings_text) {
  std::vector<ContainerSpec> specs;
  // The result runs from helpers that do not wait, through the app, to those that wait for it,
  // each group in recipe order. With "db" not waiting and "worker" waiting, this gives db, app,
  // worker.
  for (const Helper& helper : recipe.helpers) {
    if (!helper.waits_for_app) specs.push_back(helper_spec(recipe, helper));
  }
  specs.push_back(app_spec(recipe));
  for (const Helper& helper : recipe.helpers) {
    if (helper.waits_for_app) specs.push_back(helper_spec(recipe, helper));
  }
  std::vector<RunArguments> all;
  for (const ContainerSpec& spec : specs) {
    Result<RunArguments> built = build_run_arguments(recipe, spec, port, settings_text);
    // One value that cannot be resolved fails the whole app, and no partial list is returned.
    if (!built) return built.failure();
    all.push_back(std::move(built).value());
  }
  return all;
}

}  // namespace velmo
