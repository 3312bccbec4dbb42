// Steps that many events share: sending the state to the tray and the page, sending the
// shelves, starting a state read, reloading the catalogue and opening the window. Each adds
// its effects to the turn. Called on the loop's thread.
#pragma once

#include <optional>
#include <string>

#include "logic/desktop_state.h"
#include "logic/effects.h"

namespace velmo::desktop {

// Starts the job under the next job id, which it gives back.
JobId start_job(DesktopState& state, Turn& turn, Job job);

// The menu and tooltip from the state and, with a window open, "render({document})".
void render(DesktopState& state, Turn& turn);

// With a window open: "shelves({document})" of the last shelves result.
void send_shelves(const DesktopState& state, Turn& turn, const std::optional<std::string>& problem);

// last state read := now, then the state reader job of the next generation with a copy of
// the catalogue.
void start_state_read(DesktopState& state, Turn& turn);

// The catalogue read anew by a job (job::ReadCatalogue).
void reload(DesktopState& state, Turn& turn);
// The catalogue the job read, with a new menu for it; the rows follow it. A warning of the
// catalogue becomes the notice. An app a shelf install waits for starts. Ends with a state
// read.
void apply_catalogue_read(DesktopState& state, Turn& turn, const event::CatalogueRead& read);

// Makes the window when there is none, else brings it back.
void open_window(DesktopState& state, Turn& turn);

// Starts the app action job for a row that is not busy.
void start_action(DesktopState& state, Turn& turn, AppRow& row, AppVerb verb);

}  // namespace velmo::desktop
