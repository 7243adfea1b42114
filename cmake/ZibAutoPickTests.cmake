# zib_auto_pick_add_tests(TARGET <target> | EXECUTABLE <path>)
#
# Registers every check of the suite (auto_pick_integration) and of the contract checks
# (hook_contract) as a CTest test of the calling folder, named <program>.<check>, run against the
# zib that <target> builds or the one at <path>. Each check runs with a time limit of 120 s, in
# <build>/zib-working-directory, and writes GoogleTest's XML report, with what ran (zib_command,
# zib_environment_edits, zib_payload, zib_reproduce, ...), to
# <build>/auto-pick-reports/<test name>.xml, the name CTest's JUnit report gives the test.
#
# Comes with the suite taken in by add_subdirectory or FetchContent, and with an installed suite
# (find_package(ZibAutoPick)).
include_guard(GLOBAL)

function(zib_auto_pick_add_tests)
  # GoogleTest's module leaves the path of its discovery script in the scope that includes it:
  # included here, that is the caller's, wherever this file was first included.
  include(GoogleTest)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;EXECUTABLE" "")
  if(arg_UNPARSED_ARGUMENTS OR (DEFINED arg_TARGET) EQUAL (DEFINED arg_EXECUTABLE))
    message(FATAL_ERROR
      "zib_auto_pick_add_tests takes TARGET <zib target> or EXECUTABLE <path to zib>, one of them")
  endif()

  # A Windows build runs under wine, whose drive Z: is the host's root: its programs are given the
  # build's paths on that drive.
  set(path_prefix "")
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    set(path_prefix "Z:")
  endif()
  if(DEFINED arg_TARGET)
    if(NOT TARGET ${arg_TARGET})
      message(FATAL_ERROR "zib_auto_pick_add_tests: ${arg_TARGET} is no target of this project")
    endif()
    set(zib "${path_prefix}$<TARGET_FILE:${arg_TARGET}>")
    set(help "build the target ${arg_TARGET} first (cmake --build), CTest does not build it")
  else()
    cmake_path(ABSOLUTE_PATH arg_EXECUTABLE BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    # A path on wine's drive Z: is checked where it lies on the host.
    string(REGEX REPLACE "^[Zz]:" "" on_host "${arg_EXECUTABLE}")
    if(NOT EXISTS "${on_host}" OR IS_DIRECTORY "${on_host}")
      message(FATAL_ERROR "zib_auto_pick_add_tests: no zib at ${arg_EXECUTABLE}; name a built zib "
                          "(EXECUTABLE <path>), or the target that builds it (TARGET <target>)")
    endif()
    set(zib "${arg_EXECUTABLE}")
    set(help "build zib there, or name a built one in zib_auto_pick_add_tests(EXECUTABLE <path>)")
  endif()
  # The suite's own build names zib by its option ZIB_EXECUTABLE, and says so.
  if(DEFINED ZIB_AUTO_PICK_LOCATOR_HELP)
    set(help "${ZIB_AUTO_PICK_LOCATOR_HELP}")
  endif()

  # The checks' environment: the zib to check, the advice the locator gives when it is not there
  # (CTest's, not the one for running the suite by hand), and for a cross build the emulator that
  # runs zib, named in the variable of its target triple (e.g. TEST_TARGET_AARCH64_LINUX_GNU_RUNNER).
  # A Windows build's check programs are Windows programs under wine themselves, and run zib
  # directly.
  set(environment "TEST_BIN_EXE_zib=${zib}" "ZIB_CHECK_LOCATOR_HELP=${help}")
  if(CMAKE_CROSSCOMPILING_EMULATOR AND NOT WIN32)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE triple
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(TOUPPER "${triple}" triple)
    string(REGEX REPLACE "[^A-Z0-9]" "_" triple "${triple}")
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " runner)
    list(APPEND environment "TEST_TARGET_${triple}_RUNNER=${runner}")
  endif()
  string(REPLACE [["]] [[\"]] environment "${environment}")

  # zib runs in a folder of its own, so that a zib that writes to a relative path leaves the build
  # folder alone.
  set(working_directory ${CMAKE_BINARY_DIR}/zib-working-directory)
  file(MAKE_DIRECTORY ${working_directory})
  foreach(program IN ITEMS auto_pick_integration hook_contract)
    # In the suite's own tree the programs are its targets; installed, they are imported.
    set(program_target ZibAutoPick::${program})
    get_target_property(aliased ${program_target} ALIASED_TARGET)
    if(aliased)
      set(program_target ${aliased})
    endif()
    # Listed when CTest runs, so that the tests follow the programs as they are rebuilt.
    set(test_list zib_auto_pick_${program}_tests)
    gtest_discover_tests(${program_target} DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY ${working_directory}
                         XML_OUTPUT_DIR ${path_prefix}${CMAKE_BINARY_DIR}/auto-pick-reports
                         TEST_LIST ${test_list} PROPERTIES TIMEOUT 120)
    # gtest_discover_tests flattens a property's list into separate values: the environment, a
    # list, is given to each test once it is listed.
    set(environment_file ${CMAKE_CURRENT_BINARY_DIR}/${test_list}_environment.cmake)
    file(GENERATE OUTPUT ${environment_file} CONTENT
      "foreach(test IN LISTS ${test_list})\n  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT \"${environment}\")\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${environment_file})
  endforeach()
endfunction()
