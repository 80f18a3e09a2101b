// The built-in pack "TexUtil_D3D11", described from the family table: every technique of every
// family with the vertex program of its pass and a pixel program of its own, named after it.
#include <string>

#include "EffectPackWriter.h"
#include "texutil/TexUtilPrograms.h"

effectpack::PackDesc DescribeEffectPack() {
  effectpack::PackDesc pack;
  pack.effectName = texutil::kEffectName;
  pack.globals = effectpack::SharedGlobalParameters();
  uint32_t vertex[texutil::kVertexProgramCount] = {};
  for (const texutil::VertexProgramDesc& vs : texutil::VertexPrograms()) {
    vertex[static_cast<uint32_t>(vs.id)] = effectpack::AddProgram(&pack, vs.name, vs.decl);
  }
  for (const texutil::Family& family : texutil::Families()) {
    for (const texutil::Technique& t : texutil::TechniquesOf(family)) {
      // Every technique has a pixel program of its own, so programs are added without the
      // writer's search for an existing one of the same name.
      pack.programs.push_back({texutil::PixelProgramName(t.name), effectpack::Stage::kPixel,
                               effectpack::ProgramBlob(family.pixel, t.variant)});
      pack.techniques.push_back(
          {t.name, vertex[static_cast<uint32_t>(t.vertex)], static_cast<uint32_t>(pack.programs.size() - 1)});
    }
  }
  return pack;
}
