/*
 * Checks the minisign reader, writer and verifier against a matching key and signature, then
 * against texts that break the format. The first test reaches all four verdicts from one valid
 * pair by changing one thing at a time: the file, the comment, then the key id.
 */
#include "web/minisign.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

// Made with minisign 0.11: a key, and the signature of "hello\n" with a signed comment.
const std::string kKey =
    "untrusted comment: minisign public key 290C4FA4AE0A21EE\n"
    "RWTuIQqupE8MKUXtHA6SxTFNwlG4GYUO92qk+b4vE4AwjfjpqjT+8eh4\n";
const std::string kSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUTuIQqupE8MKR4zeDviiBnCxPp7UzNaeLXdjRJBZlHSZD5ZvA0w3xqrwXXh7DZR0ZsLA5X9I3JBe19oCqAiYGbZqsXO7YDSiAU=\n"
    "trusted comment: velmo-shelf seq=3 expires=2030-01-01T00:00:00Z\n"
    "SzDtOKiuOCPpqJ306Z0F4uvi8wGoHj+kQA374Et+6UbhkqkIfMTQTmEC+fU7zHoLBTeANrftNpfDhyHyQ7LdAQ==\n";

TEST(Minisign, ReadsKeysAndSignaturesAsMinisignWritesThem) {
  Result<MinisignKey> key = read_minisign_key(kKey);
  ASSERT_TRUE(key.ok()) << key.message();
  EXPECT_EQ(minisign_key_id_text(key->id), "290C4FA4AE0A21EE");
  // As minisign prints it: without leading zeros.
  EXPECT_EQ(minisign_key_id_text({0x12, 0x34, 0, 0, 0, 0, 0x0a, 0x00}), "A000000003412");
  // The id before this one reads 000A000000003412 once reversed: its three leading zeros go and
  // the inner ones stay. Here all digits are zeros and one has to remain.
  EXPECT_EQ(minisign_key_id_text({}), "0");
  EXPECT_EQ(minisign_key_text(*key), "RWTuIQqupE8MKUXtHA6SxTFNwlG4GYUO92qk+b4vE4AwjfjpqjT+8eh4");
  // The line alone, as minisign prints a key, is the same key.
  Result<MinisignKey> line = read_minisign_key("RWTuIQqupE8MKUXtHA6SxTFNwlG4GYUO92qk+b4vE4AwjfjpqjT+8eh4");
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line->key, key->key);

  Result<MinisignSignature> signature = read_minisign_signature(kSignature);
  ASSERT_TRUE(signature.ok()) << signature.message();
  EXPECT_TRUE(signature->hashed);
  EXPECT_EQ(signature->trusted_comment, "velmo-shelf seq=3 expires=2030-01-01T00:00:00Z");
  EXPECT_EQ(verify_minisign(*key, *signature, "hello\n"), MinisignVerdict::Good);
  EXPECT_EQ(verify_minisign(*key, *signature, "hello!\n"), MinisignVerdict::BadSignature);
  MinisignSignature edited = *signature;
  // The file's signature still holds, so this verdict can only come from the second signature, the
  // one over the comment.
  edited.trusted_comment = "velmo-shelf seq=4 expires=2030-01-01T00:00:00Z";
  EXPECT_EQ(verify_minisign(*key, edited, "hello\n"), MinisignVerdict::BadComment);
  MinisignKey other = *key;
  // The key bytes stay right and only the id differs, so the verdict comes from comparing ids,
  // before a signature is checked.
  other.id[0] ^= 1;
  EXPECT_EQ(verify_minisign(other, *signature, "hello\n"), MinisignVerdict::OtherKey);
}

TEST(Minisign, RefusesTextsThatAreNotItsFiles) {
  const std::string line = "RWTuIQqupE8MKUXtHA6SxTFNwlG4GYUO92qk+b4vE4AwjfjpqjT+8eh4";
  // In order: no text, a line that is no key, a line too many, a first line without the right
  // prefix, a key cut short, and a key that starts with "ED" where "Ed" is required.
  for (const std::string& text : {std::string(), std::string("not a key"), "untrusted comment: x\n" + line + "\nmore\n",
                                  "comment: x\n" + line + "\n", line.substr(0, 40),
                                  std::string("RUTuIQqupE8MKUXtHA6SxTFNwlG4GYUO92qk+b4vE4AwjfjpqjT+8eh4")}) {
    EXPECT_FALSE(read_minisign_key(text).ok()) << text;
  }
  // The last "Sz" begins the fourth line, so the cut leaves the first three.
  std::string three_lines = kSignature.substr(0, kSignature.rfind("Sz"));
  // The first line goes and a new one is added at the end, so the count is still four and the
  // refusal comes from the prefixes.
  std::string untrusted_missing = kSignature.substr(kSignature.find('\n') + 1) + "x\n";
  std::string other_algorithm = kSignature;
  // "RXT" makes the first two bytes "Et", which is neither algorithm, while the length and the
  // base64 stay valid.
  other_algorithm.replace(other_algorithm.find("RUT"), 3, "RXT");
  for (const std::string& text : {std::string(), three_lines, untrusted_missing, other_algorithm}) {
    EXPECT_FALSE(read_minisign_signature(text).ok()) << text;
  }
}

}  // namespace
}  // namespace velmo
