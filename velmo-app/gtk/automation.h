// For the tests' build only (VELMO_APP_AUTOMATION): lets the WebKit WebDriver drive the
// program's own window. The driver starts velmo-app with "--automation" and the address of
// its inspector server in WEBKIT_INSPECTOR_SERVER; the web context then accepts the driver's
// session, and the session's request for a view gets the window's own, opening the window
// first when none is open. Main thread only.
#pragma once

#include <functional>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace velmo::desktop {

// view_for_driver: the open window's view, after opening the window when there is none;
// null when it cannot be had now.
void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> view_for_driver);

}  // namespace velmo::desktop
