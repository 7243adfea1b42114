# zib_auto_pick_add_tests(TARGET <target> | EXECUTABLE <path> [TIMEOUT <seconds>])
#
# Registers every check of the suite (auto_pick_integration) and of the contract checks
# (hook_contract) as a CTest test of the calling folder, named <program>.<check>, run against the
# zib that <target> builds or the one at <path>. Each test runs its one check through the runner,
# zib-auto-pick, as check-zib does:
#   zib-auto-pick --ctest --timeout <seconds> <zib> -- --gtest_filter=<program>.<check>
#                 --gtest_output=xml:<build>/auto-pick-reports/<test name>.xml
# so that `ctest --output-on-failure` shows the runner's verdict line, what the check explains and
# the reproduce: line of a failure. The report, with what ran (zib_command, zib_environment_edits,
# zib_payload, zib_reproduce, ...), has the name CTest's JUnit report gives the test. A check has
# <seconds> (default 600, the host's own limit for a hook), and the CTest test that much plus the
# runner's grace to stop it (15 s). A skipped check reads "Skipped" in CTest by the runner's exit
# status under --ctest (77, the test's SKIP_RETURN_CODE), never by a pattern of the output, which
# could be one zib printed.
#
# The tests are listed when CTest runs, from the check programs themselves, and listed again once
# a program, the runner or this registration is newer than the list.
#
# Comes with the suite taken in by add_subdirectory or FetchContent, and with an installed suite
# (find_package(ZibAutoPick)).
include_guard(GLOBAL)

# In the suite's own tree the programs are its targets; installed, they are imported.
function(zib_auto_pick_target_of name out)
  set(target ZibAutoPick::${name})
  get_target_property(aliased ${target} ALIASED_TARGET)
  if(aliased)
    set(target ${aliased})
  endif()
  set(${out} ${target} PARENT_SCOPE)
endfunction()

function(zib_auto_pick_add_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;EXECUTABLE;TIMEOUT" "")
  if(arg_UNPARSED_ARGUMENTS OR (DEFINED arg_TARGET) EQUAL (DEFINED arg_EXECUTABLE))
    message(FATAL_ERROR
      "zib_auto_pick_add_tests takes TARGET <zib target> or EXECUTABLE <path to zib>, one of them")
  endif()
  set(timeout 600)
  if(DEFINED arg_TIMEOUT)
    if(NOT arg_TIMEOUT MATCHES "^[0-9]+$" OR arg_TIMEOUT EQUAL 0)
      message(FATAL_ERROR "zib_auto_pick_add_tests: TIMEOUT takes whole seconds above 0, not ${arg_TIMEOUT}")
    endif()
    set(timeout ${arg_TIMEOUT})
  endif()
  # The runner stops a check at its limit and gives it 15 s to end (kStopGrace in
  # tests/runner/runner.cpp) before it kills it, then ends what the program left (2 s at most,
  # kLeftOverGrace), sweeps and writes its verdict; before the limit starts it lists the checks.
  # CTest waits for that verdict: 30 s beyond the limit.
  math(EXPR ctest_timeout "${timeout} + 30")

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

  # The runner's environment: the advice it gives under --ctest when zib is not there (CTest's,
  # not the one for running the suite by hand), and for a cross build the emulator, which runs
  # the runner (CTest starts it so), the check programs (ZIB_AUTO_PICK_PROGRAMS_EMULATOR, which the
  # runner reads) and zib (named in the variable of its target triple, e.g.
  # TEST_TARGET_AARCH64_LINUX_GNU_RUNNER, which the check programs read, and which the programs'
  # build names). A Windows build's programs are Windows programs under wine themselves, and start
  # one another directly.
  set(environment "ZIB_CHECK_LOCATOR_HELP=${help}")
  if(CMAKE_CROSSCOMPILING_EMULATOR AND NOT WIN32)
    zib_auto_pick_target_of(auto_pick_integration suite_target)
    get_target_property(runner_variable ${suite_target} ZIB_AUTO_PICK_RUNNER_VARIABLE)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " runner_words)
    list(APPEND environment "${runner_variable}=${runner_words}"
                            "ZIB_AUTO_PICK_PROGRAMS_EMULATOR=${runner_words}")
  endif()

  # zib runs in a folder of its own, so that a zib that writes to a relative path leaves the build
  # folder alone.
  set(working_directory ${CMAKE_BINARY_DIR}/zib-working-directory)
  file(MAKE_DIRECTORY ${working_directory})
  # Beside this file in the suite's tree and in the installed package alike.
  set(discovery_script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ZibAutoPickDiscover.cmake)
  zib_auto_pick_target_of(zib-auto-pick runner)
  foreach(program IN ITEMS auto_pick_integration hook_contract)
    zib_auto_pick_target_of(${program} program_target)
    set(list_file ${CMAKE_CURRENT_BINARY_DIR}/zib_auto_pick_${program}_tests.cmake)
    set(settings_file ${CMAKE_CURRENT_BINARY_DIR}/zib_auto_pick_${program}_include.cmake)
    # Read by CTest as it starts: lists the program's checks into list_file when it is out of
    # date, then registers them. Bracket arguments keep every value as written.
    file(GENERATE OUTPUT ${settings_file} CONTENT
"include([==[${discovery_script}]==])
zib_auto_pick_discover(
  LIST_FILE [==[${list_file}]==]
  SETTINGS_FILE [==[${settings_file}]==]
  PROGRAM [==[$<TARGET_FILE:${program_target}>]==]
  RUNNER [==[$<TARGET_FILE:${runner}>]==]
  EMULATOR [==[${CMAKE_CROSSCOMPILING_EMULATOR}]==]
  ZIB [==[${zib}]==]
  TIMEOUT ${timeout}
  CTEST_TIMEOUT ${ctest_timeout}
  REPORTS [==[${path_prefix}${CMAKE_BINARY_DIR}/auto-pick-reports]==]
  WORKING_DIRECTORY [==[${working_directory}]==]
  ENVIRONMENT [==[${environment}]==])
include([==[${list_file}]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${settings_file})
  endforeach()
endfunction()
