# What cmake --install puts below the prefix, a tree that works wherever it
# is moved (nothing in it names the prefix):
#   bin/                      korvidal, korvidal-merge, the companion programs,
#                             the codec chain, korvidal-report
#   lib/korvidal/             the built-in suppressor plug-ins (amrns_encoder
#                             finds them from its own folder as ../lib/korvidal)
#   include/korvidal/         the plug-in interface and the service protocol
#   share/cmake/korvidal/     find_package(korvidal CONFIG): korvidal::plugin_api
#   share/pkgconfig/          korvidal.pc (the same interface for pkg-config)
#   share/korvidal/python/    the results tools' package and the suppressor SDK
#   lib/python3/dist-packages/korvidal.pth
#                             that folder, as a path from its own, for the
#                             interpreter's path: below /usr (the Debian
#                             package) python3 -m korvidal.suppressor and
#                             import korvidal work without PYTHONPATH
#   share/man/man1/           a man page for every program (cmake/ManPages.cmake)
#   share/doc/korvidal/       README.md, docs/ (the reference), LICENSE, copyright,
#                             examples/ (the example plug-in and SDK suppressor)
# On Windows the tree (and its zip) holds korvidal.exe, korvidal-merge.exe, a
# short README and the licence.
set(KORVIDAL_PACKAGE_CONTACT "KORVIDAL developers <korvidal@example.org>" CACHE STRING
    "The maintainer named by the packages (cmake/Packaging.cmake) and the changelog")
if(WIN32)
  install(TARGETS korvidal korvidal_merge korvidal_identity RUNTIME DESTINATION .)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/README-windows.txt ${PROJECT_BINARY_DIR}/package/README.txt @ONLY NEWLINE_STYLE WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/package/LICENSE.txt @ONLY NEWLINE_STYLE WIN32)
  install(FILES ${PROJECT_BINARY_DIR}/package/README.txt ${PROJECT_BINARY_DIR}/package/LICENSE.txt DESTINATION .)
  return()
endif()
install(TARGETS korvidal korvidal_merge korvidal_identity RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(KORVIDAL_BUILD_TOOLS)
  install(TARGETS korvidal_corpus korvidal_level korvidal_measure amr_encoder amrns_encoder amr_decoder korvidal_probe
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS korvidal_ns_speex korvidal_ns_webrtc LIBRARY DESTINATION ${KORVIDAL_INSTALL_PLUGINDIR})
endif()

# The plug-in interface: header, CMake package, pkg-config file. It is a
# header alone, the same on every architecture, so its package files live
# in share/.
set(KORVIDAL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_DATADIR}/cmake/korvidal)
install(FILES ${PROJECT_SOURCE_DIR}/include/korvidal/noise_suppressor_plugin.h
        ${PROJECT_SOURCE_DIR}/include/korvidal/noise_suppressor_service.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvidal)
install(TARGETS korvidal_plugin_api EXPORT korvidalTargets)
install(EXPORT korvidalTargets NAMESPACE korvidal:: DESTINATION ${KORVIDAL_INSTALL_CMAKEDIR})
include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/korvidalConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/korvidalConfig.cmake INSTALL_DESTINATION ${KORVIDAL_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/korvidalConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/package/korvidalConfig.cmake ${PROJECT_BINARY_DIR}/package/korvidalConfigVersion.cmake
        DESTINATION ${KORVIDAL_INSTALL_CMAKEDIR})
file(RELATIVE_PATH KORVIDAL_PC_TO_PREFIX /${CMAKE_INSTALL_DATADIR}/pkgconfig /)
configure_file(${PROJECT_SOURCE_DIR}/cmake/korvidal.pc.in ${PROJECT_BINARY_DIR}/package/korvidal.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/korvidal.pc DESTINATION ${CMAKE_INSTALL_DATADIR}/pkgconfig)

# The codec chain's install script, for an installed tree (it copies the
# chain to where korvidal runs it).
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/install-codec-chain.sh DESTINATION ${CMAKE_INSTALL_DATADIR}/korvidal)

# The documents, with the Debian package's copyright file and changelog
# (a native package's changelog.gz, one entry for the version).
string(TIMESTAMP KORVIDAL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.in ${PROJECT_BINARY_DIR}/package/changelog @ONLY)
find_program(KORVIDAL_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/package/changelog.gz
  COMMAND ${KORVIDAL_GZIP} -9 -n -f -k ${PROJECT_BINARY_DIR}/package/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/package/changelog VERBATIM)
add_custom_target(korvidal_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/package/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/cmake/copyright
        ${PROJECT_BINARY_DIR}/package/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.md"
        PATTERN "*.png")

# The examples, as the documents' folder's examples/ (their build files
# find the installed header or CMake package).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        PATTERN __pycache__ EXCLUDE PATTERN "build*" EXCLUDE)

# The Python package on the interpreter's path: a .pth file in the folder
# that Debian's python3 reads below /usr (lib/python3/dist-packages), naming
# share/korvidal/python as a path from its own folder, so that the tree
# names no prefix and the launchers keep finding the package from bin/.
set(KORVIDAL_INSTALL_PTHDIR lib/python3/dist-packages)
file(RELATIVE_PATH KORVIDAL_PTH_TO_PACKAGE /${KORVIDAL_INSTALL_PTHDIR} /${KORVIDAL_INSTALL_PYTHONDIR})
file(WRITE ${PROJECT_BINARY_DIR}/package/korvidal.pth "${KORVIDAL_PTH_TO_PACKAGE}\n")
install(FILES ${PROJECT_BINARY_DIR}/package/korvidal.pth DESTINATION ${KORVIDAL_INSTALL_PTHDIR})

include(${PROJECT_SOURCE_DIR}/cmake/ManPages.cmake)

# The Debian package's maintainer scripts (cmake/Packaging.cmake installs
# below /usr): postinst byte-compiles the results tools' package for
# Debian's python3, so that a run (as root, say) writes nothing into it;
# prerm removes every __pycache__ there, so that dpkg -r leaves no folder.
set(KORVIDAL_PYTHON_PACKAGE_DIR /usr/${KORVIDAL_INSTALL_PYTHONDIR})
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian-postinst.in ${PROJECT_BINARY_DIR}/package/debian/postinst @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian-prerm.in ${PROJECT_BINARY_DIR}/package/debian/prerm @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/package/debian/postinst;${PROJECT_BINARY_DIR}/package/debian/prerm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# The installed tree, moved, runs (tests/install/moved_tree_test.sh; about
# 6 s). The sanitizer build leaves it out: it checks the layout, not the code.
if(KORVIDAL_BUILD_TESTS AND KORVIDAL_BUILD_TOOLS AND NOT KORVIDAL_SANITIZE)
  add_test(NAME installed_tree_moved
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/moved_tree_test.sh ${PROJECT_BINARY_DIR}
                   ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION})
endif()
