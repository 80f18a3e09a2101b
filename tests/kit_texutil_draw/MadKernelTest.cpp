// The tap kernel's span form against its quad form, called directly with a synthetic texture:
// every quad of a span must come out bit for bit as the quad kernel makes it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "SwProgramConstants.h"
#include "texutil/TexUtilPrograms.h"

namespace {

// A texture whose value is a smooth function of the coordinates, channel by channel.
void SampleFunction(const void*, const swprog::SampleRequest& request, swprog::QuadFloat4& out) {
  for (uint32_t l = 0; l < request.lanes; ++l) {
    const float u = request.coords->u[l], v = request.coords->v[l];
    out.x[l] = u * 3.0f + v;
    out.y[l] = u * v + 0.25f;
    out.z[l] = 1.0f - u + v * v;
    out.w[l] = 0.5f + 0.125f * u;
  }
}
void LoadNothing(const void*, const swprog::LoadRequest&, swprog::QuadFloat4&) {}

void Put(std::vector<uint8_t>& bytes, swprog::Constant c, uint32_t element, const float* v4) {
  std::memcpy(bytes.data() + swprog::InfoOf(c).offset + 16 * element, v4, 16);
}

TEST(MadKernels, TheSpanKernelMatchesTheQuadKernel) {
  const texutil::Kernel* mad = nullptr;
  for (const texutil::Kernel& k : texutil::Kernels()) {
    if (std::strcmp(k.name, "texutil.ps.MadT1_Sn") == 0) mad = &k;
  }
  ASSERT_NE(mad, nullptr);
  ASSERT_NE(mad->span, nullptr);
  uint32_t size = 0;
  for (const swprog::ConstantInfo& info : swprog::kConstantLayout) size = std::max(size, info.offset + 64 * std::max(info.elements, 1u));
  std::vector<uint8_t> constants(size, 0);
  for (uint32_t k = 0; k < 12; ++k) {
    const float offset[4] = {0.01f * static_cast<float>(k), -0.02f * static_cast<float>(k % 5), 0, 0};
    const float colour[4] = {0.1f * static_cast<float>(k + 1), 0.05f, 0.2f, 0.3f};
    if (k < 8) {
      Put(constants, swprog::Constant::afUV_TexCoordOffsetV16, k, offset);
    } else {
      float relative[4] = {offset[0], offset[1], 0, 0};
      Put(constants, swprog::Constant::afUV_TexCoordOffsetP32, k - 8, relative);
    }
    Put(constants, swprog::Constant::afRGBA_Modulate, k, colour);
  }
  const swprog::Services services{&SampleFunction, &LoadNothing};
  swprog::Resources resources(&services, nullptr);
  resources.m_constants[0] = constants.data();
  resources.m_constantBytes[0] = size;
  for (uint32_t pair : {0u, 7u}) {
    const swprog::Variant variant{12, pair, 0};
    const swprog::Env env{variant, resources};
    swprog::PixelInput in[swprog::kMaxSpanQuads] = {};
    for (int q = 0; q < swprog::kMaxSpanQuads; ++q) {
      for (int l = 0; l < swprog::kLanes; ++l) {
        in[q].varyings[0].x[l] = 0.1f * static_cast<float>(q) + 0.01f * static_cast<float>(l);
        in[q].varyings[0].y[l] = 0.05f * static_cast<float>(q) - 0.02f * static_cast<float>(l);
      }
    }
    swprog::PixelOutput span[swprog::kMaxSpanQuads] = {};
    mad->span(env, in, span, swprog::kMaxSpanQuads);
    for (int q = 0; q < swprog::kMaxSpanQuads; ++q) {
      swprog::PixelOutput quad = {};
      mad->pixel(env, in[q], quad);
      EXPECT_EQ(std::memcmp(&quad.colors[0], &span[q].colors[0], sizeof(swprog::QuadFloat4)), 0)
          << "pair " << pair << " quad " << q;
      EXPECT_NE(quad.colors[0].w[0], 0.0f);
    }
  }
}

}  // namespace
