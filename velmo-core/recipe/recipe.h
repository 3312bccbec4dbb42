// A checked recipe and its parts: what the rest of the system works from. Immutable once
// the catalogue holds it. Built only by check_recipe (recipe/recipe_check.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmo {

struct SecretSpec {
  std::string name;
  std::uint32_t length = 0;  // bytes, 16 to 64
  bool operator==(const SecretSpec&) const = default;
};

// Environment values, classified when the recipe is checked.
struct FixedValue {
  std::string text;
  bool operator==(const FixedValue&) const = default;
};
struct PortTextValue {  // text around the one ${VANTRO_PORT}
  std::string prefix;
  std::string suffix;
  bool operator==(const PortTextValue&) const = default;
};
struct SettingValue {  // ${NAME:-default}
  std::string name;
  std::string default_text;
  bool operator==(const SettingValue&) const = default;
};
struct SecretValue {  // ${NAME} listed under "secrets"
  std::string name;
  std::uint32_t length = 0;
  bool operator==(const SecretValue&) const = default;
};
struct TextPart {
  std::string text;
  bool operator==(const TextPart&) const = default;
};
struct PortPart {
  bool operator==(const PortPart&) const = default;
};
using TemplatePart = std::variant<TextPart, PortPart, SettingValue, SecretValue>;
struct TemplateValue {  // format 2: any other mix of text and references
  std::vector<TemplatePart> parts;
  bool operator==(const TemplateValue&) const = default;
};
using EnvValue = std::variant<FixedValue, PortTextValue, SettingValue, SecretValue, TemplateValue>;

struct EnvEntry {
  std::string key;
  EnvValue value;
  bool operator==(const EnvEntry&) const = default;
};

struct Mount {
  std::string volume;  // "vantro-{id}-..."
  std::string path;    // absolute, inside the container
  bool operator==(const Mount&) const = default;
};

struct Helper {
  std::string service;    // 1 to 20 characters
  std::string container;  // "vantro-{id}-{service}"
  std::string image;
  std::vector<std::string> command;
  std::vector<EnvEntry> environment;
  std::vector<Mount> mounts;
  bool waits_for_app = false;
  bool operator==(const Helper&) const = default;
};

struct Recipe {
  std::string id;
  std::string name;
  std::string category;
  std::string summary;
  std::uint16_t port = 0;
  std::uint16_t inside_port = 0;
  std::string ready_path;
  std::string open_path = "/";
  std::optional<std::string> lesson;
  std::optional<std::string> fallback_image;
  std::uint32_t disk_mb = 0;
  bool starts_used = true;
  bool built_in = false;
  std::optional<std::string> source;
  std::string container;
  std::string image;
  std::vector<std::string> command;
  std::vector<EnvEntry> environment;
  std::vector<Mount> mounts;
  std::optional<std::string> own_network;
  std::vector<std::string> uses;
  std::vector<Helper> helpers;  // in start order
  std::string settings_template;
  bool operator==(const Recipe&) const = default;
};

// The (name, length) of every Secret reference of the app, then of each helper in order,
// each name once (first occurrence wins).
std::vector<SecretSpec> recipe_secrets(const Recipe& recipe);

// What an app is made of in the runtime, in one order everywhere: the app's own first,
// then each helper's in helper order.
std::vector<std::string> app_containers(const Recipe& recipe);
std::vector<std::string> app_volumes(const Recipe& recipe);  // the named volumes it mounts
std::vector<std::string> app_images(const Recipe& recipe);   // not the fallback image

}  // namespace velmo
