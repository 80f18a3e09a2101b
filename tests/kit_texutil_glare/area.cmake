# The glare, luminance, normal-depth and effect-mask passes draw with the texture-utility kernels;
# their CPU references use the program library's own headers (HDR encodings, depth packing).
target_link_libraries(${target} PRIVATE texutil_programs)
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/programs/texutil/src)
add_dependencies(${target} texutil_pack)
