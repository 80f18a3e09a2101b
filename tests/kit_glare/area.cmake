# The glare renderer draws with the texture-utility kernels; its CPU references use the program
# library's own headers.
target_link_libraries(${target} PRIVATE texutil_programs)
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/programs/texutil/src)
add_dependencies(${target} texutil_pack)
