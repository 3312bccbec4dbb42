// Environment values of a recipe: the reference syntax "${NAME}", how each value is
// classified when the recipe is checked, how a classified value becomes its final text when
// a container is made, and how secrets are made. Pure apart from make_secret's random source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/random.h"
#include "recipe/recipe.h"

namespace velmo {

inline constexpr const char* kPortName = "VANTRO_PORT";

// Literal text, or a reference with a name and an optional default.
struct ValuePiece {
  bool is_reference = false;
  std::string text;                           // literal text, or the reference's name
  std::optional<std::string> default_text;    // references only
};

// Adjacent literal text merged; an empty value gives no pieces.
Result<std::vector<ValuePiece>> parse_value(std::string_view value);

// First an ASCII letter or "_", then ASCII letters, digits or "_"; not empty.
bool is_env_name(std::string_view text);

// Classifies one "environment" entry. value is nullptr when the entry's node is not a text
// (which fails with "{key} needs its value on its line.").
Result<EnvValue> classify_value(const std::string& key, const std::string* value, int format,
                                const std::vector<SecretSpec>& secrets);

struct ResolvedValue {
  std::string text;
  bool holds_secret = false;  // such values reach the runtime only through an env file
};

// Fails only for a secret the settings text does not hold:
// "The settings of {app name} have no {name}."
Result<ResolvedValue> resolve_value(const EnvValue& value, std::string_view settings_text,
                                    std::uint16_t port, const std::string& app_name);

// 2n lower-case hexadecimal digits from n random bytes, or
// "The operating system gave no random data."
Result<std::string> make_secret(const RandomSource& random, std::uint32_t length);

}  // namespace velmo
