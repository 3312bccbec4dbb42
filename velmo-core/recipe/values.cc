/*
 * Handles the environment values of a recipe in two stages. classify_value checks an entry, has
 * parse_value split it into literal and reference pieces, and picks one of five kinds: fixed text,
 * text around the port, setting, secret or template. resolve_value later turns that kind into
 * final text from the settings text and the port, and marks whether a secret went in. A reference
 * that could get no value is refused in the first stage, so the second can fail just for a secret
 * absent from the settings. make_secret stands apart and produces the text of a new secret.
 */
#include "recipe/values.h"

#include <algorithm>
#include <cstddef>

#include "base/text.h"
#include "recipe/recipe_value_rules.h"
#include "recipe/settings.h"

namespace velmo {

namespace {

constexpr const char* kNoRandomData = "The operating system gave no random data.";

// The random source takes a size_t, but the operating system's calls take at most this many
// bytes at once.
constexpr std::uint64_t kRandomChunk = 4294967295u;

// Compared by range, not with the library's isalpha, so the locale has no say and bytes outside
// ASCII do not count as letters.
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }


Failure plain_dollar(std::string_view value) {
  return fail(in_quotes(value) + ": a name is referred to as ${NAME}; a plain dollar sign is written \"$$\".");
}

// The reference's inner text: "NAME", "NAME:-default" or "NAME:?note".
ValuePiece reference_piece(std::string_view inner) {
  ValuePiece piece;
  piece.is_reference = true;
  // The first ":-" ends the name, and all after it is the default: "A:-x:-y" gives the name A and
  // the default "x:-y". A "$" inside a default stays as written, since it is not parsed again.
  if (const std::size_t at = inner.find(":-"); at != std::string_view::npos) {
    piece.text = std::string(inner.substr(0, at));
    piece.default_text = std::string(inner.substr(at + 2));
  } else if (const std::size_t note = inner.find(":?"); note != std::string_view::npos) {
    // The note after ":?" is dropped. The piece then has no default, just like a bare "${NAME}".
    piece.text = std::string(inner.substr(0, note));
  } else {
    piece.text = std::string(inner);
  }
  return piece;
}

// The pointer leads into the given vector, so it holds only while that vector is unchanged;
// callers copy name and length out of it at once.
const SecretSpec* find_secret(const std::vector<SecretSpec>& secrets, const std::string& name) {
  for (const SecretSpec& secret : secrets) {
    if (secret.name == name) return &secret;
  }
  return nullptr;
}

Failure has_no_value(const std::string& key, const std::string& name) {
  return fail(key + " refers to " + name + ", which has no value. Give it one the user may change, as ${" +
              name + ":-value}, or let the Velmo make a secret: list " + name +
              " under \"secrets\" in x-velmo.");
}

EnvValue port_text(const std::vector<ValuePiece>& pieces) {
  PortTextValue port;
  bool after = false;
  for (const ValuePiece& piece : pieces) {
    if (piece.is_reference) {
      after = true;
    } else {
      (after ? port.suffix : port.prefix) = piece.text;
    }
  }
  return EnvValue{port};
}

// For each reference the port name is tried first, then the listed secrets, then the reference's
// own default. The order matters: a listed secret must not be replaced by a default written next
// to it.
Result<EnvValue> template_value(const std::string& key, const std::vector<ValuePiece>& pieces,
                                const std::vector<SecretSpec>& secrets) {
  TemplateValue mixed;
  for (const ValuePiece& piece : pieces) {
    if (!piece.is_reference) {
      mixed.parts.emplace_back(TextPart{piece.text});
    } else if (piece.text == kPortName) {
      mixed.parts.emplace_back(PortPart{});
    } else if (const SecretSpec* secret = find_secret(secrets, piece.text)) {
      mixed.parts.emplace_back(SecretValue{secret->name, secret->length});
    } else if (piece.default_text) {
      mixed.parts.emplace_back(SettingValue{piece.text, *piece.default_text});
    } else {
      return has_no_value(key, piece.text);
    }
  }
  return EnvValue{std::move(mixed)};
}

// Settings hold a secret or a user's choice; an empty line counts as not set.
std::optional<std::string> set_value(std::string_view settings_text, const std::string& name) {
  std::optional<std::string> found = settings_value(settings_text, name);
  if (found && found->empty()) return std::nullopt;
  return found;
}

// A setting that is missing and one that is there but empty both fall back to the default, so this
// cannot fail.
std::string resolve_setting(const SettingValue& setting, std::string_view settings_text) {
  std::optional<std::string> found = set_value(settings_text, setting.name);
  return found ? *found : setting.default_text;
}

// Unlike a setting, a secret has no fallback: an empty line in the settings fails in the same way
// as a missing one.
Result<std::string> resolve_secret(const SecretValue& secret, std::string_view settings_text,
                                   const std::string& app_name) {
  std::optional<std::string> found = set_value(settings_text, secret.name);
  if (!found) return fail("The settings of " + app_name + " have no " + secret.name + ".");
  return *found;
}

}  // namespace

