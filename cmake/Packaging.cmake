# The manual page, the license, and a Debian package of the command-line tool:
#   cmake --install BUILD_DIR [--prefix DIR]   installs them with the binary and the completions
#   cpack --config BUILD_DIR/CPackConfig.cmake -G DEB [-B OUT_DIR]   makes the .deb
# Included at the end of the top-level CMakeLists.txt, after the targets and their install rules.

include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/doc/get-values-overrides.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT manual)
# Debian keeps a package's license as /usr/share/doc/PACKAGE/copyright.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/get-values-overrides
        RENAME copyright
        COMPONENT manual)

set(CPACK_PACKAGE_NAME get-values-overrides)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Resolve the Helm values override files of a chart for a set of features")
set(CPACK_PACKAGE_DESCRIPTION
    "Prints --values arguments for every override file that applies to a chart and a set of
features, looked up in a local override tree and optionally downloaded. Also a Helm plugin.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(GVO_PACKAGE_MAINTAINER "get-values-overrides developers <maintainers@get-values-overrides.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${GVO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_LICENSE Apache-2.0)
# Downloads load libcurl at run time; without it everything else still works.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libcurl4)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
# The package's dependencies come from the libraries the binary links, where dpkg-shlibdeps
# (dpkg-dev) and file are there to tell them; otherwise the C library, the only one it links.
find_program(GVO_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(GVO_FILE_COMMAND file)
if(GVO_DPKG_SHLIBDEPS AND GVO_FILE_COMMAND)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS libc6)
endif()

include(CPack)
