// The tray menu exported on the session bus through libdbusmenu, for the StatusNotifierItem's
// Menu property: each MenuItem becomes a dbusmenu item with its label, switched-on flag and
// kind, and keeps its command. A click posts MenuChosen with that command; a menu about to be
// shown (the whole menu or a submenu) posts Tick. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "logic/host_event.h"
#include "logic/menu.h"

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace velmo::desktop {

inline constexpr const char* kMenuObjectPath = "/MenuBar";

// dbusmenu reads "_" as the mark of a mnemonic; "__" stands for a "_" itself.
std::string dbusmenu_label(const std::string& text);

class DbusMenu {
 public:
  DbusMenu(const MenuModel& menu, EventSender post);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  void update(const MenuModel& menu);
  void replace(const MenuModel& menu);

 private:
  struct Node {
    DbusmenuMenuitem* item = nullptr;
    MenuItem shown;
    std::vector<Node> children;
  };
  Node make_node(const MenuItem& model);
  void update_node(Node& node, const MenuItem& model);

  DbusmenuServer* server_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  std::vector<Node> nodes_;
  EventSender post_;
};

}  // namespace velmo::desktop
