/*
 * Hands the page text and the three fonts to assemble_page.
 */
#include "page/built_in_page.h"

#include "logic/page_assembly.h"

namespace velmo::desktop {

std::string built_in_page() { return assemble_page(page_source(), sans_font(), mono_font(), serif_font()); }

}  // namespace velmo::desktop
