// The window's page as it is built into the program: page.html with its style sheet and
// script put in, the three fonts (latin subsets) and their licences. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmo::desktop {

// The page text: UTF-8 HTML holding each of GEIST_SANS, GEIST_MONO and GEIST_SERIF once,
// where the font's address belongs.
std::string_view page_source();

// The WOFF2 files of "Geist" (weights 100 to 900), "Geist Mono" (100 to 900) and
// "Source Serif 4" (600).
std::string_view sans_font();
std::string_view mono_font();
std::string_view serif_font();

// The document the web view loads: the page text with the fonts put in as data addresses.
std::string built_in_page();

}  // namespace velmo::desktop
