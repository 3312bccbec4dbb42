// Making sure an app's image is in the runtime's storage before its container is created:
// looking for it, pulling it through Podman's API with progress lines in Velmo's words (or
// with the runtime's own "pull" command where no API endpoint is found), and trying the
// recipe's fallback image. Runs on the calling thread and blocks for the whole download.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "base/result.h"
#include "context/context.h"
#include "platform/program_runner.h"
#include "containers/runtime.h"
#include "recipe/recipe.h"

namespace velmo {

// "image exists" with Podman, "image inspect" with any other runtime; true on success.
bool image_present(ProgramRunner& runner, const std::string& program, const std::string& image,
                   std::stop_token stop = {});
// The same question, answered by Podman's API where the runtime's listing came from it
// (the command is asked when the API does not say present).
bool image_present(const CoreContext& context, const Runtime& runtime, const std::string& image);

// The local path of the runtime's API (a Unix socket on Linux and macOS, a named pipe on
// Windows), asked of "podman" only and chosen by the system name; none when the runtime has
// none, the question fails or the answer has another form.
std::optional<std::string> api_endpoint(ProgramRunner& runner, const std::string& program,
                                        System system, std::stop_token stop = {});
std::optional<std::string> api_endpoint(ProgramRunner& runner, const std::string& program, System system,
                                        const RunControl& control);

// The name and the tag of the API's query: a digest after "@", a tag after the last ":" that
// is not part of a registry's address, else "latest".
struct ImageQuery {
  std::string name;
  std::string tag;
};
ImageQuery split_image_reference(const std::string& image);

// The exact bytes of the pull request to the API.
std::string pull_request(const std::string& image);

// Pulls one image through the API at endpoint, writing progress lines to the context's output
// paced by its steady clock and giving its sink the layers' numbers; success once the stream
// ended without an error record and the image is present. Messages as the image download
// reports them ("Podman's API: ..."). A stop request ends the download within a second
// ("the download was stopped."); closing the connection makes the runtime give it up. So
// does a long silence of the stream (containers/long_waits.h): "the registry stopped
// answering: ...".
Outcome pull_through_api(const CoreContext& context, const std::string& endpoint,
                         const std::string& image, const std::string& program);

// The reference of the image that is present: the recipe's image, else its fallback image,
// downloaded when neither is there; or "The image of {name} could not be downloaded: ...".
// The runtime's own "pull" writes its lines to the context's sink and is ended, as the API's
// download, after a long silence. The image and API questions name themselves when they are
// slow (containers/long_waits.h). After a stop request the
// fallback image is not tried. image_known is what image_present said of the recipe's image
// earlier in the same start, so it is not asked twice. The download goes through the API
// socket that gave the runtime's listing, else through the endpoint api_endpoint names.
Result<std::string> ensure_image(const CoreContext& context, const Runtime& runtime, const Recipe& recipe,
                                 std::optional<bool> image_known = std::nullopt);

// Megabytes as "{x} GB" with one decimal, rounded to the nearest (ties to the even digit).
// "The image of {name} could not be downloaded: " and the runtime's words. Where they say that
// a registry's name does not resolve, the sentence first says that the registry cannot be
// reached, which is what the user can act on, and the runtime's words follow on a line of
// their own.
std::string download_failure(const std::string& app_name, const std::string& image, const std::string& runtime_name,
                             const std::string& said);

std::string format_gb(std::uint64_t megabytes);
// Bytes as "{n} MB" below 1 GiB, else format_gb of the whole megabytes.
std::string format_size(std::uint64_t bytes);

}  // namespace velmo
