# The colour, lens, tone-map and transfer passes draw with the texture-utility kernels.
target_link_libraries(${target} PRIVATE texutil_programs)
add_dependencies(${target} texutil_pack)
