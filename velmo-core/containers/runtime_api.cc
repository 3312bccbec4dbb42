/*
 * Asks Podman's service over its local socket in plain HTTP/1.0 and turns the answers into the
 * tables and verdicts that the command line would give. A request passes through api_request,
 * which connects, writes, reads until the connection ends and hands the bytes to parse_answer; the
 * public functions then judge the status and the body. Failures lose their reason on the way out:
 * a Result inside becomes an empty optional, false or NotAnswered, and the caller falls back on
 * the command. Nothing is kept between calls.
 */
#include "containers/runtime_api.h"

#include <chrono>

#include "base/json_document.h"
#include "base/text.h"
#include "platform/environment.h"
#include "platform/local_socket.h"
#include "platform/system_runner.h"
#include "platform/user.h"

namespace velmo {

namespace {

using namespace std::chrono_literals;

// A socket whose service has gone refuses at once; one that takes the connection answers a
// listing within the listing command's own limit.
constexpr LocalSocket::Limits kQuestionLimits{2s, 2s, 15s};
// A stop or start waits as long as the command would.
constexpr LocalSocket::Limits kActionLimits{2s, 2s, 120s};
constexpr std::size_t kMostAnswerBytes = 64u << 20;
// all=true brings in containers that are not running, as the command's -a does; without it a
// stopped app would be missing from the table.
constexpr const char* kListingPath = "/v4.0.0/libpod/containers/json?all=true";

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::optional<std::string> unix_socket_path(std::string_view address) {
  constexpr std::string_view kScheme = "unix://";
  if (!starts_with(address, kScheme)) return std::nullopt;
  const std::string_view path = address.substr(kScheme.size());
  if (!starts_with(path, "/")) return std::nullopt;
  return std::string(path);
}

// Podman on Windows writes its machine's pipe as "npipe:////./pipe/<name>": the pipe's
// name with slashes for backslashes.
std::optional<std::string> named_pipe_path(std::string_view address) {
  constexpr std::string_view kScheme = "npipe://";
  constexpr std::string_view kPipeFolder = "//./pipe/";
  if (!starts_with(address, kScheme)) return std::nullopt;
  std::string path(address.substr(kScheme.size()));
  if (!starts_with(path, kPipeFolder) || path.size() == kPipeFolder.size()) return std::nullopt;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// Reads the hexadecimal length that opens a chunk, without an extension after ';': "1A;x=1" gives
// 26. Fifteen digits are 60 bits, so neither the sum here nor the size + 2 in unchunked can
// overflow 64 bits.
std::optional<std::uint64_t> chunk_size(std::string_view line) {
  line = line.substr(0, line.find(';'));
  line = trim(line);
  if (line.empty() || line.size() > 15) return std::nullopt;
  std::uint64_t size = 0;
  for (const char c : line) {
    if (!is_hex_digit(c)) return std::nullopt;
    // Digits come before letters in ASCII, so one comparison tells them apart once is_hex_digit
    // has passed the character. The 0x20 bit makes a capital small: 'F' (0x46) becomes 'f' (0x66),
    // and 5 + 10 = 15.
    const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    size = size * 16 + static_cast<std::uint64_t>(digit);
  }
  return size;
}

// Joins the chunks' data: "4\r\nabcd\r\n0\r\n\r\n" gives "abcd". The zero-length chunk marks a
// whole body; bytes that end before it give none, so a cut-off listing is not taken for a short
// one.
std::optional<std::string> unchunked(std::string_view body) {
  std::string out;
  while (true) {
    const std::size_t line_end = body.find("\r\n");
    if (line_end == std::string_view::npos) return std::nullopt;
    const std::optional<std::uint64_t> size = chunk_size(body.substr(0, line_end));
    if (!size) return std::nullopt;
    body.remove_prefix(line_end + 2);
    if (*size == 0) return out;
    // The length test comes first because substr throws when its start lies past the end.
    if (body.size() < *size + 2 || body.substr(*size, 2) != "\r\n") return std::nullopt;
    out += body.substr(0, *size);
    body.remove_prefix(*size + 2);
  }
}

bool is_chunked_header(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  return to_lower(trim(line.substr(0, colon))) == "transfer-encoding" &&
         to_lower(trim(line.substr(colon + 1))).find("chunked") != std::string::npos;
}

// "HTTP/1.1 200 OK" splits at the spaces and gives 200. A status that is not three characters
// long, or another protocol, fails with the line itself as the reason.
Result<ApiAnswer> parse_answer(std::string_view bytes) {
  const std::size_t head_end = bytes.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return fail("the API's answer ended within its head");
  const std::vector<std::string> head = split_lines(bytes.substr(0, head_end));
  const std::vector<std::string> words = split(head.front(), ' ');
  const std::optional<std::uint64_t> status =
      words.size() >= 2 && starts_with(words[0], "HTTP/1.") && words[1].size() == 3 ? parse_unsigned(words[1], 999)
                                                                                      : std::nullopt;
  if (!status) return fail("the API answered: " + std::string(trim(head.front())));
  ApiAnswer answer{static_cast<int>(*status), std::string(bytes.substr(head_end + 4))};
  for (std::size_t i = 1; i < head.size(); ++i) {
    if (!is_chunked_header(head[i])) continue;
    std::optional<std::string> body = unchunked(answer.body);
    if (!body) return fail("the API's answer broke off within a chunk");
    answer.body = std::move(*body);
    // The body is plain from here; a second unwrapping would read its text as chunk lengths.
    break;
  }
  return answer;
}

// Podman 4.3 shows a container that was stopped and not yet cleaned up as exited, and
// writes every other state as the API does.
std::string listed_state(std::string_view state) {
  std::string word = to_lower(trim(state));
  if (word == "stopped") return "exited";
  return word;
}

// Keeps the leading run of digits: "12g3" gives "12" and "g123" gives nothing, as the command's
// listing does for these labels.
std::string label_hex(std::string_view value) {
  std::size_t end = 0;
  while (end < value.size() && is_hex_digit(value[end])) ++end;
  return std::string(value.substr(0, end));
}

Result<ApiAnswer> api_request(const std::string& socket, const std::string& request, LocalSocket::Limits limits,
                              const std::stop_token& stop) {
  Result<LocalSocket> connection = LocalSocket::connect(socket, limits);
  if (!connection) return connection.failure();
  // The writing side stays open, as for a pull: the answer ends with the connection.
  if (Outcome written = connection->write_all(request); !written) return written.failure();
  std::string bytes;
  char buffer[16384];
  while (true) {
    Result<std::size_t> got = connection->read_some(buffer, sizeof buffer, stop);
    if (!got) return got.failure();
    // Zero bytes mean that the service closed the connection, which marks the end of an HTTP/1.0
    // answer; Content-Length is not consulted.
    if (*got == 0) break;
    // Checked before the append, so the text never grows past the limit. Head and chunk lengths
    // count towards it too.
    if (bytes.size() + *got > kMostAnswerBytes) return fail("the API's answer is larger than expected");
    bytes.append(buffer, *got);
  }
  return parse_answer(bytes);
}

}  // namespace

// CONTAINER_HOST is looked at before CONTAINER_CONNECTION and settles the matter, even when its
// address cannot be used. An empty list leaves the caller with the command.
std::vector<std::string> podman_api_sockets(System system, const PodmanApiFacts& facts) {
  if (!facts.podman_found) return {};
  if (system == System::Windows) {
    std::optional<std::string> pipe = facts.container_host ? named_pipe_path(*facts.container_host) : std::nullopt;
    if (!pipe) return {};
    return {std::move(*pipe)};
  }
  if (system != System::Linux) return {};
  if (facts.container_host) {
    std::optional<std::string> path = unix_socket_path(*facts.container_host);
    if (!path) return {};
    return {std::move(*path)};
  }
  if (facts.container_connection) return {};
  if (facts.superuser) return {"/run/podman/podman.sock"};
  // "/run/user/1000" gives "/run/user/1000/podman/podman.sock"; an unset or relative folder gives
  // no socket.
  if (!facts.runtime_folder || !starts_with(*facts.runtime_folder, "/")) return {};
  return {*facts.runtime_folder + "/podman/podman.sock"};
}

std::vector<std::string> podman_api_sockets_here(System system) {
  if (system != System::Linux && system != System::Windows) return {};
  PodmanApiFacts facts;
  facts.podman_found = program_found("podman");
  facts.superuser = running_as_superuser();
  facts.container_host = non_empty_environment_variable("CONTAINER_HOST");
  facts.container_connection = non_empty_environment_variable("CONTAINER_CONNECTION");
  facts.runtime_folder = non_empty_environment_variable("XDG_RUNTIME_DIR");
  return podman_api_sockets(system, facts);
}

std::string api_request_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/' || c == ':' || c == '@';
    if (plain) {
      out += c;
    } else {
      // char may be signed, and a negative value would index before kHex. As an unsigned byte,
      // 0xC3 has the halves 12 and 3 and becomes "%C3".
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

// path goes into the request line unchanged, so a name from outside must pass through
// api_request_text first.
Result<ApiAnswer> api_get(const std::string& socket, const std::string& path, const std::stop_token& stop) {
  return api_request(socket, "GET " + path + " HTTP/1.0\r\nHost: podman\r\n\r\n", kQuestionLimits, stop);
}

// One container without a list of names or a text state rejects the whole document: a partial
// table would make existing containers look absent, whereas none lets the caller ask elsewhere.
std::optional<ContainerTable> parse_api_listing(std::string_view json) {
  const std::optional<JsonValue> document = read_json_document(json);
  if (!document || document->kind != JsonValue::Kind::List) return std::nullopt;
  ContainerTable table;
  for (const JsonValue& container : document->items) {
    const JsonValue* names = container.member("Names");
    const JsonValue* state = container.member("State");
    if (names == nullptr || names->kind != JsonValue::Kind::List || state == nullptr ||
        state->kind != JsonValue::Kind::String) {
      return std::nullopt;
    }
    ContainerEntry entry{listed_state(state->text), {}};
    const JsonValue* labels = container.member("Labels");
    if (labels != nullptr) {
      if (const JsonValue* recipe = labels->member("vantro.recipe"); recipe && recipe->kind == JsonValue::Kind::String) {
        entry.recipe_label = label_hex(recipe->text);
      }
      if (const JsonValue* app = labels->member("vantro.app"); app && app->kind == JsonValue::Kind::String) {
        // As the command's listing reads it: the run of an app id's characters.
        const std::string& text = app->text;
        std::size_t end = 0;
        while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') ||
                                     (text[end] >= '0' && text[end] <= '9') || text[end] == '-')) {
          ++end;
        }
        entry.app_label = text.substr(0, end);
      }
    }
    for (const JsonValue& name : names->items) {
      if (name.kind != JsonValue::Kind::String) return std::nullopt;
      const std::string_view key = trim(name.text);
      // Aliases get the same entry, and a name that comes up twice keeps the later one, as in the
      // command's listing.
      if (!key.empty()) table[std::string(key)] = entry;
    }
  }
  return table;
}

std::optional<ApiListing> list_containers_through_api(const std::vector<std::string>& sockets,
                                                      const std::stop_token& stop) {
  for (const std::string& socket : sockets) {
    Result<ApiAnswer> answer = api_get(socket, kListingPath, stop);
    if (!answer || answer->status != 200) continue;
    std::optional<ContainerTable> table = parse_api_listing(answer->body);
    if (table) return ApiListing{std::move(*table), socket};
  }
  return std::nullopt;
}

bool image_present_through_api(const std::string& socket, const std::string& image, const std::stop_token& stop) {
  Result<ApiAnswer> answer = api_get(socket, "/v4.0.0/libpod/images/" + api_request_text(image) + "/exists", stop);
  return answer && answer->status == 204;
}

ActionAnswer container_action_through_api(const std::string& socket, const std::string& container,
                                          ContainerAction action, const std::stop_token& stop) {
  const char* verb = action == ContainerAction::Stop ? "stop" : "start";
  // A POST states its length even with nothing to send, so that the service does not wait for a
  // body.
  Result<ApiAnswer> answer = api_request(
      socket,
      "POST /v4.0.0/libpod/containers/" + api_request_text(container) + "/" + verb +
          " HTTP/1.0\r\nHost: podman\r\nContent-Length: 0\r\n\r\n",
      kActionLimits, stop);
  if (!answer) return ActionAnswer::NotAnswered;
  if (answer->status == 204) return ActionAnswer::Done;
  if (answer->status == 304) return ActionAnswer::AlreadySo;
  return ActionAnswer::NotAnswered;
}

}  // namespace velmo
