# The shared matrix routines reach the host (the post-effect bridge calls the product); the shadow
# fit's working geometry stays inside the module.
add_test(NAME scene_shadow.ExportsTheMatrixRoutinesOnly
         COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:renderpass>
                 -P ${area_dir}/CheckMatrixExports.cmake)
