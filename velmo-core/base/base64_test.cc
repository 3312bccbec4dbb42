#include "base/base64.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

TEST(Base64, DecodesStandardTextAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},
      {"Zg==", std::string("f")},
      {"Zm8=", std::string("fo")},
      {"Zm9v", std::string("foo")},
      {"Zm9vYmFy", std::string("foobar")},
      {"+/8=", std::string("\xfb\xff", 2)},
      {"Zg=", std::nullopt},     // not a multiple of four
      {"Zh==", std::nullopt},    // unused bits set
      {"Zm9=", std::nullopt},    // unused bits set
      {"Z===", std::nullopt},    // three padding characters
      {"Zg==Zg==", std::nullopt},  // padding inside
      {"Zm9v\n", std::nullopt},
      {"Zm-v", std::nullopt},    // the address alphabet is not this one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
    if (c.bytes) {
      EXPECT_EQ(encode_base64(*c.bytes), c.text) << c.text;
    }
  }
}

}  // namespace
}  // namespace velmo
