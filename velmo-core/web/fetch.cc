/*
 * Decides which addresses may be fetched, runs curl to fetch them as small texts, and reads a
 * recipe from a web address or a local file. fetch_text puts the address through
 * check_fetch_address, builds the command line with curl_arguments and hands it to the context's
 * runner; read_source picks between that path and read_source_file by the scheme. Both paths share
 * the kMaxTextBytes limit, but only the file path checks for UTF-8 here. curl_arguments does not
 * check the address itself, so a caller that uses it directly has to run check_fetch_address
 * before.
 */
#include "web/fetch.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "containers/runtime.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "site.h"

namespace velmo {

namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kHttp = "http://";
// These are printable, so the range test in allowed_character alone would let them through. Space
// needs no entry because it is byte 32.
constexpr std::string_view kRefused = "\"'\\<>`{}|^";

bool allowed_character(char c) {
  // The cast makes the range test work on 0 to 255 whatever the signedness of char. Control
  // characters, space, DEL (127) and the bytes of non-ASCII characters fall outside 33 to 126.
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte >= 33 && byte <= 126 && kRefused.find(c) == std::string_view::npos;
}

bool https_host_allowed(std::string_view address) {
  const std::string host = https_host(address);
  return !host.empty() && host.front() != '-' && host.find('@') == std::string::npos;
}

// "http://" only to this computer; the name must end right there so that
// "localhost.example.com" cannot pass as local. An "@" before the path would make the local
// name a user name ("http://localhost:@example.org/"), and curl would go to the other host.
bool local_http_allowed(std::string_view address) {
  const std::string_view rest = address.substr(kHttp.size());
  if (rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos) return false;
  for (std::string_view local : {std::string_view("127.0.0.1"), std::string_view("localhost")}) {
    if (!starts_with(rest, local)) continue;
    const std::string_view after = rest.substr(local.size());
    // The character after the name decides: "localhost:8080" and "localhost/x" pass, while
    // "localhost?x" leaves the loop without a match and is refused.
    if (after.empty() || after.front() == ':' || after.front() == '/') return true;
  }
  return false;
}

bool address_allowed(const std::string& address) {
  if (address.size() > kMaxAddressBytes) return false;
  for (char c : address) {
    if (!allowed_character(c)) return false;
  }
  if (starts_with(address, kHttps)) return https_host_allowed(address);
  if (starts_with(address, kHttp)) return local_http_allowed(address);
  return false;
}

Result<std::string> read_source_file(const std::string& file) {
  const std::filesystem::path path = path_from_text(file);
  std::error_code error;
  // Asking for the size first keeps a huge file from being read into memory only to be refused. A
  // missing file ends here too, through the error code.
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return fail(file + " could not be read: " + error.message());
  if (size > kMaxTextBytes) return fail(file + " is too large to be a recipe.");
  Result<std::string> text = read_file(path);
  if (!text) return fail(file + " could not be read: " + text.message());
  if (!is_valid_utf8(*text)) return fail(file + " could not be read: stream did not contain valid UTF-8");
  // The file may have grown between the size check and the read.
  if (text->size() > kMaxTextBytes) return fail(file + " is too large to be a recipe.");
  return text;
}

}  // namespace

std::vector<std::string> curl_arguments(const std::string& address, std::uint64_t max_bytes, int max_seconds,
                                        const std::optional<std::filesystem::path>& output_file) {
  // The first request may use plain HTTP only if the address itself does. "--proto-redir" stays at
  // HTTPS in both cases, so even a local HTTP server cannot redirect to another HTTP address.
  const std::string protocols = starts_with(address, kHttp) ? "=http,https" : "=https";
  std::vector<std::string> arguments = {"-q",           "--globoff",
                                        "--fail",       "--silent",
                                        "--show-error", "--location",
                                        "--max-redirs", "3",
                                        "--proto",      protocols,
                                        "--proto-redir", "=https",
                                        "--max-filesize", std::to_string(max_bytes),
                                        "--max-time",   std::to_string(max_seconds)};
  // Without an output file curl writes the answer to standard output, which is where fetch_text
  // takes it from.
  if (output_file) {
    arguments.push_back("--output");
    arguments.push_back(output_file->string());
  }
  arguments.push_back("--");
  arguments.push_back(address);
  return arguments;
}

Outcome check_fetch_address(const std::string& address) {
  if (address_allowed(address)) return Outcome::success();
  return fail("\"" + address +
              "\" is not an address the Velmo fetches. It starts with \"https://\"; plain \"http://\" is "
              "taken from this computer only (127.0.0.1 or localhost).");
}

bool is_web_address(std::string_view text) { return starts_with(text, kHttps) || starts_with(text, kHttp); }

std::string https_host(std::string_view address) {
  if (!starts_with(address, kHttps)) return {};
  const std::string_view rest = address.substr(kHttps.size());
  return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

Result<std::string> fetch_text(const CoreContext& context, const std::string& address) {
  // This returns before the runner is touched, so a refused address does not start curl.
  if (Outcome allowed = check_fetch_address(address); !allowed) return allowed.failure();
  // curl refuses an answer that announces a larger length, but not one that streams without
  // announcing it (a chunked answer): the runner ends curl once it wrote more than a text may
  // hold, so such an answer never fills memory.
  RunControl control = stoppable(context);
  control.output_limit = kMaxTextBytes;
  // curl gets 20 seconds and the runner 30, so a slow server normally ends as curl's own timeout,
  // with a line to quote, rather than as a run error.
  RunResult<CapturedOutput> run = context.runner->run_captured("curl", curl_arguments(address, kMaxTextBytes, 20),
                                                               std::chrono::seconds(30), control);
  if (!run.ok()) {
    if (run.error().kind == RunError::Kind::OutputTooLarge) return fail(address + " is too large to be a recipe.");
    if (run.error().kind == RunError::Kind::ProgramNotFound) {
      return fail(
          "The program \"curl\" is not on this computer; the Velmo fetches with it. Download the file in "
          "your browser and add it from there.");
    }
    return fail(address + " could not be fetched (" + run.error().text() + ").");
  }
  const CapturedOutput& output = run.value();
  // A run that ended by itself can still have failed: "--fail" makes curl exit non-zero on an HTTP
  // error status, and "--show-error" leaves a line on standard error for the message.
  if (output.exit_code != 0) {
    // curl's 6 and 7: the host was not found, or nothing answered there.
    const bool unreached = output.exit_code == 6 || output.exit_code == 7;
    return fail(address + " could not be fetched." + first_said_line(output.stderr_text) +
                (unreached ? placeholder_site_note(address) : ""));
  }
  if (output.stdout_text.size() > kMaxTextBytes) return fail(address + " is too large to be a recipe.");
  return output.stdout_text;
}

std::string placeholder_site_note(const std::string& address) {
  const std::string host = https_host(site::kSite);
  const bool placeholder = host == "example" || host.ends_with(".example");
  if (!placeholder || !address.starts_with(site::kSite + "/")) return "";
  return "\n  This Velmo was built without a website of its own: " + host +
         " is a placeholder that no one serves. A build names its site with the CMake value VELMO_SITE.";
}

Result<std::string> read_source(const CoreContext& context, const std::string& source) {
  if (is_web_address(source)) return fetch_text(context, source);
  return read_source_file(source);
}

}  // namespace velmo
