// The console program: one command per run, exit code 0 or 1.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "catalogue/builtin_recipes.h"
#include "catalogue/catalogue.h"
#include "context/context.h"
#include "commands/data_folder.h"
#include "commands/dispatch.h"
#include "commands/listing_ahead.h"
#include "containers/runtime_api.h"
#include "platform/clock.h"
#include "platform/probe.h"
#include "platform/system_runner.h"
#include "platform/environment.h"
#include "platform/opener.h"
#include "platform/program_entry.h"
#include "platform/random.h"

namespace {

void write_through(std::FILE* stream, std::string_view bytes) {
  // Lines appear as they are written, even when the output is a pipe.
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

class StandardOutputSink final : public velmo::ProgressSink {
 public:
  void write(std::string_view bytes) override { write_through(stdout, bytes); }

  // An outside program's lines go where the program would have written them itself.
  void program_line(velmo::OutputStream stream, std::string_view line) override {
    std::string text(line);
    text += '\n';
    write_through(stream == velmo::OutputStream::Error ? stderr : stdout, text);
  }
};

// A build with its tests, given VELMO_TEST_PATIENCE_MS, waits that many milliseconds (at
// most a minute) before it names a slow step or a download without news, and twice that
// before it gives the download up, so that the process tests meet them within seconds; a
// release build always waits 5 s, 60 s and 10 minutes.
void shorten_patience_for_tests(velmo::Patience& patience) {
#ifdef VELMO_TEST_PATIENCE
  const std::optional<std::string> text = velmo::non_empty_environment_variable("VELMO_TEST_PATIENCE_MS");
  if (!text) return;
  const std::optional<std::uint64_t> milliseconds = velmo::parse_unsigned(*text, 60000);
  if (!milliseconds || *milliseconds == 0) return;
  patience.slow_step = patience.download_quiet = std::chrono::milliseconds(*milliseconds);
  patience.download_given_up = 2 * patience.download_quiet;
  patience.download_look = std::max(std::chrono::milliseconds(1), patience.download_quiet / 10);
#else
  (void)patience;
#endif
}

void write_error(const std::string& message) {
  const std::string line = "velmo: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

int run_console(const velmo::Words& words) {
  const auto data_folder = velmo::find_data_folder(velmo::non_empty_environment_variable);
  if (!data_folder) {
    write_error("no home directory was found. Set VELMO_HOME.");
    return 1;
  }

  velmo::SystemRunner runner(/*hide_console=*/false);
  StandardOutputSink output;
  velmo::CoreContext context;
  context.data_folder = *data_folder;
  context.runner = &runner;
  context.output = &output;
  context.prober = velmo::probe_address;
  context.probes_at_once = true;
  context.sleeper = velmo::sleep_unless_stopped;
  context.random = velmo::system_random;
  context.opener = velmo::open_address;
  context.podman_sockets = velmo::podman_api_sockets_here(context.system);
  shorten_patience_for_tests(context.patience);

  // Reading and checking every added recipe is most of what a short command costs, so only
  // the commands that work with apps do it. A built-in recipe that fails its check is a fault
  // of this build: no command can be trusted.
  velmo::Outcome catalogue_read = velmo::Outcome::success();
  // A listing needs of each app only what it shows and asks the runtime about.
  const bool lists_first = velmo::command_lists_first(words);
  const auto read_catalogue = [&context, &catalogue_read, &data_folder, lists_first] {
    if (const auto& builtin = velmo::builtin_recipes_checked(); !builtin) {
      catalogue_read = builtin.failure();
      return;
    }
    context.catalogue = velmo::load_catalogue(
        *data_folder, lists_first ? velmo::CatalogueUse::Listing : velmo::CatalogueUse::Whole);
  };
  // The listing is asked while the catalogue is read.
  std::optional<velmo::ListingAhead> listing;
  if (lists_first) {
    listing.emplace(context, read_catalogue);
  } else if (velmo::command_reads_catalogue(words)) {
    read_catalogue();
  }
  if (!catalogue_read) {
    write_error(catalogue_read.message());
    return 1;
  }
  for (const std::string& warning : context.catalogue.warnings) write_error(warning);

  const velmo::Outcome outcome = velmo::dispatch_command(context, words, listing ? &*listing : nullptr);
  if (!outcome) {
    write_error(outcome.message());
    return 1;
  }
  return 0;
}

}  // namespace

VELMO_PROGRAM_ENTRY(run_console)
