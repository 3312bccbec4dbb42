// After each service passed its own checks: the app's one port, the use of every declared
// volume, and the start order that "depends_on" gives.
#include <algorithm>
#include <string>

#include "recipe/document_access.h"
#include "recipe/recipe_check_steps.h"
#include "recipe/recipe_value_rules.h"
#include "recipe/values.h"

namespace velmo::recipe_check {

namespace {

constexpr std::string_view kLoopbackPrefix = "127.0.0.1:";

bool contains(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// "127.0.0.1:${VANTRO_PORT}:<inside port>", the reference possibly with a default.
std::optional<std::uint16_t> inside_port_of(const std::string& entry) {
  if (!entry.starts_with(kLoopbackPrefix)) return std::nullopt;
  const std::string_view rest = std::string_view(entry).substr(kLoopbackPrefix.size());
  // Searches from the end because a default inside the reference can hold a colon too:
  // "${VANTRO_PORT:-8080}:80" has to split before "80".
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  Result<std::vector<ValuePiece>> outside = parse_value(rest.substr(0, colon));
  // The outside part must be exactly one piece, and that a reference to kPortName. A fixed number
  // or extra text around the reference is refused.
  if (!outside || outside->size() != 1 || !outside->front().is_reference || outside->front().text != kPortName) {
    return std::nullopt;
  }
  const std::optional<std::uint64_t> inside = number_in_range(rest.substr(colon + 1), 1, 65535);
  if (!inside) return std::nullopt;
  // The cast loses nothing, as the range check has limited the number to 65535.
  return static_cast<std::uint16_t>(*inside);
}

// True for a service without dependencies, which is how the first one gets placed.
bool all_placed(const ServiceDraft& service, const std::vector<std::string>& placed) {
  return std::all_of(service.depends_on.begin(), service.depends_on.end(),
                     [&](const std::string& entry) { return contains(placed, entry); });
}

// Helper is filled by position, so this order has to follow the order of its fields.
Helper helper_of(const ServiceDraft& service, bool waits_for_app) {
  return Helper{service.name,        service.container, service.image, service.command,
                service.environment, service.mounts,    waits_for_app};
}

}  // namespace

Outcome check_ports(Draft& draft) {
  const ServiceDraft& app = draft.services[draft.app];
  Result<std::vector<std::string>> ports = text_list(*app.node, "ports", app.context);
  if (!ports) return ports.failure();
  // No entry, several entries and one malformed entry all end as nullopt and share one message.
  const std::optional<std::uint16_t> inside = ports->size() == 1 ? inside_port_of(ports->front()) : std::nullopt;
  if (!inside) {
    return fail(
        "An app is reachable from this computer only. Write exactly one entry under \"ports\": "
        "\"127.0.0.1:${VANTRO_PORT}:<the port inside the container>\".");
  }
  draft.recipe.inside_port = *inside;
  return Outcome::success();
}

// Needs the keys that add_mount collected, so it comes after check_each_service. The opposite
// case, a mount without a declaration, already fails in add_mount.
Outcome check_volumes_used(Draft& draft) {
  if (draft.volumes == nullptr) return Outcome::success();
  for (const MappingEntry& declared : draft.volumes->entries) {
    if (contains(draft.used_volumes, declared.key)) continue;
    const char* users = draft.services.size() == 1 ? "the service does not use it." : "no service uses it.";
    return fail("The volume \"" + declared.key + "\" is declared but " + users);
  }
  return Outcome::success();
}

// Refuses unknown names and a service that names itself. It belongs before place_services, which
// could never place such a service and would report a circle instead.
Outcome check_depends_on(Draft& draft) {
  for (const ServiceDraft& service : draft.services) {
    for (const std::string& entry : service.depends_on) {
      const bool other = entry != service.name &&
                         std::any_of(draft.services.begin(), draft.services.end(),
                                     [&](const ServiceDraft& candidate) { return candidate.name == entry; });
      if (!other) {
        return fail(service.context + ": \"depends_on\" lists \"" + entry +
                    "\", which is not another service of this file.");
      }
    }
  }
  return Outcome::success();
}

// Puts the services in start order by repeatedly taking the first one in the file whose
// dependencies are all placed. Take "web", the app, depending on "db", then "cache" depending on
// "web", then "db": the order becomes "db", "web", "cache". The helpers are then "db", which does
// not wait for the app, and "cache", which does.
Outcome place_services(Draft& draft) {
  std::vector<std::string> placed;
  std::vector<std::string> waiting;  // the app's service and the helpers that wait for it
  std::vector<bool> done(draft.services.size(), false);
  while (placed.size() < draft.services.size()) {
    const auto next = std::find_if(draft.services.begin(), draft.services.end(), [&](const ServiceDraft& service) {
      // The index comes from the element's address, which works because the vector is contiguous
      // and the lambda takes each service by reference.
      return !done[static_cast<std::size_t>(&service - draft.services.data())] && all_placed(service, placed);
    });
    // Services are left but none is ready: with every name checked beforehand, only a circle can
    // cause that.
    if (next == draft.services.end()) return fail("The services depend on each other in a circle under \"depends_on\".");
    done[static_cast<std::size_t>(next - draft.services.begin())] = true;
    placed.push_back(next->name);
    // The app goes into the order but not into the helpers; its own values are written to the
    // recipe after the loop.
    if (next->is_app) {
      waiting.push_back(next->name);
      continue;
    }
    // Waiting is passed on: a helper that depends on "cache" waits too, because "cache" is already
    // in the list. Dependencies are placed first, so one look at each helper is enough.
    const bool waits = std::any_of(next->depends_on.begin(), next->depends_on.end(),
                                   [&](const std::string& entry) { return contains(waiting, entry); });
    if (waits) waiting.push_back(next->name);
    draft.recipe.helpers.push_back(helper_of(*next, waits));
  }
  const ServiceDraft& app = draft.services[draft.app];
  draft.recipe.image = app.image;
  draft.recipe.command = app.command;
  draft.recipe.environment = app.environment;
  draft.recipe.mounts = app.mounts;
  return Outcome::success();
}

}  // namespace velmo::recipe_check
