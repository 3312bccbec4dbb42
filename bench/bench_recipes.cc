/*
 * Builds recipe texts from string literals and writes the numbered ones into the recipes folder of
 * a data folder. The numbered recipes share one template: slow_recipe edits the text of
 * small_recipe by searching for two exact lines, so the two must be changed together. Both public
 * write functions go through write_recipe, which derives the file name from the number alone. The
 * large recipe grows setting by setting until the next one would pass the limit.
 */
#include "bench_recipes.h"

#include <cstdio>
#include <fstream>

namespace velmo::bench {

namespace {

// Pads to two digits but does not cut to two: 7 gives "07" and 123 gives "123". Ids and file names
// both use it, so they stay in step.
std::string two_digits(int number) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", number);
  return text;
}

}  // namespace

// For number 7 the id is bench-07, the port 36107 and the volume vantro-bench-07-data. Numbers
// from 1 up keep clear of ports 36000 and 36001, which the recipes with fixed ids take.
std::string small_recipe(int number) {
  const std::string id = "bench-" + two_digits(number);
  return "# A small app of the end-to-end test image, for measuring.\n"
         "services:\n"
         "  " + id + ":\n"
         "    image: localhost/velmo-test:1.0\n"
         "    restart: unless-stopped\n"
         "    ports:\n"
         "      - 127.0.0.1:${VANTRO_PORT}:8080\n"
         "    environment:\n"
         "      MODE: bench\n"
         "      ADDRESS: http://127.0.0.1:${VANTRO_PORT}/\n"
         "      TZ: ${TZ:-Europe/Berlin}\n"
         "    volumes:\n"
         "      - data:/data\n"
         "x-velmo:\n"
         "  format: 1\n"
         "  id: " + id + "\n"
         "  name: Bench " + two_digits(number) + "\n"
         "  category: Measuring\n"
         "  summary: A small app that answers on its health path.\n"
         "  port: " + std::to_string(36100 + number) + "\n"
         "  ready: /health\n"
         "volumes:\n"
         "  data:\n"
         "    name: vantro-" + id + "-data\n";
}

// Both searched lines must stand in small_recipe exactly as here, spaces and line end included,
// because neither search result is tested.
std::string slow_recipe(int number) {
  std::string text = small_recipe(number);
  const std::string image_line = "    image: localhost/velmo-test:1.0\n";
  // The position found plus the line's length is the start of the next line, so the command lands
  // between image and restart.
  text.insert(text.find(image_line) + image_line.size(),
              "    command:\n      - /bin/sh\n      - -c\n      - sleep 1; exec /bin/sh /init\n");
  const std::string format = "  format: 1\n";
  text.replace(text.find(format), format.size(), "  format: 2\n");
  return text;
}

namespace {

// A recipes folder that already exists is no error, and a file of the same name is overwritten.
// Binary mode keeps the line ends as LF on every platform.
bool write_recipe(const std::filesystem::path& data_folder, int number, const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories(data_folder / "recipes", error);
  if (error) return false;
  std::ofstream file(data_folder / "recipes" / ("bench-" + two_digits(number) + ".yaml"), std::ios::binary);
  file << text;
  return static_cast<bool>(file);
}

}  // namespace

// Stops at the first failure and leaves the files already written in place. A count of 0 writes
// nothing and succeeds.
bool write_small_recipes(const std::filesystem::path& data_folder, int first, int count) {
  for (int number = first; number < first + count; ++number) {
    if (!write_recipe(data_folder, number, small_recipe(number))) return false;
  }
  return true;
}

// Shares its file name with the small recipe of that number, so the later of the two replaces the
// earlier.
bool write_slow_recipe(const std::filesystem::path& data_folder, int number) {
  return write_recipe(data_folder, number, slow_recipe(number));
}