bool is_env_name(std::string_view text) {
  if (text.empty() || !(is_ascii_letter(text.front()) || text.front() == '_')) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; });
}

Result<std::vector<ValuePiece>> parse_value(std::string_view value) {
  std::vector<ValuePiece> pieces;
  std::string literal;
  // Called before each reference and at the end. Skipping empty text keeps "${A}${B}" at two
  // pieces, with no blank one between them.
  const auto flush_literal = [&] {
    if (literal.empty()) return;
    pieces.push_back(ValuePiece{false, literal, std::nullopt});
    literal.clear();
  };
  std::size_t pos = 0;
  while (pos < value.size()) {
    const std::size_t dollar = value.find('$', pos);
    if (dollar == std::string_view::npos) {
      literal.append(value.substr(pos));
      break;
    }
    literal.append(value.substr(pos, dollar - pos));
    // A dollar at the very end gets '\0' here, which is neither "$" nor "{" and so ends in the
    // plain dollar failure.
    const char next = dollar + 1 < value.size() ? value[dollar + 1] : '\0';
    if (next == '$') {
      // The literal is not flushed, so an escaped dollar merges with the text around it: "a$$$$b"
      // becomes the single piece "a$$b".
      literal += '$';
      pos = dollar + 2;
      continue;
    }
    // The first "}" closes the reference, so a default cannot contain one: "${A:-a}b}" gives the
    // default "a" and then the text "b}".
    const std::size_t close = next == '{' ? value.find('}', dollar + 2) : std::string_view::npos;
    if (close == std::string_view::npos) return plain_dollar(value);
    ValuePiece reference = reference_piece(value.substr(dollar + 2, close - dollar - 2));
    if (!is_env_name(reference.text)) {
      return fail(in_quotes(value) + ": " + in_quotes(reference.text) + " is not a name that can be referred to.");
    }
    // The text before the reference has to be stored first, or the pieces would be out of order.
    // Waiting until the name is checked does no harm, as a failure discards them all.
    flush_literal();
    pieces.push_back(std::move(reference));
    pos = close + 1;
  }
  flush_literal();
  return pieces;
}

