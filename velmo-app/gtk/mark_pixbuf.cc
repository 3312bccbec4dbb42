#include "gtk/mark_pixbuf.h"

#include <gtk/gtk.h>

namespace velmo::desktop {

GdkPixbuf* pixbuf_of(const Image& image) {
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  // Rows are packed at four bytes a pixel: a 64-pixel mark has a stride of 256.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.size, image.size, image.size * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

void set_mark_icons(GtkWindow* window) {
  // Made at the first window and kept: every window takes its own references.
  static GList* const icons = [] {
    GList* list = nullptr;
    list = g_list_append(list, pixbuf_of(icon_marks().at_64));
    list = g_list_append(list, pixbuf_of(icon_marks().at_128));
    return list;
  }();
  gtk_window_set_icon_list(window, icons);
}

}  // namespace velmo::desktop
