/*
 * Finds a container runtime that answers, lists its containers and runs its commands, turning
 * failures into messages for the user. Detection is a listing: a runtime counts as usable when its
 * containers can be listed, and that table is kept in the Runtime it gives back. For Podman the
 * API sockets are tried first and the program second, and both ways end in the same ContainerTable
 * or ListingFailure. ensure_runtime adds one repair outside Linux: it prepares Podman's machine
 * and detects again.
 */
#include "containers/runtime.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/text.h"
#include "containers/podman_machine.h"
#include "containers/runtime_api.h"
#include "platform/user.h"

namespace velmo {

namespace {

constexpr std::chrono::seconds kListingLimit{15};
// As the API's answers: far beyond any real listing, and a bound on the memory it may take.
constexpr std::size_t kListingOutputLimit = std::size_t{64} << 20;


struct RuntimeRow {
  const char* program;
  const char* display_name;
};

// Tried in this order, so Podman is taken when both runtimes answer.
constexpr RuntimeRow kRuntimes[] = {{"podman", "Podman"}, {"docker", "Docker"}};

std::string command_text(const std::string& program, const std::vector<std::string>& arguments) {
  if (arguments.empty()) return program;
  return program + " " + join(arguments, " ");
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Podman 4.3 puts its human status ("Up 5 seconds ago", "Exited (0) 3 seconds ago") where
// newer Podman and Docker put the state word; both must give the same word.
std::string state_word(std::string_view field) {
  // The prefixes include the space and the parenthesis, so a bare state word such as "Exited" is
  // not caught by them and is only put into lower case.
  const std::string_view state = trim(field);
  if (starts_with(state, "Up ")) return "running";
  if (starts_with(state, "Exited (")) return "exited";
  return to_lower(state);
}

// The value after "{key}=" (Docker prints "key=value,...") or "{key}:" (Podman
// "map[key:value ...]"): the run of characters the value may hold, so that neither form's
// separators leak into it.
template <typename Allowed>
std::string label_value(std::string_view labels, std::string_view key, Allowed allowed) {
  // "vantro.app=wiki,other=1" and "map[vantro.app:wiki other:1]" both give "wiki": the comma and
  // the space are not allowed characters and end the value. A missing key, or one not followed by
  // "=" or ":", gives an empty text, the same as an empty value.
  const std::size_t found = labels.find(key);
  if (found == std::string_view::npos) return {};
  std::size_t at = found + key.size();
  if (at >= labels.size() || (labels[at] != '=' && labels[at] != ':')) return {};
  ++at;
  std::size_t end = at;
  while (end < labels.size() && allowed(labels[end])) ++end;
  return std::string(labels.substr(at, end - at));
}

std::string recipe_label(std::string_view labels) {
  return label_value(labels, "vantro.recipe", [](char c) { return is_hex_digit(c); });
}

// The characters an app id may hold.
std::string app_label(std::string_view labels) {
  return label_value(labels, "vantro.app",
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// A line is names, state and labels with a tab between them. A line without a tab is skipped; one
// without a second tab still counts, with empty labels.
void add_listing_line(ContainerTable& table, std::string_view line) {
  const std::size_t first_tab = line.find('\t');
  if (first_tab == std::string_view::npos) return;
  const std::string_view names = line.substr(0, first_tab);
  const std::string_view rest = line.substr(first_tab + 1);
  const std::size_t second_tab = rest.find('\t');
  // Without a second tab the length is npos, which takes the whole rest as the state.
  const std::string_view state = rest.substr(0, second_tab);
  const std::string_view labels =
      second_tab == std::string_view::npos ? std::string_view{} : rest.substr(second_tab + 1);

  const ContainerEntry entry{state_word(state), recipe_label(labels), app_label(labels)};
  // One container may have several names, separated by commas; each becomes a key with a copy of
  // the same entry. A name that comes again replaces the earlier entry.
  for (const std::string& name : split(names, ',')) {
    const std::string_view key = trim(name);
    if (!key.empty()) table[std::string(key)] = entry;
  }
}

// Podman runs in a machine of its own on Windows and macOS; on Linux it answers through the
// service of its socket, which nothing starts for the user.
std::string runtime_hint(const std::string& program, System system) {
  if (program == "podman" && system == System::Linux) {
    return " Start its service with: " + podman_service_command(running_as_superuser());
  }
  if (program == "podman") {
    return " Start it with: podman machine start (the first time: podman machine init)";
  }
  return " Start the Docker service.";
}

// The detail has a different form for each kind. For NotRunning it is empty or starts with its own
// line break, so it goes last; for NoAnswer it is a short reason that fits into the parentheses.
std::string reason_line(const RuntimeRow& row, const ListingFailure& failure, System system) {
  std::string line = std::string("  ") + row.display_name + " ";
  switch (failure.kind) {
    case ListingFailure::Kind::RuntimeMissing:
      return line + "is not installed.";
    case ListingFailure::Kind::NotRunning:
      return line + "is installed but not running." + runtime_hint(row.program, system) + failure.detail;
    case ListingFailure::Kind::NoAnswer:
      return line + "is installed but did not answer (" + failure.detail + ")." + runtime_hint(row.program, system);
  }
  return line;
}

// An app has a settings file once it was started; before that nothing of value lives in
// Podman's machine, so creating one is safe.
bool is_first_use(const std::filesystem::path& data_folder) {
  // A missing apps folder makes the iterator equal to the end at once, so the answer is true.
  std::error_code error;
  std::filesystem::directory_iterator apps(data_folder / "apps", error);
  // Stepping with an error code: the range-for's step throws when a folder cannot be read.
  for (; !error && apps != std::filesystem::directory_iterator(); apps.increment(error)) {
    // Kept apart from the loop's own error code, so that one entry that cannot be examined does
    // not end the search through the others.
    std::error_code entry_error;
    if (apps->is_directory(entry_error) && std::filesystem::is_regular_file(apps->path() / ".env", entry_error)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Gives the first line that is not blank, trimmed and with a leading line break, so that callers
// can append it to a message as it is; text with nothing but blanks gives an empty string.
std::string first_said_line(const std::string& text) {
  for (const std::string& line : split_lines(text)) {
    const std::string_view said = trim(line);
    if (!said.empty()) return "\n    It said: " + std::string(said);
  }
  return {};
}

Outcome run_command(ProgramRunner& runner, const std::string& program, const std::vector<std::string>& arguments,
                    std::stop_token stop) {
  RunControl control;
  control.stop = std::move(stop);
  return run_command(runner, program, arguments, control);
}

Outcome run_command(ProgramRunner& runner, const std::string& program, const std::vector<std::string>& arguments,
                    const RunControl& control) {
  const RunResult<CapturedOutput> run = runner.run_captured(program, arguments, kCommandLimit, control);
  const std::string command = command_text(program, arguments);
  // Two different failures: here the run itself gave no result, and the error's text is the
  // reason. A program that ran and reported a failure has an exit code, and its first line on
  // stderr is the reason.
  if (!run.ok()) return fail(in_quotes(command) + " failed (" + run.error().text() + ").");
  if (run.value().exit_code != 0) {
    return fail(in_quotes(command) + " failed." + first_said_line(run.value().stderr_text));
  }
  return Outcome::success();
}

// The output is not captured here, so the message can only give the error, the signal or the exit
// code. It quotes shown_arguments in place of the real arguments, which leaves it to the caller
// what the message reveals.
Outcome run_attached_command(ProgramRunner& runner, const std::string& program,
                             const std::vector<std::string>& arguments, const Environment& environment,
                             OutputMode mode, const std::string& shown_arguments, const RunControl& control) {
  const RunResult<std::optional<std::int32_t>> run = runner.run_attached(program, arguments, environment, mode, control);
  std::string reason;
  if (!run.ok()) {
    reason = run.error().text();
  } else if (!run.value()) {
    // A run that succeeded without an exit code was ended by a signal; this has to be tested
    // before the value is read below.
    reason = "stopped by a signal";
  } else if (*run.value() != 0) {
    reason = "exit code " + std::to_string(*run.value());
  } else {
    return Outcome::success();
  }
  return fail(in_quotes(command_text(program, {shown_arguments})) + " failed (" + reason + ").");
}

ContainerTable parse_container_listing(const std::string& listing) {
  ContainerTable table;
  for (const std::string& line : split_lines(listing)) add_listing_line(table, line);
  return table;
}

std::variant<ContainerTable, ListingFailure> list_containers(ProgramRunner& runner, const std::string& program,
                                                            std::stop_token stop) {
  RunControl control;
  control.stop = std::move(stop);
  control.output_limit = kListingOutputLimit;
  control.only_asks = true;
  // Labels come last because they are free text: add_listing_line splits at the first two tabs
  // only, so a further tab stays within the labels. With "-a" stopped containers are listed too.
  const RunResult<CapturedOutput> run = runner.run_captured(
      program, {"ps", "-a", "--format", "{{.Names}}\t{{.State}}\t{{.Labels}}"}, kListingLimit, control);
  if (!run.ok()) {
    // Only a program that was not found counts as missing. Other run errors, such as a passed time
    // limit, mean installed without an answer, and an exit code other than 0 means installed but
    // not running.
    if (run.error().kind == RunError::Kind::ProgramNotFound) return ListingFailure{ListingFailure::Kind::RuntimeMissing, {}};
    return ListingFailure{ListingFailure::Kind::NoAnswer, run.error().text()};
  }
  if (run.value().exit_code != 0) {
    return ListingFailure{ListingFailure::Kind::NotRunning, first_said_line(run.value().stderr_text)};
  }
  return parse_container_listing(run.value().stdout_text);
}

std::variant<ContainerTable, ListingFailure> list_containers(const CoreContext& context, const std::string& program,
                                                            std::string* api_socket) {
  if (program == "podman" && !context.podman_sockets.empty()) {
    // No listing from the sockets is not a failure yet: the program is asked next. api_socket is
    // written only when a socket answered, so a caller that passes an empty text can tell which
    // way was used.
    if (std::optional<ApiListing> listed = list_containers_through_api(context.podman_sockets, context.stop)) {
      if (api_socket != nullptr) *api_socket = listed->socket;
      return std::move(listed->containers);
    }
  }
  return list_containers(*context.runner, program, context.stop);
}

// Replaces the table, the socket and the time together or not at all. When the listing fails, the
// runtime keeps its earlier values and the caller is not told.
void refresh_containers(const CoreContext& context, Runtime& runtime) {
  std::string api_socket;
  // Taken before the listing, so listed_at is never later than the state the table shows; a change
  // made while the listing ran does not look older than it.
  const auto began = std::chrono::steady_clock::now();
  auto listing = list_containers(context, runtime.program, &api_socket);
  if (auto* table = std::get_if<ContainerTable>(&listing)) {
    runtime.containers = std::move(*table);
    runtime.api_socket = std::move(api_socket);
    runtime.listed_at = began;
  }
}

namespace {

// Shared by both detect_runtime overloads, which differ only in how they list. The lister gets the
// program and a text to fill with the API socket, and the first runtime that gives a table wins.
template <typename Lister>
Result<Runtime> detect_with(System system, Lister&& list) {
  std::vector<std::string> reasons;
  bool installed = false;
  bool podman_silent = false;  // installed, and it does not answer
  for (const RuntimeRow& row : kRuntimes) {
    // A fresh text for each runtime, so that nothing from Podman's attempt reaches Docker's
    // result.
    std::string api_socket;
    const auto began = std::chrono::steady_clock::now();
    auto listing = list(row.program, api_socket);
    if (auto* table = std::get_if<ContainerTable>(&listing)) {
      return Runtime{row.program, row.display_name, std::move(*table), std::move(api_socket), began};
    }
    const ListingFailure& failure = std::get<ListingFailure>(listing);
    if (failure.kind != ListingFailure::Kind::RuntimeMissing) {
      installed = true;
      if (std::string_view(row.program) == "podman") podman_silent = true;
    }
    reasons.push_back(reason_line(row, failure, system));
  }
  // One installed runtime is enough for the advice to start it; setup is suggested only when both
  // are missing. The failure kind looks at Podman alone: Podman silent and Docker missing gives
  // PodmanNotStarted, while Podman missing and Docker stopped gives Other.
  return fail("No usable container runtime was found.\n" + join(reasons, "\n") + "\n" +
                  (installed ? "Start it and try again." : "Set it up with: velmo setup"),
              podman_silent ? FailureKind::PodmanNotStarted : FailureKind::Other);
}

}  // namespace

std::string podman_service_command(bool superuser) {
  return superuser ? "systemctl start podman.socket" : "systemctl --user start podman.socket";
}

Result<Runtime> detect_runtime(ProgramRunner& runner, System system) {
  // This way has no sockets to ask, so the Runtime's api_socket stays empty.
  return detect_with(system, [&runner](const std::string& program, std::string&) { return list_containers(runner, program); });
}

Result<Runtime> detect_runtime(const CoreContext& context) {
  return detect_with(context.system, [&context](const std::string& program, std::string& api_socket) {
    return list_containers(context, program, &api_socket);
  });
}

// Asks by listing, so it can block for as long as kListingLimit allows. A runtime that is stopped
// or does not answer still counts as installed.
bool runtime_installed(ProgramRunner& runner, const std::string& program) {
  const auto listing = list_containers(runner, program);
  const auto* failure = std::get_if<ListingFailure>(&listing);
  return failure == nullptr || failure->kind != ListingFailure::Kind::RuntimeMissing;
}

Result<Runtime> ensure_runtime(CoreContext& context) {
  Result<Runtime> detected = detect_runtime(context);
  // A usable Docker also ends here, so Podman's machine is not touched when Docker can do the
  // work. On Linux there is no machine to prepare, and the failure already carries the hint for
  // the service.
  if (detected.ok() || context.system == System::Linux) return detected;

  const Result<bool> prepared = prepare_podman_machine(
      *context.runner, is_first_use(context.data_folder),
      [&context](const std::string& line) { write_line(context, line); });
  if (!prepared.ok()) return prepared.failure();
  // detected still holds the failure from before the machine was started, so the runtimes have to
  // be listed anew.
  if (prepared.value()) return detect_runtime(context);
  // Nothing was prepared, so the first failure still holds, with its reason for each runtime.
  return detected;
}

}  // namespace velmo
