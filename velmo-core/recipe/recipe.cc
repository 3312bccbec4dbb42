/*
 * Collects from a checked recipe what the app is made of: its secrets, containers, volumes and
 * images. Each function goes through the app first and then its helpers in their stored order, so
 * the container and image lists match position by position.
 */
#include "recipe/recipe.h"

namespace velmo {

namespace {

void add_secrets_of(const std::vector<EnvEntry>& environment, std::vector<SecretSpec>& secrets) {
  const auto add = [&secrets](const SecretValue& secret) {
    // A secret used by both the app and a helper is listed once, with the length seen first. The
    // scan keeps the order of first use, which a sorted set would lose.
    for (const SecretSpec& known : secrets) {
      if (known.name == secret.name) return;
    }
    secrets.push_back(SecretSpec{secret.name, secret.length});
  };
  for (const EnvEntry& entry : environment) {
    if (const auto* secret = std::get_if<SecretValue>(&entry.value)) {
      add(*secret);
    } else if (const auto* mixed = std::get_if<TemplateValue>(&entry.value)) {
      // A template can hold several secrets between its texts, so each part is looked at.
      for (const TemplatePart& part : mixed->parts) {
        if (const auto* piece = std::get_if<SecretValue>(&part)) add(*piece);
      }
    }
  }
}

}  // namespace

std::vector<SecretSpec> recipe_secrets(const Recipe& recipe) {
  std::vector<SecretSpec> secrets;
  add_secrets_of(recipe.environment, secrets);
  for (const Helper& helper : recipe.helpers) add_secrets_of(helper.environment, secrets);
  return secrets;
}

std::vector<std::string> app_containers(const Recipe& recipe) {
  std::vector<std::string> names{recipe.container};
  for (const Helper& helper : recipe.helpers) names.push_back(helper.container);
  return names;
}

std::vector<std::string> app_volumes(const Recipe& recipe) {
  std::vector<std::string> volumes;
  for (const Mount& mount : recipe.mounts) volumes.push_back(mount.volume);
  for (const Helper& helper : recipe.helpers) {
    for (const Mount& mount : helper.mounts) volumes.push_back(mount.volume);
  }
  return volumes;
}

std::vector<std::string> app_images(const Recipe& recipe) {
  std::vector<std::string> images{recipe.image};
  for (const Helper& helper : recipe.helpers) images.push_back(helper.image);
  return images;
}

}  // namespace velmo
