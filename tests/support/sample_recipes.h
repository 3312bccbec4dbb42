// Small hand-built recipes for tests that must not depend on the recipe checker.
#pragma once

#include <cstdint>
#include <string>

#include "recipe/recipe.h"

namespace velmo::testing {

// "probe" (Probe): port 34567, inside 8080, ready "/health", open "/ui", one volume
// vantro-probe-data at /data, image registry.example/probe:1.0, no helpers.
Recipe probe_recipe();

// The same with one helper "db" (vantro-probe-db, registry.example/db:2.0) that keeps
// vantro-probe-db-data at /var/db.
Recipe probe_with_helper();

// The recipe file of an added app "probe" (Probe) for process tests: its port, image
// registry.example/probe:1.0, secret PROBE_TOKEN (16 bytes) as the container's TOKEN, ready
// "/health", volume vantro-probe-data at /data and, when asked, vantro-probe-cache at /cache.
std::string probe_recipe_text(std::uint16_t port, bool with_cache_volume = false);

// An added app "notes" (Notes) of one busybox container on port 34570, ready "/": the recipe
// that the web process tests serve from a shelf.
std::string notes_recipe_text();

// An added app "tool" (Tool) of one container of the image on the port, ready "/", with the
// tail (a comment, say) at its end.
std::string tool_recipe_text(const std::string& image, int port, const std::string& tail = "");

}  // namespace velmo::testing
