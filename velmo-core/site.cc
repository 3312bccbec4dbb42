/*
 * Gives callers the build's version without their including its header.
 */
#include "site.h"

#include "velmo_version.h"

namespace velmo::site {

std::string_view version() { return VELMO_VERSION; }

}  // namespace velmo::site
