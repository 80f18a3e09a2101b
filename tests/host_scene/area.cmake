# The host's procedural scene.
target_link_libraries(${target} PRIVATE rp_host_scene)
