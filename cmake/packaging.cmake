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

# Where the package says it comes from and who answers for it. The publisher sets these; the
# defaults name no real address.
set(VELMORA_MAINTAINER "The Velmora developers <maintainers@velmora.example>" CACHE STRING
    "The package's maintainer, as Name <address>")
set(VELMORA_HOMEPAGE "https://velmora.example/" CACHE STRING "The program's home page")
set(VELMORA_SCREENSHOTS "${VELMORA_HOMEPAGE}docs/screenshots" CACHE STRING
    "Where the README's pictures are published, for the AppStream metainfo")
set(VELMORA_APP_ID "org.velmora.Velmora")

# PNG icons at the sizes desktops look for, drawn from the SVG at build time.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(icon_pngs)
foreach(size 16 22 24 32 48 64 128 256 512)
    set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/velmora.png)
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
        COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${PROJECT_SOURCE_DIR}/data/velmora.svg
        DEPENDS ${PROJECT_SOURCE_DIR}/data/velmora.svg VERBATIM)
    list(APPEND icon_pngs ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# The manual pages, compressed as Debian's policy wants them: the program's from its text
# here, the companion's printed by the companion itself from the table its --help shows.
set(man_pages ${CMAKE_BINARY_DIR}/man/velmora.1.gz)
configure_file(${PROJECT_SOURCE_DIR}/data/velmora.1 ${CMAKE_BINARY_DIR}/man/velmora.1 @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/velmora.1.gz
    COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/man/velmora.1 > ${CMAKE_BINARY_DIR}/man/velmora.1.gz
    DEPENDS ${CMAKE_BINARY_DIR}/man/velmora.1 VERBATIM)
if(TARGET velmora-cli)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/velmora-cli.1.gz
        COMMAND $<TARGET_FILE:velmora-cli> --man > ${CMAKE_BINARY_DIR}/man/velmora-cli.1
        COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/man/velmora-cli.1 > ${CMAKE_BINARY_DIR}/man/velmora-cli.1.gz
        DEPENDS velmora-cli VERBATIM)
    list(APPEND man_pages ${CMAKE_BINARY_DIR}/man/velmora-cli.1.gz)
endif()
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The changelog a Debian package carries (a native package's, changelog.gz), signed by the
# package's maintainer.
configure_file(${PROJECT_SOURCE_DIR}/data/changelog ${CMAKE_BINARY_DIR}/changelog @ONLY)
set(changelog_gz ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
    COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/changelog > ${changelog_gz}
    DEPENDS ${CMAKE_BINARY_DIR}/changelog VERBATIM)
add_custom_target(velmora_data ALL DEPENDS ${icon_pngs} ${man_pages} ${changelog_gz})
install(FILES ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The AppStream metainfo, named after the program's id.
configure_file(${PROJECT_SOURCE_DIR}/data/velmora.metainfo.xml.in
    ${CMAKE_BINARY_DIR}/${VELMORA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${VELMORA_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The licences: the program's own, the notices of what it uses, and Debian's copyright file.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.md
    ${PROJECT_SOURCE_DIR}/data/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "The Velmora developers")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VELMORA_HOMEPAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pharmacy drug stock keeper with an Arabic interface")
set(CPACK_PACKAGE_DESCRIPTION
"Velmora keeps a pharmacy's drug stock: name, quantity, cost and selling
price, expiry date and batch number of every drug. It flags drugs running
low and drugs near or past their expiry date, shows totals on a dashboard,
prints reorder, expiry and inventory reports or saves them as PDF files,
imports stock lists from .xlsx, .xlsm and .xls workbooks, text tables and
web pages of a table with a guessed column mapping the user can correct,
and exports the inventory to .xlsx.
The whole interface is in Arabic and laid out right to left. The inventory
lives in one SQLite file in the user's folder, with safety copies of it.
Several counters can instead keep one stock on a PostgreSQL server; that
shared store is the only network access the programs make.")
set(CPACK_PACKAGE_CONTACT ${VELMORA_MAINTAINER})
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