// DB_PASSWORD and the default of DB_NAME must agree between the app and db, since the app logs in
// with them.
std::string recipe_with_helpers() {
  return "# The app and two helpers.\n"
         "services:\n"
         "  bench-board:\n"
         "    image: docker.io/library/board:1.4.2\n"
         "    restart: unless-stopped\n"
         "    command:\n"
         "      - serve\n"
         "      - --port=3000\n"
         "    ports:\n"
         "      - 127.0.0.1:${VANTRO_PORT}:3000\n"
         "    depends_on:\n"
         "      - db\n"
         "      - cache\n"
         "    environment:\n"
         "      DATABASE_URL: postgres://board:${DB_PASSWORD}@db:5432/${DB_NAME:-board}\n"
         "      PUBLIC_URL: http://127.0.0.1:${VANTRO_PORT}/\n"
         "      TZ: ${TZ:-Europe/Berlin}\n"
         "      CACHE: redis://cache:6379\n"
         "    volumes:\n"
         "      - files:/srv/files\n"
         "  db:\n"
         "    image: docker.io/library/postgres:16.2\n"
         "    restart: unless-stopped\n"
         "    environment:\n"
         "      POSTGRES_USER: board\n"
         "      POSTGRES_PASSWORD: ${DB_PASSWORD}\n"
         "      POSTGRES_DB: ${DB_NAME:-board}\n"
         "    volumes:\n"
         "      - db:/var/lib/postgresql/data\n"
         "  cache:\n"
         "    image: docker.io/library/redis:7.2.4\n"
         "    restart: unless-stopped\n"
         "x-velmo:\n"
         "  format: 2\n"
         "  id: bench-board\n"
         "  name: Bench Board\n"
         "  category: Planning\n"
         "  summary: A board for tasks, with a database and a cache.\n"
         "  port: 36000\n"
         "  ready: /api/health\n"
         "  secrets:\n"
         "    DB_PASSWORD: 24\n"
         "volumes:\n"
         "  files:\n"
         "    name: vantro-bench-board-files\n"
         "  db:\n"
         "    name: vantro-bench-board-db\n";
}

// The limit must leave room for all eight services and one setting: a first candidate that is
// already too long is returned as it is.
std::string large_recipe(std::size_t limit) {
  static const char* kServices[] = {"bench-large", "db", "cache", "queue", "search", "mail", "worker", "proxy"};
  std::string head = "# Eight containers with long environments.\nservices:\n";
  std::string tail =
      "x-velmo:\n"
      "  format: 2\n"
      "  id: bench-large\n"
      "  name: Bench Large\n"
      "  category: Measuring\n"
      "  summary: As large as a recipe may be.\n"
      "  port: 36001\n"
      "  ready: /health\n"
      "  secrets:\n"
      "    LARGE_SECRET: 32\n"
      "volumes:\n";
  std::string services;
  for (const char* service : kServices) {
    const std::string name = service;
    services += "  " + name + ":\n    image: docker.io/library/" + (name == "bench-large" ? "large" : name) + ":2.1.0\n";
    if (name == "bench-large") {
      services += "    ports:\n      - 127.0.0.1:${VANTRO_PORT}:8080\n";
    } else {
      services += "    depends_on:\n      - bench-large\n";
    }
    services += "    volumes:\n      - " + name + ":/var/lib/" + name + "\n";
    services += "    environment:\n      SECRET: ${LARGE_SECRET}\n";
    tail += "  " + name + ":\n    name: vantro-bench-large-" + name + "\n";
  }
  // Environment lines are added round the services until the limit is near.
  std::string text;
  for (int line = 0;; ++line) {
    const std::string entry = "      SETTING_" + std::to_string(line) +
                              ": http://127.0.0.1:${VANTRO_PORT}/${PATH_" + std::to_string(line) + ":-part}/end\n";
    std::string grown = services;
    // Insert after the SECRET line of service (line % 8).
    std::size_t at = 0;
    for (int skip = 0; skip <= line % 8; ++skip) at = grown.find("SECRET: ${LARGE_SECRET}\n", at) + 24;
    grown.insert(at, entry);
    const std::string candidate = head + grown + tail;
    // Tested before services and text take over the new line, so text stays the last one that
    // fitted. An entry with a three-digit number has 73 bytes, so for 65536 the result is at most
    // 72 bytes short.
    if (candidate.size() > limit) return text.empty() ? candidate : text;
    services = std::move(grown);
    text = candidate;
  }
}

}  // namespace velmo::bench
