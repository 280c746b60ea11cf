# A Debian package of the installed programs, from any configured tree:
#   cmake --build build/main && (cd build/main && cpack -G DEB)
# It holds what `cmake --install` installs (tavrin, tavrin-cli, tavrin-sim,
# the desktop entry and the icons) under /usr. The run-time dependencies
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
set(CPACK_PACKAGE_CONTACT "Tavrin maintainers <tavrin@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The icons go into the hicolor theme's folders.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS hicolor-icon-theme)

include(CPack)
