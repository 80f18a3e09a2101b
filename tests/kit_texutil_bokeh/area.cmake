# The image-based bokeh blur's own reading of the level's rows: the device's service is held against
# its general sampling call directly (device sources), the kernel through draws (the device tests'
# fixture, the program library's kernels).
target_link_libraries(${target} PRIVATE texutil_programs)
target_include_directories(${target} PRIVATE ${area_dir}/../d3d11sw ${CMAKE_SOURCE_DIR}/platform/d3d11/src)
