// The page's messages that change or show the list of apps: a recipe checked or added, an
// added app taken out, an app's secrets shown, a shelf's recipe taken. What touches the data
// folder is a job; its answer comes back here. Called on the loop's thread.
#pragma once

#include <string>

#include "logic/desktop_state.h"
#include "logic/effects.h"

namespace velmo::desktop {

// "preview:{text}": the check of an added recipe, answered with "outcome".
void preview_recipe(DesktopState& state, Turn& turn, const std::string& text);
// "add:{text}": kept as an added recipe (no source), answered with "outcome".
void add_recipe(DesktopState& state, Turn& turn, const std::string& text);
// "add-bundle:{path}": the bundle added by a job, answered as an add.
void add_bundle_file(DesktopState& state, Turn& turn, const std::string& file);
// "forget:{id}": an added app that is not installed leaves the list.
void forget_app(DesktopState& state, Turn& turn, const std::string& id);
// "passwords:{id}": the secrets of an added app, answered with "made".
void show_passwords(DesktopState& state, Turn& turn, const std::string& id);
// "shelf-take:{address}" and, with start true, "shelf-install:{address}".
void take_from_shelf(DesktopState& state, Turn& turn, const std::string& address, bool start);

void apply_recipe_kept(DesktopState& state, Turn& turn, const event::RecipeKept& kept);
void apply_recipe_forgotten(DesktopState& state, Turn& turn, const event::RecipeForgotten& forgotten);
void apply_secrets_read(DesktopState& state, Turn& turn, const event::SecretsRead& secrets);

}  // namespace velmo::desktop
