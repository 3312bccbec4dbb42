// The signature of a signed shelf (format 2): "{shelf address}.minisig" beside the list, made
// by minisign with the signed comment "velmo-shelf seq={n} expires={YYYY-MM-DDTHH:MM:SSZ}",
// and the keeper's key "minisign.pub" in the same folder. check_shelf_signature fetches what
// it needs, checks the signature against the pinned key (else the key the user named, else
// the one beside the shelf: trust on first use), the end date against the context's clock and
// the list number against the highest one seen. Writes nothing. Callers on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "context/context.h"
#include "web/minisign.h"
#include "web/shelf_keys.h"
#include "web/shelves.h"

namespace velmo {

struct ShelfCheck {
  ShelfSigner signer;
  ShelfPin pin;  // the key and the list number to keep from now on
};

Result<ShelfCheck> check_shelf_signature(const CoreContext& context, const std::string& address,
                                         std::string_view shelf_text, const ShelfPin* pin,
                                         const std::optional<MinisignKey>& named_key);

// The message of a shelf that a pinned key protects but that comes without a signature (a
// format-1 list, or no signature file beside it).
std::string unsigned_where_pinned();

}  // namespace velmo
