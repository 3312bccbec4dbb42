// Inside the recipe checks: the state that the steps share while one text is checked, and
// the steps that live in their own files. check_recipe (recipe/recipe_check.h) runs every
// step in the fixed order of the rules and stops at the first failing one; each step may
// rely on all steps before it having passed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/result.h"
#include "recipe/recipe.h"
#include "recipe/yaml_node.h"

namespace velmo::recipe_check {

struct ServiceDraft {
  std::string name;                 // its key under "services"
  const YamlNode* node = nullptr;   // a mapping once the service's own checks began
  bool is_app = false;
  std::string container;            // "vantro-{id}" or "vantro-{id}-{name}"
  std::string context;              // "The service "{name}""
  std::string image;
  std::vector<std::string> command;
  std::vector<EnvEntry> environment;
  std::vector<Mount> mounts;
  std::vector<std::string> depends_on;
};

struct Draft {
  const YamlNode* root = nullptr;       // the file's mapping
  const YamlNode* x_velmo = nullptr;    // its mapping
  int format = 1;
  std::vector<SecretSpec> secrets;      // the "secrets" block, in block order
  const YamlNode* volumes = nullptr;    // the top-level "volumes" mapping, when present
  std::vector<ServiceDraft> services;   // in file order
  std::size_t app = 0;                  // index of the app's service
  std::vector<std::string> used_volumes;  // declared volume keys that a service mounts
  Recipe recipe;                        // filled step by step
};

// recipe_services.cc
Outcome find_app_service(Draft& draft);
Outcome check_each_service(Draft& draft);
Outcome check_ports(Draft& draft);
Outcome check_volumes_used(Draft& draft);
Outcome check_depends_on(Draft& draft);
Outcome place_services(Draft& draft);

// recipe_networks.cc
Outcome check_helper_networks(Draft& draft);
Outcome check_networks(Draft& draft);

}  // namespace velmo::recipe_check