Result<EnvValue> classify_value(const std::string& key, const std::string* value, int format,
                                const std::vector<SecretSpec>& secrets) {
  // The key is checked before the value, since the messages below use it without quotes.
  if (!is_env_name(key)) return fail(in_quotes(key) + " cannot be the name of an environment setting.");
  if (value == nullptr) return fail(key + " needs its value on its line.");
  // Defaults included: they are written into the settings file as lines of their own.
  if (Outcome plain = plain_line(*value, key + ": the value"); !plain) return plain.failure();
  Result<std::vector<ValuePiece>> parsed = parse_value(*value);
  if (!parsed) return parsed.failure();
  const std::vector<ValuePiece>& pieces = *parsed;

  const auto references = std::count_if(pieces.begin(), pieces.end(),
                                        [](const ValuePiece& piece) { return piece.is_reference; });
  // Without references there is at most one piece, because all text has been merged; an empty
  // value has none.
  if (references == 0) return EnvValue{FixedValue{pieces.empty() ? std::string() : pieces.front().text}};
  if (references == 1) {
    const auto reference = std::find_if(pieces.begin(), pieces.end(),
                                        [](const ValuePiece& piece) { return piece.is_reference; });
    // A default given to the port is ignored: "${VANTRO_PORT:-80}" is treated like
    // "${VANTRO_PORT}".
    if (reference->text == kPortName) return port_text(pieces);
  }
  if (pieces.size() == 1) {
    // One reference alone: a listed secret wins over a default, which is then never used.
    const ValuePiece& alone = pieces.front();
    if (const SecretSpec* secret = find_secret(secrets, alone.text)) {
      return EnvValue{SecretValue{secret->name, secret->length}};
    }
    if (alone.default_text) return EnvValue{SettingValue{alone.text, *alone.default_text}};
    return has_no_value(key, alone.text);
  }
  // Asked before any name in the mix is looked up, so in format 1 "x${NAME}" gets this message
  // even when NAME has no value.
  if (format == 1) {
    return fail(key +
                ": a value is a fixed text, a text around ${VANTRO_PORT}, or one ${NAME} alone. A text "
                "with other names in it needs format 2.");
  }
  return template_value(key, pieces, secrets);
}

Result<ResolvedValue> resolve_value(const EnvValue& value, std::string_view settings_text,
                                    std::uint16_t port, const std::string& app_name) {
  const std::string port_text = std::to_string(port);
  if (const auto* fixed = std::get_if<FixedValue>(&value)) return ResolvedValue{fixed->text, false};
  if (const auto* around = std::get_if<PortTextValue>(&value)) {
    return ResolvedValue{around->prefix + port_text + around->suffix, false};
  }
  if (const auto* setting = std::get_if<SettingValue>(&value)) {
    return ResolvedValue{resolve_setting(*setting, settings_text), false};
  }
  if (const auto* secret = std::get_if<SecretValue>(&value)) {
    Result<std::string> text = resolve_secret(*secret, settings_text, app_name);
    if (!text) return text.failure();
    return ResolvedValue{std::move(text).value(), true};
  }
  ResolvedValue resolved;
  // The variant's last alternative is fetched with std::get, so a new kind of part needs a branch
  // of its own before the final else.
  for (const TemplatePart& part : std::get<TemplateValue>(value).parts) {
    if (const auto* text = std::get_if<TextPart>(&part)) {
      resolved.text += text->text;
    } else if (std::holds_alternative<PortPart>(part)) {
      resolved.text += port_text;
    } else if (const auto* setting = std::get_if<SettingValue>(&part)) {
      resolved.text += resolve_setting(*setting, settings_text);
    } else {
      Result<std::string> secret = resolve_secret(std::get<SecretValue>(part), settings_text, app_name);
      if (!secret) return secret.failure();
      resolved.text += *secret;
      // One secret part marks the whole text, and nothing later clears the mark.
      resolved.holds_secret = true;
    }
  }
  return resolved;
}

Result<std::string> make_secret(const RandomSource& random, std::uint32_t length) {
  if (!random) return fail(kNoRandomData);
  std::vector<unsigned char> bytes(length);
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() - done, kRandomChunk));
    // The source's own error is replaced by the fixed message. Bytes already drawn are dropped, so
    // no shortened secret can come out.
    if (!random(bytes.data() + done, chunk)) return fail(kNoRandomData);
    done += chunk;
  }
  return to_hex(bytes.data(), bytes.size());
}

}  // namespace velmo
