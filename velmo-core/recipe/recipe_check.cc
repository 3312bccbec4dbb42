/*
 * Turns the text of a recipe file into a checked Recipe, or into the message of the first rule it
 * breaks. check_recipe parses the text into a YAML tree and passes one Draft through a table of
 * steps, which read the tree and leave their findings in the Draft. The order of the table
 * matters: find_x_velmo sets the pointer that later steps follow without a null check, and
 * check_id sets the container name that check_file_name compares. The recipe is moved out of the
 * Draft only after the last step has passed.
 */
#include "recipe/recipe_check.h"

#include <algorithm>
#include <set>
#include <string>
#include <type_traits>
#include <variant>

#include "base/text.h"
#include "recipe/document_access.h"
#include "recipe/recipe_check_steps.h"
#include "recipe/recipe_value_rules.h"
#include "recipe/values.h"
#include "recipe/yaml_reader.h"

namespace velmo {

namespace recipe_check {
namespace {


Outcome check_file_keys(Draft& draft) {
  // The shape is checked first, so a file that is a list or a single text is told that and not
  // that a key is wrong.
  if (Outcome mapping = expect_mapping(*draft.root, "The file"); !mapping) return mapping;
  return allowed_keys(*draft.root, {"name", "services", "volumes", "networks", "x-velmo", "x-podman"}, "The file");
}

Outcome find_x_velmo(Draft& draft) {
  draft.x_velmo = draft.root->find("x-velmo");
  if (draft.x_velmo == nullptr) {
    return fail(
        "The file has no \"x-velmo\" block. It tells the Velmo the app's name, its port and how to see that it is "
        "ready.");
  }
  if (Outcome mapping = expect_mapping(*draft.x_velmo, "x-velmo"); !mapping) return mapping;
  // A misspelled optional key such as "lessons" fails here; otherwise it would be ignored without
  // a word.
  return allowed_keys(*draft.x_velmo,
                      {"format", "id", "name", "category", "summary", "port", "ready", "open", "fallback-image",
                       "secrets", "lesson", "disk-mb", "starts-used"},
                      "x-velmo");
}

Outcome check_format(Draft& draft) {
  Result<std::string> format = required_text(*draft.x_velmo, "format", "x-velmo");
  if (!format) return format.failure();
  // The format is compared as text, so "01" or "1.0" is refused although it would read as the
  // number 1.
  if (*format != "1" && *format != "2") {
    return fail("x-velmo: this Velmo reads formats 1 and 2; the file says format " + *format + ".");
  }
  draft.format = *format == "1" ? 1 : 2;
  return Outcome::success();
}

Outcome check_id(Draft& draft) {
  Result<std::string> id = required_text(*draft.x_velmo, "id", "x-velmo");
  if (!id) return id.failure();
  if (!is_app_id(*id)) {
    return fail("x-velmo: \"id\" is 2 to 32 small letters, digits and \"-\", starting with a letter.");
  }
  draft.recipe.id = *id;
  // For the id "wiki" the app's container is "vantro-wiki". check_file_name needs this name, so it
  // has to run later.
  draft.recipe.container = "vantro-" + *id;
  return Outcome::success();
}

Outcome check_port(Draft& draft) {
  Result<std::string> port = required_text(*draft.x_velmo, "port", "x-velmo");
  if (!port) return port.failure();
  const std::optional<std::uint64_t> number = number_in_range(*port, 1024, 65535);
  if (!number) return fail("x-velmo: \"port\" is the port on this computer, a number from 1024 to 65535.");
  // The range ends at 65535, the largest value of 16 bits, so the cast loses nothing.
  draft.recipe.port = static_cast<std::uint16_t>(*number);
  return Outcome::success();
}

// Only gathers the declared secrets. Whether each of them is used can be told once the services
// have been read, in check_secrets_used.
Outcome check_secrets_block(Draft& draft) {
  const YamlNode* block = draft.x_velmo->find("secrets");
  if (block == nullptr) return Outcome::success();
  if (Outcome mapping = expect_mapping(*block, "x-velmo: \"secrets\""); !mapping) return mapping;
  for (const MappingEntry& entry : block->entries) {
    // An entry that is not a text gets no number and so fails with the same message as a length of
    // 15 or 65.
    const std::optional<std::uint64_t> length =
        entry.node.is_text() ? number_in_range(entry.node.text, 16, 64) : std::nullopt;
    if (!length) return fail("x-velmo: the secret " + entry.key + " needs its length in bytes, 16 to 64.");
    // The port has a line of its own in the settings template, so a secret of that name would give
    // the file two lines for one name.
    if (!is_env_name(entry.key) || entry.key == kPortName) {
      return fail("x-velmo: " + in_quotes(entry.key) + " cannot be the name of a secret.");
    }
    draft.secrets.push_back(SecretSpec{entry.key, static_cast<std::uint32_t>(*length)});
  }
  return Outcome::success();
}

Outcome check_file_name(Draft& draft) {
  Result<std::optional<std::string>> name = optional_text(*draft.root, "name", "The file");
  if (!name) return name.failure();
  // The outer result says whether the key could be read, the inner optional whether it was there;
  // leaving the name out is allowed.
  if (!name->has_value() || **name == draft.recipe.container) return Outcome::success();
  return fail("\"name\" is \"" + draft.recipe.container + "\" for the app \"" + draft.recipe.id + "\", or left out.");
}

Outcome check_volumes_block(Draft& draft) {
  draft.volumes = draft.root->find("volumes");
  // The pointer stays null when the file has no volumes block, so steps that use it have to allow
  // for that.
  if (draft.volumes == nullptr) return Outcome::success();
  return expect_mapping(*draft.volumes, "\"volumes\"");
}

Outcome check_fallback_image(Draft& draft) {
  Result<std::optional<std::string>> image = optional_text(*draft.x_velmo, "fallback-image", "x-velmo");
  if (!image) return image.failure();
  if (!image->has_value()) return Outcome::success();
  // The image is stored only once it has passed, under its own key in the message.
  if (Outcome pinned = check_image(**image, "fallback-image"); !pinned) return pinned;
  draft.recipe.fallback_image = **image;
  return Outcome::success();
}

Outcome check_starts_used(Draft& draft) {
  Result<std::optional<std::string>> value = optional_text(*draft.x_velmo, "starts-used", "x-velmo");
  if (!value) return value.failure();
  if (!value->has_value()) return Outcome::success();
  // Reads the list of apps whose networks this one joins, so this step has to come after the one
  // that fills it. Leaving the key out keeps the recipe's default of true.
  if (draft.recipe.uses.empty()) {
    return fail("x-velmo: \"starts-used\" is for an app that joins the network of another app.");
  }
  if (**value != "true" && **value != "false") return fail("x-velmo: \"starts-used\" is \"true\" or \"false\".");
  draft.recipe.starts_used = **value == "true";
  return Outcome::success();
}

bool uses_secret(const std::vector<EnvEntry>& environment, const std::string& name) {
  // One lambda serves both variants, the environment values and the parts of a template. The
  // constexpr test keeps the name from being read on kinds that have none, and a setting with the
  // same name does not count as a use.
  const auto is_it = [&](const auto& value) {
    using Kind = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<Kind, SecretValue>) return value.name == name;
    return false;
  };
  for (const EnvEntry& entry : environment) {
    // For a template the visit itself gives false, so its parts are visited one by one below.
    if (std::visit(is_it, entry.value)) return true;
    if (const auto* mixed = std::get_if<TemplateValue>(&entry.value)) {
      for (const TemplatePart& part : mixed->parts) {
        if (std::visit(is_it, part)) return true;
      }
    }
  }
  return false;
}

Outcome check_secrets_used(Draft& draft) {
  for (const SecretSpec& secret : draft.secrets) {
    // A secret counts as used when any service mentions it, the app's own or a helper's.
    const bool used = std::any_of(draft.services.begin(), draft.services.end(), [&](const ServiceDraft& service) {
      return uses_secret(service.environment, secret.name);
    });
    if (!used) {
      return fail("x-velmo lists the secret " + secret.name + ", but no line under \"environment\" uses it as ${" +
                  secret.name + "}.");
    }
  }
  return Outcome::success();
}

Outcome check_display_name(Draft& draft) {
  Result<std::string> name = required_text(*draft.x_velmo, "name", "x-velmo");
  if (!name) return name.failure();
  // The limit of 40 covers the name alone; the template's first line puts more words around it.
  if (Outcome line = one_line_text(*name, "name", 40); !line) return line;
  draft.recipe.name = std::move(name).value();
  return Outcome::success();
}

// The template so far, with the text before the first "=" of each of its lines: a line
// starts with "{name}=" exactly when that text is the name, so a look-up replaces a scan of
// every line for every setting.
struct TemplateText {
  std::string text;
  std::set<std::string> line_names;

