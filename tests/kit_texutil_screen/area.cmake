# The screen passes draw with the texture-utility kernels; the depth packing is the program
# library's own header.
target_link_libraries(${target} PRIVATE texutil_programs)
add_dependencies(${target} texutil_pack)
