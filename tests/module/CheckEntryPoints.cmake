# The host finds the module's entry points by their plain names: each must be a defined function
# in the dynamic symbol table, undecorated, and CreateInstanceKOLM must be CreateInstance itself.
execute_process(COMMAND nm -D --defined-only ${MODULE} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
foreach(name IN ITEMS CreateInstance CreateInstanceKOLM ReleaseInstance)
  if(NOT symbols MATCHES "(^|\n)([0-9a-f]+) T ${name}(\n|$)")
    message(FATAL_ERROR "the module does not export ${name} as a plain function")
  endif()
  set(address_${name} ${CMAKE_MATCH_2})
endforeach()
if(NOT address_CreateInstance STREQUAL address_CreateInstanceKOLM)
  message(FATAL_ERROR "CreateInstanceKOLM (${address_CreateInstanceKOLM}) is not CreateInstance (${address_CreateInstance})")
endif()

# The exported classes reach the host, and with them the one pointer of each singleton, so that a
# host's inline GetInstancePtr() reads the module's pointer and not a copy of its own.
foreach(symbol IN ITEMS _ZN2Qo4Game6Common14GameRenderPass5StartEj
                        _ZN2Qo9SingletonINS_4Game6Common14GameRenderPassEE8instanceE)
  if(NOT symbols MATCHES "[0-9a-f]+ [A-Za-z] ${symbol}(\n|$)")
    message(FATAL_ERROR "the module does not export ${symbol}")
  endif()
endforeach()
