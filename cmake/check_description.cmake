# Fails when the description of the corpus and the run that the build wrote
# (BUILT) differs from the one committed for the results tools (COMMITTED).
file(READ "${BUILT}" built)
if(EXISTS "${COMMITTED}")
  file(READ "${COMMITTED}" committed)
else()
  set(committed "")
endif()
if(NOT built STREQUAL committed)
  message(FATAL_ERROR "${COMMITTED} is not the build's description of the corpus and the run: "
                      "refresh it with\n  cp ${BUILT} ${COMMITTED}\nand commit it")
endif()
