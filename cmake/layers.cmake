# The layers of the sources, lowest first, and what each may include. Every library links only
# the layers below it, so a function of an upper layer is out of reach of a lower one; this
# check keeps the headers in line as well: a build step fails when a source includes a header
# of a layer it may not use, or when a source outside src/platform includes a header of the
# host's C interfaces (POSIX, Linux: <unistd.h>, <sys/mman.h>, ...), which only the platform
# layer talks to. This file is that step too, when run with cmake -P.
#
#   platform        src/platform: the emulated machine
#   tables          the header-only tables the front end looks names up in: the built-in
#                   table (builtins/builtin_table.hpp) and the system variables
#                   (vm/system_variables.hpp)
#   frame_runtime   src/frame but its main flow: what the stages use of the frame
#   script          src/script: reader, lexer, parser, syntax tree
#   vm              src/vm: names and cells, code generator, steps, machine, operators
#   builtins        src/builtins: the built-ins and the calls the machine makes to them
#   setupini        src/setupini: the SETUP.INI mode, which shares nothing with the rest
#   frame           the frame's main flow: program, command line, script list, author tools
#   diskdup         src/diskdup: the disk copier, which shares no code with the installer
#   imgtool         src/imgtool: the image tool, which runs nothing on the machine
#   apps            src/apps: the three main functions

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.20)  # the policies of a build, for the check run on its own
endif()

# The frame's main flow, by file name; the frame's other files are its runtime.
set(FRAME_MAIN_FLOW program command_line script_list author_tools)
set(LAYER_TABLE_HEADERS builtins/builtin_table.hpp vm/system_variables.hpp)

set(LAYER_USES_platform platform)
set(LAYER_USES_tables tables)
set(LAYER_USES_frame_runtime platform frame_runtime)
set(LAYER_USES_script platform tables frame_runtime script)
set(LAYER_USES_vm platform tables frame_runtime script vm)
set(LAYER_USES_builtins platform tables frame_runtime script vm builtins)
set(LAYER_USES_setupini platform setupini)
set(LAYER_USES_frame platform tables frame_runtime script vm builtins setupini frame)
set(LAYER_USES_diskdup platform diskdup)
set(LAYER_USES_imgtool platform imgtool)
set(LAYER_USES_apps platform tables frame_runtime script vm builtins setupini frame diskdup imgtool apps)

# The layer of a path relative to src/ ("vm/steps.hpp"), in out.
function(layer_of path out)
  if(path IN_LIST LAYER_TABLE_HEADERS)
    set(${out} tables PARENT_SCOPE)
    return()
  endif()
  string(REGEX MATCH "^([a-z_]+)/([^/.]+)" matched "${path}")
  set(folder ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  if(folder STREQUAL "frame")
    if(name IN_LIST FRAME_MAIN_FLOW)
      set(${out} frame PARENT_SCOPE)
    else()
      set(${out} frame_runtime PARENT_SCOPE)
    endif()
  else()
    set(${out} "${folder}" PARENT_SCOPE)
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  # cmake -DSOURCE_DIR=... -DSTAMP=... -P layers.cmake
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.hpp
       ${SOURCE_DIR}/src/*.y)
  set(refused "")
  foreach(source ${sources})
    layer_of(${source} layer)
    set(allowed ${LAYER_USES_${layer}})
    if(NOT allowed)
      string(APPEND refused "src/${source}: no layer has the folder of this file\n")
      continue()
    endif()
    if(NOT layer STREQUAL "platform")
      file(STRINGS ${SOURCE_DIR}/src/${source} host_includes REGEX "^[ \t]*#[ \t]*include[ \t]*<[^>]+\\.h>")
      foreach(line ${host_includes})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>.*" "\\1" header "${line}")
        # The sanitizer's interface is the compiler's, not the host's.
        if(NOT header MATCHES "^sanitizer/")
          string(APPEND refused "src/${source} includes <${header}>: only src/platform talks to the host\n")
        endif()
      endforeach()
    endif()
    file(STRINGS ${SOURCE_DIR}/src/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
      if(NOT header MATCHES "/")
        continue()  # beside the file itself
      endif()
      layer_of(${header} header_layer)
      if(NOT header_layer IN_LIST allowed)
        list(JOIN allowed ", " allowed_text)
        string(APPEND refused
               "src/${source} includes ${header} (${header_layer}): ${layer} may include ${allowed_text}\n")
      endif()
    endforeach()
  endforeach()
  if(refused)
    message(FATAL_ERROR "includes against the layers (cmake/layers.cmake):\n${refused}")
  endif()
  file(TOUCH ${STAMP})
  return()
endif()

# The check, run whenever a source changes; every library of the sources waits for it.
function(add_layer_check)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.hpp
       ${PROJECT_SOURCE_DIR}/src/*.y)
  set(stamp ${CMAKE_BINARY_DIR}/layers.checked)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DSTAMP=${stamp} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${sources} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Checking the includes against the layers"
    VERBATIM)
  add_custom_target(layer_check DEPENDS ${stamp})
  foreach(library ${ARGN})
    add_dependencies(${library} layer_check)
  endforeach()
endfunction()
