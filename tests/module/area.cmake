# A probe built exactly like the module (same static code, same allocation operators) with one
# exported function, so that the test can watch the module's own news and deletes.
add_library(renderpass_probe SHARED ${area_dir}/probe/ModuleProbe.cpp $<TARGET_OBJECTS:renderpass_alloc>)
target_link_libraries(renderpass_probe PRIVATE renderpass_core qocore win32 rp_warnings)
set_target_properties(renderpass_probe PROPERTIES CXX_VISIBILITY_PRESET hidden LINK_DEPENDS ${area_dir}/probe/Probe.map)
target_link_options(renderpass_probe PRIVATE -Wl,--version-script=${area_dir}/probe/Probe.map)
target_link_libraries(${target} PRIVATE renderpass_probe)

# The shared module exports none of the allocation operators.
add_test(NAME module.ExportsNoAllocationOperators
         COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:renderpass>
                 -P ${area_dir}/CheckExports.cmake)

# Nothing of the engine library, and nothing outside the module's own namespaces, is exported.
add_test(NAME module.ExportsOnlyItsOwnSymbols
         COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:renderpass>
                 -P ${area_dir}/CheckOwnExports.cmake)

# The module reaches Direct3D only through the context it is handed: it contains nothing of the
# software device.
add_test(NAME module.ContainsNoSoftwareDevice
         COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:renderpass>
                 -P ${area_dir}/CheckNoSoftwareDevice.cmake)

# The host's entry points are plain, undecorated functions of the module.
add_test(NAME module.ExportsPlainEntryPoints
         COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:renderpass>
                 -P ${area_dir}/CheckEntryPoints.cmake)

# The frame's life in steps, in a library built like the module (its plain news reach the engine
# heap), for the allocation-failure sweep.
add_library(renderpass_oom_scenario SHARED ${area_dir}/probe/OomScenario.cpp $<TARGET_OBJECTS:renderpass_alloc>)
target_link_libraries(renderpass_oom_scenario PRIVATE -Wl,--whole-archive renderpass_core -Wl,--no-whole-archive
                                                      qocore win32 rp_warnings)
set_target_properties(renderpass_oom_scenario PROPERTIES CXX_VISIBILITY_PRESET hidden
                                                         LINK_DEPENDS ${area_dir}/probe/OomScenario.map)
target_link_options(renderpass_oom_scenario PRIVATE -Wl,--version-script=${area_dir}/probe/OomScenario.map)
target_link_libraries(${target} PRIVATE renderpass_oom_scenario qocore_programs texutil_programs)
add_dependencies(${target} texutil_pack)
