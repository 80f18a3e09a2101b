# The engine's generic kernels, registered with the software device that plays the carving draws.
target_link_libraries(${target} PRIVATE qocore_programs)
