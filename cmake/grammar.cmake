# The i-script parser: Bison generates its tables from src/script/grammar.y into the build
# directory, where they are compiled into the script library.
#
# The grammar has conflicts that Bison settles by its standing rules (shift over reduce, the
# earlier of two rules). Bison accepts %expect only for shift/reduce conflicts in an LALR
# parser, so a build step pins both counts instead: it runs Bison on the grammar and fails
# when the report gives other counts. This file is that step too, when run with cmake -P.

set(SCRIPT_GRAMMAR_SHIFT_REDUCE 15)
set(SCRIPT_GRAMMAR_REDUCE_REDUCE 62)

if(CMAKE_SCRIPT_MODE_FILE)
  # cmake -DBISON=... -DGRAMMAR=... -DWORK_DIR=... -DSTAMP=... -P grammar.cmake
  execute_process(
    COMMAND ${BISON} -Wconflicts-sr -Wconflicts-rr -o ${WORK_DIR}/conflict_check.cpp ${GRAMMAR}
    RESULT_VARIABLE bison_result
    ERROR_VARIABLE bison_report)
  if(NOT bison_result EQUAL 0)
    message(FATAL_ERROR "bison failed on ${GRAMMAR}:\n${bison_report}")
  endif()
  set(found_sr 0)
  set(found_rr 0)
  if(bison_report MATCHES "([0-9]+) shift/reduce conflict")
    set(found_sr ${CMAKE_MATCH_1})
  endif()
  if(bison_report MATCHES "([0-9]+) reduce/reduce conflict")
    set(found_rr ${CMAKE_MATCH_1})
  endif()
  if(NOT found_sr EQUAL SCRIPT_GRAMMAR_SHIFT_REDUCE OR NOT found_rr EQUAL SCRIPT_GRAMMAR_REDUCE_REDUCE)
    message(FATAL_ERROR
      "${GRAMMAR}: ${found_sr} shift/reduce and ${found_rr} reduce/reduce conflicts, "
      "expected ${SCRIPT_GRAMMAR_SHIFT_REDUCE} and ${SCRIPT_GRAMMAR_REDUCE_REDUCE}:\n${bison_report}")
  endif()
  file(TOUCH ${STAMP})
  return()
endif()

find_package(BISON 3.8 REQUIRED)

set(SCRIPT_GRAMMAR ${PROJECT_SOURCE_DIR}/src/script/grammar.y)
set(SCRIPT_GRAMMAR_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated)  # holds script/grammar.hpp
set(SCRIPT_GRAMMAR_DIR ${SCRIPT_GRAMMAR_INCLUDE_DIR}/script)
file(MAKE_DIRECTORY ${SCRIPT_GRAMMAR_DIR})

# The conflicts are reported by the check below, not on every build.
BISON_TARGET(script_grammar ${SCRIPT_GRAMMAR} ${SCRIPT_GRAMMAR_DIR}/grammar.cpp
  DEFINES_FILE ${SCRIPT_GRAMMAR_DIR}/grammar.hpp
  COMPILE_FLAGS "-Wno-conflicts-sr -Wno-conflicts-rr")
target_sources(script PRIVATE ${BISON_script_grammar_OUTPUTS})
# The skeleton defines helpers for error reports that this grammar's custom report leaves unused.
set_source_files_properties(${BISON_script_grammar_OUTPUT_SOURCE} PROPERTIES
  COMPILE_OPTIONS "-Wno-unused-function")
target_include_directories(script PUBLIC ${SCRIPT_GRAMMAR_INCLUDE_DIR})

set(SCRIPT_GRAMMAR_STAMP ${SCRIPT_GRAMMAR_DIR}/conflicts.checked)
add_custom_command(
  OUTPUT ${SCRIPT_GRAMMAR_STAMP}
  COMMAND ${CMAKE_COMMAND} -DBISON=${BISON_EXECUTABLE} -DGRAMMAR=${SCRIPT_GRAMMAR}
          -DWORK_DIR=${SCRIPT_GRAMMAR_DIR} -DSTAMP=${SCRIPT_GRAMMAR_STAMP}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${SCRIPT_GRAMMAR} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Checking the conflict counts of the i-script grammar"
  VERBATIM)
add_custom_target(script_grammar_conflicts DEPENDS ${SCRIPT_GRAMMAR_STAMP})
add_dependencies(script script_grammar_conflicts)
