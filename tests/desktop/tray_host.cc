// velmo-tray-host COMMAND ...: the tray as a desktop sees it, for scripts/desktop-smoke. Every
// command but "watch" acts on the first item registered with the running watcher (waiting up
// to 10 s for one); each
// prints its answer on standard output and ends with 0, or prints why not on standard error
// and ends with 1.
//   watch                 owns org.kde.StatusNotifierWatcher until ended; prints "watching"
//                         once the name is its own, then "registered {item}" for each item
//   wait-item SECONDS     waits until an item is registered; prints it
//   tooltip               ToolTip's title
//   property NAME         a string or boolean property
//   pixmap-is-mark SIZE   "same" when IconPixmap at SIZE equals draw_mark(SIZE)
//   layout                the menu, one entry a line (see layout_text)
//   wait-layout SECONDS TEXT   waits until a line of the layout begins with TEXT; prints
//                         the layout
//   activate | secondary-activate | scroll
//   about-to-show         AboutToShow of the whole menu
//   click LABEL           the menu entry of that label, clicked; "n8n>Stop" is the entry
//                         "Stop" of the submenu whose label begins with "n8n"
//   measure-menu COUNT    COUNT times AboutToShow and GetLayout of the whole menu; prints
//                         the median and the longest in milliseconds
#include <glib-unix.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "logic/mark.h"
#include "support/desktop/status_notifier_host.h"

namespace {

using namespace velmo;
using namespace velmo::testing;
using Clock = std::chrono::steady_clock;

int failed(const std::string& why) {
  std::fprintf(stderr, "velmo-tray-host: %s\n", why.c_str());
  return 1;
}

int print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stdout);
  return 0;
}

int watch(GDBusConnection* bus) {
  StatusNotifierWatcher watcher(bus);
  bool ended = false;
  for (const int signal : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        signal, [](gpointer data) -> gboolean { *static_cast<bool*>(data) = true; return G_SOURCE_REMOVE; }, &ended);
  }
  bool said_watching = false;
  std::size_t said_items = 0;
  // Reports what changed after each turn of the loop.
  while (!ended) {
    g_main_context_iteration(nullptr, TRUE);
    if (watcher.lost_name()) return failed("another watcher holds org.kde.StatusNotifierWatcher");
    if (watcher.owns_name() && !said_watching) said_watching = print("watching") == 0;
    for (; said_items < watcher.registrations().size(); ++said_items) {
      print("registered " + watcher.registrations()[said_items]);
    }
    std::fflush(stdout);
  }
  return 0;
}

std::vector<std::string> registered_items(GDBusConnection* bus) {
  std::vector<std::string> items;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kWatcherBusName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherBusName, "RegisteredStatusNotifierItems"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply == nullptr) return items;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  GVariantIter iter;
  g_variant_iter_init(&iter, value);
  const char* item = nullptr;
  while (g_variant_iter_next(&iter, "&s", &item)) items.emplace_back(item);
  g_variant_unref(value);
  g_variant_unref(reply);
  return items;
}

// Polls until the condition holds or the seconds have passed.
template <typename Condition>
bool wait_until(double seconds, Condition condition) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int report(const Outcome& outcome) { return outcome.ok() ? 0 : failed(outcome.message()); }

int act(GDBusConnection* bus, const std::vector<std::string>& words) {
  const std::string& command = words[0];
  if (command == "wait-item" && words.size() == 2) {
    std::vector<std::string> items;
    if (!wait_until(std::stod(words[1]), [&] { return !(items = registered_items(bus)).empty(); })) {
      return failed("no item registered in time");
    }
    return print(items.front());
  }
  // An item that is still starting gets a while to register.
  std::vector<std::string> items;
  if (!wait_until(10, [&] { return !(items = registered_items(bus)).empty(); })) return failed("no item is registered");
  const TrayItem item(bus, items.front());
  if (command == "tooltip") {
    Result<std::string> title = item.tooltip_title();
    return title.ok() ? print(*title) : failed(title.message());
  }
  if (command == "property" && words.size() == 2) {
    if (words[1] == "ItemIsMenu") {
      Result<bool> flag = item.bool_property(words[1]);
      return flag.ok() ? print(*flag ? "true" : "false") : failed(flag.message());
    }
    Result<std::string> text = item.string_property(words[1]);
    return text.ok() ? print(*text) : failed(text.message());
  }
  if (command == "pixmap-is-mark" && words.size() == 2) {
    const int size = std::stoi(words[1]);
    Result<std::vector<std::uint8_t>> pixels = item.pixmap_rgba(size);
    if (!pixels.ok()) return failed(pixels.message());
    return *pixels == desktop::draw_mark(size).rgba ? print("same") : failed("IconPixmap differs from the mark");
  }
  if (command == "layout" || (command == "wait-layout" && words.size() == 3)) {
    std::string text;
    const auto has_line = [&] {
      Result<std::vector<MenuEntry>> entries = item.layout();
      text = entries.ok() ? layout_text(*entries) : "";
      return command == "layout" || ("\n" + text).find("\n" + words[2]) != std::string::npos;
    };
    if (!wait_until(command == "layout" ? 0 : std::stod(words[1]), has_line)) {
      std::fputs(text.c_str(), stderr);
      return failed("the layout has no line \"" + words[2] + "\"");
    }
    return print(text);
  }
  if (command == "activate") return report(item.activate());
  if (command == "secondary-activate") return report(item.secondary_activate());
  if (command == "scroll") return report(item.scroll(1));
  if (command == "about-to-show") return report(item.about_to_show(0));
  if (command == "click" && words.size() == 2) return report(item.click(words[1]));
  if (command == "measure-menu" && words.size() == 2) {
    std::vector<double> times;
    for (int i = 0; i < std::stoi(words[1]); ++i) {
      const auto start = Clock::now();
      if (Outcome shown = item.about_to_show(0); !shown.ok()) return failed(shown.message());
      if (Result<std::vector<MenuEntry>> entries = item.layout(); !entries.ok()) return failed(entries.message());
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    char line[96];
    std::snprintf(line, sizeof(line), "median %.2f ms, longest %.2f ms", times[times.size() / 2], times.back());
    return print(line);
  }
  return failed("unknown command or arguments: " + join(words, " "));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return failed("usage: velmo-tray-host COMMAND ...");
  Result<GDBusConnection*> bus = session_bus();
  if (!bus.ok()) return failed(bus.message());
  const std::vector<std::string> words(argv + 1, argv + argc);
  return words[0] == "watch" ? watch(*bus) : act(*bus, words);
}
