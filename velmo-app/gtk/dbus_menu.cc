/*
 * Builds a tree of dbusmenu items from a MenuModel and serves it at kMenuObjectPath. replace
 * builds a whole new tree, while update walks the existing one by position and sets just the
 * changed labels and enabled flags. The nodes mirror the items in the model's order and borrow
 * their pointers, which stay valid as long as root_ holds the tree. The signal handlers get the
 * address of post_, so they depend on this object staying alive and in place.
 */
#include "gtk/dbus_menu.h"

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include "gtk/menu_command.h"

namespace velmo::desktop {

namespace {

void on_activated(DbusmenuMenuitem* item, guint, gpointer data) {
  if (const Command* command = attached_command(G_OBJECT(item))) {
    (void)(*static_cast<EventSender*>(data))(event::MenuChosen{*command});
  }
}

gboolean on_about_to_show(DbusmenuMenuitem*, gpointer data) {
  (void)(*static_cast<EventSender*>(data))(event::Tick{});
  return FALSE;
}

void show_texts(DbusmenuMenuitem* item, const MenuItem& model) {
  if (model.kind == MenuItem::Kind::Separator) return;
  dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, dbusmenu_label(model.text).c_str());
  dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, model.enabled);
}

}  // namespace

// Doubles each underscore, so "my_job" becomes "my__job" and no letter turns into a mnemonic.
std::string dbusmenu_label(const std::string& text) {
  std::string label;
  for (const char c : text) {
    label += c;
    if (c == '_') label += '_';
  }
  return label;
}

DbusMenu::DbusMenu(const MenuModel& menu, EventSender post) : post_(std::move(post)) {
  server_ = dbusmenu_server_new(kMenuObjectPath);
  // replace hands its root to server_, so the server has to exist first.
  replace(menu);
}

DbusMenu::~DbusMenu() {
  g_object_unref(server_);
  if (root_ != nullptr) g_object_unref(root_);
}

// Works depth first; the returned node's item carries one reference, which the caller drops once a
// parent has taken the item.
DbusMenu::Node DbusMenu::make_node(const MenuItem& model) {
  Node node;
  node.item = dbusmenu_menuitem_new();
  node.shown = model;
  if (model.kind == MenuItem::Kind::Separator) {
    dbusmenu_menuitem_property_set(node.item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
  }
  show_texts(node.item, model);
  attach_command(G_OBJECT(node.item), model.command);
  g_signal_connect(node.item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_activated), &post_);
  if (model.kind == MenuItem::Kind::Submenu) {
    dbusmenu_menuitem_property_set(node.item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                   DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
    g_signal_connect(node.item, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW, G_CALLBACK(on_about_to_show), &post_);
    for (const MenuItem& child : model.items) {
      Node child_node = make_node(child);
      dbusmenu_menuitem_child_append(node.item, child_node.item);
      g_object_unref(child_node.item);  // the parent holds it
      node.children.push_back(std::move(child_node));
    }
  }
  return node;
}

void DbusMenu::replace(const MenuModel& menu) {
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW, G_CALLBACK(on_about_to_show), &post_);
  std::vector<Node> nodes;
  for (const MenuItem& model : menu.items) {
    Node node = make_node(model);
    dbusmenu_menuitem_child_append(root, node.item);
    g_object_unref(node.item);
    nodes.push_back(std::move(node));
  }
  dbusmenu_server_set_root(server_, root);
  // The server already has the new root here, so the old one can be let go; nodes_ points into the
  // old tree until it is replaced below.
  if (root_ != nullptr) g_object_unref(root_);
  root_ = root;
  nodes_ = std::move(nodes);
}

// Compares text and enabled only: a changed kind, command or number of items needs replace. Where
// the lengths differ the shorter one counts, so 3 nodes against 5 items update the first 3.
void DbusMenu::update_node(Node& node, const MenuItem& model) {
  if (node.shown.text != model.text || node.shown.enabled != model.enabled) {
    node.shown.text = model.text;
    node.shown.enabled = model.enabled;
    show_texts(node.item, model);
  }
  for (std::size_t i = 0; i < node.children.size() && i < model.items.size(); ++i) {
    update_node(node.children[i], model.items[i]);
  }
}

void DbusMenu::update(const MenuModel& menu) {
  for (std::size_t i = 0; i < nodes_.size() && i < menu.items.size(); ++i) update_node(nodes_[i], menu.items[i]);
}

}  // namespace velmo::desktop
