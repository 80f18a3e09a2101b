# The life sequences draw whole frames: the host's quads and the frame's own passes with the engine's
# generic kernels, the bridge's effects with the texture-utility kernels; the device must know both.
target_link_libraries(${target} PRIVATE texutil_programs qocore_programs)
add_dependencies(${target} texutil_pack)
