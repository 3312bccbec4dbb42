# Installs the autostart entry where a session reads it (run by `cmake --install`, with
# velmo_autostart_template set to the entry's source):
#   a prefix inside $HOME                    $XDG_CONFIG_HOME/autostart (else ~/.config/autostart)
#   /usr and /usr/local                      /etc/xdg/autostart
#   a package's staging (DESTDIR) or the     <prefix>/etc/xdg/autostart, which whoever puts
#   installer's tree (VELMO_INSTALL_TREE),   the tree in place moves on
#   and any other prefix
# The entry names the program by its path, quoted and escaped as the Desktop Entry rules say,
# except for /usr, whose bin is on every PATH.
set(prefix "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/+$" "" prefix "${prefix}")
set(home "$ENV{HOME}")
string(REGEX REPLACE "/+$" "" home "${home}")
set(in_home FALSE)
if(NOT home STREQUAL "" AND prefix MATCHES "^/")
  string(LENGTH "${home}/" length)
  string(SUBSTRING "${prefix}/" 0 ${length} head)
  if(head STREQUAL "${home}/")
    set(in_home TRUE)
  endif()
endif()
set(folder "${prefix}/etc/xdg/autostart")
set(program "${prefix}/bin/velmo-app")
if(DEFINED ENV{DESTDIR} OR DEFINED ENV{VELMO_INSTALL_TREE})
  if(prefix STREQUAL "/usr")
    set(folder /etc/xdg/autostart)
    set(program velmo-app)
  endif()
elseif(in_home)
  if(NOT "$ENV{XDG_CONFIG_HOME}" STREQUAL "")
    set(folder "$ENV{XDG_CONFIG_HOME}/autostart")
  else()
    set(folder "${home}/.config/autostart")
  endif()
elseif(prefix STREQUAL "/usr")
  set(folder /etc/xdg/autostart)
  set(program velmo-app)
elseif(prefix STREQUAL "/usr/local")
  set(folder /etc/xdg/autostart)
endif()

if(program MATCHES "\n")
  message(FATAL_ERROR "The autostart entry cannot name ${program}: a desktop entry holds no line break in a program's path.")
endif()
# The quoting rule inside "...", then the string rule of every value, which doubles each
# backslash once more; "%" stands for itself only as "%%".
set(exec "${program}")
if(NOT program STREQUAL "velmo-app")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  foreach(special "\"" "`" "$")
    string(REPLACE "${special}" "\\${special}" exec "${exec}")
  endforeach()
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "%" "%%" exec "${exec}")
  set(exec "\"${exec}\"")
endif()

file(READ "${velmo_autostart_template}" template)
string(REGEX REPLACE "\nExec=[^\n]*" "" template "${template}")
set(destination "$ENV{DESTDIR}${folder}/velmo-app.desktop")
message(STATUS "Installing: ${destination}")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${folder}")
file(WRITE "${destination}" "${template}Exec=${exec}\n")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${destination}")
