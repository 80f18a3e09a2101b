# The compositing passes draw with the texture-utility kernels; their CPU references use the
# program library's own HDR header.
target_link_libraries(${target} PRIVATE texutil_programs)
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/programs/texutil/src)
add_dependencies(${target} texutil_pack)
