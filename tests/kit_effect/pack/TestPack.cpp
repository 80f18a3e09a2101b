// The test pack "EffectTest": five windows of the constant-buffer dump, the sampling program, and
// two techniques whose names test the byte order of the lookup.
#include <string>

#include "EffectPackWriter.h"
#include "EffectTestKernels.h"

effectpack::PackDesc DescribeEffectPack() {
  effectpack::PackDesc pack;
  pack.effectName = "EffectTest";
  pack.globals = effectpack::SharedGlobalParameters();
  const uint32_t rect = effectpack::AddProgram(&pack, "vs_rect", effecttest::kRectVertex);
  for (uint32_t window : effecttest::kDumpWindows) {
    const std::string suffix = "_R" + std::to_string(window);
    const uint32_t dump =
        effectpack::AddProgram(&pack, "ps_dump" + suffix, effecttest::kDumpPixel, swprog::Variant{window, 0, 0});
    pack.techniques.push_back({"tech_Dump" + suffix, rect, dump});
  }
  const uint32_t sample = effectpack::AddProgram(&pack, "ps_sample", effecttest::kSamplePixel);
  pack.techniques.push_back({"tech_Sample", rect, sample});
  // A byte above 0x7F sorts after every ASCII name; "Tech" sorts before every "tech".
  pack.techniques.push_back({"tech_\xE9t\xE9", rect, sample});
  pack.techniques.push_back({"Tech_First", rect, sample});
  return pack;
}
