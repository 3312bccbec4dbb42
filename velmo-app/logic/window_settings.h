// What the window and its web view are given, decided without a toolkit: the sizes, the
// folders of the web view's data, and the script that gives the page window.ipc. Pure apart from the world's variables; loop thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "logic/desktop_world.h"

namespace velmo::desktop {

inline constexpr int kWindowWidth = 1120;
inline constexpr int kWindowHeight = 760;
inline constexpr int kSmallestWindowWidth = 560;
inline constexpr int kSmallestWindowHeight = 480;

// The name of the web view's message channel that window.ipc hands the page's texts to.
inline constexpr const char* kMessageChannel = "velmo";

// What the notice says when the page's process ends before the page said "ready".
inline constexpr const char* kPageProcessEnded = "The page's process ended.";

// Where the web view keeps its website data and its cache between windows and runs:
// "Velmo/window" under $XDG_DATA_HOME and $XDG_CACHE_HOME, else under ~/.local/share and
// ~/.cache. A folder that cannot be found (no absolute XDG variable and no HOME) is absent:
// the web view's default then applies.
struct WebViewFolders {
  std::optional<std::filesystem::path> data;
  std::optional<std::filesystem::path> cache;
};
WebViewFolders web_view_folders(const DesktopWorld& world);

// Run in the top frame's document before the page's own script: defines the read-only
// window.ipc whose postMessage hands the channel the pair [token, text]. The token stays in the
// script's closure, so a message signed with it comes from the top frame (or a frame of the
// page's own making); the shell checks it.
std::string ipc_script(std::string_view channel, std::string_view token);

}  // namespace velmo::desktop
