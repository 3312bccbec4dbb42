/*
 * Connects WebKit's automation signals to one callback that supplies the view. allow_automation
 * hooks the start of a session on the context; each session that starts is told the program's name
 * and version and gets its own handler for view requests. The callback lives on the heap and
 * reaches both handlers as their data pointer.
 */
#include "gtk/automation.h"

#include <webkit2/webkit2.h>

#include <charconv>
#include <string_view>

#include "site.h"

namespace velmo::desktop {

namespace {

using ViewForDriver = std::function<WebKitWebView*()>;

// The first three numbers of the version ("0.2.0-alpha.25" gives 0, 2, 0), which the driver
// reports as the browser's version.
void set_version(WebKitApplicationInfo* info) {
  std::string_view version = site::version();
  guint64 parts[3] = {0, 0, 0};
  const char* at = version.data();
  const char* end = version.data() + version.size();
  for (guint64& part : parts) {
    const auto [next, problem] = std::from_chars(at, end, part);
    // Any part not read stays 0, so "1.4" gives 1, 4, 0. The test for the end comes before the
    // look at *next, which would otherwise read past the text.
    if (problem != std::errc() || next == end || *next != '.') {
      at = next;
      break;
    }
    at = next + 1;
  }
  webkit_application_info_set_version(info, parts[0], parts[1], parts[2]);
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return (*static_cast<ViewForDriver*>(data))();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "velmo-app");
  set_version(info);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> view_for_driver) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // Lives as long as the context, which the program keeps to its end.
  auto* callback = new ViewForDriver(std::move(view_for_driver));
  // The destroy notify frees the callback once this connection goes. Sessions only borrow the
  // pointer, so their handlers rely on the connection staying.
  g_signal_connect_data(context, "automation-started", G_CALLBACK(on_automation_started), callback,
                        [](gpointer data, GClosure*) { delete static_cast<ViewForDriver*>(data); },
                        GConnectFlags{});
}

}  // namespace velmo::desktop
