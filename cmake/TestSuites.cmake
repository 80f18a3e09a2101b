# Registers a GoogleTest binary with CTest GROUP test suites per process (`<area>.<Suite>`, or
# `<area>.<Suite>+<Suite>...` for several; GROUP defaults to 1), or one test per process
# (`<area>.<Suite>.<Test>`) for the suites named in SPLIT.
#
# Under the sanitizers a process costs about a third of a CPU-second to start and to leave (the
# loader, the sanitizers' start-up, the leak check at exit), more than most tests take themselves;
# one process per test spent about 11 CPU-minutes of the suite on that alone. A suite's tests share
# a fixture and run one after another in one process, so a test that leaves state behind for the
# next one fails here and is mended, not hidden. Suites whose tests take many seconds each stay one
# test per process, so that CTest can spread them over the cores and no entry runs long.
#
# Like gtest_discover_tests(... DISCOVERY_MODE PRE_TEST), the binary is asked for its tests when
# CTest starts, and again only after it was rebuilt.
set(RP_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TestSuitesList.cmake)

function(rp_add_test_suites target area)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "GROUP" "SPLIT")
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  string(REPLACE ";" "," split "${arg_SPLIT}")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"if(EXISTS \"$<TARGET_FILE:${target}>\")
  if(NOT EXISTS \"${list_file}\" OR \"$<TARGET_FILE:${target}>\" IS_NEWER_THAN \"${list_file}\"
     OR \"${RP_TEST_SUITES_SCRIPT}\" IS_NEWER_THAN \"${list_file}\"
     OR \"${include_file}\" IS_NEWER_THAN \"${list_file}\")
    execute_process(COMMAND \"${CMAKE_COMMAND}\" -D \"EXE=$<TARGET_FILE:${target}>\" -D \"AREA=${area}\"
                            -D \"SPLIT=${split}\" -D \"GROUP=${arg_GROUP}\" -D \"OUT=${list_file}\"
                            -D \"WORKDIR=${CMAKE_CURRENT_BINARY_DIR}\" -P \"${RP_TEST_SUITES_SCRIPT}\"
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR \"listing the tests of ${target} failed\")
    endif()
  endif()
  include(\"${list_file}\")
else()
  add_test(${area}_NOT_BUILT ${area}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
