# The per-draw preparation of the texture-utility kernels on the software device: the kernels come
# from the program library, the device fixture from the device's own tests.
target_link_libraries(${target} PRIVATE texutil_programs)
target_include_directories(${target} PRIVATE ${area_dir}/../d3d11sw)
