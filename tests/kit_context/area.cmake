# The temporary-filter target is drawn with the texture-utility kernels, which the device must know.
target_link_libraries(${target} PRIVATE texutil_programs)
add_dependencies(${target} texutil_pack)
# The conversion helper is inline: compiled here with the float-cast check, a cast it lets through
# undefined is reported. Only in the sanitizer build, whose link brings the check's runtime.
if(RP_SANITIZE)
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/kit_context/SeededCallsTest.cpp PROPERTIES COMPILE_OPTIONS
                              "-fsanitize=float-cast-overflow")
endif()
