/*
 * Supplies the same kind of sample app in two forms: Recipe objects filled in field by field, and
 * recipe files as YAML text. The object with a helper is built on the plain one, so a change to
 * probe_recipe reaches both. In the texts ${VANTRO_PORT} and ${PROBE_TOKEN} stay as written, for
 * C++ expands nothing there; only the function arguments are put in.
 */
#include "support/sample_recipes.h"

namespace velmo::testing {

Recipe probe_recipe() {
  Recipe recipe;
  recipe.id = "probe";
  recipe.name = "Probe";
  recipe.category = "Test";
  recipe.summary = "A test app.";
  // The settings template below spells out the same number, so the two must change together.
  recipe.port = 34567;
  recipe.inside_port = 8080;
  recipe.ready_path = "/health";
  recipe.open_path = "/ui";
  recipe.container = "vantro-probe";
  recipe.image = "registry.example/probe:1.0";
  recipe.mounts = {Mount{"vantro-probe-data", "/data"}};
  recipe.environment = {EnvEntry{"MODE", FixedValue{"test"}}};
  recipe.settings_template =
      "# Settings of Probe. The Velmo reads this file when it starts the app.\nVANTRO_PORT=34567\n";
  return recipe;
}

Recipe probe_with_helper() {
  Recipe recipe = probe_recipe();
  Helper helper;
  helper.service = "db";
  helper.container = "vantro-probe-db";
  helper.image = "registry.example/db:2.0";
  helper.mounts = {Mount{"vantro-probe-db-data", "/var/db"}};
  recipe.helpers.push_back(helper);
  return recipe;
}

// The cache flag adds two pieces that belong together, the mount under the service and the named
// volume it refers to. std::string() around each choice is needed because two character pointers
// cannot be joined with +.
std::string probe_recipe_text(std::uint16_t port, bool with_cache_volume) {
  return "services:\n"
         "  probe:\n"
         "    image: registry.example/probe:1.0\n"
         "    ports:\n"
         "      - \"127.0.0.1:${VANTRO_PORT}:8080\"\n"
         "    environment:\n"
         "      TOKEN: ${PROBE_TOKEN}\n"
         "    volumes:\n"
         "      - data:/data\n" +
         std::string(with_cache_volume ? "      - cache:/cache\n" : "") +
         "volumes:\n"
         "  data:\n"
         "    name: vantro-probe-data\n" +
         std::string(with_cache_volume ? "  cache:\n    name: vantro-probe-cache\n" : "") +
         "x-velmo:\n"
         "  format: 1\n"
         "  id: probe\n"
         "  name: Probe\n"
         "  category: Test\n"
         "  summary: A test app.\n"
         "  port: " + std::to_string(port) + "\n"
         "  ready: /health\n"
         "  secrets:\n"
         "    PROBE_TOKEN: 16\n";
}

// The raw text starts right after the parenthesis, so the file has no blank first line.
std::string notes_recipe_text() {
  return R"(services:
  app:
    image: docker.io/library/busybox:1.36.1
    ports:
      - "127.0.0.1:${VANTRO_PORT}:8080"
x-velmo:
  format: 1
  id: notes
  name: Notes
  category: Notes
  summary: A small notebook.
  port: 34570
  ready: /
)";
}

// The tail follows the last line at column 0, so it brings its own indentation: "  key: value\n"
// would continue x-velmo, while "# note\n" is a comment.
std::string tool_recipe_text(const std::string& image, int port, const std::string& tail) {
  return "services:\n"
         "  tool:\n"
         "    image: " + image + "\n"
         "    ports:\n"
         "      - 127.0.0.1:${VANTRO_PORT}:8080\n"
         "x-velmo:\n"
         "  format: 1\n"
         "  id: tool\n"
         "  name: Tool\n"
         "  category: Tools\n"
         "  summary: A small test app.\n"
         "  port: " + std::to_string(port) + "\n"
         "  ready: /\n" + tail;
}

}  // namespace velmo::testing
