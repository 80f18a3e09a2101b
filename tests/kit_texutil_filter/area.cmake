# The aperture and small-kernel filters draw with the texture-utility multiply-add kernels.
target_link_libraries(${target} PRIVATE texutil_programs)
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/programs/texutil/src)
add_dependencies(${target} texutil_pack)
