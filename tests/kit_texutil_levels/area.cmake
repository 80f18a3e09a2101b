# Batched sampling at an explicit level and the kernels that use it: the service is held against
# the device's general sampling call directly (device sources), the kernels through draws (the
# device tests' fixture, the program library's kernels).
target_link_libraries(${target} PRIVATE texutil_programs)
target_include_directories(${target} PRIVATE ${area_dir}/../d3d11sw ${CMAKE_SOURCE_DIR}/platform/d3d11/src)
