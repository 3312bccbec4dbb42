// The tree the YAML subset reader gives: texts, mappings and lists only. Every scalar is
// text; the recipe and shelf checks decide what a text must look like.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace velmo {

struct MappingEntry;

struct YamlNode {
  enum class Kind { Text, Mapping, List };

  Kind kind = Kind::Text;
  std::string text;                   // Kind::Text
  std::vector<MappingEntry> entries;  // Kind::Mapping, in file order, keys unique
  std::vector<YamlNode> items;        // Kind::List, in file order

  bool is_text() const { return kind == Kind::Text; }
  bool is_mapping() const { return kind == Kind::Mapping; }
  bool is_list() const { return kind == Kind::List; }

  // The entry's node for key in a mapping, or nullptr (also for other kinds).
  const YamlNode* find(const std::string& key) const;

  static YamlNode make_text(std::string value);
  static YamlNode make_mapping();
  static YamlNode make_list();
};

struct MappingEntry {
  std::string key;
  YamlNode node;
};

inline const YamlNode* YamlNode::find(const std::string& key) const {
  for (const MappingEntry& entry : entries) {
    if (entry.key == key) return &entry.node;
  }
  return nullptr;
}

inline YamlNode YamlNode::make_text(std::string value) {
  YamlNode node;
  node.kind = Kind::Text;
  node.text = std::move(value);
  return node;
}

inline YamlNode YamlNode::make_mapping() {
  YamlNode node;
  node.kind = Kind::Mapping;
  return node;
}

inline YamlNode YamlNode::make_list() {
  YamlNode node;
  node.kind = Kind::List;
  return node;
}

}  // namespace velmo
