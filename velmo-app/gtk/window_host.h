// The window and its web view: a GtkWindow titled "Velmo {version}" around one WebKitWebView
// that shows the built-in page. The page talks to the program only through window.ipc, whose
// texts arrive, read into commands, as PageMessage; the program talks to the page only by
// running a script in it.
// A close request, the view's own close and the end of the page's process are posted as
// events (CloseRequested, PageProcessEnded) for the handler to decide on; the window goes
// only when close() is called. Each thing the window is asked to do, and the end of the
// page's load, is written as a line on standard error ("velmo-app: window 1 made",
// "... brought back", "... closed", "... page loaded in 180 ms"; a test build also the
// scripts it runs, "velmo-app: page render", and "... render done 12 ms after ready"), which
// is what the desktop smoke test waits for. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "logic/host_event.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace velmo::desktop {

class PageFixtures;

class WindowHost {
 public:
  // controlled_by_automation: every view is made for the WebKit WebDriver (a test build).
  WindowHost(EventSender post, bool controlled_by_automation);
  ~WindowHost();
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  // make: a new window with the page, tagged with the id; otherwise the open window is
  // restored when minimised and brought to the front with the focus.
  void open(std::uint64_t window_id, bool make);
  // Destroys the window with that id and its web view; the web context stays.
  void close(std::uint64_t window_id);
  // Runs the script in the page when a window is open; its result is not read.
  void run_script(const std::string& script);

  // A text of the page, read into its command once, here; a text that is no message is
  // dropped with a line on standard error.
  void take_message(std::string_view text);

  // The view of the open window, or null.
  WebKitWebView* view() const;
  // Called once, when the first window has made the web context.
  void on_context_made(std::function<void(WebKitWebContext*)> callback) { context_made_ = std::move(callback); }
#ifdef VELMO_APP_AUTOMATION
  // The page's own tests: the page's messages go to the fixtures in place of the handler,
  // and each view made is shown to them. Set before the first window opens.
  void use_fixtures(PageFixtures* fixtures) { fixtures_ = fixtures; }
  // Loads the page anew in the open window's view, which stays the driver's.
  void load_page_again();
#endif

 private:
  struct Window;
  WebKitWebContext* context();
  static void forget(Window& window);

  EventSender post_;
  bool controlled_by_automation_;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<Window> window_;
  std::function<void(WebKitWebContext*)> context_made_;
#ifdef VELMO_APP_AUTOMATION
  PageFixtures* fixtures_ = nullptr;
#endif
};

}  // namespace velmo::desktop