  // Takes whole lines only, since a piece of a line would leave a wrong name in the set.
  // "DB_USER=app\n" adds DB_USER; the empty piece after the line end has no "=" and adds nothing.
  void append(const std::string& lines) {
    text += lines;
    for (const std::string& line : split(lines, '\n')) {
      const std::size_t equals = line.find('=');
      if (equals != std::string::npos) line_names.insert(line.substr(0, equals));
    }
  }
};

// The first default of a name wins: a later setting of the same name adds no line.
void add_setting_line(TemplateText& text, const SettingValue& setting) {
  // The port and the secrets already have their lines, so a setting that shares one of their names
  // adds none either.
  if (text.line_names.count(setting.name) > 0) return;
  text.append(setting.name + "=" + setting.default_text + "\n");
}

void add_setting_lines(TemplateText& text, const std::vector<EnvEntry>& environment) {
  for (const EnvEntry& entry : environment) {
    if (const auto* setting = std::get_if<SettingValue>(&entry.value)) add_setting_line(text, *setting);
    if (const auto* mixed = std::get_if<TemplateValue>(&entry.value)) {
      // Settings inside a longer text need a line too: one made of a host and a port setting gives
      // two.
      for (const TemplatePart& part : mixed->parts) {
        if (const auto* setting = std::get_if<SettingValue>(&part)) add_setting_line(text, *setting);
      }
    }
  }
}

// Writes the port first, then the secrets, then the settings of the app and of its helpers.
// Because the first line of a name wins, the app's default beats a helper's. check_display_name
// has to run before this step, which puts the name into the heading.
Outcome build_settings_template(Draft& draft) {
  Recipe& recipe = draft.recipe;
  TemplateText text;
  text.append("# Settings of " + recipe.name + ". The Velmo reads this file when it starts the app.\n");
  text.append(std::string(kPortName) + "=" + std::to_string(recipe.port) + "\n");
  // A secret's line ends after the "=": the template names it but holds no value.
  for (const SecretSpec& secret : draft.secrets) text.append(secret.name + "=\n");
  add_setting_lines(text, recipe.environment);
  for (const Helper& helper : recipe.helpers) add_setting_lines(text, helper.environment);
  recipe.settings_template = std::move(text.text);
  return Outcome::success();
}

// Reads a required text of x-velmo and checks it against the limit, returning whichever failure
// comes first.
Result<std::string> one_line(const Draft& draft, std::string_view key, std::size_t limit) {
  Result<std::string> text = required_text(*draft.x_velmo, key, "x-velmo");
  if (!text) return text;
  if (Outcome line = one_line_text(*text, key, limit); !line) return line.failure();
  return text;
}

Outcome check_paths(Draft& draft) {
  Result<std::string> ready = required_text(*draft.x_velmo, "ready", "x-velmo");
  if (!ready) return ready.failure();
  if (Outcome path = address_path(*ready, "ready"); !path) return path;
  Result<std::optional<std::string>> open = optional_text(*draft.x_velmo, "open", "x-velmo");
  if (!open) return open.failure();
  if (open->has_value()) {
    if (Outcome path = address_path(**open, "open"); !path) return path;
  }
  // Both paths are stored only after both have passed. Without "open" the app opens at "/".
  draft.recipe.ready_path = std::move(ready).value();
  draft.recipe.open_path = open->value_or("/");
  return Outcome::success();
}

Outcome check_descriptions(Draft& draft) {
  Result<std::string> category = one_line(draft, "category", 30);
  if (!category) return category.failure();
  Result<std::string> summary = one_line(draft, "summary", 160);
  if (!summary) return summary.failure();
  if (Outcome paths = check_paths(draft); !paths) return paths;
  Result<std::optional<std::string>> lesson = optional_text(*draft.x_velmo, "lesson", "x-velmo");
  if (!lesson) return lesson.failure();
  if (lesson->has_value()) {
    if (Outcome address = lesson_address(**lesson); !address) return address;
  }
  Result<std::optional<std::string>> disk = optional_text(*draft.x_velmo, "disk-mb", "x-velmo");
  if (!disk) return disk.failure();
  // Zero stands for a size that was not given, while an empty optional stands for one that is
  // wrong. "1200" gives 1200; a written "0" is below the range, empties the optional and fails.
  std::optional<std::uint64_t> disk_mb = 0;
  if (disk->has_value()) disk_mb = number_in_range(**disk, 1, 200000);
  if (!disk_mb) {
    return fail("x-velmo: \"disk-mb\" is what the app takes on disk once downloaded, in MB, for example 1200.");
  }
  // The results are moved into the recipe after the last check that can fail.
  draft.recipe.category = std::move(category).value();
  draft.recipe.summary = std::move(summary).value();
  draft.recipe.lesson = *lesson;
  draft.recipe.disk_mb = static_cast<std::uint32_t>(*disk_mb);
  return Outcome::success();
}

using Step = Outcome (*)(Draft&);

// The rules in their fixed order; the first failing step ends the check.
constexpr Step kSteps[] = {
    check_file_keys,       find_x_velmo,       check_format,          check_id,
    check_port,            check_secrets_block, check_file_name,      find_app_service,
    check_volumes_block,   check_each_service, check_fallback_image,  check_ports,
    check_volumes_used,    check_helper_networks, check_networks,     check_starts_used,
    check_secrets_used,    check_depends_on,   place_services,        check_display_name,
    build_settings_template, check_descriptions,
};

}  // namespace
}  // namespace recipe_check

// A text that is not readable YAML fails with the reader's own message before any step runs.
Result<Recipe> check_recipe(std::string_view text) {
  Result<YamlNode> root = read_document(text);
  if (!root) return root.failure();
  recipe_check::Draft draft;
  // The Draft points into the tree, so root has to stay in place until the last step is done.
  draft.root = &*root;
  for (const recipe_check::Step step : recipe_check::kSteps) {
    if (Outcome passed = step(draft); !passed) return passed.failure();
  }
  // The recipe owns its texts and lists, so it stays valid when the tree and the Draft are gone.
  return std::move(draft.recipe);
}

}  // namespace velmo
