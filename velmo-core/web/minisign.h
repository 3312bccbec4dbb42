// minisign's files, read and checked: a keeper's public key ("minisign.pub": an untrusted
// comment line, then the base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key) and a
// signature file ("{file}.minisig": an untrusted comment line, the base64 of the algorithm
// ("Ed" signs the file itself, "ED" its BLAKE2b-512 hash), the key id and the signature, a
// "trusted comment: " line, and the base64 of the signature of the signature's bytes
// followed by the trusted comment). Pure; safe from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/ed25519.h"
#include "base/result.h"

namespace velmo {

using MinisignKeyId = std::array<unsigned char, 8>;

struct MinisignKey {
  MinisignKeyId id{};
  Ed25519PublicKey key{};
};

// The key from the file's text, or from its base64 line alone (as minisign prints a key).
// The failure message is "{what} is not a minisign public key." for the caller to place.
Result<MinisignKey> read_minisign_key(std::string_view text);

// The base64 line of the key, as minisign prints it.
std::string minisign_key_text(const MinisignKey& key);

// The key id as minisign shows it: the id read as a little-endian number, in upper-case
// hexadecimal digits without leading zeros.
std::string minisign_key_id_text(const MinisignKeyId& id);

struct MinisignSignature {
  bool hashed = true;  // "ED": the file's BLAKE2b-512 hash is signed
  MinisignKeyId key_id{};
  Ed25519Signature signature{};
  std::string trusted_comment;
  Ed25519Signature comment_signature{};
};

Result<MinisignSignature> read_minisign_signature(std::string_view text);

enum class MinisignVerdict {
  Good,
  OtherKey,      // signed with a key whose id is not the key's
  BadSignature,  // the file is not what was signed
  BadComment,    // the trusted comment is not what was signed
};

MinisignVerdict verify_minisign(const MinisignKey& key, const MinisignSignature& signature, std::string_view file);

}  // namespace velmo
