# The depth-convert factor goes to the texture utility's effect, which needs the utility kernels.
target_link_libraries(${target} PRIVATE texutil_programs)
add_dependencies(${target} texutil_pack)
