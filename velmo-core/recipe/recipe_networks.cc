// Networks: only the app's service joins them; a network is the app's own ("vantro-{id}")
// or, marked "external", the network of another app whose id goes into `uses`.
#include <algorithm>
#include <string>

#include "base/text.h"
#include "recipe/document_access.h"
#include "recipe/recipe_check_steps.h"
#include "recipe/recipe_value_rules.h"

namespace velmo::recipe_check {

namespace {


struct NetworkEntry {
  std::string name;
  bool external = false;
};

// Turns one declared entry into a NetworkEntry and stops at the first thing that is wrong. The key
// only serves the messages; what counts later is the text under "name".
Result<NetworkEntry> read_network(const std::string& key, const YamlNode& node) {
  const std::string context = "The network " + in_quotes(key);
  if (Outcome mapping = expect_mapping(node, context); !mapping) return mapping.failure();
  if (Outcome keys = allowed_keys(node, {"name", "external"}, context); !keys) return keys.failure();
  Result<std::string> name = required_text(node, "name", context);
  if (!name) return name.failure();
  Result<std::optional<std::string>> external = optional_text(node, "external", context);
  if (!external) return external.failure();
  if (external->has_value() && **external != "true") {
    return fail(context + ": \"external\" is \"true\" or left out.");
  }
  // Presence alone gives the flag, because any text other than "true" has already returned a
  // failure.
  return NetworkEntry{std::move(name).value(), external->has_value()};
}

// Files one network under the recipe: the app's own in own_network, another app's id in uses. With
// the recipe id "notes", "vantro-notes" sets own_network, and "vantro-wiki" marked external adds
// "wiki" to uses. A failure returns before the recipe is changed.
Outcome add_network(Draft& draft, const std::string& key, const NetworkEntry& network) {
  Recipe& recipe = draft.recipe;
  const std::string own = "vantro-" + recipe.id;
  const Failure twice = fail("Two networks are named " + in_quotes(network.name) + ".");
  if (!network.external) {
    if (network.name != own) {
      return fail("The network " + in_quotes(key) + " is this app's own network, so its name is " + in_quotes(own) +
                  ". The network of another app is marked \"external: true\".");
    }
    if (recipe.own_network) return twice;
    recipe.own_network = network.name;
    return Outcome::success();
  }
  // The 7 is the length of "vantro-". A name without that prefix becomes an empty text, which
  // is_app_id refuses because an id has at least 2 characters.
  const std::string other = network.name.starts_with("vantro-") ? network.name.substr(7) : std::string();
  // The second test keeps an app from listing its own network as that of another app.
  if (!is_app_id(other) || other == recipe.id) {
    return fail("The network " + in_quotes(key) +
                " is marked \"external\", so it is the network of another app: its name is \"vantro-<that app's "
                "id>\".");
  }
  // YAML keys may differ while the names are equal, so duplicates are found by the app id taken
  // from the name.
  if (std::find(recipe.uses.begin(), recipe.uses.end(), other) != recipe.uses.end()) return twice;
  recipe.uses.push_back(other);
  return Outcome::success();
}

}  // namespace

// The presence of the key is enough to fail, whatever stands under it.
Outcome check_helper_networks(Draft& draft) {
  for (const ServiceDraft& service : draft.services) {
    if (service.is_app || service.node->find("networks") == nullptr) continue;
    return fail(service.context +
                " lists \"networks\". Only the app itself joins networks; an app and its helpers find each other "
                "under their service names without one.");
  }
  return Outcome::success();
}

Outcome check_networks(Draft& draft) {
  const YamlNode* declared = draft.root->find("networks");
  if (declared != nullptr) {
    if (Outcome mapping = expect_mapping(*declared, "\"networks\""); !mapping) return mapping;
  }
  const ServiceDraft& app = draft.services[draft.app];
  Result<std::vector<std::string>> joined = text_list(*app.node, "networks", app.context);
  if (!joined) return joined.failure();
  if (declared != nullptr) {
    for (const MappingEntry& entry : declared->entries) {
      Result<NetworkEntry> network = read_network(entry.key, entry.node);
      if (!network) return network.failure();
      // A count of 0 means declared but not joined, 2 or more means listed repeatedly; both are
      // refused.
      if (std::count(joined->begin(), joined->end(), entry.key) != 1) {
        return fail("The network " + in_quotes(entry.key) +
                    " is declared; the service lists it once under its own \"networks\", or it goes.");
      }
      if (Outcome added = add_network(draft, entry.key, *network); !added) return added;
    }
  }
  // What is left to find are listed keys without a declaration. With "a" declared and "a" and "b"
  // listed, "a" passes both loops and "b" fails here.
  for (const std::string& key : *joined) {
    if (declared != nullptr && declared->find(key) != nullptr) continue;
    return fail("The service lists the network " + in_quotes(key) +
                ", which is not declared. Declare it under \"networks\" at the end of the file: with \"name: vantro-" +
                draft.recipe.id +
                "\" for this app's own network, or with \"name: vantro-<id>\" and \"external: true\" for the network "
                "of another app.");
  }
  return Outcome::success();
}

}  // namespace velmo::recipe_check
