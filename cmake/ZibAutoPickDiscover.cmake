# Run by CTest as it reads the tests of a folder where zib_auto_pick_add_tests registered the
# checks (cmake/ZibAutoPickTests.cmake): writes into LIST_FILE one test per check of PROGRAM, each
# running that check through RUNNER. The list is made anew only when it is older than the
# program, the runner, the registration (SETTINGS_FILE) or this script, as GoogleTest's own
# discovery does at CTest time, so that the tests follow the programs as they are rebuilt.

# A value as a bracket argument of the list file, kept as written, semicolons included.
function(zib_auto_pick_bracketed value out)
  set(${out} "[==[${value}]==]" PARENT_SCOPE)
endfunction()

function(zib_auto_pick_discover)
  cmake_parse_arguments(PARSE_ARGV 0 arg ""
    "LIST_FILE;SETTINGS_FILE;PROGRAM;RUNNER;EMULATOR;ZIB;TIMEOUT;CTEST_TIMEOUT;REPORTS;WORKING_DIRECTORY;ENVIRONMENT"
    "")
  # Not built yet: one test says which, as GoogleTest's discovery does, and CTest reports it as not
  # run rather than passing over the checks.
  foreach(needed IN ITEMS PROGRAM RUNNER)
    if(NOT EXISTS "${arg_${needed}}")
      cmake_path(GET arg_${needed} STEM name)
      file(WRITE "${arg_LIST_FILE}" "add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n")
      return()
    endif()
  endforeach()
  if(EXISTS "${arg_LIST_FILE}" AND NOT "${arg_PROGRAM}" IS_NEWER_THAN "${arg_LIST_FILE}"
     AND NOT "${arg_RUNNER}" IS_NEWER_THAN "${arg_LIST_FILE}"
     AND NOT "${arg_SETTINGS_FILE}" IS_NEWER_THAN "${arg_LIST_FILE}"
     AND NOT "${CMAKE_CURRENT_FUNCTION_LIST_FILE}" IS_NEWER_THAN "${arg_LIST_FILE}")
    file(READ "${arg_LIST_FILE}" listed)
    if(NOT listed MATCHES "_NOT_BUILT")
      return()
    endif()
  endif()

  execute_process(COMMAND ${arg_EMULATOR} "${arg_PROGRAM}" --gtest_list_tests
                  WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}" TIMEOUT 60
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "zib-auto-pick: ${arg_PROGRAM} --gtest_list_tests failed (${status}):\n"
                        "${output}${errors}")
  endif()

  zib_auto_pick_bracketed("${arg_WORKING_DIRECTORY}" working_directory)
  zib_auto_pick_bracketed("${arg_ENVIRONMENT}" environment)
  set(command "")
  foreach(word IN LISTS arg_EMULATOR ITEMS "${arg_RUNNER}" --ctest --timeout ${arg_TIMEOUT} "${arg_ZIB}" --)
    zib_auto_pick_bracketed("${word}" word)
    string(APPEND command " ${word}")
  endforeach()
  set(content "")
  set(suite "")
  string(REPLACE "\r" "" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*\\.)")
      set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ([^ ]+)")
      set(test "${suite}${CMAKE_MATCH_1}")
      zib_auto_pick_bracketed("${test}" name)
      zib_auto_pick_bracketed("--gtest_filter=${test}" filter)
      zib_auto_pick_bracketed("--gtest_output=xml:${arg_REPORTS}/${test}.xml" report)
      string(APPEND content "add_test(${name}${command} ${filter} ${report})\n"
        "set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${working_directory} "
        "TIMEOUT ${arg_CTEST_TIMEOUT} SKIP_RETURN_CODE 77 ENVIRONMENT ${environment})\n")
      # A disabled check is listed as GoogleTest's discovery lists one: there, and not run.
      if(test MATCHES "(^|\\.)DISABLED_")
        string(APPEND content "set_tests_properties(${name} PROPERTIES DISABLED TRUE)\n")
      endif()
    endif()
  endforeach()
  file(WRITE "${arg_LIST_FILE}" "${content}")
endfunction()
