/*
 * Reads settings out of a YAML tree and turns each wrong shape into a sentence for the user. The
 * functions keep no state: each looks at the node it is given and returns either a copy of the
 * value or a failure that begins with the context.
 */
#include "recipe/document_access.h"

#include "base/text.h"

namespace velmo {

Outcome expect_mapping(const YamlNode& node, std::string_view context) {
  if (node.is_mapping()) return Outcome::success();
  return fail(std::string(context) + " needs settings below it, each on its own line.");
}

Outcome allowed_keys(const YamlNode& mapping, const std::vector<std::string_view>& keys,
                     std::string_view context) {
  for (const MappingEntry& entry : mapping.entries) {
    bool known = false;
    // Nothing is sorted or indexed: each entry is compared with the whole list, and the text of
    // allowed keys is put together only for the entry that fails.
    for (std::string_view key : keys) known = known || key == entry.key;
    if (known) continue;
    std::string list;
    for (std::string_view key : keys) {
      if (!list.empty()) list += ", ";
      list += key;
    }
    return fail(std::string(context) + " has " + in_quotes(entry.key) + ", which the Velmo does not run. It runs: " +
                list + ".");
  }
  return Outcome::success();
}

Result<std::string> required_text(const YamlNode& mapping, std::string_view key, std::string_view context) {
  const YamlNode* node = mapping.find(std::string(key));
  if (node == nullptr) return fail(std::string(context) + " has no " + in_quotes(key) + ".");
  // A key with nothing after it is present, so it fails here and not with the message for an
  // absent key.
  if (!node->is_text() || node->text.empty()) {
    return fail(std::string(context) + ": " + in_quotes(key) + " needs a value on its line.");
  }
  return node->text;
}

Result<std::optional<std::string>> optional_text(const YamlNode& mapping, std::string_view key,
                                                 std::string_view context) {
  // Only an absent key counts as left out. One that is present but empty goes on to required_text
  // and fails there.
  if (mapping.find(std::string(key)) == nullptr) return std::optional<std::string>();
  Result<std::string> text = required_text(mapping, key, context);
  if (!text) return text.failure();
  return std::optional<std::string>(std::move(text).value());
}

Result<std::vector<std::string>> text_list(const YamlNode& mapping, std::string_view key,
                                           std::string_view context) {
  const YamlNode* node = mapping.find(std::string(key));
  if (node == nullptr) return std::vector<std::string>();
  if (!node->is_list()) {
    return fail(std::string(context) + ": " + in_quotes(key) + " is a list, one entry per line after \"- \".");
  }
  std::vector<std::string> entries;
  for (const YamlNode& item : node->items) {
    // One bad entry fails the whole list, so a caller never gets part of it.
    if (!item.is_text() || item.text.empty()) {
      return fail(std::string(context) + ": every entry of " + in_quotes(key) + " is one text.");
    }
    entries.push_back(item.text);
  }
  return entries;
}

}  // namespace velmo
