// Every read from the web goes through here: the address rule, fetching a small text with
// the outside program `curl` (run through the context's ProgramRunner), and reading a recipe
// text from a file name or a web address. No state; safe from several threads at once as
// long as each caller uses its own context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "context/context.h"

namespace velmo {

// Largest text a fetch or a file read gives (bytes), and the longest address.
inline constexpr std::size_t kMaxTextBytes = 65536;
inline constexpr std::size_t kMaxAddressBytes = 300;

// curl's arguments for one fetch: "-q" first so that no ~/.curlrc changes them, no URL
// globbing, HTTPS only (plain HTTP to this computer), redirects only to HTTPS, the size and
// the time capped, HTTP errors as failures, the answer on standard output or into the file;
// "--" keeps the address from reading as an option.
std::vector<std::string> curl_arguments(const std::string& address, std::uint64_t max_bytes, int max_seconds,
                                        const std::optional<std::filesystem::path>& output_file = std::nullopt);

// Success when the address may be handed to curl: at most 300 bytes of printable ASCII
// without the ten refused characters, and either "https://" with a host part that is not
// empty, does not start with "-" and holds no "@", or "http://" to 127.0.0.1 or localhost.
// Every failure gives the one address message.
Outcome check_fetch_address(const std::string& address);

// What follows a fetch of an address on this build's website that reached no host, when that
// website is a placeholder (a host under ".example", which no one serves): a line that says so and how a
// build names its site; otherwise nothing.
std::string placeholder_site_note(const std::string& address);

// True when the text starts with "https://" or "http://" (exact case).
bool is_web_address(std::string_view text);

// The host part of an "https://" address: after the scheme, up to the first "/", "?" or
// "#". Empty for any other text.
std::string https_host(std::string_view address);

// The text at the address (at most 65536 bytes, as the runner decoded it), or one message:
// the address message, curl missing, a run error, curl's failure with the line it said,
// or a text too large to be a recipe. Blocks up to 30 seconds.
Result<std::string> fetch_text(const CoreContext& context, const std::string& address);

// fetch_text for a web address; otherwise the named file, at most 65536 bytes of UTF-8.
Result<std::string> read_source(const CoreContext& context, const std::string& source);

}  // namespace velmo
