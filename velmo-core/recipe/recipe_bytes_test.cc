// A checked recipe kept as bytes comes back as exactly the same Recipe, and no damaged
// record is taken for one.
#include "recipe/recipe_bytes.h"

#include <gtest/gtest.h>

#include "recipe/recipe_check.h"

namespace velmo {
namespace {

// Every field a format-1 recipe can set, each kind of environment value among them.
const char* const kEveryField = R"(services:
  app:
    image: docker.io/library/busybox:1.36
    ports:
      - 127.0.0.1:${VANTRO_PORT}:8080
    environment:
      KEY: ${APP_KEY}
      URL: http://localhost:${VANTRO_PORT}/
      TZ: ${TZ:-Europe/Berlin}
      PLAIN: text
    volumes:
      - data:/data
    networks:
      - own
      - models
volumes:
  data:
    name: vantro-full-data
networks:
  own:
    name: vantro-full
  models:
    name: vantro-ollama
    external: true
x-velmo:
  format: 1
  id: full
  name: Full
  category: Tools
  summary: Every field.
  port: 40100
  ready: /health
  open: /ui
  fallback-image: registry.example/busybox:1.36
  lesson: https://learn.example/full
  disk-mb: 300
  starts-used: false
  secrets:
    APP_KEY: 32
)";

// Format 2: helpers in start order, commands, values that mix text and references.
const char* const kHelpers = R"(services:
  board:
    image: docker.io/library/board:1.4.2
    command:
      - serve
      - --port=3000
    ports:
      - 127.0.0.1:${VANTRO_PORT}:3000
    depends_on:
      - db
    environment:
      DATABASE_URL: postgres://board:${DB_PASSWORD}@db:5432/${DB_NAME:-board}
    volumes:
      - files:/srv/files
  worker:
    image: docker.io/library/board:1.4.2
    command:
      - work
    depends_on:
      - board
  db:
    image: docker.io/library/postgres:16.2
    environment:
      POSTGRES_PASSWORD: ${DB_PASSWORD}
    volumes:
      - db:/var/lib/postgresql/data
x-velmo:
  format: 2
  id: board
  name: Board
  category: Planning
  summary: A board with a worker and a database.
  port: 36000
  ready: /api/health
  secrets:
    DB_PASSWORD: 24
volumes:
  files:
    name: vantro-board-files
  db:
    name: vantro-board-db
)";

std::vector<Recipe> samples() {
  std::vector<Recipe> recipes;
  for (const char* text : {kEveryField, kHelpers}) {
    Result<Recipe> recipe = check_recipe(text);
    EXPECT_TRUE(recipe) << recipe.message();
    if (recipe) recipes.push_back(std::move(recipe).value());
  }
  // What the catalogue sets after the check travels too.
  recipes[0].built_in = true;
  recipes[1].source = "https://shelf.example/board.yaml";
  return recipes;
}

// What a listing of the apps shows and asks the runtime about, and nothing else.
Recipe listed_part(const Recipe& recipe) {
  Recipe part;
  part.id = recipe.id;
  part.port = recipe.port;
  part.ready_path = recipe.ready_path;
  part.open_path = recipe.open_path;
  part.container = recipe.container;
  for (const Helper& helper : recipe.helpers) part.helpers.emplace_back().container = helper.container;
  return part;
}

TEST(RecipeBytes, GiveBackTheSameRecipe) {
  for (const Recipe& recipe : samples()) {
    std::string bytes;
    append_recipe_bytes(bytes, recipe);
    const std::optional<Recipe> back = recipe_from_bytes(bytes);
    ASSERT_TRUE(back) << recipe.id;
    EXPECT_TRUE(*back == recipe) << recipe.id;

    std::string listing;
    append_listing_bytes(listing, recipe);
    Recipe listed;
    ASSERT_TRUE(listing_from_bytes(listing, listed)) << recipe.id;
    EXPECT_TRUE(listed == listed_part(recipe)) << recipe.id;
  }
}

TEST(RecipeBytes, ADamagedRecordGivesNothing) {
  for (const Recipe& recipe : samples()) {
    std::string bytes;
    append_recipe_bytes(bytes, recipe);
    // Cut anywhere, or with something after it.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
      EXPECT_FALSE(recipe_from_bytes(std::string_view(bytes).substr(0, size))) << recipe.id << " cut at " << size;
    }
    EXPECT_FALSE(recipe_from_bytes(bytes + "x")) << recipe.id;
    // A length that claims more than there is.
    std::string long_id = bytes;
    long_id[0] = static_cast<char>(0xFF);
    EXPECT_FALSE(recipe_from_bytes(long_id)) << recipe.id;

    std::string listing;
    append_listing_bytes(listing, recipe);
    Recipe listed;
    for (std::size_t size = 0; size < listing.size(); ++size) {
      EXPECT_FALSE(listing_from_bytes(std::string_view(listing).substr(0, size), listed))
          << recipe.id << " cut at " << size;
    }
    EXPECT_FALSE(listing_from_bytes(listing + "x", listed)) << recipe.id;
  }
}

}  // namespace
}  // namespace velmo
