// The rule that keeps foreign documents out of the window and away from the program.
#include "gtk/page_guard.h"

#include <gtest/gtest.h>

namespace velmo::desktop {
namespace {

TEST(PageGuard, OnlyTheProgramsOwnLoadOfItsDocumentNavigates) {
  const struct {
    std::string address;
    bool own_load_awaited, allowed;
  } cases[] = {
      {"about:blank", true, true},
      // The same address asked for by the page itself (no load of the program's awaited).
      {"about:blank", false, false},
      // Whatever the scheme: a dropped file, a website, a data document, an empty address.
      {"file:///tmp/evil.html", true, false},
      {"file:///tmp/evil.html", false, false},
      {"https://velmo.example/help/", true, false},
      {"http://127.0.0.1:5678/", false, false},
      {"data:text/html,<script>1</script>", true, false},
      {"about:blank#x", true, false},
      {"about:blankx", true, false},
      {"javascript:alert(1)", true, false},
      {"", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(navigation_allowed(c.address, c.own_load_awaited), c.allowed) << c.address << " " << c.own_load_awaited;
  }
}

TEST(PageGuard, AMessageCountsOnlyFromTheOwnDocumentSignedByItsBridge) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  const struct {
    const char* what;
    PageMessageOrigin origin;
    bool accepted;
  } cases[] = {
      {"the page", {"about:blank", true, token, token}, true},
      {"a dropped file's document", {"file:///tmp/evil.html", false, token, token}, false},
      {"a foreign document at the same address", {"about:blank", false, token, token}, false},
      {"the own flag with a foreign address", {"file:///tmp/evil.html", true, token, token}, false},
      {"a frame without the token", {"about:blank", true, "", token}, false},
      {"a frame with a guessed token", {"about:blank", true, "00000000000000000000000000000000", token}, false},
      {"a window whose bridge has no token", {"about:blank", true, "", ""}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(page_message_accepted(c.origin), c.accepted) << c.what;
}

TEST(PageGuard, BridgeTokensAreFreshHexadecimal) {
  const std::string first = new_bridge_token();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(first, new_bridge_token());
}

}  // namespace
}  // namespace velmo::desktop
