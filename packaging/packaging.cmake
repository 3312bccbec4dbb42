# Installing and packaging. `cmake --install BUILD --prefix P` gives P/bin/velmo (the
# install() of velmo/CMakeLists.txt). velmo-app installs beside it, from velmo-app/gtk/, where
# it is built:
#   its program             ${CMAKE_INSTALL_BINDIR}/velmo-app
#   its menu entry          ${CMAKE_INSTALL_DATADIR}/applications/velmo-app.desktop
#   its autostart entry     where a session reads it (velmo-app/gtk/install_autostart.cmake):
#                           /etc/xdg/autostart for the .deb's /usr; the installer's tree holds
#                           it in etc/xdg/autostart and the installer puts it in place
#   its icons               ${CMAKE_INSTALL_DATADIR}/icons/hicolor/<size>x<size>/apps/velmo-app.png
# and joins velmo_installed_programs below, so that the installer carries the new program.

# --- Documents: manual pages, copyright and changelog of the two packages ------------------
string(REPLACE "-" "~" debian_version "${VELMO_VERSION}")
set(VELMO_CONSOLE_INSTALLED_FILES bin/velmo)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(docs ${CMAKE_BINARY_DIR}/debian-docs)
  set(fonts ${PROJECT_SOURCE_DIR}/node_modules)
  set(font_packages ${fonts}/@fontsource-variable/geist ${fonts}/@fontsource-variable/geist-mono
      ${fonts}/@fontsource/source-serif-4)
  list(TRANSFORM font_packages APPEND /LICENSE OUTPUT_VARIABLE font_licences)
  set(doc_files ${docs}/velmo/copyright ${docs}/velmo-app/copyright ${docs}/changelog.Debian.gz
      ${docs}/velmo.1.gz ${docs}/velmo-app.1.gz ${docs}/velmo/lintian-overrides ${docs}/velmo-app/lintian-overrides)
  add_custom_command(
    OUTPUT ${doc_files}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}/packaging/debian -DOUT=${docs}
            -DVERSION=${VELMO_VERSION} -DDEBIAN_VERSION=${debian_version} -DSITE=${VELMO_SITE}
            -DSANS=${fonts}/@fontsource-variable/geist -DMONO=${fonts}/@fontsource-variable/geist-mono
            -DSERIF=${fonts}/@fontsource/source-serif-4 -P ${CMAKE_SOURCE_DIR}/packaging/debian/make_docs.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/debian/make_docs.cmake ${CMAKE_SOURCE_DIR}/packaging/debian/changelog
            ${CMAKE_SOURCE_DIR}/packaging/debian/velmo.1 ${CMAKE_SOURCE_DIR}/packaging/debian/velmo-app.1
    COMMENT "The packages' documents"
    VERBATIM)
  add_custom_target(velmo-docs ALL DEPENDS ${doc_files})
  install(FILES ${docs}/velmo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT velmo)
  install(FILES ${docs}/velmo/copyright ${docs}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT velmo)
  install(FILES ${docs}/velmo/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME velmo COMPONENT velmo)
  list(APPEND VELMO_CONSOLE_INSTALLED_FILES ${CMAKE_INSTALL_MANDIR}/man1/velmo.1.gz
       ${CMAKE_INSTALL_DOCDIR}/copyright ${CMAKE_INSTALL_DOCDIR}/changelog.Debian.gz
       ${CMAKE_INSTALL_DATADIR}/lintian/overrides/velmo)
  if(TARGET velmo-app)
    install(FILES ${docs}/velmo-app.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT app)
    install(FILES ${docs}/velmo-app/copyright ${docs}/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmo-app COMPONENT app)
    install(FILES ${docs}/velmo-app/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
            RENAME velmo-app COMPONENT app)
    list(APPEND VELMO_APP_INSTALLED_FILES ${CMAKE_INSTALL_MANDIR}/man1/velmo-app.1.gz
         ${CMAKE_INSTALL_DATADIR}/doc/velmo-app/copyright ${CMAKE_INSTALL_DATADIR}/doc/velmo-app/changelog.Debian.gz
         ${CMAKE_INSTALL_DATADIR}/lintian/overrides/velmo-app)
  endif()
endif()

