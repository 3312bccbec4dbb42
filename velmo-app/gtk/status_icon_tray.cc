// GtkStatusIcon is deprecated in GTK 3, yet it is the one way GTK offers onto the X tray
// (the system tray protocol), which is all a desktop without a StatusNotifierWatcher has.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include <gtk/gtk.h>

#include <string>

#include "gtk/mark_pixbuf.h"
#include "gtk/menu_command.h"
#include "gtk/tray.h"

namespace velmo::desktop {

namespace {

// The data is the address of the tray's post_, handed over when make_menu connects the item, so
// the tray has to outlive its menu's items. An item with no command attached posts nothing.
void on_item_activated(GtkMenuItem* item, gpointer data) {
  if (const Command* command = attached_command(G_OBJECT(item))) {
    (void)(*static_cast<EventSender*>(data))(event::MenuChosen{*command});
  }
}

// GTK's signals come in through static handlers that get the tray as data and pass events on
// through post_. GTK keeps these raw pointers, so the object must stay at one address while its
// icon and menu live.
class StatusIconTray final : public Tray {
 public:
  StatusIconTray(const effect::CreateTray& request, const EventSender& post) : post_(post), tooltip_(request.tooltip) {
    GdkPixbuf* pixbuf = pixbuf_of(request.icon);
    icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
    // The status icon holds its own reference to the pixbuf.
    g_object_unref(pixbuf);
    gtk_status_icon_set_title(icon_, "Velmo");
    gtk_status_icon_set_name(icon_, "velmo-app");
    gtk_status_icon_set_has_tooltip(icon_, TRUE);
    g_signal_connect(icon_, "query-tooltip", G_CALLBACK(&StatusIconTray::on_query_tooltip), this);
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(&StatusIconTray::on_press), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(&StatusIconTray::on_release), this);
    replace_menu(request.menu);
  }

  ~StatusIconTray() override {
    // Hidden first, so the icon leaves the tray even if something else still holds a reference to
    // the object.
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
    if (menu_ != nullptr) gtk_widget_destroy(menu_);
  }

  // Edits the widgets in place, so a menu the user has open stays open, while replace_menu
  // destroys it. The list is ours to free, the widgets in it are not.
  void update_menu(const MenuModel& menu) override {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
    update_items(children, menu.items);
    g_list_free(children);
  }

  // menu_ is null only when the constructor calls this; afterwards update_menu and on_press count
  // on there being a menu.
  void replace_menu(const MenuModel& menu) override {
    if (menu_ != nullptr) gtk_widget_destroy(menu_);
    menu_ = make_menu(menu.items);
    g_object_ref_sink(menu_);
  }

  // Needs no call to GTK: on_query_tooltip reads the text the next time GTK asks for the tooltip.
  void set_tooltip(const std::string& text) override { tooltip_ = text; }

  bool shown() const override { return gtk_status_icon_is_embedded(icon_); }

 private:
  GtkWidget* make_menu(const std::vector<MenuItem>& items) {
    GtkWidget* menu = gtk_menu_new();
    for (const MenuItem& model : items) {
      GtkWidget* item = nullptr;
      if (model.kind == MenuItem::Kind::Separator) {
        item = gtk_separator_menu_item_new();
      } else {
        item = gtk_menu_item_new_with_label(model.text.c_str());
        gtk_widget_set_sensitive(item, model.enabled);
        attach_command(G_OBJECT(item), model.command);
        // An item with a submenu gets no handler, so opening it never posts MenuChosen.
        if (model.kind == MenuItem::Kind::Submenu) {
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), make_menu(model.items));
        } else {
          g_signal_connect(item, "activate", G_CALLBACK(on_item_activated), &post_);
        }
      }
      gtk_widget_show(item);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    return menu;
  }

  // Pairs widgets and models by position, so both must have the same shape. With widgets Open,
  // separator, Quit and models Show, separator, Quit, only the first label is set. Commands stay
  // as make_menu attached them.
  static void update_items(GList* widgets, const std::vector<MenuItem>& items) {
    std::size_t index = 0;
    for (GList* entry = widgets; entry != nullptr && index < items.size(); entry = entry->next, ++index) {
      const MenuItem& model = items[index];
      if (model.kind == MenuItem::Kind::Separator) continue;
      GtkWidget* item = GTK_WIDGET(entry->data);
      if (model.text != gtk_menu_item_get_label(GTK_MENU_ITEM(item))) {
        gtk_menu_item_set_label(GTK_MENU_ITEM(item), model.text.c_str());
      }
      gtk_widget_set_sensitive(item, model.enabled);
      if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(submenu));
        update_items(children, model.items);
        g_list_free(children);
      }
    }
  }

  // Pointing at the icon asks for a fresh state read, as the SNI menu's about-to-show does.
  static gboolean on_query_tooltip(GtkStatusIcon*, gint, gint, gboolean, GtkTooltip* tooltip, gpointer data) {
    auto* tray = static_cast<StatusIconTray*>(data);
    gtk_tooltip_set_text(tooltip, tray->tooltip_.c_str());
    (void)tray->post_(event::Tick{});
    return TRUE;
  }

  static gboolean on_press(GtkStatusIcon*, GdkEventButton* press, gpointer data) {
    auto* tray = static_cast<StatusIconTray*>(data);
    if (press->type != GDK_BUTTON_PRESS) return TRUE;  // the second and third press of a double click
    (void)tray->post_(event::Tick{});
    if (press->button == GDK_BUTTON_SECONDARY) {
      gtk_menu_popup_at_pointer(GTK_MENU(tray->menu_), reinterpret_cast<GdkEvent*>(press));
    }
    // TRUE stops GtkStatusIcon from going on to its own activate and popup-menu signals.
    return TRUE;
  }

  // A left click posts Tick on the press, then ShowWindow and Tick here. A double click has two
  // releases and so posts ShowWindow twice.
  static gboolean on_release(GtkStatusIcon*, GdkEventButton* release, gpointer data) {
    auto* tray = static_cast<StatusIconTray*>(data);
    if (release->button == GDK_BUTTON_PRIMARY) (void)tray->post_(event::ShowWindow{});
    (void)tray->post_(event::Tick{});
    return TRUE;
  }

  EventSender post_;
  std::string tooltip_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

}  // namespace

std::unique_ptr<Tray> make_status_icon_tray(const effect::CreateTray& request, const EventSender& post) {
  return std::make_unique<StatusIconTray>(request, post);
}

}  // namespace velmo::desktop
