# The texture utility's tests draw nothing yet, but the utility effect's programs are made from the
# texture-utility kernels, which the device must know.
target_link_libraries(${target} PRIVATE texutil_programs)
add_dependencies(${target} texutil_pack)
