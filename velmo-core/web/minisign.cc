/*
 * Reads minisign public keys and signatures into fixed-size structs, writes keys back as text, and
 * checks a file against a signature. Both readers work alike: they split the text into lines,
 * check the line count and comment prefixes, decode the base64 to an exact length and copy the
 * fields from fixed offsets. verify_minisign takes what the readers gave and answers with a
 * verdict, so its caller words the message. The trusted comment should not be relied on before
 * that verdict is Good.
 */
#include "web/minisign.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/base64.h"
#include "base/blake2b.h"
#include "base/text.h"

namespace velmo {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The lines of a minisign file without their line ends; a BOM or trailing blank lines are
// not part of the format and are not taken.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines = split_lines(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The exact size is what makes the callers' fixed offsets valid: copy_bytes has no bounds check,
// so a text of any other length has to stop here.
std::optional<std::string> decoded(std::string_view line, std::size_t size) {
  std::optional<std::string> bytes = decode_base64(trim(line));
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

template <std::size_t N>
void copy_bytes(std::array<unsigned char, N>& out, const std::string& bytes, std::size_t at) {
  std::memcpy(out.data(), bytes.data() + at, N);
}

}  // namespace

Result<MinisignKey> read_minisign_key(std::string_view text) {
  const std::vector<std::string> lines = lines_of(text);
  std::string_view line;
  if (lines.size() == 1) {
    line = lines[0];
  } else if (lines.size() == 2 && starts_with(lines[0], kUntrusted)) {
    line = lines[1];
  } else {
    return fail("It is not a minisign public key.");
  }
  // 42 bytes are 2 for "Ed", 8 for the id and 32 for the key, hence the offsets 2 and 10 below.
  const std::optional<std::string> bytes = decoded(line, 42);
  if (!bytes || bytes->compare(0, 2, "Ed") != 0) return fail("It is not a minisign public key.");
  MinisignKey key;
  copy_bytes(key.id, *bytes, 2);
  copy_bytes(key.key, *bytes, 10);
  return key;
}

std::string minisign_key_text(const MinisignKey& key) {
  std::string bytes = "Ed";
  bytes.append(reinterpret_cast<const char*>(key.id.data()), key.id.size());
  bytes.append(reinterpret_cast<const char*>(key.key.data()), key.key.size());
  return encode_base64(bytes);
}

std::string minisign_key_id_text(const MinisignKeyId& id) {
  std::array<unsigned char, 8> reversed;
  // The id is stored lowest byte first, so the bytes EE 21 0A AE A4 4F 0C 29 are shown as
  // 290C4FA4AE0A21EE.
  for (std::size_t i = 0; i < 8; ++i) reversed[i] = id[7 - i];
  std::string hex = to_hex(reversed.data(), reversed.size());
  for (char& c : hex) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  // minisign prints the number without leading zeros.
  const std::size_t first = std::min(hex.find_first_not_of('0'), hex.size() - 1);
  // For an id of zeros the search gives npos, and the minimum with the last index keeps one digit:
  // "0", not an empty text.
  return hex.substr(first);
}

Result<MinisignSignature> read_minisign_signature(std::string_view text) {
  const std::vector<std::string> lines = lines_of(text);
  if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted)) {
    return fail("It is not a minisign signature.");
  }
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. The comment's
  // signature is the bare 64 bytes.
  const std::optional<std::string> signature = decoded(lines[1], 74);
  const std::optional<std::string> comment_signature = decoded(lines[3], 64);
  if (!signature || !comment_signature) return fail("It is not a minisign signature.");
  MinisignSignature out;
  if (signature->compare(0, 2, "ED") == 0) {
    out.hashed = true;
  } else if (signature->compare(0, 2, "Ed") == 0) {
    out.hashed = false;
  } else {
    return fail("It is not a minisign signature.");
  }
  copy_bytes(out.key_id, *signature, 2);
  copy_bytes(out.signature, *signature, 10);
  // Kept without trimming, because these exact bytes are signed: a lost space would end in
  // BadComment.
  out.trusted_comment = lines[2].substr(kTrusted.size());
  copy_bytes(out.comment_signature, *comment_signature, 0);
  return out;
}

MinisignVerdict verify_minisign(const MinisignKey& key, const MinisignSignature& signature, std::string_view file) {
  // The id is only a label, compared first so that a wrong key can be told apart from a changed
  // file.
  if (signature.key_id != key.id) return MinisignVerdict::OtherKey;
  bool good;
  if (signature.hashed) {
    const Blake2b512::Digest digest = blake2b512(file);
    // The signed message is the 64 raw bytes of the digest, not its hexadecimal text.
    good = ed25519_verify(key.key, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
                          signature.signature);
  } else {
    good = ed25519_verify(key.key, file, signature.signature);
  }
  if (!good) return MinisignVerdict::BadSignature;
  // The signature's bytes go in front of the comment, so a comment signed for one file cannot be
  // moved to the signature of another.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (!ed25519_verify(key.key, signed_comment, signature.comment_signature)) return MinisignVerdict::BadComment;
  return MinisignVerdict::Good;
}

}  // namespace velmo
