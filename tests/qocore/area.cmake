# The engine's generic kernels, which the tests register with the device's program registry.
target_link_libraries(${target} PRIVATE qocore_programs)
