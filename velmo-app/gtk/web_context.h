// The one web context of the program's windows, with the website data and cache in the
// folders of web_view_folders. It is made at the first window and kept for every later one:
// made at the start it would double the tray's memory, and dropped on close the next window
// would start a network process of its own again. Main thread only.
#pragma once

#include "logic/window_settings.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace velmo::desktop {

// A new context (the caller's reference).
WebKitWebContext* make_web_context(const WebViewFolders& folders);

}  // namespace velmo::desktop
