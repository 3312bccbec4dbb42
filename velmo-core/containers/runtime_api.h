// Podman's REST API over its local socket, asked the questions that would otherwise each
// start a podman process: the container listing and whether an image is present. A question
// the API does not answer gives nothing, and the caller runs the command as before; so the
// API only ever makes an answer cheaper, never different. Runs on the calling thread and
// blocks for at most the listing's time limit.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "containers/runtime.h"
#include "platform/system.h"

namespace velmo {

// What decides where the API of the Podman that `podman` talks to answers.
struct PodmanApiFacts {
  bool podman_found = false;  // a podman program is on PATH
  bool superuser = false;
  std::optional<std::string> container_host;        // CONTAINER_HOST
  std::optional<std::string> container_connection;  // CONTAINER_CONNECTION
  std::optional<std::string> runtime_folder;        // XDG_RUNTIME_DIR
};

// The sockets to try, in order. On Linux with podman found: the path of a "unix://" address
// in CONTAINER_HOST (podman itself then talks to it), else none when CONTAINER_HOST or
// CONTAINER_CONNECTION names another kind of connection, else "/run/podman/podman.sock" for
// root and "{XDG_RUNTIME_DIR}/podman/podman.sock" for any other user. On Windows with podman
// found: the pipe of an "npipe://" address in CONTAINER_HOST, else none. Elsewhere none: there
// the API lives in Podman's machine, which only `podman machine inspect` names (and the default
// connection may be another machine's).
std::vector<std::string> podman_api_sockets(System system, const PodmanApiFacts& facts);

// The same for this process: its environment, its user and its PATH.
std::vector<std::string> podman_api_sockets_here(System system);

// text for a request line: the characters a checked image reference holds stay as they are,
// every other byte is percent-encoded, so the text cannot add parts to the path or query.
std::string api_request_text(std::string_view text);

struct ApiAnswer {
  int status = 0;
  std::string body;  // a chunked body unwrapped
};

// One GET of path over the socket, as HTTP/1.0 so that the answer ends with the connection;
// the system's or the protocol's reason when it fails. Answers larger than 64 MiB are refused.
Result<ApiAnswer> api_get(const std::string& socket, const std::string& path, const std::stop_token& stop = {});

// The table of a libpod container listing (a JSON list of containers with "Names", "State"
// and "Labels"), read as the listing command's lines are: every name a key, the state in lower
// case ("stopped", which the command shows as exited, as "exited"), the hexadecimal run of the
// vantro.recipe label. None when the document has another form.
std::optional<ContainerTable> parse_api_listing(std::string_view json);

struct ApiListing {
  ContainerTable containers;
  std::string socket;  // the one that answered
};

// GET /v4.0.0/libpod/containers/json?all=true through the first socket that answers it
// with status 200 and a listing.
std::optional<ApiListing> list_containers_through_api(const std::vector<std::string>& sockets,
                                                      const std::stop_token& stop = {});

// GET /v4.0.0/libpod/images/{image}/exists answered 204: the image is present. Any other
// outcome says nothing (the command is asked then): a download would follow an absent
// image, so only a present one is worth the shortcut.
bool image_present_through_api(const std::string& socket, const std::string& image,
                               const std::stop_token& stop = {});

enum class ContainerAction { Stop, Start };

enum class ActionAnswer { NotAnswered, Done, AlreadySo };

// POST /v4.0.0/libpod/containers/{container}/stop or /start, waiting as long as the command
// would: Done when it answered 204, AlreadySo for 304 (the container was so already). Any
// other outcome is NotAnswered, and the command is run then, so that a failure has the
// command's own message.
ActionAnswer container_action_through_api(const std::string& socket, const std::string& container,
                                          ContainerAction action, const std::stop_token& stop = {});

}  // namespace velmo
