# The engine's generic kernels, which the pixel tests register with the device's program registry.
target_link_libraries(${target} PRIVATE qocore_programs)
