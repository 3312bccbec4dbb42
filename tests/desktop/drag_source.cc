// velmo-drag-source URI: a file dragged the way a file manager drags it, for scripts/desktop-smoke.
// Two small windows at the right edge of the screen, placed without a window manager: the
// source at (1130, 0) offers URI as text/uri-list to whatever it is dropped on; the target at
// (1130, 200), which takes uri-lists, shows that a drag made with xdotool does arrive.
// Prints "ready" once both are shown, "dropped URI" when the target got one, and
// "drag ended" or "drag failed" at the end of each drag.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

const GtkTargetEntry kUriList = {const_cast<gchar*>("text/uri-list"), 0, 0};
std::string uri;
int shown = 0;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gchar* uris[] = {const_cast<gchar*>(uri.c_str()), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) { say("drag ended"); }

gboolean on_drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) {
  say("drag failed");
  return TRUE;  // no animation of the icon flying back
}

void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                      gpointer) {
  gchar** uris = gtk_selection_data_get_uris(data);
  say(std::string("dropped ") + (uris && uris[0] ? uris[0] : ""));
  g_strfreev(uris);
  gtk_drag_finish(context, TRUE, FALSE, time);
}

void on_map(GtkWidget*, gpointer) {
  if (++shown == 2) say("ready");
}

GtkWidget* small_window(const char* title, int x, int y, GtkWidget* inside) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 140, 140);
  gtk_window_move(GTK_WINDOW(window), x, y);
  gtk_container_add(GTK_CONTAINER(window), inside);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer d) -> gboolean {
                     on_map(w, d);
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv) || argc != 2) {
    std::fprintf(stderr, "usage: velmo-drag-source URI (on a display)\n");
    return 2;
  }
  uri = argv[1];

  GtkWidget* source = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(source), gtk_label_new("evil.html"));
  gtk_drag_source_set(source, GDK_BUTTON1_MASK, &kUriList, 1, GDK_ACTION_COPY);
  g_signal_connect(source, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  g_signal_connect(source, "drag-end", G_CALLBACK(on_drag_end), nullptr);
  g_signal_connect(source, "drag-failed", G_CALLBACK(on_drag_failed), nullptr);
  small_window("velmo-drag-source", 1130, 0, source);

  GtkWidget* target = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(target), gtk_label_new("drop here"));
  gtk_drag_dest_set(target, GTK_DEST_DEFAULT_ALL, &kUriList, 1, GDK_ACTION_COPY);
  g_signal_connect(target, "drag-data-received", G_CALLBACK(on_data_received), nullptr);
  small_window("velmo-drop-target", 1130, 200, target);

  gtk_main();
  return 0;
}
