# Compiles a one-line probe, #include "<layer>/<header>.h", for a header of
# every layer in LAYER's include context (CONTEXT: the include folders and
# definitions of its library), and fails unless exactly the headers of LAYER
# and of the layers RULE lets it use are found.
#
#   cmake -DLAYER=measures -DRULE="system:;measures:system;..." -DHEADERS="system/drive_map.h;..."
#         -DCONTEXT=<layer>_context.cmake -DSOURCE_DIR=src -DCOMPILER=c++ -DSTANDARD=-std=c++17
#         -DWORK=<folder> -P check_layer_includes.cmake
cmake_minimum_required(VERSION 3.18)
include(${CONTEXT})
if(NOT INCLUDES)
  message(FATAL_ERROR "no include folders for layer ${LAYER}")
endif()

set(allowed ${LAYER})
foreach(entry IN LISTS RULE)
  if(entry MATCHES "^${LAYER}:(.*)$")
    string(REPLACE "," ";" uses "${CMAKE_MATCH_1}")
    list(APPEND allowed ${uses})
  endif()
endforeach()

list(REMOVE_ITEM INCLUDES "")
list(REMOVE_ITEM DEFINITIONS "")
set(flags ${STANDARD} -fsyntax-only)
foreach(folder IN LISTS INCLUDES)
  list(APPEND flags -I${folder})
endforeach()
foreach(definition IN LISTS DEFINITIONS)
  list(APPEND flags -D${definition})
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(failures 0)
foreach(header IN LISTS HEADERS)
  # The header is there, so that a failure to find it says the layer cannot
  # see it and nothing else.
  if(NOT EXISTS ${SOURCE_DIR}/${header})
    message(FATAL_ERROR "${SOURCE_DIR}/${header} does not exist: name another header of its layer")
  endif()
  string(REGEX REPLACE "/.*" "" layer_of_header ${header})
  string(REGEX REPLACE "[/.]" "_" probe_name ${header})
  set(probe ${WORK}/${probe_name}.cpp)
  file(WRITE ${probe} "#include \"${header}\"\n")
  execute_process(COMMAND ${COMPILER} ${flags} ${probe} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(layer_of_header IN_LIST allowed)
    if(status EQUAL 0)
      message(STATUS "${LAYER} includes ${header}: builds, as it may")
    else()
      message(SEND_ERROR "${LAYER} may include ${header}, but the probe does not build:\n${output}")
      math(EXPR failures "${failures} + 1")
    endif()
  else()
    string(REGEX MATCH "${header}[^\n]*(No such file|not found)|'${header}' file not found" not_found "${output}")
    if(NOT status EQUAL 0 AND not_found)
      message(STATUS "${LAYER} includes ${header}: not found, as it must not")
    elseif(status EQUAL 0)
      message(SEND_ERROR "${LAYER} must not include ${header} (layer ${layer_of_header}), but the probe builds")
      math(EXPR failures "${failures} + 1")
    else()
      message(SEND_ERROR "${LAYER} including ${header}: the probe fails, but not for want of the header:\n${output}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of the probes of layer ${LAYER} went wrong")
endif()