# --- CPack: the .debs velmo and velmo-app, and a .tar.gz of everything ----------------------
# The console program needs only libc and curl, so a server takes it without the desktop's
# libraries; velmo-app depends on it.
set(CPACK_PACKAGE_NAME velmo)
set(CPACK_PACKAGE_VENDOR "Velmo")
set(CPACK_PACKAGE_CONTACT "Velmo <velmo@velmo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Runs curated container apps through Podman or Docker")
set(CPACK_PACKAGE_HOMEPAGE_URL "${VELMO_SITE}")
set(CPACK_PACKAGE_VERSION "${VELMO_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "velmo-${VELMO_VERSION}-linux-x64")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debian ranks "~" below the end of a version: 0.2.0~alpha.25 comes before 0.2.0, as in the
# update list's order. The revision lets the upstream part hold "-".
set(CPACK_DEBIAN_PACKAGE_VERSION "${debian_version}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_COMPONENTS_ALL velmo)
set(CPACK_DEBIAN_VELMO_PACKAGE_NAME velmo)
set(CPACK_DEBIAN_VELMO_PACKAGE_DEPENDS "curl")
set(CPACK_DEBIAN_VELMO_PACKAGE_RECOMMENDS "podman | docker.io")
# CPack takes the synopsis from CPACK_PACKAGE_DESCRIPTION_SUMMARY and puts one space before
# every line of the extended description.
set(CPACK_DEBIAN_VELMO_DESCRIPTION "Velmo checks an app's recipe, makes its settings and secrets, creates
its containers through Podman (or Docker), waits until the app answers
on 127.0.0.1 and opens it in the browser. Apps are reachable from this
computer only.
.
This package holds the console program velmo.")
if(TARGET velmo-app)
  list(APPEND CPACK_COMPONENTS_ALL app)
  set(CPACK_DEBIAN_APP_PACKAGE_NAME velmo-app)
  set(CPACK_DEBIAN_APP_PACKAGE_SECTION x11)
  set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS "velmo (= ${debian_version}-1)")
  # open and the window open addresses with xdg-open.
  set(CPACK_DEBIAN_APP_PACKAGE_RECOMMENDS "xdg-utils, podman | docker.io")
  set(CPACK_DEBIAN_APP_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles)
  set(CPACK_DEBIAN_APP_DESCRIPTION "Velmo runs curated container apps through Podman or Docker as if they
were desktop apps. This package holds velmo-app: a tray icon with a
menu, started at sign-in, and a window with the installed apps, a store
of recipes and the advanced tools.")
endif()
include(CPack)

# --- The Linux installer that `velmo update` fetches -----------------------------------------
# One executable file, velmo-<version>-linux-x64: a shell script carrying the install tree
# as a compressed tar (packaging/linux/installer.sh), and latest.txt beside it, the update
# list that names it (size and SHA-256). scripts/release publishes both; the tests serve them.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(velmo_installed_programs velmo)
  if(TARGET velmo-app)
    list(APPEND velmo_installed_programs velmo-app velmo-app-icons)
  endif()
  list(APPEND velmo_installed_programs velmo-docs)
  set(VELMO_INSTALLER_FOLDER ${CMAKE_BINARY_DIR}/installer)
  set(VELMO_INSTALLER ${VELMO_INSTALLER_FOLDER}/velmo-${VELMO_VERSION}-linux-x64)
  set(tree ${CMAKE_BINARY_DIR}/installer-tree)
  add_custom_command(
    OUTPUT ${VELMO_INSTALLER} ${VELMO_INSTALLER_FOLDER}/latest.txt
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${tree} ${VELMO_INSTALLER_FOLDER}
    COMMAND ${CMAKE_COMMAND} -E env VELMO_INSTALL_TREE=1 ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${tree} --strip
    COMMAND ${CMAKE_SOURCE_DIR}/packaging/linux/make-installer ${tree} ${VELMO_VERSION} ${VELMO_INSTALLER_FOLDER}
    DEPENDS ${velmo_installed_programs} ${doc_files}
            ${CMAKE_SOURCE_DIR}/packaging/linux/installer.sh
            ${CMAKE_SOURCE_DIR}/packaging/linux/make-installer
    COMMENT "The installer velmo-${VELMO_VERSION}-linux-x64"
    VERBATIM)
  add_custom_target(velmo-installer DEPENDS ${VELMO_INSTALLER})
endif()

# --- The Windows installer that `velmo update` fetches ---------------------------------------
# velmo-<version>-windows-x64.exe, made by NSIS's makensis (packaging/windows/), with the
# update list that names it; and the same for the tests' older velmo.exe, which the tests
# install and update. Built only where makensis is (scripts/setup --with-windows).
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  find_program(VELMO_MAKENSIS makensis)
  if(VELMO_MAKENSIS)
    set(make_windows_installer ${CMAKE_SOURCE_DIR}/packaging/windows/make-installer)
    set(windows_installer_sources ${make_windows_installer} ${CMAKE_SOURCE_DIR}/packaging/windows/installer.nsi)
    set(VELMO_INSTALLER_FOLDER ${CMAKE_BINARY_DIR}/installer)
    add_custom_command(
      OUTPUT ${VELMO_INSTALLER_FOLDER}/velmo-${VELMO_VERSION}-windows-x64.exe ${VELMO_INSTALLER_FOLDER}/latest.txt
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${VELMO_INSTALLER_FOLDER}
      COMMAND ${make_windows_installer} $<TARGET_FILE:velmo> ${VELMO_VERSION} ${VELMO_INSTALLER_FOLDER}
      DEPENDS velmo ${windows_installer_sources}
      COMMENT "The installer velmo-${VELMO_VERSION}-windows-x64.exe"
      VERBATIM)
    add_custom_target(velmo-windows-installer ALL DEPENDS ${VELMO_INSTALLER_FOLDER}/latest.txt)
    if(TARGET velmo-older)
      set(older_folder ${CMAKE_BINARY_DIR}/installer-older)
      add_custom_command(
        OUTPUT ${older_folder}/latest.txt
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${older_folder}
        COMMAND ${make_windows_installer} $<TARGET_FILE:velmo-older> ${VELMO_OLDER_VERSION} ${older_folder}
        DEPENDS velmo-older ${windows_installer_sources}
        COMMENT "The installer velmo-${VELMO_OLDER_VERSION}-windows-x64.exe"
        VERBATIM)
      add_custom_target(velmo-older-windows-installer ALL DEPENDS ${older_folder}/latest.txt)
    endif()
  endif()
endif()
