# The build folder's choice of compiler launcher: configures the tree (tests and benchmarks off, no
# build) into scratch folders, with and without the compiler cache on the PATH, and checks what each
# folder chose and that a later configure under another environment keeps it.
#
#   cmake -DSOURCE=<source tree> -DWORK=<scratch folder> -P CompilerLauncherTest.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/bin")

# A PATH of every program the caller's PATH finds, but the compiler cache. The links are made by
# the shell: a CMake list cannot hold every program name ("[" opens a bracket that swallows the rest).
file(WRITE "${WORK}/link-all-but-ccache.sh" [=[
IFS=:
for dir in $PATH; do
  for program in "$dir"/*; do
    name=${program##*/}
    [ "$name" = ccache ] || [ -e "$1/$name" ] || [ -L "$1/$name" ] || ln -s "$program" "$1/$name" 2>/dev/null || true
  done
done
]=])
execute_process(COMMAND sh "${WORK}/link-all-but-ccache.sh" "${WORK}/bin" RESULT_VARIABLE linked)
if(NOT linked EQUAL 0 OR EXISTS "${WORK}/bin/ccache" OR NOT EXISTS "${WORK}/bin/cmake")
  message(FATAL_ERROR "could not make a PATH without ccache in ${WORK}/bin")
endif()
set(no_cache_path "${WORK}/bin")
find_program(ccache_program ccache)

function(fail message)
  message(SEND_ERROR "${message}")
endfunction()

# Configures SOURCE into WORK/<folder> with PATH `path`, `launcher_env` as the environment's launcher
# (empty: none) and the extra arguments; the folder's cached choice in out_launcher.
function(configure folder path launcher_env out_launcher)
  set(env --unset=CMAKE_CXX_COMPILER_LAUNCHER)
  if(NOT launcher_env STREQUAL "")
    set(env "CMAKE_CXX_COMPILER_LAUNCHER=${launcher_env}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "PATH=${path}" ${env}
                          ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/${folder} -G Ninja -DCMAKE_BUILD_TYPE=Release
                          -DRP_BUILD_TESTS=OFF -DRP_BUILD_BENCH=OFF ${ARGN}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    fail("${folder}: the configure failed (${result}):\n${output}")
  endif()
  file(STRINGS "${WORK}/${folder}/CMakeCache.txt" chosen REGEX "^RP_COMPILER_LAUNCHER:")
  file(STRINGS "${WORK}/${folder}/CMakeCache.txt" used REGEX "^CMAKE_CXX_COMPILER_LAUNCHER:")
  # A line read from a file keeps its semicolons escaped: the launcher is a list of words.
  string(REGEX REPLACE "^[^=]*=(.*)$" "\\1" chosen "${chosen}")
  string(REGEX REPLACE "^[^=]*=(.*)$" "\\1" used "${used}")
  string(REPLACE "\\;" ";" chosen "${chosen}")
  string(REPLACE "\\;" ";" used "${used}")
  if(NOT chosen STREQUAL used)
    fail("${folder}: chose '${chosen}' but compiles with '${used}'")
  endif()
  set(${out_launcher} "${chosen}" PARENT_SCOPE)
endfunction()

# Without the cache the folder builds without a launcher, and keeps building without one when a
# later configure finds the cache, or a launcher in the environment.
configure(no_cache "${no_cache_path}" "" launcher)
if(NOT launcher STREQUAL "")
  fail("no ccache on the PATH, yet the launcher is '${launcher}'")
endif()
configure(no_cache "$ENV{PATH}" "ccache" launcher)
if(NOT launcher STREQUAL "")
  fail("a later configure changed the launcher to '${launcher}'")
endif()

# A launcher given at the first configure wins over the cache, and stays.
configure(given "${no_cache_path}" "" launcher -DCMAKE_CXX_COMPILER_LAUNCHER=env)
if(NOT launcher STREQUAL "env")
  fail("the given launcher 'env' became '${launcher}'")
endif()
configure(given "${no_cache_path}" "" launcher)
if(NOT launcher STREQUAL "env")
  fail("a later configure changed the given launcher to '${launcher}'")
endif()

# With the cache installed the folder takes it, with the settings that let a fresh clone elsewhere
# and the precompiled header hit, and keeps it when the cache is gone from a later PATH.
if(ccache_program)
  configure(cache "$ENV{PATH}" "" launcher)
  foreach(part "${ccache_program}" "CCACHE_BASEDIR=${SOURCE}" "CCACHE_NOHASHDIR=1"
               "CCACHE_SLOPPINESS=pch_defines,time_macros")
    if(NOT part IN_LIST launcher)
      fail("ccache on the PATH, but the launcher '${launcher}' has no '${part}'")
    endif()
  endforeach()
  set(first "${launcher}")
  configure(cache "${no_cache_path}" "" launcher)
  if(NOT launcher STREQUAL first)
    fail("a later configure changed the launcher from '${first}' to '${launcher}'")
  endif()
endif()
