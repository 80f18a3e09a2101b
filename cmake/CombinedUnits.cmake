# rp_combine_units(<target> [OWN_UNITS <sources...>])
#
# With RP_UNITY_PLATFORM on (the ci preset), compiles <target>'s files eight to a unit. Under the
# sanitizers at -O1 a small file spends most of its compile on what every file of its library
# generates again: the inline and template code of the shared headers (the containers, the device's
# and the engine's own), instrumented in each unit. A combined unit generates that once.
#
# OWN_UNITS (paths relative to the calling folder) stay one unit each:
# - files that define at file scope a helper or constant under a name another file of the library
#   defines too, which only a unit of their own keeps apart;
# - files whose own code takes many times the others' compile (the sampling and tap-sum loops, the
#   bokeh blur): they gain little from company, and a unit of eight around one of them would be the
#   build's longest job on a two-core machine.
# A plain build (dev, release, clang) keeps one unit per file, so a file that forgets an include
# still fails there.
include_guard(GLOBAL)

function(rp_combine_units target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "OWN_UNITS")
  if(NOT RP_UNITY_PLATFORM)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  foreach(source IN LISTS arg_OWN_UNITS)
    set(path ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "rp_combine_units(${target}): no source ${source} to compile alone")
    endif()
    set_source_files_properties(${path} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
