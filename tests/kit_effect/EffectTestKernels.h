// Kernels of the effect tests and their declarations. The declarations feed both the test pack
// (pack/TestPack.cpp, written by the effect-pack tool at build time) and the tests, which register
// the kernels with the software device.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "SwProgramContainer.h"
#include "d3dcommon.h"

namespace effecttest {

using swprog::Constant;

// Width of the targets the tests draw into: the dump kernel maps pixel (x, y) to register
// y * kTargetSize + x of its window.
inline constexpr int kTargetSize = 8;
inline constexpr int kRegistersPerDraw = kTargetSize * kTargetSize;
// What a dumped register outside the bound constant buffer reads as.
inline constexpr float kOutsideBuffer = -7.0f;

// Vertex: POSITION .xy is the clip position; varying 0 is TEXCOORD0 .xy scaled by
// afParam_TexCoordScaler8[0] .xy and offset by its .zw.
inline constexpr swprog::InputDecl kRectInputs[] = {{"POSITION", 0, swprog::ComponentType::kFloat32, 2},
                                                    {"TEXCOORD", 0, swprog::ComponentType::kFloat32, 2}};
inline constexpr Constant kRectConstants[] = {Constant::afParam_TexCoordScaler8};
inline constexpr swprog::ProgramDecl kRectVertex{
    "effect_test.vs.rect", swprog::Stage::kVertex, kRectInputs, kRectConstants, {}, 1, 0};
inline void RectVertex(const swprog::Env& env, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  const swprog::ConstantView<kRectVertex> constants(env.resources);
  const float* scale = constants.Get<Constant::afParam_TexCoordScaler8>();
  out.position[0] = in.attributes[0][0];
  out.position[1] = in.attributes[0][1];
  out.position[2] = 0.5f;
  out.position[3] = 1.0f;
  out.varyings[0][0] = in.attributes[1][0] * scale[0] + scale[2];
  out.varyings[0][1] = in.attributes[1][1] * scale[1] + scale[3];
  out.varyings[0][2] = 0.0f;
  out.varyings[0][3] = 0.0f;
}

// Pixel: copies the words of the constant buffer at slot 0 into the target, one register a pixel,
// starting at the register the variant's tap count gives. It declares the constants the tests set,
// so that the pack's reflection marks exactly those as used.
inline constexpr Constant kDumpConstants[] = {Constant::afRGBA_Constant,
                                              Constant::afRGBA_Modulate,
                                              Constant::am44_TransformMatrix,
                                              Constant::fParam_FocusDistance,
                                              Constant::fParam_VignettePowerOfCosine,
                                              Constant::fRGBA_Constant,
                                              Constant::m44_ColorTransformMatrix};
inline constexpr swprog::ProgramDecl kDumpPixel{
    "effect_test.ps.dump", swprog::Stage::kPixel, {}, kDumpConstants, {}, 1, 1};
inline void DumpPixel(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const uint8_t* bytes = env.resources.Constants(0);
  const uint32_t size = env.resources.ConstantBytes(0);
  float* channels[4] = {out.colors[0].x, out.colors[0].y, out.colors[0].z, out.colors[0].w};
  for (int l = 0; l < swprog::kLanes; ++l) {
    const int x = static_cast<int>(std::floor(in.position.x[l]));
    const int y = static_cast<int>(std::floor(in.position.y[l]));
    const uint64_t offset = 16ull * (env.variant.taps + static_cast<uint32_t>(y * kTargetSize + x));
    for (int c = 0; c < 4; ++c) {
      float word = kOutsideBuffer;
      if (bytes != nullptr && offset + 16 <= size) std::memcpy(&word, bytes + offset + 4 * c, 4);
      channels[c][l] = word;
    }
  }
}

// Pixel: samples asamp2D_Texture through sampler register 1 and texture register 16 at varying 0.
inline constexpr swprog::ResourceDecl kSampleResources[] = {
    {"asamp2D_Texture", D3D_SIT_SAMPLER, 1, 1, 0},
    {"asamp2D_Texture", D3D_SIT_TEXTURE, 16, 1, D3D_SRV_DIMENSION_TEXTURE2D}};
inline constexpr swprog::ProgramDecl kSamplePixel{
    "effect_test.ps.sample", swprog::Stage::kPixel, {}, {}, kSampleResources, 1, 1};
inline void SamplePixel(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  swprog::QuadCoords coords{};
  for (int l = 0; l < swprog::kLanes; ++l) {
    coords.u[l] = in.varyings[0].x[l];
    coords.v[l] = in.varyings[0].y[l];
  }
  env.resources.Sample(16, 1, coords, out.colors[0]);
}

// The techniques of the test pack, in the order the description lists them (the pack sorts them).
inline constexpr uint32_t kDumpWindows[] = {0, 64, 128, 192, 256};

}  // namespace effecttest
