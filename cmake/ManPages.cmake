# A man page for every program, made by help2man from the program's own
# --help and --version (korvidal: -h, and the project's version), so that a
# page cannot say other than the program does; the settings each program
# reads (ENVIRONMENT) are those of its table of settings in the build's
# description (the "settings" that python/describe_conditions.cpp writes), as
# the settings table of docs/settings.md words them (cmake/man_settings.py);
# korvidal-report's and korvidal-sweep's commands, each with its synopsis and
# options, from each command's --help; and what no --help says (korvidal's
# choice of suppressor, EXIT STATUS, EXAMPLES) from cmake/man/NAME.h2m.
# Written to build/man/ as NAME.1 and NAME.1.gz, the second installed in
# share/man/man1/.
find_program(KORVIDAL_HELP2MAN help2man)
if(NOT KORVIDAL_HELP2MAN)
  message(WARNING "help2man not found (Debian package help2man): no man pages")
  return()
endif()

set(man_dir ${PROJECT_BINARY_DIR}/man)

# korvidal prints its help for -h, on standard error with status 1 and its
# own path in the usage line: help2man asks this stand-in, named korvidal.
file(WRITE ${man_dir}/help-source/korvidal "#!/bin/bash
# korvidal's help and version for help2man, written by cmake/ManPages.cmake.
if [[ \$1 == --version ]]; then
  echo 'korvidal ${PROJECT_VERSION}'
  exit 0
fi
# The run modes one to a line, as help2man makes a list of them.
help=\$(exec -a korvidal '${KORVIDAL_PROGRAM_DIR}/korvidal' -h 2>&1 |
  sed -E -e 's/^  RunMode: +([0-9])  /RunMode:\\n  \\1    /' -e 's/^ {6,}([0-9])  /  \\1    /')
[[ -n \$help ]] && printf '%s\\n' \"\$help\"
")
file(COPY ${man_dir}/help-source/korvidal DESTINATION ${man_dir}/help
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# NAME|PROGRAM FILE|DEPENDENCY|the page's one-line description
set(KORVIDAL_MAN_PAGES
  "korvidal|${man_dir}/help/korvidal|korvidal|characterise a noise suppressor in front of the AMR speech codec"
  "korvidal-merge|$<TARGET_FILE:korvidal_merge>|korvidal_merge|the report of one run from the run records of its shards"
  "korvidal-report|${KORVIDAL_PROGRAM_DIR}/korvidal-report||tables, paired comparisons and a page with charts from korvidal's reports"
  "korvidal-sweep|${KORVIDAL_PROGRAM_DIR}/korvidal-sweep||korvidal over a grid of suppressor settings, locally or as a Slurm job array")
if(KORVIDAL_BUILD_TOOLS)
  list(APPEND KORVIDAL_MAN_PAGES
    "korvidal-corpus|$<TARGET_FILE:korvidal_corpus>|korvidal_corpus|write a test database for korvidal"
    "korvidal-level|$<TARGET_FILE:korvidal_level>|korvidal_level|the active speech level of files after ITU-T P.56 method B"
    "korvidal-measure|$<TARGET_FILE:korvidal_measure>|korvidal_measure|the measures of one item from its clean speech and decoded outputs"
    "amr_encoder|$<TARGET_FILE:amr_encoder>|amr_encoder|AMR-NB encoder of korvidal's reference codec chain"
    "amrns_encoder|$<TARGET_FILE:amrns_encoder>|amrns_encoder|noise suppression, then AMR-NB encoding: korvidal's reference AMR/NS chain"
    "amr_decoder|$<TARGET_FILE:amr_decoder>|amr_decoder|AMR-NB decoder of korvidal's reference codec chain"
    "korvidal-probe|$<TARGET_FILE:korvidal_probe>|korvidal_probe|a noise suppressor's causality, look-ahead, delay, speed and memory, measured")
endif()

set(names)
foreach(page IN LISTS KORVIDAL_MAN_PAGES)
  string(REPLACE "|" ";" fields "${page}")
  list(GET fields 0 name)
  list(APPEND names ${name})
endforeach()

# The programs' tables of settings, where the build describes them.
set(settings_arguments)
set(settings_dependencies)
if(TARGET korvidal_description)
  set(settings_arguments --settings ${PROJECT_BINARY_DIR}/python/description.json)
  set(settings_dependencies korvidal_description ${PROJECT_BINARY_DIR}/python/description.json)
endif()

set(outputs)
foreach(page IN LISTS KORVIDAL_MAN_PAGES)
  string(REPLACE "|" ";" fields "${page}")
  list(GET fields 0 name)
  list(GET fields 1 program)
  list(GET fields 2 dependency)
  list(GET fields 3 description)
  set(others ${names})
  list(REMOVE_ITEM others ${name})
  # The sections written by hand (cmake/man/NAME.h2m), and the commands of
  # the programs of commands, each from its own --help.
  set(extra_arguments)
  set(extra_file ${PROJECT_SOURCE_DIR}/cmake/man/${name}.h2m)
  if(EXISTS ${extra_file})
    list(APPEND extra_arguments --extra ${extra_file})
  else()
    set(extra_file)
  endif()
  if(name STREQUAL "korvidal-report" OR name STREQUAL "korvidal-sweep")
    list(APPEND extra_arguments --commands ${program})
  endif()
  add_custom_command(
    OUTPUT ${man_dir}/${name}.1 ${man_dir}/${name}.1.gz
    COMMAND ${KORVIDAL_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/man_settings.py ${PROJECT_SOURCE_DIR}/docs/settings.md ${name}
            ${man_dir}/${name}.include ${settings_arguments} ${extra_arguments} ${others}
    COMMAND ${KORVIDAL_HELP2MAN} --no-info --name=${description} --include=${man_dir}/${name}.include
            --output=${man_dir}/${name}.1 ${program}
    COMMAND ${KORVIDAL_GZIP} -9 -n -f -k ${man_dir}/${name}.1
    DEPENDS ${dependency} ${program} ${PROJECT_SOURCE_DIR}/docs/settings.md ${PROJECT_SOURCE_DIR}/cmake/man_settings.py
            ${extra_file}
            ${settings_dependencies}
            ${PROJECT_SOURCE_DIR}/python/korvidal/cli.py ${PROJECT_SOURCE_DIR}/python/korvidal/compare_command.py
            ${PROJECT_SOURCE_DIR}/python/korvidal/arguments.py
            ${PROJECT_SOURCE_DIR}/python/korvidal/sweep/cli.py
    COMMENT "Man page ${name}.1"
    VERBATIM)
  list(APPEND outputs ${man_dir}/${name}.1)
  install(FILES ${man_dir}/${name}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
file(MAKE_DIRECTORY ${man_dir})
add_custom_target(korvidal_man_pages ALL DEPENDS ${outputs})
