/*
 * Works out the web view's folders from the environment and writes the script that defines
 * window.ipc. Both are plain computations that create no folder and run no script. A folder that
 * cannot be worked out stays absent all the way through.
 */
#include "logic/window_settings.h"

namespace velmo::desktop {

namespace {

// The base-directory rule: a variable counts only when it holds an absolute path.
std::optional<std::filesystem::path> base_folder(const DesktopWorld& world, const std::string& variable,
                                                 const char* below_home) {
  if (std::optional<std::string> value = world.variable(variable)) {
    std::filesystem::path folder(*value);
    // A relative value is passed over, not resolved: XDG_CACHE_HOME="cache" with HOME="/home/user"
    // gives "/home/user/.cache".
    if (folder.is_absolute()) return folder;
  }
  std::optional<std::string> home = world.variable("HOME");
  if (!home) return std::nullopt;
  return std::filesystem::path(*home) / below_home;
}

std::optional<std::filesystem::path> window_folder(std::optional<std::filesystem::path> base) {
  if (!base) return std::nullopt;
  return *base / "Velmo" / "window";
}

}  // namespace

WebViewFolders web_view_folders(const DesktopWorld& world) {
  return WebViewFolders{window_folder(base_folder(world, "XDG_DATA_HOME", ".local/share")),
                        window_folder(base_folder(world, "XDG_CACHE_HOME", ".cache"))};
}

std::string ipc_script(std::string_view channel, std::string_view token) {
  // Both values are pasted in unescaped, so channel must be a valid JavaScript property name and
  // token must hold no quote, backslash or line break.
  return "(() => { const channel = window.webkit.messageHandlers." + std::string(channel) +
         "; Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s => "
         "channel.postMessage(['" +
         std::string(token) + "', s]) }) }); })();";
}

}  // namespace velmo::desktop
