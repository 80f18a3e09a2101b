# The include check's own test: a small tree of three layers, checked as it is (it must pass) and
# with one upward include planted in it (it must fail and name that include), in each of the
# include forms and resolutions the check reads.
#
#   cmake -DWORK=<scratch folder> -P CheckLayersTest.cmake
cmake_minimum_required(VERSION 3.25)
set(check "${CMAKE_CURRENT_LIST_DIR}/CheckLayers.cmake")
file(REMOVE_RECURSE "${WORK}")

function(write path text)
  file(WRITE "${WORK}/${path}" "${text}\n")
endfunction()

function(run_check out_result out_output)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -DORDER=${WORK}/docs/layers.md
                          "-DSEARCH=base/include;mid" -P ${check}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

# Layers, lowest first: base (its headers found through a search folder), mid with a lower part
# mid/core, top. Files of tools/ belong to no layer.
write(docs/layers.md "# Layers\n\n```layers\nbase\nmid/core\nmid\ntop\n```\n\n```\nnot the layers\n```")
write(base/include/base/Types.h "#pragma once\n#include <vector>")
write(mid/core/Core.h "#pragma once\n#include <base/Types.h>")
write(mid/Mid.h "#pragma once\n#include \"core/Core.h\"\n#include \"base/Types.h\"")
write(mid/Mid.cpp "#include \"Mid.h\"\n  #  include \"core/Core.h\"")
write(top/Top.cpp "#include \"Mid.h\"\n#include <base/Types.h>\n#include \"tools/Tool.h\"")
write(tools/Tool.h "#include \"top/Top.h\"")

run_check(result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the clean tree failed the check:\n${output}")
endif()

# Each planted include must fail the check and be named; the tree is put back after each.
set(cases
    "mid/core/Core.h|#include \"Mid.h\"|mid/core/Core.h: includes mid/Mid.h"
    "base/include/base/Types.h|#include <core/Core.h>|base/include/base/Types.h: includes mid/core/Core.h"
    "mid/Mid.cpp|#include \"../top/Top.cpp\"|mid/Mid.cpp: includes top/Top.cpp"
    "mid/core/Core.h|  # include   \"../Mid.h\"|mid/core/Core.h: includes mid/Mid.h")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 line)
  list(GET parts 2 expected)
  file(READ "${WORK}/${file}" kept)
  file(APPEND "${WORK}/${file}" "${line}\n")
  run_check(result output)
  file(WRITE "${WORK}/${file}" "${kept}")
  if(result EQUAL 0)
    message(FATAL_ERROR "the check passed with `${line}` planted in ${file}:\n${output}")
  endif()
  string(FIND "${output}" "${expected}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the check failed with `${line}` planted in ${file} but did not say \"${expected}\":\n${output}")
  endif()
endforeach()

# A layer that names a folder the tree does not have is an error, not a silent pass.
write(docs/layers.md "```layers\nbase\nmissing\n```")
run_check(result output)
if(result EQUAL 0 OR NOT output MATCHES "names missing, which is not a folder")
  message(FATAL_ERROR "a layer naming a missing folder was not refused:\n${output}")
endif()
# A search folder that does not exist is refused too: a mangled list would resolve no include
# and pass whatever the tree holds. CMake wraps a long message at white space, and where it wraps
# depends on the length of the path in it, so the tree is checked at one root and at roots whose
# paths grow a letter at a time: the wrap walks through every word of the message.
write(docs/layers.md "```layers\nbase\nmid\n```")
set(pad "")
foreach(step RANGE 0 24)
  if(step EQUAL 0)
    set(root "${WORK}")
  else()
    string(APPEND pad "d")
    set(root "${WORK}/deep/${pad}")
    file(MAKE_DIRECTORY "${root}/base/include" "${root}/mid")
    file(COPY "${WORK}/docs" DESTINATION "${root}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DORDER=${root}/docs/layers.md
                          "-DSEARCH=base/include;nowhere" -P ${check}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(result EQUAL 0 OR NOT output MATCHES "nowhere[ \t\n]+does[ \t\n]+not[ \t\n]+exist")
    message(FATAL_ERROR "a search folder that does not exist was not refused (root ${root}):\n${output}")
  endif()
endforeach()
message("CheckLayersTest: the clean tree passes, every planted upward include fails")
