// The part of curl that the fetch and update tests use, for systems without one (wine):
// plain http to 127.0.0.1 or localhost, with the options Velmo passes (--fail, --location,
// --max-redirs, --proto, --proto-redir, --max-filesize, --max-time, --output). Errors are
// curl's own lines and exit codes ("curl: (22) The requested URL returned error: 404").
#pragma once

#include <string>
#include <vector>

namespace velmo::testing {

// Runs one call with curl's arguments; gives its exit code.
int loopback_curl(const std::vector<std::string>& arguments);

}  // namespace velmo::testing
