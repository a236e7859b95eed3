# Installing like a desktop program: both programs, the dialog's desktop entry with its icon and
# the MIME type of project files, and a manual page for each program made from its own help.
# `cpack` (or the `package` target) turns the same install into a Debian package whose
# dependencies dpkg-shlibdeps reads from the programs (the Qt libraries among them).
include(GNUInstallDirs)

install(TARGETS zentrik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(zentrik_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(zentrik_manual_pages)
if(TARGET orlex-zentrik)
  install(TARGETS orlex-zentrik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${zentrik_packaging}/orlex-zentrik.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${zentrik_packaging}/orlex-zentrik.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
  install(FILES ${zentrik_packaging}/orlex-zentrik.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  # The PNG sizes are the SVG rendered once (rsvg-convert -w N -h N), for desktops and window
  # managers that take no SVG.
  foreach(size 48 128 256)
    install(FILES ${zentrik_packaging}/icons/orlex-zentrik-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME orlex-zentrik.png)
  endforeach()
endif()

# The manual pages. help2man runs each program's --help and --version (the dialog answers both
# without a display); zentrik's page also carries each subcommand's own help.
find_program(ZENTRIK_HELP2MAN help2man)
function(zentrik_manual_page target description subcommands see_also)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${target}.1.gz)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${ZENTRIK_HELP2MAN} -DPROGRAM=$<TARGET_FILE:${target}>
            "-DDESCRIPTION=${description}" "-DSUBCOMMANDS=${subcommands}" "-DSEE_ALSO=${see_also}"
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/man -DOUTPUT=${page}
            -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
    COMMENT "Writing the manual page of ${target} from its help"
    VERBATIM)
  add_custom_target(${target}_manual_page ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
if(ZENTRIK_SANITIZE)
  # A sanitizer build is no release, and a report at the programs' exit would fail the build.
  message(STATUS "Sanitizer build: the manual pages are not made")
elseif(ZENTRIK_HELP2MAN)
  if(TARGET orlex-zentrik)
    zentrik_manual_page(zentrik "lift a routine out of a 32-bit x86 program as assembler source"
                        "rip;check;info;disasm" "orlex-zentrik (1)")
    zentrik_manual_page(orlex-zentrik "the desktop dialog of Orlex Zentrik" "" "zentrik (1)")
  else()
    zentrik_manual_page(zentrik "lift a routine out of a 32-bit x86 program as assembler source"
                        "rip;check;info;disasm" "")
  endif()
else()
  message(STATUS "help2man not found: the manual pages are not made (bootstrap.sh installs it)")
endif()

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orlex-zentrik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orlex Zentrik developers")
set(CPACK_PACKAGE_CONTACT "Orlex Zentrik developers <zentrik@orlex.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "lift a routine out of a 32-bit x86 program as assembler source")
# The long description in lines that fit a terminal, as dpkg and apt show it.
set(CPACK_PACKAGE_DESCRIPTION
    "Orlex Zentrik traces a routine of a 32-bit x86 PE executable or DLL from a\n\
start address, classifies the data it refers to and writes it as MASM-style\n\
assembler source. It comes as a desktop dialog (orlex-zentrik) and as a\n\
command-line tool (zentrik); the work can be kept in project files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://orlex.example/zentrik")
# The libraries the programs link (libc, libstdc++, Qt's core, GUI and widgets, and the x86
# emulator libunicorn2 that `check` runs routines in) as dpkg-shlibdeps finds them; on Debian 12
# Qt's GUI library carries the X11 and offscreen platform plugins.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The listing's and the dump's first choice of fixed-pitch face.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
include(CPack)
