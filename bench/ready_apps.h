// Many ready apps in one process, for measuring a listing that asks each of them: one
// thread that listens on count loopback ports the system picks and answers every request
// for /health with 200 and any other with 404, then closes the connection. A server that
// costs little per request, so that the time measured is the asker's.
#pragma once

namespace velmo::bench {

// Prints the ports on standard output, one a line, once every port listens; then serves
// until standard input ends (so the measuring process's end, however it ends, ends it too).
// Returns 1 when a port could not be had.
int serve_ready_apps(int count);

}  // namespace velmo::bench
