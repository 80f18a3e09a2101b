# The host program runs as a child process; the test decodes its PNG frames.
find_package(PNG REQUIRED)
add_dependencies(${target} rp_host)
target_link_libraries(${target} PRIVATE PNG::PNG)
target_compile_definitions(${target} PRIVATE RP_HOST_PATH="$<TARGET_FILE:rp_host>")
target_compile_definitions(${target} PRIVATE RP_HOST_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")
