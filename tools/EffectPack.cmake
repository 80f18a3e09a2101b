# rp_add_effect_pack(<target> SOURCES <description sources...> [INCLUDES <dirs...>]
#                    [LIBRARIES <libs...>]
#                    [PACK <file.tfxo>] [SOURCE <file.cpp> SYMBOL <name> [NAMESPACE <ns>]])
#
# Builds the effect-pack tool with the pack's description (a source defining
# `effectpack::PackDesc DescribeEffectPack()`, linked with the LIBRARIES it needs) and runs it at
# build time. <target> is a custom target that produces the outputs; a generated SOURCE is added to
# whatever lists it.
include_guard(GLOBAL)

function(rp_add_effect_pack target)
  cmake_parse_arguments(ARG "" "PACK;SOURCE;SYMBOL;NAMESPACE" "SOURCES;INCLUDES;LIBRARIES" ${ARGN})
  if(NOT ARG_SOURCES OR (NOT ARG_PACK AND NOT ARG_SOURCE) OR (ARG_SOURCE AND NOT ARG_SYMBOL))
    message(FATAL_ERROR "rp_add_effect_pack(${target}): SOURCES and PACK or SOURCE with SYMBOL are required")
  endif()
  set(generator ${target}_tool)
  add_executable(${generator} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/effectpack/EffectPackTool.cpp ${ARG_SOURCES})
  target_include_directories(${generator} PRIVATE ${ARG_INCLUDES})
  target_link_libraries(${generator} PRIVATE effectpack ${ARG_LIBRARIES} rp_warnings)
  set(outputs)
  set(arguments)
  if(ARG_PACK)
    list(APPEND outputs ${ARG_PACK})
    list(APPEND arguments --pack ${ARG_PACK})
  endif()
  if(ARG_SOURCE)
    list(APPEND outputs ${ARG_SOURCE})
    list(APPEND arguments --source ${ARG_SOURCE} --symbol ${ARG_SYMBOL})
    if(ARG_NAMESPACE)
      list(APPEND arguments --namespace ${ARG_NAMESPACE})
    endif()
  endif()
  add_custom_command(OUTPUT ${outputs} COMMAND ${generator} ${arguments} DEPENDS ${generator}
                     COMMENT "Writing effect pack ${target}" VERBATIM)
  add_custom_target(${target} DEPENDS ${outputs})
endfunction()
