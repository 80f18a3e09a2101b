// Draws of the kit's image-based bokeh blur on the software device: the kit's kernel looked up once,
// the same kernel registered under names of its own with one of the device's aids hidden from it,
// samplers bound as the kit binds them, random pictures, and constants whose radius and 91 tap
// vectors blur over a few texels.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "KernelDrawFixture.h"
#include "ProgramFixture.h"
#include "TestImage.h"
#include "texutil/TexUtilPrograms.h"

namespace bokehdraw {

// The kit's blur kernel (quad form), set by the fixture before any draw.
inline swprog::PixelKernel g_kitBokeh = nullptr;

// The kit's blur with the device aid `Aid` (a member of swprog::Resources) hidden from it: the path
// the kernel takes on a device that offers no such aid. Registered under a name of its own, it is
// the reference the aided draw must match byte for byte.
template <auto Aid>
void BokehWithout(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  swprog::Resources resources = env.resources;
  resources.*Aid = nullptr;
  const swprog::Env own{env.variant, resources};
  g_kitBokeh(own, in, out);
}

// The kit's blur as it stands, under a name of its own.
inline void BokehAsIs(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  g_kitBokeh(env, in, out);
}

template <UINT W, UINT H>
struct BokehDrawTest : kerneldraw::KernelDrawTest<W, H> {
  using Base = kerneldraw::KernelDrawTest<W, H>;
  using Base::kW;
  using Base::kH;
  using Base::DrawFull;
  using Base::DrawTriangles;

  void SetUp() override {
    Base::SetUp();
    kit = Base::KernelNamed("texutil.ps.BokehBlur");
    ASSERT_NE(kit, nullptr);
    ASSERT_NE(kit->pixel, nullptr);
    g_kitBokeh = kit->pixel;
    decl = Base::FamilyNamed("BokehBlur");
    ASSERT_NE(decl, nullptr);
  }

  // Samplers 0 to 3: the source's (mirrored at the edges), the mask's, and the bokeh pictures'
  // (bilinear, clamped). The defaults are the kit's: a bilinear source and a point-sampled mask.
  void BindBokehSamplers(D3D11_FILTER sourceFilter = D3D11_FILTER_MIN_MAG_MIP_LINEAR,
                         D3D11_FILTER maskFilter = D3D11_FILTER_MIN_MAG_MIP_POINT,
                         D3D11_TEXTURE_ADDRESS_MODE maskMode = D3D11_TEXTURE_ADDRESS_CLAMP) {
    Base::BindSamplers({Base::Sampler(sourceFilter, D3D11_TEXTURE_ADDRESS_MIRROR), Base::Sampler(maskFilter, maskMode),
                        Base::Sampler(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP),
                        Base::Sampler(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP)},
                       {0, 1, 2, 3});
  }

  // Random texels at register `slot` (RGBA8, or half floats between 0.03 and 1).
  void BindPicture(UINT slot, UINT width, UINT height, uint32_t seed, DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM) {
    std::mt19937 random(seed);
    const bool half = format == DXGI_FORMAT_R16G16B16A16_FLOAT;
    std::vector<uint8_t> texels(static_cast<size_t>(width) * height * (half ? 8 : 4));
    if (half) {
      std::uniform_int_distribution<int> halves(0x2800, 0x3C00);
      for (size_t i = 0; i < texels.size(); i += 2) {
        const auto h = static_cast<uint16_t>(halves(random));
        std::memcpy(&texels[i], &h, 2);
      }
    } else {
      for (uint8_t& t : texels) t = static_cast<uint8_t>(random());
    }
    Base::BindTexels(slot, width, height, format, texels.data(), width * (half ? 8 : 4));
  }

  // Random words in every register; `shape` (given the word at a constant's element and the
  // generator) then sets the radius scale, its limits and what else the case needs, and the first
  // `taps` tap vectors are set in [-1, 1) so that the taps reach a few texels, past the edges from
  // the pixels near them.
  template <class Shape>
  static std::vector<float> BokehWords(uint32_t seed, uint32_t taps, Shape shape) {
    std::mt19937 random(seed);
    std::vector<float> words = Base::RandomWords(random, 0.0f, 1.0f);
    auto at = [&](swprog::Constant constant, uint32_t element) { return Base::Word(words, constant, element); };
    shape(at, random);
    std::uniform_real_distribution<float> signed1(-1.0f, 1.0f);
    for (uint32_t i = 0; i < taps; ++i) {
      float* tap = at(swprog::Constant::afUV_TexCoordOffsetP32, i);
      tap[0] = signed1(random);
      tap[1] = signed1(random);
    }
    return words;
  }

  // The family's program with its kernel named `kernel`.
  swprog::ProgramDecl Named(const char* kernel) const {
    swprog::ProgramDecl program = *decl;
    program.kernel = kernel;
    return program;
  }

  // The whole RGBA32F target covered by two triangles, texture coordinates 0..1 across it; the
  // family's program with its kernel named `kernel`.
  std::vector<uint8_t> DrawFull(const char* kernel, const swprog::Variant& variant, UINT w = kW, UINT h = kH) {
    return Base::DrawFull(Named(kernel), variant, w, h);
  }

  // Triangles given in pixels on a cleared w x h RGBA32F target, texture coordinates from the place
  // (0..1 across the target) as DrawFull gives them.
  std::vector<uint8_t> DrawTriangles(const char* kernel, const swprog::Variant& variant, UINT w, UINT h,
                                     const std::vector<std::array<float, 2>>& corners) {
    Base::UseProgram(Named(kernel), variant);
    return Base::DrawTriangles(w, h, corners);
  }

  const texutil::Kernel* kit = nullptr;
  const swprog::ProgramDecl* decl = nullptr;
};

}  // namespace bokehdraw
