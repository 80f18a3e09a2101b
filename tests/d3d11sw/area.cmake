# The device's own tests also reach its codecs and format table directly.
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/platform/d3d11/src)
