# The particle programs live with the engine's programs; the device fixture comes from the
# device's own tests.
target_link_libraries(${target} PRIVATE qocore_programs)
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/d3d11sw)
