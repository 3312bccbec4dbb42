/*
 * Turns a Recipe into a flat run of numbers and texts and back again. The bytes carry no field
 * names, so the order of the calls is the format: each get function must mirror its put function
 * step by step. Lists are written as a count followed by their entries, and variants as their
 * index followed by the fields of that alternative. A second, shorter form holds just the fields
 * of a listing and has its own pair of functions; the two forms cannot be read in place of each
 * other.
 */
#include "recipe/recipe_bytes.h"

#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/byte_record.h"

namespace velmo {
namespace {

// No list of a recipe that passed its checks is longer (a recipe is at most 64 KiB).
constexpr std::uint64_t kMostEntries = 1 << 16;

// The leading 1 or 0 keeps an absent value apart from an empty one: absent is 0 alone, an empty
// text is 1 followed by that text.
void put_optional(ByteWriter& out, const std::optional<std::string>& value) {
  out.number(value ? 1 : 0);
  if (value) out.text(*value);
}

// The count goes first, so the reader can size its list before it reads an entry; an empty list is
// the count 0 alone.
void put_words(ByteWriter& out, const std::vector<std::string>& words) {
  out.number(words.size());
  for (const std::string& word : words) out.text(word);
}

void put_part(ByteWriter& out, const TemplatePart& part) {
  // The index is the alternative's place in TemplatePart: 0 text, 1 port, 2 setting, 3 secret.
  // Reordering that variant changes the meaning of bytes already written. A PortPart matches no
  // branch below, as its index says everything.
  out.number(part.index());
  if (const auto* text = std::get_if<TextPart>(&part)) {
    out.text(text->text);
  } else if (const auto* setting = std::get_if<SettingValue>(&part)) {
    out.text(setting->name);
    out.text(setting->default_text);
  } else if (const auto* secret = std::get_if<SecretValue>(&part)) {
    out.text(secret->name);
    out.number(secret->length);
  }
}

void put_value(ByteWriter& out, const EnvValue& value) {
  // Here the index counts in EnvValue: 0 fixed, 1 port text, 2 setting, 3 secret, 4 template.
  // get_value switches on the same numbers.
  out.number(value.index());
  std::visit(
      [&out](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, FixedValue>) {
          out.text(v.text);
        } else if constexpr (std::is_same_v<V, PortTextValue>) {
          out.text(v.prefix);
          out.text(v.suffix);
        } else if constexpr (std::is_same_v<V, SettingValue>) {
          out.text(v.name);
          out.text(v.default_text);
        } else if constexpr (std::is_same_v<V, SecretValue>) {
          out.text(v.name);
          out.number(v.length);
        } else {
          out.number(v.parts.size());
          for (const TemplatePart& part : v.parts) put_part(out, part);
        }
      },
      value);
}

void put_environment(ByteWriter& out, const std::vector<EnvEntry>& environment) {
  out.number(environment.size());
  for (const EnvEntry& entry : environment) {
    out.text(entry.key);
    put_value(out, entry.value);
  }
}

void put_mounts(ByteWriter& out, const std::vector<Mount>& mounts) {
  out.number(mounts.size());
  for (const Mount& mount : mounts) {
    out.text(mount.volume);
    out.text(mount.path);
  }
}

// Mirror of put_optional: a text follows in the bytes only after a 1.
std::optional<std::string> get_optional(ByteReader& in) {
  if (in.number_below(2) == 0) return std::nullopt;
  return in.text();
}

std::vector<std::string> get_words(ByteReader& in) {
  // The count is read against kMostEntries before it sizes the list, so a wrong count cannot ask
  // for a huge allocation.
  std::vector<std::string> words(in.number_below(kMostEntries));
  for (std::string& word : words) word = in.text();
  return words;
}

// Reads a number into a narrower unsigned type. The bound is worked out in 64 bits because it lies
// one past the type's largest value: 65535 + 1 = 65536 for 16 bits, so a port of 65535 still fits.
// A 64-bit Number would wrap the bound to 0 and must not be used.
template <typename Number>
Number get_number(ByteReader& in) {
  return static_cast<Number>(in.number_below(std::uint64_t{std::numeric_limits<Number>::max()} + 1));
}

// Mirror of put_part, with the cases numbered as in TemplatePart.
TemplatePart get_part(ByteReader& in) {
  switch (in.number_below(std::variant_size_v<TemplatePart>)) {
    case 0:
      return TextPart{in.text()};
    case 1:
      return PortPart{};
    case 2: {
      std::string name = in.text();
      return SettingValue{std::move(name), in.text()};
    }
    // Stands for index 3, the last alternative. One added to TemplatePart needs a case of its own,
    // or it would be read as a secret.
    default: {
      std::string name = in.text();
      return SecretValue{std::move(name), get_number<std::uint32_t>(in)};
    }
  }
}

// Mirror of put_value. The cases follow the order of EnvValue, and the fields within each case the
// order in which they were written.
EnvValue get_value(ByteReader& in) {
  switch (in.number_below(std::variant_size_v<EnvValue>)) {
    case 0:
      return FixedValue{in.text()};
    case 1: {
      std::string prefix = in.text();
      return PortTextValue{std::move(prefix), in.text()};
    }
    case 2: {
      std::string name = in.text();
      return SettingValue{std::move(name), in.text()};
    }
    case 3: {
      std::string name = in.text();
      return SecretValue{std::move(name), get_number<std::uint32_t>(in)};
    }
    // Index 4, the template: a count, then that many parts, each with its own index.
    default: {
      TemplateValue value;
      // Resizing fills the list with empty TextPart entries, the variant's first alternative,
      // which the loop then replaces.
      value.parts.resize(in.number_below(kMostEntries));
      for (TemplatePart& part : value.parts) part = get_part(in);
      return value;
    }
  }
}

// Mirror of put_environment: a count, then a key and its classified value for each entry.
std::vector<EnvEntry> get_environment(ByteReader& in) {
  std::vector<EnvEntry> environment(in.number_below(kMostEntries));
  for (EnvEntry& entry : environment) {
    entry.key = in.text();
    entry.value = get_value(in);
  }
  return environment;
}

std::vector<Mount> get_mounts(ByteReader& in) {
  std::vector<Mount> mounts(in.number_below(kMostEntries));
  for (Mount& mount : mounts) {
    // Volume before path, as put_mounts writes them; both are texts, so a swap would go unnoticed
    // by the reading.
    mount.volume = in.text();
    mount.path = in.text();
  }
  return mounts;
}

}  // namespace

