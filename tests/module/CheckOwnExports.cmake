# The module exports only what is its own: its entry points and the symbols of its own namespaces.
# The engine library shares the namespace Qo; its types' typeinfo and statics, emitted into the
# module wherever the module uses them, must stay local, or the host would bind to the module's
# copies instead of the engine library's.
execute_process(COMMAND nm -D -C --defined-only ${MODULE} OUTPUT_VARIABLE demangled RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL
       "[^\n]* [A-Za-z] ((vtable|typeinfo|typeinfo name|VTT|guard variable|construction vtable) for )?Qo::(Eva|GE|Afx|StandIn)::[^\n]*"
       engine "${demangled}")
if(engine)
  list(JOIN engine "\n" engine)
  message(FATAL_ERROR "the module exports symbols of the engine library:\n${engine}")
endif()

# Mangled names hold no list separators, so they can be walked one by one.
execute_process(COMMAND nm -D --defined-only ${MODULE} OUTPUT_VARIABLE mangled RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
# The kit context's exposure and focus getters and auto-focus setters are exported for the host, and
# so is the kit's log callback (the host keeps the kit's log).
set(own_namespace "(2Qo(10RenderPass|4Game|7DynToon|8MassPtcl|6PostFx|9SingletonI|16SingletonObj|23releaseSingletonObjects)|22common_render_settings|4PPFX15IPfxBaseContext|4PPFX18ppfxSetLogCallback)")
# clang's function sanitizer also emits typeinfo for the types of the functions it checks; a
# function type whose return type is the module's own ("typeinfo for Qo::RenderPass::IRenderPass* ()")
# falls under the module's patterns and is the module's own too.
# clang at -O0 also keeps standard function templates instantiated for the module's own types
# ("Qo::RenderPass::CanvasInfo* std::copy<...>(...)") with default visibility, and their demangled
# names, led by the return type, fall under the module's patterns (g++ hides them as inline
# functions). They are the module's own code over its own types and allocate nothing; the class
# templates that do allocate ("std::vector<...>::...") stay local under both compilers.
set(own "^(CreateInstance|CreateInstanceKOLM|ReleaseInstance|_Z(T[VIS]|GV|TH|TW|T[IS]F[PRKVO]*)?N[rVKRO]*${own_namespace}.*|_ZSt[0-9]+[_A-Za-z0-9]+I.*${own_namespace}.*)$")
string(REGEX MATCHALL "[^\n]+" lines "${mangled}")
set(foreign "")
set(count 0)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[0-9a-f]* *[A-Za-z] (.+)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  math(EXPR count "${count} + 1")
  if(NOT name MATCHES "${own}")
    string(APPEND foreign "${line}\n")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no exported symbols read from ${MODULE}")
endif()
if(foreign)
  message(FATAL_ERROR "the module exports symbols that are not its own:\n${foreign}")
endif()
