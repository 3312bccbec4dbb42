// The mark as GDK pixbufs: the X tray's icon and the icons of the program's windows. Main
// thread only.
#pragma once

#include "logic/mark.h"

typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GtkWindow GtkWindow;

namespace velmo::desktop {

// A new pixbuf (the caller's reference) holding a copy of the image.
GdkPixbuf* pixbuf_of(const Image& image);

// The window's icons: the mark at 64 and at 128 pixels.
void set_mark_icons(GtkWindow* window);

}  // namespace velmo::desktop
