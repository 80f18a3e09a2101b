# The kit draws the frame's effects with the texture-utility kernels, which the device must know.
target_link_libraries(${target} PRIVATE texutil_programs)
add_dependencies(${target} texutil_pack)
