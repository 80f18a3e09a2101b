# The shader set's tests use the built-in pack (embedded in renderpass_core), the texture-utility
# program library (its family table and kernels) and the pack writer for probe packs of their own.
target_link_libraries(${target} PRIVATE texutil_programs effectpack)
target_compile_definitions(${target} PRIVATE TEXUTIL_PACK_FILE="${TEXUTIL_PACK_FILE}")
add_dependencies(${target} texutil_pack)

# The module carries the pack's allocator and the shader set.
add_test(NAME kit_texshaderset.ModuleCarriesThePackAndTheShaderSet
         COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:renderpass>
                 -P ${area_dir}/CheckModuleSymbols.cmake)
