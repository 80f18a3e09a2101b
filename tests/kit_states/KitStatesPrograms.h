// Programs for the state tests: a vertex program blob for any element list, and the kernels the
// drawing tests run (a pass-through vertex program, a colour and a sampling pixel program).
#pragma once

#include <cstdint>
#include <vector>

#include "GPUUtil.h"
#include "SwProgramContainer.h"
#include "d3d11sw.h"
#include "d3dcommon.h"

namespace kitstates {

// A vertex program whose input signature reads exactly the given elements.
inline std::vector<uint8_t> MakeVertexProgramBlob(const std::vector<PPFX::GPUINPUTELEMENT>& elements,
                                                  const char* kernel = "kitstates.vs.pass") {
  swprog::ProgramInfo info;
  info.stage = swprog::Stage::kVertex;
  info.kernel = kernel;
  info.varyings = 1;
  for (const PPFX::GPUINPUTELEMENT& element : elements) {
    info.inputs.push_back(swprog::InputElement{PPFX::GetSemanticName(element.Semantic), element.SemanticIndex,
                                               swprog::ComponentType::kFloat32, 4});
  }
  return swprog::WriteProgram(info);
}

// The vertex of the drawing tests: a clip-space position and a float4 passed on as varying 0.
struct Vertex {
  float x, y;
  float t[4];
};

inline const std::vector<PPFX::GPUINPUTELEMENT> kVertexElements = {
    {PPFX::GPUSEMANTIC_POSITION, 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, 0},
    {PPFX::GPUSEMANTIC_TEXCOORD, 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, 0},
};

inline void PassVertex(const swprog::Env&, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  out.position[0] = in.attributes[0][0];
  out.position[1] = in.attributes[0][1];
  out.position[2] = 0.5f;
  out.position[3] = 1.0f;
  for (int c = 0; c < 4; ++c) out.varyings[0][c] = in.attributes[1][c];
}

// Varying 0 is the colour.
inline constexpr swprog::ProgramDecl kColorPixel{"kitstates.ps.color", swprog::Stage::kPixel, {}, {}, {}, 1, 1};
inline void ColorPixel(const swprog::Env&, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  out.colors[0] = in.varyings[0];
}

// The texture at t0 through the sampler at s0, at varying 0 .xy.
inline constexpr swprog::ResourceDecl kTextureResources[] = {
    {"asamp2D_Texture", D3D_SIT_SAMPLER, 0, 1, 0},
    {"asamp2D_Texture", D3D_SIT_TEXTURE, 0, 1, D3D_SRV_DIMENSION_TEXTURE2D}};
inline constexpr swprog::ProgramDecl kSamplePixel{
    "kitstates.ps.sample", swprog::Stage::kPixel, {}, {}, kTextureResources, 1, 1};
inline void SamplePixel(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  swprog::QuadCoords coords{};
  for (int l = 0; l < swprog::kLanes; ++l) {
    coords.u[l] = in.varyings[0].x[l];
    coords.v[l] = in.varyings[0].y[l];
  }
  env.resources.Sample(0, 0, coords, out.colors[0]);
}

inline void RegisterKernels() {
  d3d11sw::RegisterVertexKernel("kitstates.vs.pass", &PassVertex);
  d3d11sw::RegisterPixelKernel(kColorPixel.kernel, &ColorPixel);
  d3d11sw::RegisterPixelKernel(kSamplePixel.kernel, &SamplePixel);
}

inline std::vector<uint8_t> PixelProgramBlob(const swprog::ProgramDecl& decl) {
  return swprog::WriteProgram(swprog::DescribeProgram(decl, {}));
}

}  // namespace kitstates
