// The window's settings that need no display: the web view's folders, the ipc script.
#include "logic/window_settings.h"

#include <gtest/gtest.h>

#include "logic/testing/desktop_fixture.h"

namespace velmo::desktop {
namespace {

// Data and cache are resolved apart from each other: an absolute XDG variable wins, else the
// default below HOME applies, else there is no folder. With XDG_CACHE_HOME=/c alone the cache is
// /c/Velmo/window while data stays empty.
TEST(WindowSettings, WebViewFoldersFollowTheBaseDirectoryRule) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::optional<std::string> data;
    std::optional<std::string> cache;
  };
  const std::vector<Case> cases = {
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/Velmo/window", "/home/u/.cache/Velmo/window"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}}, "/d/Velmo/window",
       "/c/Velmo/window"},
      // A relative base folder is not one: HOME's applies.
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "d"}, {"XDG_CACHE_HOME", "/c"}}, "/home/u/.local/share/Velmo/window",
       "/c/Velmo/window"},
      {{{"XDG_CACHE_HOME", "/c"}}, std::nullopt, "/c/Velmo/window"},
      {{}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // A new world for each case, so no variable of the case before remains.
    testing::FakeDesktopWorld fake;
    fake.variables = c.variables;
    const WebViewFolders folders = web_view_folders(fake.world());
    const auto text = [](const std::optional<std::filesystem::path>& p) {
      return p ? std::optional<std::string>(p->string()) : std::nullopt;
    };
    // The cases have no names, so a failure prints the folder that was expected.
    EXPECT_EQ(text(folders.data), c.data) << (c.data ? *c.data : "none");
    EXPECT_EQ(text(folders.cache), c.cache) << (c.cache ? *c.cache : "none");
  }
}

TEST(WindowSettings, IpcScriptDefinesTheFrozenObjectThatSignsEachTextForTheChannel) {
  // Compared as one exact text: the first argument picks the message handler, the second goes
  // ahead of each text in the posted array. A change of spacing or quoting fails here too.
  EXPECT_EQ(ipc_script("velmo", "0f1e"),
            "(() => { const channel = window.webkit.messageHandlers.velmo; Object.defineProperty(window, 'ipc', "
            "{ value: Object.freeze({ postMessage: s => channel.postMessage(['0f1e', s]) }) }); })();");
}

}  // namespace
}  // namespace velmo::desktop
