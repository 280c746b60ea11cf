# A Debian package of the installed programs, from any configured tree:
#   cmake --build build/main && (cd build/main && cpack -G DEB)
# It holds what `cmake --install` installs (tavrin, tavrin-cli, tavrin-sim,
# the desktop entry, the icons, a manual page for each program, the
# copyright file and the changelog) under /usr. The run-time dependencies
# are worked out by dpkg-shlibdeps from the programs' own shared libraries,
# so they follow the Debian release the package is built on.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tavrin")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "watch the variables of a running microcontroller over a serial line")
set(CPACK_PACKAGE_DESCRIPTION
  "Tavrin opens a firmware's ELF32 file, lists its sized symbols and reads\n"
  "their values from the target over a serial line with a small framed\n"
  "read-memory request. The package holds the desktop program (tavrin), the\n"
  "command-line tool (tavrin-cli) and a simulated target (tavrin-sim).")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# Who answers for the package: the Maintainer field, the copyright file's
# contact and the changelog's signature. A packager sets their own, e.g.
#   cmake -DTAVRIN_PACKAGE_MAINTAINER="Jane Doe <jane@example.com>" ...
set(TAVRIN_PACKAGE_MAINTAINER "Tavrin maintainers <maintainers@tavrin.org>" CACHE STRING
  "Name and mail address of the Debian package's maintainer")
set(TAVRIN_PACKAGE_LICENSE "other" CACHE STRING "License short name for the package's copyright file")
set(TAVRIN_PACKAGE_LICENSE_TEXT "Distributed under the terms its developers give with the source." CACHE STRING
  "License text (one paragraph) for the package's copyright file")
set(CPACK_PACKAGE_CONTACT "${TAVRIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The icons go into the hicolor theme's folders.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS hicolor-icon-theme)

# The copyright file and the changelog, as Debian places them; the
# changelog's date is the build's (SOURCE_DATE_EPOCH when set), compressed
# without a time stamp so that the same sources give the same file.
set(tavrin_doc ${CMAKE_CURRENT_BINARY_DIR}/debian-doc)
# The version has no Debian revision, so the package is native and its
# changelog is changelog.gz.
string(TIMESTAMP TAVRIN_PACKAGE_YEAR "%Y" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${tavrin_doc}/copyright @ONLY)
string(TIMESTAMP TAVRIN_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${tavrin_doc}/changelog @ONLY)
find_program(TAVRIN_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${tavrin_doc}/changelog.gz
  COMMAND ${TAVRIN_GZIP} -9nf -k ${tavrin_doc}/changelog
  DEPENDS ${tavrin_doc}/changelog)
set(tavrin_package_files ${tavrin_doc}/changelog.gz)
install(FILES ${tavrin_doc}/copyright ${tavrin_doc}/changelog.gz DESTINATION share/doc/tavrin)

# A manual page for each program, made by help2man from its --help.
find_program(TAVRIN_HELP2MAN help2man)
if(TAVRIN_HELP2MAN)
  set(tavrin_programs tavrin-cli tavrin-sim)
  if(TAVRIN_BUILD_GUI)
    list(APPEND tavrin_programs tavrin)
  endif()
  set(tavrin_man_tavrin "watch the variables of a microcontroller over a serial line")
  set(tavrin_man_tavrin-cli "list, read, write and watch a firmware's variables from the command line")
  set(tavrin_man_tavrin-sim "a simulated target on a pseudo-terminal")
  foreach(program IN LISTS tavrin_programs)
    set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
        ${TAVRIN_HELP2MAN} --no-info --no-discard-stderr --section=1 "--name=${tavrin_man_${program}}"
        --version-string=${PROJECT_VERSION} --output=${page} $<TARGET_FILE:${program}>
      COMMAND ${TAVRIN_GZIP} -9nf ${page}
      DEPENDS ${program}
      VERBATIM)
    list(APPEND tavrin_package_files ${page}.gz)
    install(FILES ${page}.gz DESTINATION share/man/man1)
  endforeach()
else()
  message(WARNING "help2man not found: the package gets no manual pages (scripts/setup.sh deps installs it)")
endif()
add_custom_target(tavrin_package_files ALL DEPENDS ${tavrin_package_files})

include(CPack)
