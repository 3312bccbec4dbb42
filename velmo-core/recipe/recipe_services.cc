// The "services" block: which service is the app, and each service's own keys.
#include <algorithm>
#include <string>

#include "base/text.h"
#include "recipe/document_access.h"
#include "recipe/recipe_check_steps.h"
#include "recipe/recipe_value_rules.h"
#include "recipe/values.h"

namespace velmo::recipe_check {

namespace {


// Entries that are not mappings are left out of the count, so find is called on mappings only. The
// test has to stay the same as the one for is_app in find_app_service: a count of 1 there means
// that one service gets the flag.
std::size_t count_port_services(const YamlNode& services) {
  return static_cast<std::size_t>(std::count_if(services.entries.begin(), services.entries.end(), [](const MappingEntry& entry) {
    return entry.node.is_mapping() && entry.node.find("ports") != nullptr;
  }));
}

// The app is exempt because find_app_service has its own rule for that name. A helper's name
// becomes the last part of its container name.
Outcome check_helper_name(const ServiceDraft& service) {
  if (service.is_app || is_helper_name(service.name)) return Outcome::success();
  return fail("The helper " + in_quotes(service.name) +
              " needs a name of 1 to 20 small letters, digits and \"-\", starting with a letter.");
}

Outcome check_service_keys(const Draft& draft, const ServiceDraft& service) {
  // The two newer keys get their own message in format 1. The list of allowed keys below takes
  // them in every format, so without this step they would pass.
  if (draft.format == 1) {
    for (const char* key : {"command", "depends_on"}) {
      if (service.node->find(key) != nullptr) {
        return fail(service.context + " has " + in_quotes(key) +
                    ", which belongs to format 2. Write \"format: 2\" in x-velmo.");
      }
    }
  }
  // "ports" and "networks" are allowed here for helpers too; find_app_service and
  // check_helper_networks are what refuse them.
  return allowed_keys(*service.node,
                      {"image", "container_name", "restart", "command", "depends_on", "environment", "ports",
                       "volumes", "networks"},
                      service.context);
}

// The image is stored only after check_image has accepted it, so a failure leaves service.image as
// it was.
Outcome check_image_key(ServiceDraft& service) {
  Result<std::string> image = required_text(*service.node, "image", service.context);
  if (!image) return image.failure();
  if (Outcome pinned = check_image(*image, "image"); !pinned) return pinned;
  service.image = std::move(image).value();
  return Outcome::success();
}

// The key can only repeat the name that find_app_service has already worked out in
// service.container; it never changes that name.
Outcome check_container_name(const Draft& draft, const ServiceDraft& service) {
  Result<std::optional<std::string>> name = optional_text(*service.node, "container_name", service.context);
  if (!name) return name.failure();
  if (!name->has_value() || **name == service.container) return Outcome::success();
  const std::string& id = draft.recipe.id;
  if (service.is_app) {
    return fail("\"container_name\" is \"vantro-" + id + "\" for the app \"" + id + "\", or left out.");
  }
  return fail(service.context + ": \"container_name\" is " + in_quotes(service.container) +
              " for this helper of the app " + in_quotes(id) + ", or left out.");
}

Outcome check_restart(const ServiceDraft& service) {
  Result<std::optional<std::string>> restart = optional_text(*service.node, "restart", service.context);
  if (!restart) return restart.failure();
  if (!restart->has_value() || **restart == "unless-stopped") return Outcome::success();
  return fail("\"restart\" is \"unless-stopped\" or left out: the Velmo brings apps back itself.");
}

// Compares whole parts between slashes: "/data/../etc" has a parent part, "/data/..old" has none.
bool has_parent_part(std::string_view path) {
  const std::vector<std::string> parts = split(path, '/');
  return std::find(parts.begin(), parts.end(), "..") != parts.end();
}

bool is_volume_name(std::string_view name, std::string_view prefix) {
  // The name has to be longer than the prefix, because all_of is true for an empty rest. With the
  // prefix "vantro-notes-", the name "vantro-notes-data" passes and "vantro-notes-" does not.
  if (!name.starts_with(prefix) || name.size() <= prefix.size()) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// The declared volume behind a mount: a mapping with one "name" that carries the app's id.
Result<std::string> declared_volume_name(const Draft& draft, const std::string& key, const YamlNode& declared) {
  const std::string prefix = "vantro-" + draft.recipe.id + "-";
  // Built before the checks because two of them return it: an entry that is no mapping, and a name
  // that does not fit the prefix.
  const Failure example = fail("The volume " + in_quotes(key) + " needs a fixed name that starts with " +
                               in_quotes(prefix) + ", for example:\n  " + key + ":\n    name: " + prefix + "data");
  if (!declared.is_mapping()) return example;
  const std::string context = "The volume " + in_quotes(key);
  if (Outcome keys = allowed_keys(declared, {"name"}, context); !keys) return keys.failure();
  Result<std::string> name = required_text(declared, "name", context);
  if (!name) return name.failure();
  if (!is_volume_name(*name, prefix)) return example;
  return name;
}

// Checks one entry of "volumes" and records it in two places: the mount in the service, the key in
// draft.used_volumes. For "data:/var/lib/app" the key is "data" and the path "/var/lib/app".
Outcome add_mount(Draft& draft, ServiceDraft& service, const std::string& entry) {
  // Comes first, because the message further down quotes the entry as it stands.
  if (Outcome plain = plain_line(entry, service.context + ": every entry of \"volumes\""); !plain) return plain;
  const std::size_t colon = entry.find(':');
  // Without a colon, substr takes the whole entry as key; the path is then empty and the test
  // below refuses it.
  const std::string key = entry.substr(0, colon);
  const std::string path = colon == std::string::npos ? std::string() : entry.substr(colon + 1);
  const YamlNode* declared = draft.volumes != nullptr ? draft.volumes->find(key) : nullptr;
  // The key has to be declared, which also makes the dereference of declared below valid. A second
  // colon is refused, so "data:/srv:ro" fails, as does a path that is relative or climbs with
  // "..".
  if (colon == std::string::npos || declared == nullptr || !path.starts_with("/") ||
      path.find(':') != std::string::npos || has_parent_part(path)) {
    return fail(in_quotes(entry) +
                ": an app keeps its data in a named volume, written \"<name>:/path/inside\" with the name declared "
                "under \"volumes\" at the end of the file. Folders of this computer are not handed to an app.");
  }
  Result<std::string> volume = declared_volume_name(draft, key, *declared);
  if (!volume) return volume.failure();
  // Only the mounts of this service are compared, so two services may use the same path, and one
  // volume may be mounted at several paths.
  for (const Mount& mount : service.mounts) {
    if (mount.path == path) return fail("Two volumes are mounted at " + path + ".");
  }
  // The mount carries the name written in the declaration, not the key used inside the file.
  service.mounts.push_back(Mount{std::move(volume).value(), path});
  // Keys are kept here, not volume names, since check_volumes_used compares them with the declared
  // keys. A volume that several mounts share is noted once.
  if (std::find(draft.used_volumes.begin(), draft.used_volumes.end(), key) == draft.used_volumes.end()) {
    draft.used_volumes.push_back(key);
  }
  return Outcome::success();
}

// Stops at the first bad entry. Mounts added before it stay in the service, so a draft is of use
// only when the check succeeds.
Outcome check_mounts(Draft& draft, ServiceDraft& service) {
  Result<std::vector<std::string>> entries = text_list(*service.node, "volumes", service.context);
  if (!entries) return entries.failure();
  for (const std::string& entry : *entries) {
    if (Outcome mounted = add_mount(draft, service, entry); !mounted) return mounted;
  }
  return Outcome::success();
}

// Refuses a "$" anywhere in a word, so no reference can stand in a command; references belong in
// "environment", where classify_value looks at each value. The words are stored only once all have
// passed.
Outcome check_command(ServiceDraft& service) {
  Result<std::vector<std::string>> words = text_list(*service.node, "command", service.context);
  if (!words) return words.failure();
  for (const std::string& word : *words) {
    if (word.find('$') != std::string::npos || has_control_character(word)) {
      return fail(service.context +
                  ": \"command\" is fixed text, one word per line. A value the user may change reaches the program "
                  "under \"environment\".");
    }
  }
  service.command = std::move(words).value();
  return Outcome::success();
}

Outcome check_environment(const Draft& draft, ServiceDraft& service) {
  const YamlNode* environment = service.node->find("environment");
  if (environment == nullptr) return Outcome::success();
  if (Outcome mapping = expect_mapping(*environment, "\"environment\""); !mapping) return mapping;
  for (const MappingEntry& entry : environment->entries) {
    // An entry that holds no text is passed on as a null pointer, and classify_value decides on it
    // together with the format and the secrets.
    const std::string* text = entry.node.is_text() ? &entry.node.text : nullptr;
    Result<EnvValue> value = classify_value(entry.key, text, draft.format, draft.secrets);
    if (!value) return value.failure();
    service.environment.push_back(EnvEntry{entry.key, std::move(value).value()});
  }
  return Outcome::success();
}

// Runs the checks of one service in a fixed order and returns the first failure. The mapping check
// has to precede the others, as they look up keys in the node. The results are collected in the
// service; place_services moves them into the recipe later.
Outcome check_service(Draft& draft, ServiceDraft& service) {
  if (Outcome name = check_helper_name(service); !name) return name;
  if (Outcome mapping = expect_mapping(*service.node, service.context); !mapping) return mapping;
  if (Outcome keys = check_service_keys(draft, service); !keys) return keys;
  if (Outcome image = check_image_key(service); !image) return image;
  if (Outcome name = check_container_name(draft, service); !name) return name;
  if (Outcome restart = check_restart(service); !restart) return restart;
  if (Outcome mounts = check_mounts(draft, service); !mounts) return mounts;
  if (Outcome command = check_command(service); !command) return command;
  if (Outcome environment = check_environment(draft, service); !environment) return environment;
  // The names are stored as written. Whether they exist is left to check_depends_on, which runs
  // when every service is known.
  Result<std::vector<std::string>> depends_on = text_list(*service.node, "depends_on", service.context);
  if (!depends_on) return depends_on.failure();
  service.depends_on = std::move(depends_on).value();
  return Outcome::success();
}

}  // namespace

// Fills draft.services in file order and sets draft.app, the index that later steps use to reach
// the app. Format and recipe id must be known before the call.
Outcome find_app_service(Draft& draft) {
  const YamlNode* services = draft.root->find("services");
  if (services == nullptr) return fail("The file has no \"services\".");
  if (Outcome mapping = expect_mapping(*services, "\"services\""); !mapping) return mapping;
  const std::size_t n = services->entries.size();
  const std::string count = std::to_string(n);
  // An empty "services" fails here in format 1. In format 2 it fails below, as no service has
  // "ports", so the list is not empty when the app is looked up.
  if (draft.format == 1 && n != 1) {
    return fail("An app of format 1 is one container: \"services\" has " + count +
                " entries. An app with helpers is format 2: write \"format: 2\" in x-velmo.");
  }
  if (n > 8) return fail("\"services\" has " + count + " entries. An app is at most 8 containers.");
  // A single service is the app even without "ports"; check_ports then reports the missing entry.
  if (n != 1) {
    const std::size_t with_ports = count_port_services(*services);
    if (with_ports == 0) {
      return fail("One service is the app itself: the one with the entry under \"ports\". No service has one.");
    }
    if (with_ports > 1) {
      return fail("Only the app itself has \"ports\"; here " + std::to_string(with_ports) +
                  " services have. A helper is reached by the app, not from this computer.");
    }
  }
  const std::string& id = draft.recipe.id;
  for (const MappingEntry& entry : services->entries) {
    ServiceDraft service;
    service.name = entry.key;
    // Points into the parsed document, which has to outlive the draft and stay unchanged while the
    // draft is in use.
    service.node = &entry.node;
    service.is_app = n == 1 || (entry.node.is_mapping() && entry.node.find("ports") != nullptr);
    // With the id "notes", the app's container is "vantro-notes" and that of a helper "db" is
    // "vantro-notes-db".
    service.container = service.is_app ? "vantro-" + id : "vantro-" + id + "-" + entry.key;
    service.context = "The service " + in_quotes(entry.key);
    // The size before push_back is the index of the service about to be added. An index stays
    // valid when the vector grows and moves its elements; a pointer would not.
    if (service.is_app) draft.app = draft.services.size();
    draft.services.push_back(std::move(service));
  }
  const std::string& app_name = draft.services[draft.app].name;
  // A single service may have any name, since no helper has to find it.
  if (n != 1 && app_name != id) {
    return fail("The service with the port is the app itself: name it " + in_quotes(id) + " (it is named " +
                in_quotes(app_name) + "). Its helpers find it under that name.");
  }
  return Outcome::success();
}

// Goes through the services in file order, so the first faulty one in the file gives the message.
Outcome check_each_service(Draft& draft) {
  for (ServiceDraft& service : draft.services) {
    if (Outcome checked = check_service(draft, service); !checked) return checked;
  }
  return Outcome::success();
}

}  // namespace velmo::recipe_check
