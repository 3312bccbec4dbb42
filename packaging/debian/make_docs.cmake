# Makes the Debian documents of both packages in OUT (cmake -P, with SOURCE, OUT, VERSION,
# DEBIAN_VERSION, SITE and the three font packages SANS, MONO, SERIF):
#   velmo/copyright, velmo-app/copyright (with the licences of the fonts velmo-app embeds),
#   changelog.Debian.gz, velmo.1.gz, velmo-app.1.gz, velmo/lintian-overrides,
#   velmo-app/lintian-overrides
# gzip -9n: the same bytes for the same text, with no name or time inside.
file(MAKE_DIRECTORY "${OUT}/velmo" "${OUT}/velmo-app")

set(head "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Velmo
Source: ${SITE}

Files: *
Copyright: 2026-2027 The Velmo authors
License: proprietary
 All rights reserved. Velmo is given to you to run on your own computers; it may not be
 sold or passed on in changed form without the Velmo authors' leave.
")
file(WRITE "${OUT}/velmo/copyright" "${head}")

# A licence text as the body of a License paragraph: each line after one space, an empty
# line as " .".
function(licence_body file out)
  file(STRINGS "${file}" lines)
  set(body "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      string(APPEND body " .\n")
    else()
      string(APPEND body " ${line}\n")
    endif()
  endforeach()
  set(${out} "${body}" PARENT_SCOPE)
endfunction()

set(app "${head}
Comment: velmo-app holds the latin WOFF2 files of the fonts below inside its program file.
")
foreach(font IN ITEMS SANS MONO SERIF)
  file(STRINGS "${${font}}/LICENSE" first LIMIT_COUNT 1)
  get_filename_component(name "${${font}}" NAME)
  string(APPEND app "
Files: fonts/${name}/*
Copyright: ${first}
License: OFL-1.1-${name}
")
endforeach()
foreach(font IN ITEMS SANS MONO SERIF)
  get_filename_component(name "${${font}}" NAME)
  licence_body("${${font}}/LICENSE" body)
  string(APPEND app "
License: OFL-1.1-${name}
${body}")
endforeach()
file(WRITE "${OUT}/velmo-app/copyright" "${app}")

# The packages are not uploaded to Debian, so their first changelog entry closes no bug there.
foreach(package IN ITEMS velmo velmo-app)
  file(WRITE "${OUT}/${package}/lintian-overrides" "${package}: initial-upload-closes-no-bugs\n")
endforeach()

file(READ "${SOURCE}/changelog" changelog)
string(REPLACE "@DEBIAN_VERSION@" "${DEBIAN_VERSION}" changelog "${changelog}")
string(REPLACE "@VERSION@" "${VERSION}" changelog "${changelog}")
file(WRITE "${OUT}/changelog.Debian" "${changelog}")
configure_file("${SOURCE}/velmo.1" "${OUT}/velmo.1" COPYONLY)
configure_file("${SOURCE}/velmo-app.1" "${OUT}/velmo-app.1" COPYONLY)
foreach(plain IN ITEMS changelog.Debian velmo.1 velmo-app.1)
  execute_process(COMMAND gzip -9nf "${OUT}/${plain}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip of ${OUT}/${plain} failed")
  endif()
endforeach()
