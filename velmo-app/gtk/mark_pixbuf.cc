/*
 * Wraps the RGBA bytes of a drawn mark in GDK pixbufs and gives a window two sizes of it as its
 * icons.
 */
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
  GList* icons = nullptr;
  icons = g_list_append(icons, pixbuf_of(draw_mark(64)));
  icons = g_list_append(icons, pixbuf_of(draw_mark(128)));
  gtk_window_set_icon_list(window, icons);
  // The window holds references of its own, so the list's are dropped here.
  g_list_free_full(icons, g_object_unref);
}

}  // namespace velmo::desktop
