// The order of version texts: "{release}" or "{release}-{pre-release}", the release made of
// numbers separated by ".", the pre-release of identifiers separated by ".". A release ranks
// above its own pre-releases. Pure; safe from any thread.
#pragma once

#include <string_view>

namespace velmo {

// True when candidate is strictly newer than current. Equal versions are not newer.
bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace velmo
