#include "gtk/web_context.h"

#include <webkit2/webkit2.h>

namespace velmo::desktop {

WebKitWebContext* make_web_context(const WebViewFolders& folders) {
  const std::string data = folders.data ? folders.data->string() : std::string();
  const std::string cache = folders.cache ? folders.cache->string() : std::string();
  // A folder left null is the web view's default.
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", folders.data ? data.c_str() : nullptr,
      "base-cache-directory", folders.cache ? cache.c_str() : nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // One page, loaded as text: nothing to keep in memory for going back and forth.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

}  // namespace velmo::desktop
