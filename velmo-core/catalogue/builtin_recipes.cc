/*
 * Holds the recipes that come with the program as Compose texts with an extra x-velmo section, and
 * turns them into checked Recipe objects. The text functions insert image registries and lesson
 * addresses from site.h. check_builtin_recipes() runs the texts through check_recipe(),
 * builtin_recipes_checked() keeps that result for the life of the process, and builtin_recipes()
 * reduces it to a plain list. The n8n, Open WebUI and Ollama texts depend on one another through
 * the network name vantro-ollama.
 */
#include "catalogue/builtin_recipes.h"

#include <string>
#include <vector>

#include "recipe/recipe_check.h"
#include "site.h"

namespace velmo {
namespace {

std::string lesson(const std::string& path) { return site::kCourseSite + path; }

// The network is external, so Compose does not create it and refuses to start the app until
// vantro-ollama exists; the Ollama recipe defines it.
std::string n8n_text() {
  // Several values occur twice and must change together: the n8n version in image and
  // fallback-image, the inner port 5678 in ports and N8N_PORT, and the name N8N_ENCRYPTION_KEY in
  // environment and secrets. The text is YAML, so indentation counts even around the inserted
  // addresses, and "false" is quoted because Compose does not accept bare booleans as environment
  // values.
  return R"(name: vantro-n8n
services:
  n8n:
    image: )" + site::kDockerHub + R"(/n8nio/n8n:2.40.7
    container_name: vantro-n8n
    restart: unless-stopped
    ports:
      - 127.0.0.1:${VANTRO_PORT}:5678
    environment:
      N8N_HOST: localhost
      N8N_PORT: "5678"
      N8N_PROTOCOL: http
      N8N_SECURE_COOKIE: "false"
      # Without it n8n builds its webhook, form and OAuth addresses from its inner port.
      N8N_WEBHOOK_URL: http://localhost:${VANTRO_PORT}/
      N8N_ENCRYPTION_KEY: ${N8N_ENCRYPTION_KEY}
      GENERIC_TIMEZONE: ${GENERIC_TIMEZONE:-Europe/Berlin}
      # Nothing about the user goes to the makers, no news of versions (the version is
      # pinned), no first-start survey.
      N8N_DIAGNOSTICS_ENABLED: "false"
      N8N_VERSION_NOTIFICATIONS_ENABLED: "false"
      N8N_PERSONALIZATION_ENABLED: "false"
    volumes:
      - data:/home/node/.n8n
    networks:
      - ollama
volumes:
  data:
    name: vantro-n8n-data
networks:
  ollama:
    name: vantro-ollama
    external: true
x-velmo:
  format: 1
  id: n8n
  name: n8n
  category: Automation
  summary: Build dependable workflows that connect your tools and data.
  port: 35678
  ready: /
  open: /
  # Docker Hub first: n8n's own address forwards there and shares one pull limit.
  fallback-image: )" + site::kN8nRegistry + R"(/n8nio/n8n:2.40.7
  secrets:
    N8N_ENCRYPTION_KEY: 32
  lesson: )" + lesson("/books/T05-L01") + R"(
  disk-mb: 1200
  # n8n reaches Ollama once it runs; opening n8n does not download and start it.
  starts-used: false
)";
}

// Stands alone, without the shared network. Only the web port is published, in line with
// DISABLE_SSH, so Git access goes over HTTP. Data and configuration lie in two named volumes, and
// both are needed to keep an installation when its container is replaced.
std::string gitea_text() {
  return R"(name: vantro-gitea
services:
  gitea:
    image: )" + site::kGiteaRegistry + R"(/gitea:1.27.3-rootless
    container_name: vantro-gitea
    restart: unless-stopped
    ports:
      - 127.0.0.1:${VANTRO_PORT}:3000
    environment:
      GITEA__database__DB_TYPE: sqlite3
      GITEA__database__PATH: /var/lib/gitea/gitea.db
      GITEA__server__ROOT_URL: http://127.0.0.1:${VANTRO_PORT}/
      GITEA__server__DISABLE_SSH: "true"
      GITEA__service__DEFAULT_PRIVATE: "false"
      GITEA__service__FORCE_PRIVATE: "false"
      GITEA__service__DISABLE_REGISTRATION: "true"
    volumes:
      - data:/var/lib/gitea
      - config:/etc/gitea
volumes:
  data:
    name: vantro-gitea-data
  config:
    name: vantro-gitea-config
x-velmo:
  format: 1
  id: gitea
  name: Gitea
  category: Git server
  summary: Host local Git repositories and collaborate through a browser interface.
  port: 33009
  ready: /api/healthz
  open: /
  lesson: )" + lesson("/books/T03-L04") + R"(
  disk-mb: 200
)";
}

