# Installation under the prefix (the program, its command-line companion, the desktop entry and
# the icon) and the Debian package built from it by CPack.
include(GNUInstallDirs)

# The icon the window shows, from the same file the desktop uses.
qt_add_resources(velmora velmora_icon
    PREFIX /icons
    BASE ${PROJECT_SOURCE_DIR}/data
    FILES ${PROJECT_SOURCE_DIR}/data/velmora.svg)

install(TARGETS velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET velmora-cli)
    install(TARGETS velmora-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/data/velmora.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/velmora.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pharmacy drug stock keeper with an Arabic interface")
set(CPACK_PACKAGE_DESCRIPTION
"Velmora keeps a pharmacy's drug stock: name, quantity, cost and selling
price, expiry date and batch number of every drug. It flags drugs running
low and drugs near or past their expiry date, shows totals on a dashboard,
imports stock lists from .xlsx and .xls workbooks with a guessed column
mapping the user can correct, and exports the inventory to .xlsx.
The whole interface is in Arabic and laid out right to left. The inventory
lives in one SQLite file in the user's folder; there is no network access.")
set(CPACK_PACKAGE_CONTACT "Velmora developers <velmora@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Dependencies come from the shared libraries the programs link (dpkg-shlibdeps). Plugins are
# loaded at run time and so escape it: the X11 platform plugin comes with libqt6gui6, the Wayland
# one with qt6-wayland, the SVG icon engine with libqt6svg6.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "qt6-wayland, qt6-translations-l10n, fonts-noto-core, fonts-noto-color-emoji")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

include(CPack)
