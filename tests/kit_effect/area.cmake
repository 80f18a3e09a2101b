# The test pack is written at build time by the effect-pack tool, both as a file (the file loader's
# tests read it) and as embedded bytes; the tests also write packs of their own with the writer.
include(${CMAKE_SOURCE_DIR}/tools/EffectPack.cmake)
set(kit_effect_pack_dir ${CMAKE_CURRENT_BINARY_DIR}/kit_effect_pack)
file(MAKE_DIRECTORY ${kit_effect_pack_dir})
rp_add_effect_pack(kit_effect_test_pack
                   SOURCES ${area_dir}/pack/TestPack.cpp
                   INCLUDES ${area_dir}
                   PACK ${kit_effect_pack_dir}/EffectTest.tfxo
                   SOURCE ${kit_effect_pack_dir}/EffectTestPack.cpp
                   SYMBOL kEffectTestPack
                   NAMESPACE effecttest)
target_sources(${target} PRIVATE ${kit_effect_pack_dir}/EffectTestPack.cpp)
add_dependencies(${target} kit_effect_test_pack)
target_link_libraries(${target} PRIVATE effectpack)
target_compile_definitions(${target} PRIVATE EFFECT_TEST_PACK_FILE="${kit_effect_pack_dir}/EffectTest.tfxo")
