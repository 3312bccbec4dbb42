// The four JSON documents the page receives, each as the argument of one of its functions:
// render (the state), shelves, made (an app's secrets) and outcome (a recipe checked or
// added). Compact, keys in a fixed order, texts escaped so that no document can end the
// page's script element ("<" as \u003c). Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "catalogue/catalogue_types.h"
#include "logic/desktop_state.h"
#include "web/shelves.h"

namespace velmo::desktop {

// "{function}({document})": the script that hands a document to the page.
std::string page_call(std::string_view function, std::string_view document);

// The note the page shows for a notice: while the runtime is not usable, the page's own
// button stands in for the command.
std::string page_note(const std::string& notice, RuntimeOk runtime_ok);

// The address without "https://" (or else "http://"), up to before the first "/", "?" or
// "#"; "" without an address.
std::string from_host(const std::optional<std::string>& address);

// now: the moment of the render, from which a busy app's "busyFor" (whole seconds since its
// action began) is counted.
std::string render_document(const DesktopState& state, Instant now);

// The shelves of the last fetch, with the failure of the operation that led here.
std::string shelves_document(const ShelvesResult& shelves, const std::optional<std::string>& problem);

std::string made_document(const std::string& name, const std::string& file, const std::vector<SecretItem>& items);

enum class OutcomeKind { Preview, Add };
std::string outcome_document(OutcomeKind kind, const Result<CheckedRecipe>& checked);

}  // namespace velmo::desktop
