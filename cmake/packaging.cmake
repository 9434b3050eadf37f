# What an installed toolchain holds besides its programs (each CMakeLists
# installs its own), and the Debian packages CPack makes of it.
#
# Two packages: "kestrel-toolchain", the command-line programs, the system
# symbol file, the manual pages and the examples, which a build server or a
# terminal user installs without a window system; and "kestrel-ksstudio",
# the environment with its desktop entry, icon and file types, which pulls
# in Qt and depends on the first for the simulator and the symbol file.
# The paths are the ones the programs look in: <prefix>/bin and
# <prefix>/share/kestrel, whatever the prefix.

set(KESTREL_PACKAGE_VERSION 2.13.2)
set(KESTREL_DOC_DIR share/doc/kestrel-toolchain)
set(KESTREL_STUDIO_DOC_DIR share/doc/kestrel-ksstudio)
set(KESTREL_DIST_DIR ${CMAKE_SOURCE_DIR}/dist)
set(KESTREL_GZ_DIR ${CMAKE_BINARY_DIR}/dist)
file(MAKE_DIRECTORY ${KESTREL_GZ_DIR})

# Manual pages and the changelog are installed compressed the Debian way
# (gzip -9n: no name, no time stamp, so the package is reproducible).
# They are compressed when CMake configures and again whenever one changes.
function(kestrel_gzip source out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  execute_process(COMMAND gzip -9n -c ${source} OUTPUT_FILE ${out} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${source} failed")
  endif()
endfunction()

# One manual page per program, for each program that this build makes.
set(KESTREL_MAN_PAGES
  ksc:ksc toolchain   ksrun:ksrun toolchain   orvsim:orvsim toolchain
  ksdb:ksdb toolchain   ksproject:ksproject toolchain   kslink_tool:kslink toolchain
  kshighlight:kshighlight toolchain   ksdinfo:ksdinfo toolchain   ksls:ksls toolchain
  ksdap:ksdap toolchain
  KSStudio:KSStudio studio)
list(LENGTH KESTREL_MAN_PAGES n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  list(GET KESTREL_MAN_PAGES ${i} entry)
  math(EXPR j "${i} + 1")
  list(GET KESTREL_MAN_PAGES ${j} component)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 target)
  list(GET entry 1 page)
  if(TARGET ${target})
    kestrel_gzip(${CMAKE_SOURCE_DIR}/doc/man/${page}.1 ${KESTREL_GZ_DIR}/${page}.1.gz)
    install(FILES ${KESTREL_GZ_DIR}/${page}.1.gz DESTINATION share/man/man1 COMPONENT ${component})
  endif()
endforeach()

if(KESTREL_TESTS)
  set(pages)
  foreach(i RANGE 0 ${last} 2)
    list(GET KESTREL_MAN_PAGES ${i} entry)
    string(REGEX REPLACE ".*:" "" page "${entry}")
    list(APPEND pages ${page})
  endforeach()
  add_test(NAME manual_pages COMMAND bash ${CMAKE_SOURCE_DIR}/tests/man/check_pages.sh
    ${CMAKE_SOURCE_DIR}/doc/man ${pages})
endif()

kestrel_gzip(${KESTREL_DIST_DIR}/debian/changelog ${KESTREL_GZ_DIR}/changelog.gz)
install(FILES ${KESTREL_DIST_DIR}/debian/copyright ${KESTREL_GZ_DIR}/changelog.gz
  DESTINATION ${KESTREL_DOC_DIR} COMPONENT toolchain)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${KESTREL_DOC_DIR}/examples
  COMPONENT toolchain)
if(TARGET routine_reference)
  install(FILES ${KESTREL_ROUTINE_PAGE} DESTINATION ${KESTREL_DOC_DIR} COMPONENT toolchain)
endif()
# Editor configurations for the language server.
if(TARGET ksls)
  install(FILES ${CMAKE_SOURCE_DIR}/editors/nvim/ksls.lua DESTINATION share/kestrel/editors/nvim
    COMPONENT toolchain)
endif()
if(TARGET ksdap)
  install(FILES ${CMAKE_SOURCE_DIR}/editors/nvim/ksdap.lua DESTINATION share/kestrel/editors/nvim
    COMPONENT toolchain)
endif()

if(TARGET KSStudio)
  install(FILES ${KESTREL_DIST_DIR}/debian/copyright ${KESTREL_GZ_DIR}/changelog.gz
    DESTINATION ${KESTREL_STUDIO_DOC_DIR} COMPONENT studio)
  # The entry names the program by the path it is installed at, since a
  # prefix's bin/ need not be on the desktop's PATH; it is written when the
  # prefix is known, at install time.  A path with characters that the
  # entry's Exec key would need escapes for falls back to the name alone.
  # The menu's entry opens projects; a second one, kept out of the menu,
  # offers KSStudio for sources and include files (which are text, and
  # open in a text editor unless the user picks KSStudio).
  set(desktop ${KESTREL_GZ_DIR}/kestrel-ksstudio.desktop)
  set(sourceDesktop ${KESTREL_GZ_DIR}/kestrel-ksstudio-source.desktop)
  install(CODE "
    set(KESTREL_STUDIO_EXEC \"\${CMAKE_INSTALL_PREFIX}/bin/KSStudio\")
    if(KESTREL_STUDIO_EXEC MATCHES \"^[A-Za-z0-9/._+-]+\$\")
    elseif(KESTREL_STUDIO_EXEC MATCHES \"^[A-Za-z0-9/._+ -]+\$\")
      set(KESTREL_STUDIO_EXEC \"\\\"\${KESTREL_STUDIO_EXEC}\\\"\")
    else()
      set(KESTREL_STUDIO_EXEC KSStudio)
    endif()
    configure_file(${KESTREL_DIST_DIR}/kestrel-ksstudio.desktop.in ${desktop} @ONLY)
    configure_file(${KESTREL_DIST_DIR}/kestrel-ksstudio-source.desktop.in ${sourceDesktop} @ONLY)"
    COMPONENT studio)
  install(FILES ${desktop} ${sourceDesktop} DESTINATION share/applications COMPONENT studio)
  install(FILES ${KESTREL_DIST_DIR}/kestrel-toolchain.xml DESTINATION share/mime/packages
    COMPONENT studio)
  install(FILES ${KESTREL_DIST_DIR}/icons/kestrel-ksstudio.svg
    DESTINATION share/icons/hicolor/scalable/apps COMPONENT studio)
  foreach(size 16 32 48 64 128 256)
    install(FILES ${KESTREL_DIST_DIR}/icons/kestrel-ksstudio-${size}.png
      DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME kestrel-ksstudio.png
      COMPONENT studio)
  endforeach()
endif()

# ---- CPack: the .deb files
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrel-toolchain)
set(CPACK_PACKAGE_VERSION ${KESTREL_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Kestrel toolchain developers")
set(CPACK_PACKAGE_CONTACT "Kestrel toolchain developers <kestrel-toolchain@users.noreply.github.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL toolchain)
if(TARGET KSStudio)
  list(APPEND CPACK_COMPONENTS_ALL studio)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE kestrel-toolchain)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TOOLCHAIN_PACKAGE_NAME kestrel-toolchain)
set(CPACK_DEBIAN_TOOLCHAIN_DESCRIPTION
"compiler, simulator and debugger for Kestrel instrument programs
Kestrel is the BASIC dialect of the ORV surveying instruments. This package
holds the command-line toolchain: the compiler ksc, the interpreter ksrun,
the instrument simulator orvsim, the terminal debugger ksdb, the language
server ksls and the debug adapter ksdap for editors, and the tools
ksproject, kslink, kshighlight and ksdinfo, with the system symbol file and example programs.")
set(CPACK_DEBIAN_STUDIO_PACKAGE_NAME kestrel-ksstudio)
set(CPACK_DEBIAN_STUDIO_PACKAGE_DEPENDS "kestrel-toolchain (= ${KESTREL_PACKAGE_VERSION})")
set(CPACK_DEBIAN_STUDIO_DESCRIPTION
"development environment for Kestrel instrument programs
KSStudio edits, builds and debugs Kestrel applications for the ORV
surveying instruments, on an instrument behind a serial port or on the
simulator of the kestrel-toolchain package. It comes with a desktop entry
and opens project files (.ksp).")
include(CPack)
