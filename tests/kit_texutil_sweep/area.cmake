# The sweep draws with the texture-utility kernels, and reads the utility's header at run time to
# find every drawing member it declares.
target_link_libraries(${target} PRIVATE texutil_programs)
add_dependencies(${target} texutil_pack)
target_compile_definitions(${target} PRIVATE
                           SWEEP_TEXUTIL_HEADER="${CMAKE_SOURCE_DIR}/src/GPU/texutil/GPUTextureUtil.h")
