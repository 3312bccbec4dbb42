/*
 * Finds an app's image on this computer or downloads it, and words the failure for the user.
 * ensure_image is the way in: it looks for the recipe's image and its fallback locally, then pulls
 * over Podman's API socket when an endpoint is known, else with the runtime's own pull command.
 * Both ways feed a DownloadSilence, so a slow download goes on while a silent one is given up. The
 * size formatters at the end serve messages.
 */
#include "containers/image_download.h"

#include <algorithm>
#include <chrono>

#include "base/text.h"
#include "containers/long_waits.h"
#include "containers/pull_stream.h"
#include "containers/runtime_api.h"
#include "platform/local_socket.h"

namespace velmo {

namespace {

constexpr std::chrono::seconds kEndpointQuestionLimit{20};
constexpr std::size_t kReadBuffer = 8192;
constexpr const char* kDownloadStopped = "the download was stopped.";

// A download has no time limit, only its silence has: a service that does not take the
// connection or the request, or says nothing for long, is given up on. The read's limit only
// paces the looks at the silence.
LocalSocket::Limits api_limits(const CoreContext& context) {
  return {std::chrono::seconds(20), std::chrono::seconds(20), context.patience.download_look};
}

std::string command_text(const std::string& program, const std::vector<std::string>& arguments) {
  return program + " " + join(arguments, " ");
}

std::optional<std::string> endpoint_after(std::string_view text, std::string_view prefix) {
  if (!starts_with(text, prefix)) return std::nullopt;
  return std::string(text.substr(prefix.size()));
}

Outcome read_pull_answer(const CoreContext& context, LocalSocket& socket, const std::string& image) {
  PullStreamReader reader(
      context.steady_now, [&context](const std::string& line) { write_line(context, line); },
      [&context, &image](const std::vector<LayerProgress>& layers) {
        if (context.output != nullptr) context.output->progress(pull_progress(image, layers));
      });
  DownloadSilence silence(context, "The download of " + image);
  char buffer[kReadBuffer];
  while (true) {
    Result<std::size_t> got = socket.read_some(buffer, sizeof buffer, context.stop);
    // Checked before the result of the read, so that a read cut short by the stop is reported as a
    // stopped download and not as a broken connection.
    if (context.stop.stop_requested()) return fail(kDownloadStopped);
    // A timed-out read is no failure in itself, only the moment to ask whether the silence has
    // lasted too long.
    if (!got && got.message() == LocalSocket::kReadTimedOut) {
      if (!silence.keep_waiting()) return fail(silence.given_up_message());
      continue;
    }
    if (!got) return reader.read_failed(got.message());
    silence.news();
    // Zero bytes mean that the server closed the stream; a false from feed ends the reading
    // earlier. Either way finish gives the verdict.
    if (*got == 0 || !reader.feed(std::string_view(buffer, *got))) return reader.finish();
  }
}

// The runtime's own pull, whose lines are its news: silent for long, it is ended.
Outcome pull_with_command(const CoreContext& context, const std::string& program, const std::string& image) {
  DownloadSilence silence(context, "The download of " + image);
  RunControl control = output_to_sink(context);
  // The sink's handler is moved into the new one before control.lines is overwritten, so lines
  // still reach the user. The silence is held by reference and has to outlive the run.
  control.lines = [&silence, to_sink = std::move(control.lines)](OutputStream stream, std::string_view line) {
    silence.news();
    to_sink(stream, line);
  };
  control.keep_waiting = [&silence] { return silence.keep_waiting(); };
  Outcome pulled = run_attached_command(*context.runner, program, {"pull", image}, {}, OutputMode::Shown, "pull", control);
  // A pull ended by keep_waiting comes back as an ordinary failed command, so the message about
  // the silence takes its place.
  if (!pulled && silence.given_up()) return fail(silence.given_up_message());
  return pulled;
}

}  // namespace

bool image_present(ProgramRunner& runner, const std::string& program, const std::string& image,
                   std::stop_token stop) {
  // "image exists" is a Podman command; Docker has no such thing, and there a successful inspect
  // serves as the yes.
  const char* verb = program == "podman" ? "exists" : "inspect";
  return run_command(runner, program, {"image", verb, image}, std::move(stop)).ok();
}

bool image_present(const CoreContext& context, const Runtime& runtime, const std::string& image) {
  // Only a yes from the API is final. Anything else falls through to the command, which then
  // decides.
  if (runtime.program == "podman" && !runtime.api_socket.empty() &&
      image_present_through_api(runtime.api_socket, image, context.stop)) {
    return true;
  }
  const std::vector<std::string> arguments = {"image", runtime.program == "podman" ? "exists" : "inspect", image};
  return run_command(*context.runner, runtime.program, arguments,
                     told_if_slow(context, command_text(runtime.program, arguments), kCommandLimit))
      .ok();
}

std::optional<std::string> api_endpoint(ProgramRunner& runner, const std::string& program,
                                        System system, std::stop_token stop) {
  RunControl control;
  control.stop = std::move(stop);
  return api_endpoint(runner, program, system, control);
}

namespace {

std::vector<std::string> endpoint_question(System system) {
  if (system == System::Windows) return {"machine", "inspect", "--format", "{{.ConnectionInfo.PodmanPipe.Path}}"};
  if (system == System::Macos) return {"machine", "inspect", "--format", "{{.ConnectionInfo.PodmanSocket.Path}}"};
  return {"info", "--format", "{{.Host.RemoteSocket.Exists}} {{.Host.RemoteSocket.Path}}"};
}

}  // namespace

std::optional<std::string> api_endpoint(ProgramRunner& runner, const std::string& program, System system,
                                        const RunControl& control) {
  if (program != "podman") return std::nullopt;
  RunResult<CapturedOutput> run = runner.run_captured(program, endpoint_question(system), kEndpointQuestionLimit, control);
  if (!run.ok() || run.value().exit_code != 0) return std::nullopt;
  const std::string_view answer = trim(run.value().stdout_text);

  if (system == System::Windows) {
    if (starts_with(answer, "\\\\.\\pipe\\")) return std::string(answer);
    return std::nullopt;
  }
  if (system == System::Macos) {
    if (starts_with(answer, "/")) return std::string(answer);
    return std::nullopt;
  }
  std::optional<std::string> path = endpoint_after(answer, "true unix://");
  // Podman 4.3 names the socket without the "unix://" scheme.
  if (!path) path = endpoint_after(answer, "true ");
  if (!path || !starts_with(*path, "/")) return std::nullopt;
  return path;
}

// Splits a reference into name and tag, where a digest takes the place of the tag:
// "docker.io/x:1.0" gives "docker.io/x" and "1.0", "x@sha256:ab" gives "x" and "sha256:ab". In
// "localhost:5000/x" a slash follows the last colon, so that colon belongs to the port and the tag
// is "latest".
ImageQuery split_image_reference(const std::string& image) {
  const std::size_t at = image.find('@');
  if (at != std::string::npos) return {image.substr(0, at), image.substr(at + 1)};
  const std::size_t colon = image.rfind(':');
  if (colon != std::string::npos && image.find('/', colon) == std::string::npos) {
    return {image.substr(0, colon), image.substr(colon + 1)};
  }
  return {image, "latest"};
}

std::string pull_request(const std::string& image) {
  const ImageQuery query = split_image_reference(image);
  // A checked image reference is sent byte for byte; anything else is percent-encoded, so a
  // reference cannot add parameters to the API's query.
  std::string request = "POST /v1.41/images/create?fromImage=" + api_request_text(query.name);
  request += "&tag=" + api_request_text(query.tag);
  request += " HTTP/1.0\r\nHost: podman\r\nContent-Length: 0\r\n\r\n";
  return request;
}

Outcome pull_through_api(const CoreContext& context, const std::string& endpoint,
                         const std::string& image, const std::string& program) {
  Result<LocalSocket> socket = LocalSocket::connect(endpoint, api_limits(context));
  if (!socket) return fail("Podman's API: " + socket.message());
  // The request is written whole and the writing side stays open: a server that sees the
  // client's end of stream takes it for a client that has gone and stops the pull.
  if (Outcome written = socket->write_all(pull_request(image)); !written) {
    return fail("Podman's API: " + written.message());
  }
  Outcome read = read_pull_answer(context, *socket, image);
  socket->close();
  if (!read) return read;
  // A stream that ended without an error is not proof enough, so the runtime is asked whether the
  // image is really there.
  if (image_present(*context.runner, program, image, context.stop)) return Outcome::success();
  if (context.stop.stop_requested()) return fail(kDownloadStopped);
  return fail("the download ended without the image.");
}

Result<std::string> ensure_image(const CoreContext& context, const Runtime& runtime, const Recipe& recipe,
                                 std::optional<bool> image_known) {
  std::vector<std::string> images{recipe.image};
  if (recipe.fallback_image) images.push_back(*recipe.fallback_image);
  ProgramRunner& runner = *context.runner;
  // Every candidate is looked for locally before anything is downloaded, so a fallback image that
  // is already here spares the network. image_known speaks for the first image only.
  for (std::size_t n = 0; n < images.size(); ++n) {
    const bool present = n == 0 && image_known ? *image_known : image_present(context, runtime, images[n]);
    if (present) return images[n];
  }

  // The socket that answered the listing a moment ago serves the download as well.
  const std::optional<std::string> endpoint =
      runtime.api_socket.empty()
          ? api_endpoint(runner, runtime.program, context.system,
                         told_if_slow(context, command_text(runtime.program, endpoint_question(context.system)),
                                      kEndpointQuestionLimit))
          : std::optional<std::string>(runtime.api_socket);
  const std::string source = recipe.image.substr(0, recipe.image.find('/'));
  std::string last_message;
  for (std::size_t n = 0; n < images.size(); ++n) {
    const std::string& image = images[n];
    if (n > 0) write_line(context, "The image did not arrive from " + source + ". Trying " + image + " ...");
    // The way of pulling is settled once for all images: when the API fails, the next image is
    // tried through the API too, not the same one with the command.
    const Outcome pulled = endpoint ? pull_through_api(context, *endpoint, image, runtime.program)
                                    : pull_with_command(context, runtime.program, image);
    if (pulled) return image;
    last_message = pulled.message();
    // A stopped download is no reason to try the other source.
    if (context.stop.stop_requested()) break;
  }
  return fail(download_failure(recipe.name, images.back(), runtime.display_name, last_message));
}

std::string download_failure(const std::string& app_name, const std::string& image, const std::string& runtime_name,
                             const std::string& said) {
  const std::string lead = "The image of " + app_name + " could not be downloaded: ";
  static constexpr std::string_view kUnresolved[] = {"no such host", "Temporary failure in name resolution",
                                                     "Name or service not known", "server misbehaving"};
  std::size_t at = std::string::npos;
  // npos is the largest value of its type, so min keeps the earliest match and stays at npos when
  // none of the phrases occurs.
  for (std::string_view words : kUnresolved) at = std::min(at, said.find(words));
  if (at == std::string::npos) return lead + said;
  // The name the runtime looked up, else the registry of the image.
  std::string host = image.substr(0, image.find('/'));
  // Searches backwards from the error words for the nearest lookup: in "dial tcp: lookup ghcr.io:
  // no such host" the host runs from after "lookup " to the next colon or space, giving "ghcr.io".
  if (const std::size_t lookup = said.rfind("lookup ", at); lookup != std::string::npos) {
    const std::size_t start = lookup + 7;
    host = said.substr(start, said.find_first_of(": ", start) - start);
  }
  return lead + "the registry " + host + " cannot be reached. Is this computer connected to the internet?\n  " +
         runtime_name + " said: " + said;
}

std::string format_gb(std::uint64_t megabytes) {
  // Integer tenths, so the text never depends on a locale's decimal mark or overflows.
  const std::uint64_t scaled = megabytes % 1024 * 10;
  std::uint64_t tenths = scaled / 1024;
  const std::uint64_t rest = scaled % 1024;
  // Rounds to the nearest tenth, and an exact half to the even one: 256 MB is 2.5 tenths and
  // becomes 0.2 GB, 768 MB is 7.5 tenths and becomes 0.8 GB. The whole gigabytes are added
  // afterwards, so 1023 MB carries over cleanly to 1.0 GB.
  if (rest > 512 || (rest == 512 && tenths % 2 == 1)) ++tenths;
  tenths += megabytes / 1024 * 10;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " GB";
}

std::string format_size(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1048576;
  // The limit is one byte below 1 GiB. Up to there the size is shown in whole megabytes, rounded
  // down, so 500000000 bytes read "476 MB"; one byte more than the limit reads "1.0 GB".
  if (bytes <= 1073741823) return std::to_string(bytes / kMiB) + " MB";
  return format_gb(bytes / kMiB);
}

}  // namespace velmo
