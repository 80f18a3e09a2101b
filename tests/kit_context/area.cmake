# The temporary-filter target is drawn with the texture-utility kernels, which the device must know.
target_link_libraries(${target} PRIVATE texutil_programs)
add_dependencies(${target} texutil_pack)
