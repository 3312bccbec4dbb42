/*
 * Checks the name, finds the app "ollama", gets a runtime, starts the app unless it is ready, and
 * then pulls inside its container. A failing step returns at once, so the cheap checks come first
 * and a bad name never starts anything.
 */
#include "commands/model_fetch.h"

#include "catalogue/catalogue.h"
#include "containers/app_state.h"
#include "containers/runtime.h"
#include "containers/start_app.h"

namespace velmo {

namespace {

// The name reaches Ollama's command line inside the container, so only a narrow alphabet passes.
bool is_model_name(const std::string& name) {
  // The length counts bytes. A byte outside ASCII fits none of the ranges below, so an accented
  // letter is refused.
  if (name.empty() || name.size() > 100) return false;
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == ':' || c == '/' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

Result<std::string> fetch_model(CoreContext& context, const std::optional<std::string>& given) {
  const std::string name = given.value_or(kDefaultModel);
  if (!is_model_name(name)) {
    return fail("\"" + name + "\" is not the name of a model. Names look like " + kDefaultModel + ".");
  }
  // Ollama would read it as one of its options ("--insecure") and pull nothing.
  if (name.front() == '-') {
    return fail("\"" + name + "\" is not the name of a model: a name never begins with \"-\". Names look like " +
                kDefaultModel + ".");
  }
  Result<Recipe> ollama = find_app(context.catalogue.recipes, "ollama");
  if (!ollama) return ollama.failure();
  Result<Runtime> runtime = ensure_runtime(context);
  if (!runtime) return runtime.failure();
  // Any state but Ready goes through the start, also a container that runs but does not answer
  // yet. The port that comes back is not needed, because the pull goes through exec.
  if (app_state(context, *ollama, runtime->containers).kind != AppState::Kind::Ready) {
    Result<std::uint16_t> started = start_with_uses(context, *runtime, context.catalogue, *ollama);
    if (!started) return started.failure();
  }
  // The size belongs to the default model, so a given name gets a line without one, even if it is
  // the default's.
  write_line(context, given ? "Fetching the model " + name + " into Ollama ..."
                            : "Fetching the model " + name + " into Ollama, about 2 GB the first time ...");
  auto run = context.runner->run_attached(runtime->program, {"exec", ollama->container, "ollama", "pull", name}, {},
                                          OutputMode::Shown, output_to_sink(context));
  // Three endings are kept apart: the program could not be run, it was stopped and has no exit
  // code, or Ollama itself gave a code other than 0. The empty value must be ruled out before it
  // is dereferenced.
  if (!run.ok()) return fail("Fetching " + name + " failed: " + run.error().text() + ".");
  if (!run.value()) return fail("Fetching " + name + " was stopped.");
  if (*run.value() != 0) {
    return fail("Ollama could not fetch " + name + " (exit code " + std::to_string(*run.value()) +
                "). Check the name and the connection. See: velmo logs ollama");
  }
  return name;
}

}  // namespace velmo
