# The camera motion blur and the heat-shimmer particles: planners and preparation on the CPU, the
# passes drawn with the texture-utility kernels.
target_link_libraries(${target} PRIVATE texutil_programs)
add_dependencies(${target} texutil_pack)
