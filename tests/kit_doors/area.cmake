# The door list reads the headers at run time (from the source folder); the oracles draw with the
# texture-utility kernels and share the argument sweep's call builder and member tables.
target_link_libraries(${target} PRIVATE texutil_programs)
add_dependencies(${target} texutil_pack)
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/kit_texutil_sweep)
target_compile_definitions(${target} PRIVATE DOORS_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
