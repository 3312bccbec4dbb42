# cmake -P: makes the window's built-in page from its four files and writes it, with the
# three fonts, into a C++ source file as byte arrays (no host program runs, so a cross build
# makes it the same way).
#
# In:  PAGE_DIR (page.html, page.css, page_fonts.js, page.js), SITE_HOST (the maker's host for the page's
#      words), SANS, MONO, SERIF (the WOFF2 files), SANS_PACKAGE, MONO_PACKAGE, SERIF_PACKAGE
#      (the npm package folders, for their names, versions and licences).
# Out: PAGE_OUT (the page text, with the font placeholders still in), SOURCE_OUT (the C++ file).

function(read_exactly_once text piece what)
  string(FIND "${text}" "${piece}" first)
  string(FIND "${text}" "${piece}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "${what} must hold \"${piece}\" exactly once")
  endif()
endfunction()

function(refuse_inside text piece what)
  string(TOLOWER "${text}" lower)
  string(FIND "${lower}" "${piece}" found)
  if(NOT found EQUAL -1)
    message(FATAL_ERROR "${what} holds \"${piece}\", which would end the page's element around it early")
  endif()
endfunction()

file(READ "${PAGE_DIR}/page.html" html)
file(READ "${PAGE_DIR}/page.css" css)
file(READ "${PAGE_DIR}/page_fonts.js" fonts_js)
file(READ "${PAGE_DIR}/page.js" js)

set(style_link [[<link rel="stylesheet" href="page.css">]])
set(fonts_script_link [[<script src="page_fonts.js"></script>]])
set(script_link [[<script src="page.js"></script>]])
set(host_word "@VELMO_SITE_HOST@")
read_exactly_once("${html}" "${style_link}" page.html)
read_exactly_once("${html}" "${fonts_script_link}" page.html)
read_exactly_once("${html}" "${script_link}" page.html)
read_exactly_once("${js}" "${host_word}" page.js)
refuse_inside("${css}" "</style" page.css)
refuse_inside("${fonts_js}" "</script" page_fonts.js)
refuse_inside("${js}" "</script" page.js)
if(NOT SITE_HOST MATCHES "^[A-Za-z0-9.:-]+$")
  message(FATAL_ERROR "The maker's host \"${SITE_HOST}\" is not a plain host name")
endif()
string(REPLACE "${host_word}" "${SITE_HOST}" js "${js}")

# The fonts' licences travel inside the page, in a comment after the document.
set(licences "")
foreach(font IN ITEMS SANS MONO SERIF)
  file(READ "${${font}_PACKAGE}/package.json" package)
  string(JSON package_name GET "${package}" name)
  string(JSON package_version GET "${package}" version)
  string(JSON package_licence GET "${package}" license)
  file(READ "${${font}_PACKAGE}/LICENSE" licence)
  foreach(ending IN ITEMS "-->" "--!>" "<!--")
    string(FIND "${licence}" "${ending}" found)
    if(NOT found EQUAL -1)
      message(FATAL_ERROR "The licence of ${package_name} holds \"${ending}\" and cannot go into a comment")
    endif()
  endforeach()
  get_filename_component(font_file "${${font}}" NAME)
  string(APPEND licences "\n${font_file} from ${package_name} ${package_version}, ${package_licence}:\n\n${licence}\n")
endforeach()

string(REPLACE "${style_link}" "<style>\n${css}</style>" html "${html}")
string(REPLACE "${fonts_script_link}" "<script>\n${fonts_js}</script>" html "${html}")
string(REPLACE "${script_link}" "<script>\n${js}</script>" html "${html}")
string(APPEND html "<!-- The fonts of this page and their licences.\n${licences}-->\n")
file(WRITE "${PAGE_OUT}" "${html}")

function(byte_array name file out)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" digits)
  if(digits EQUAL 0)
    message(FATAL_ERROR "${file} is empty")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
  set(${out} "constexpr unsigned char ${name}[] = {\n${bytes}};\n" PARENT_SCOPE)
endfunction()

byte_array(kPage "${PAGE_OUT}" page_bytes)
byte_array(kSans "${SANS}" sans_bytes)
byte_array(kMono "${MONO}" mono_bytes)
byte_array(kSerif "${SERIF}" serif_bytes)

file(WRITE "${SOURCE_OUT}.new" "// Made by velmo-app/page/embed_page.cmake from the page's files and fonts.
#include \"page/built_in_page.h\"

namespace velmo::desktop {
namespace {

${page_bytes}
${sans_bytes}
${mono_bytes}
${serif_bytes}
std::string_view text_of(const unsigned char* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

}  // namespace

std::string_view page_source() { return text_of(kPage, sizeof kPage); }
std::string_view sans_font() { return text_of(kSans, sizeof kSans); }
std::string_view mono_font() { return text_of(kMono, sizeof kMono); }
std::string_view serif_font() { return text_of(kSerif, sizeof kSerif); }

}  // namespace velmo::desktop
")
# An unchanged page leaves the object file alone.
file(COPY_FILE "${SOURCE_OUT}.new" "${SOURCE_OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${SOURCE_OUT}.new")
