# Run by CTest (see TestSuites.cmake): lists the tests of EXE and writes OUT, a CTest file with one
# entry per GROUP suites (in the binary's order), or per test for the suites in SPLIT
# (comma-separated).
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" split "${SPLIT}")
execute_process(COMMAND "${EXE}" --gtest_list_tests WORKING_DIRECTORY "${WORKDIR}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${result}):\n${listing}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(out "")
set(suite "")
set(grouped "")
if(NOT GROUP)
  set(GROUP 1)
endif()
macro(add_group)
  if(grouped)
    string(REPLACE ";" "+" group_name "${grouped}")
    string(REPLACE ";" ".*:" group_filter "${grouped}")
    string(APPEND out "add_test([=[${AREA}.${group_name}]=] [=[${EXE}]=] [=[--gtest_filter=${group_filter}.*]=])\n"
                      "set_tests_properties([=[${AREA}.${group_name}]=] PROPERTIES WORKING_DIRECTORY [=[${WORKDIR}]=])\n")
    set(grouped "")
  endif()
endmacro()
set(used_split "")
foreach(line IN LISTS lines)
  # "Suite." or "Prefix/Suite.  # TypeParam = ..." opens a suite; "  Test" or "  Test  # ..." is one
  # of its tests; anything else (GoogleTest's banner) is skipped.
  if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "^.*/" "" bare "${suite}")
    if(bare IN_LIST split OR suite IN_LIST split)
      set(split_this ON)
      list(APPEND used_split "${bare}")
    else()
      set(split_this OFF)
      list(APPEND grouped "${suite}")
      list(LENGTH grouped count)
      if(count EQUAL GROUP)
        add_group()
      endif()
    endif()
  elseif(suite AND split_this AND line MATCHES "^  ([^ #]+)( +#.*)?$")
    set(test "${CMAKE_MATCH_1}")
    set(name "${AREA}.${suite}.${test}")
    string(APPEND out "add_test([=[${name}]=] [=[${EXE}]=] [=[--gtest_filter=${suite}.${test}]=])\n"
                      "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [=[${WORKDIR}]=]"
                      " SKIP_REGULAR_EXPRESSION [=[\\[  SKIPPED \\]]=])\n")
    if(test MATCHES "^DISABLED_" OR suite MATCHES "^DISABLED_")
      string(APPEND out "set_tests_properties([=[${name}]=] PROPERTIES DISABLED TRUE)\n")
    endif()
  endif()
endforeach()

add_group()

# A suite named to be split that the binary does not have is a stale list: say so.
foreach(name IN LISTS split)
  if(NOT name IN_LIST used_split)
    message(FATAL_ERROR "${EXE} has no test suite ${name} to run one test per process")
  endif()
endforeach()
file(WRITE "${OUT}" "${out}")
