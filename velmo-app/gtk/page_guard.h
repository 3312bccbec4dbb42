// What keeps the window on the program's own page: which navigations the view may make and
// which script messages reach the program. A file dropped on the window, a link or a script
// that sets location would otherwise put a foreign document into the view, and with it the
// bridge to the program (the view gives every top-level document the bridge script). So the
// view goes nowhere but to the document the program itself loads, and a message counts only
// when it comes from that document in the main frame: the bridge is given to the top frame
// alone and signs each text with a token that no other frame can read.
#pragma once

#include <string>
#include <string_view>

namespace velmo::desktop {

// The address of the program's own document: it is loaded as text with no address of its own.
inline constexpr std::string_view kOwnDocumentAddress = "about:blank";

// own_load_awaited: the program has asked for its document and not yet seen that load.
// Everything else (a link, a dropped file, a script's location, a frame) is refused, whatever
// the address's scheme.
bool navigation_allowed(std::string_view address, bool own_load_awaited);

struct PageMessageOrigin {
  std::string_view document_address;  // the view's address when the message arrived
  bool own_document = false;          // the document shown is the one the program loaded
  std::string_view token;             // what the message was signed with
  std::string_view bridge_token;      // what the bridge of this window signs with
};
bool page_message_accepted(const PageMessageOrigin& origin);

// A fresh token for a window's bridge: 32 hexadecimal digits from the system's random source.
std::string new_bridge_token();

}  // namespace velmo::desktop
