# The engine's generic kernels, registered with the software device that plays the frames.
target_link_libraries(${target} PRIVATE qocore_programs)
target_compile_definitions(${target} PRIVATE RP_TEST_IMAGE_DIR="${CMAKE_BINARY_DIR}/test-images/renderpass_procedures")
