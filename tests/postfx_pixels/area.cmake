# The kit draws the frame's effects with the texture-utility kernels, which the device must know.
target_link_libraries(${target} PRIVATE texutil_programs)
add_dependencies(${target} texutil_pack)
# The frame's copy of the result into the screen's canvas is drawn with the engine's generic kernels.
target_link_libraries(${target} PRIVATE qocore_programs)
