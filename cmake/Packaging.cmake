# The packages of an installed tree, made by CPack in the build folder:
#   cpack -G DEB   korvidal_VERSION_ARCH.deb (Linux): every program, plug-in,
#                  header, CMake package, man page and the results tools,
#                  below /usr; Depends from the programs' libraries
#                  (dpkg-shlibdeps) and the results tools' Python packages
#   cpack -G ZIP   korvidal-VERSION-win64.zip (the Windows cross-build):
#                  korvidal.exe, korvidal-merge.exe, README.txt, LICENSE.txt
# scripts/test-packages.sh and scripts/test-windows.sh build and check them.
set(CPACK_PACKAGE_NAME korvidal)
set(CPACK_PACKAGE_VENDOR "the KORVIDAL developers")
set(CPACK_PACKAGE_CONTACT "${KORVIDAL_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "characterise noise suppressors in front of the AMR speech codec")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_PACKAGE_FILE_NAME korvidal-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # korvidal_1.0_amd64.deb
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, python3-numpy, python3-pandas, python3-scipy, python3-matplotlib, python3-tabulate")
  # The summary line comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY.
  set(CPACK_PACKAGE_DESCRIPTION "korvidal runs a test database of noisy speech through the AMR-NB codec with
and without a noise suppressor in front of it and reports how much the
suppressor improves the signal-to-noise ratio and how much it lowers the
noise level, per item, condition and group.

The package holds korvidal and korvidal-merge, the reference codec chain
(amr_encoder, amrns_encoder, amr_decoder) with its built-in speexdsp and
WebRTC suppressor plug-ins, the test database builder korvidal-corpus,
korvidal-level and korvidal-measure, the results tools korvidal-report, and
the plug-in interface for suppressor authors (a C header with its CMake
package and pkg-config file).")
endif()
include(CPack)
