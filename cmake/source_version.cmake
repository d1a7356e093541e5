# Writes OUTPUT, a header with the version the build is made from: the
# project version and `git describe` of the source tree ("unknown" outside a
# git checkout). Run at every build; the file changes only when the text does.
execute_process(
  COMMAND git describe --always --dirty --tags
  WORKING_DIRECTORY "${SOURCE_DIR}"
  OUTPUT_VARIABLE source_version
  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT source_version)
  set(source_version "unknown")
endif()
set(text "// Generated at build time by cmake/source_version.cmake.\n#pragma once\n\nnamespace korvidal {\n\nconstexpr const char* kProgramVersion = \"${PROJECT_VERSION}\";\nconstexpr const char* kSourceVersion = \"${source_version}\";\n\n}  // namespace korvidal\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE "${OUTPUT}" "${text}")
endif()
