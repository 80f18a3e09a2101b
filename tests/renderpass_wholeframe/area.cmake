# The bridge's kit draws its effects with the texture-utility kernels, the frame's own passes and the
# host's quads with the engine's generic kernels; the device must know both.
target_link_libraries(${target} PRIVATE texutil_programs qocore_programs)
add_dependencies(${target} texutil_pack)