// A field added to Recipe has to be written here and read in recipe_from_bytes at the same place;
// otherwise it is lost, or the fields after it are read from the wrong bytes.
void append_recipe_bytes(std::string& bytes, const Recipe& recipe) {
  ByteWriter out(bytes);
  out.text(recipe.id);
  out.text(recipe.name);
  out.text(recipe.category);
  out.text(recipe.summary);
  out.number(recipe.port);
  out.number(recipe.inside_port);
  out.text(recipe.ready_path);
  out.text(recipe.open_path);
  put_optional(out, recipe.lesson);
  put_optional(out, recipe.fallback_image);
  out.number(recipe.disk_mb);
  out.number(recipe.starts_used ? 1 : 0);
  out.number(recipe.built_in ? 1 : 0);
  put_optional(out, recipe.source);
  out.text(recipe.container);
  out.text(recipe.image);
  put_words(out, recipe.command);
  put_environment(out, recipe.environment);
  put_mounts(out, recipe.mounts);
  put_optional(out, recipe.own_network);
  put_words(out, recipe.uses);
  // Each helper's fields follow one another before the next helper starts, and the vector's order
  // is kept, which is the start order.
  out.number(recipe.helpers.size());
  for (const Helper& helper : recipe.helpers) {
    out.text(helper.service);
    out.text(helper.container);
    out.text(helper.image);
    put_words(out, helper.command);
    put_environment(out, helper.environment);
    put_mounts(out, helper.mounts);
    out.number(helper.waits_for_app ? 1 : 0);
  }
  out.text(recipe.settings_template);
}

// Reads the fields in exactly the order append_recipe_bytes writes them. The values are not
// checked against the recipe rules again.
std::optional<Recipe> recipe_from_bytes(std::string_view bytes) {
  ByteReader in(bytes);
  Recipe recipe;
  recipe.id = in.text();
  recipe.name = in.text();
  recipe.category = in.text();
  recipe.summary = in.text();
  recipe.port = get_number<std::uint16_t>(in);
  recipe.inside_port = get_number<std::uint16_t>(in);
  recipe.ready_path = in.text();
  recipe.open_path = in.text();
  recipe.lesson = get_optional(in);
  recipe.fallback_image = get_optional(in);
  recipe.disk_mb = get_number<std::uint32_t>(in);
  recipe.starts_used = in.number_below(2) == 1;
  recipe.built_in = in.number_below(2) == 1;
  recipe.source = get_optional(in);
  recipe.container = in.text();
  recipe.image = in.text();
  recipe.command = get_words(in);
  recipe.environment = get_environment(in);
  recipe.mounts = get_mounts(in);
  recipe.own_network = get_optional(in);
  recipe.uses = get_words(in);
  recipe.helpers.resize(in.number_below(kMostEntries));
  for (Helper& helper : recipe.helpers) {
    helper.service = in.text();
    helper.container = in.text();
    helper.image = in.text();
    helper.command = get_words(in);
    helper.environment = get_environment(in);
    helper.mounts = get_mounts(in);
    helper.waits_for_app = in.number_below(2) == 1;
  }
  recipe.settings_template = in.text();
  // Tested once, after the last field, so a partly filled recipe does not leave this function;
  // bytes left over also give nothing.
  if (!in.at_end()) return std::nullopt;
  return recipe;
}

// The short form: of each helper just the container name is kept, and the environment, mounts and
// images are left out. Its bytes are for listing_from_bytes, which reads the same order.
void append_listing_bytes(std::string& bytes, const Recipe& recipe) {
  ByteWriter out(bytes);
  out.text(recipe.id);
  out.number(recipe.port);
  out.text(recipe.ready_path);
  out.text(recipe.open_path);
  out.text(recipe.container);
  out.number(recipe.helpers.size());
  for (const Helper& helper : recipe.helpers) out.text(helper.container);
}

// Fills the caller's recipe in place and leaves the fields outside the listing as they were. On
// false some fields may already be overwritten, so the recipe must not be used then.
bool listing_from_bytes(std::string_view bytes, Recipe& recipe) {
  ByteReader in(bytes);
  recipe.id = in.text();
  recipe.port = get_number<std::uint16_t>(in);
  recipe.ready_path = in.text();
  recipe.open_path = in.text();
  recipe.container = in.text();
  // Resizing keeps helpers the caller's recipe already had, including their other fields; starting
  // from a fresh Recipe leaves those at their defaults.
  recipe.helpers.resize(in.number_below(kMostEntries));
  for (Helper& helper : recipe.helpers) helper.container = in.text();
  return in.at_end();
}

}  // namespace velmo
