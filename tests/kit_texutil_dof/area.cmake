# The depth-of-field passes draw with the texture-utility kernels; the depth packing and the HDR
# encodings' CPU reference are the program library's own headers.
target_link_libraries(${target} PRIVATE texutil_programs)
add_dependencies(${target} texutil_pack)