// The default OLLAMA_BASE_URL works through the shared network, where Docker resolves the
// container name vantro-ollama; renaming that container or changing its inner port in
// ollama_text() means changing it here too. The default applies when the variable is unset or
// empty.
std::string open_webui_text() {
  return R"(name: vantro-open-webui
services:
  open-webui:
    image: )" + site::kGithubRegistry + R"(/open-webui/open-webui:v0.11.4
    container_name: vantro-open-webui
    restart: unless-stopped
    ports:
      - 127.0.0.1:${VANTRO_PORT}:8080
    environment:
      # Ollama on the shared network; for an Ollama on the computer itself the user sets
      # the address under which the containers reach the computer, port 11434.
      OLLAMA_BASE_URL: ${OLLAMA_BASE_URL:-http://vantro-ollama:11434}
      # Signs who is signed in; kept in the settings file, so a new container keeps them.
      WEBUI_SECRET_KEY: ${WEBUI_SECRET_KEY}
    volumes:
      - data:/app/backend/data
    networks:
      - ollama
volumes:
  data:
    name: vantro-open-webui-data
networks:
  ollama:
    name: vantro-ollama
    external: true
x-velmo:
  format: 1
  id: open-webui
  name: Open WebUI
  category: AI workspace
  summary: Chat with language models that run on your own computer, through Ollama.
  port: 33000
  ready: /health
  open: /
  secrets:
    WEBUI_SECRET_KEY: 32
  lesson: )" + lesson("/books/T02-L04") + R"(
  disk-mb: 5600
)";
}

// Defines the network that the n8n and Open WebUI texts join. The key is apps here and ollama
// there; what ties them together is the name vantro-ollama, which must match in all three.
std::string ollama_text() {
  // OLLAMA_HOST listens on every interface inside the container, as the published port and the
  // other containers could not reach it on the container's own loopback. On the computer itself
  // the port is bound to 127.0.0.1.
  return R"(name: vantro-ollama
services:
  ollama:
    image: )" + site::kDockerHub + R"(/ollama/ollama:0.40.2
    container_name: vantro-ollama
    restart: unless-stopped
    ports:
      - 127.0.0.1:${VANTRO_PORT}:11434
    environment:
      OLLAMA_HOST: 0.0.0.0:11434
      # Models run on this computer only: no remote inference, no web search.
      OLLAMA_NO_CLOUD: "1"
    volumes:
      - data:/root/.ollama
    networks:
      - apps
volumes:
  data:
    name: vantro-ollama-data
networks:
  # Other apps reach Ollama here at http://vantro-ollama:11434.
  apps:
    name: vantro-ollama
x-velmo:
  format: 1
  id: ollama
  name: Ollama
  category: Local models
  summary: Runs language models on your own computer, for apps such as Open WebUI.
  port: 31434
  ready: /api/version
  open: /
  lesson: )" + lesson("/books/T11-L01") + R"(
  disk-mb: 4700
)";
}

}  // namespace

// The order here is the order of the checked list.
std::vector<std::string> builtin_recipe_texts() {
  return {n8n_text(), gitea_text(), open_webui_text(), ollama_text()};
}

// Stops at the first text that fails and gives no partial list, so one bad recipe withholds the
// others too.
Result<std::vector<Recipe>> check_builtin_recipes(const std::vector<std::string>& texts) {
  std::vector<Recipe> recipes;
  for (const std::string& text : texts) {
    Result<Recipe> recipe = check_recipe(text);
    if (!recipe) return fail("built-in recipe: " + recipe.message());
    // Marked here, after the check, so the mark comes from the code and not from the recipe text.
    // It must be set before the next line moves the recipe away.
    recipe->built_in = true;
    recipes.push_back(std::move(recipe).value());
  }
  return recipes;
}

// A failure is kept like a success: the texts are fixed, and later calls return the same message
// without checking again.
const Result<std::vector<Recipe>>& builtin_recipes_checked() {
  // A function-local static is initialised once, safely across threads.
  static const Result<std::vector<Recipe>> checked = check_builtin_recipes(builtin_recipe_texts());
  return checked;
}

// On failure the list is empty and the reason is lost; callers who need the message use
// builtin_recipes_checked(). Both branches name static objects, so the reference stays valid after
// the call and nothing is copied.
const std::vector<Recipe>& builtin_recipes() {
  static const std::vector<Recipe> none;
  const Result<std::vector<Recipe>>& checked = builtin_recipes_checked();
  return checked ? *checked : none;
}

}  // namespace velmo
