# The Debian package: CPack builds it once the programs are built (package_build), then
# package unpacks it and checks its dependencies and files and starts the programs.
find_program(DPKG_DEB_PROGRAM dpkg-deb)
find_program(DPKG_SHLIBDEPS_PROGRAM dpkg-shlibdeps)
if(DPKG_DEB_PROGRAM AND DPKG_SHLIBDEPS_PROGRAM)
    set(package_programs velmora)
    if(TARGET velmora-cli)
        list(APPEND package_programs velmora-cli)
    endif()
    set(package_out ${CMAKE_CURRENT_BINARY_DIR}/package_out)
    add_test(NAME package_build
        COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package/build.sh
            ${CMAKE_BINARY_DIR} ${package_out} ${package_programs})
    set_tests_properties(package_build PROPERTIES FIXTURES_SETUP velmora_deb TIMEOUT 600)
    add_test(NAME package
        COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package/check.sh
            ${package_out} ${PROJECT_VERSION} ${package_programs})
    set_tests_properties(package PROPERTIES FIXTURES_REQUIRED velmora_deb TIMEOUT 120)
else()
    message(STATUS "dpkg-deb or dpkg-shlibdeps not found: the package test is left out")
endif()
