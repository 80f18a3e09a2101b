// The stand-alone output transfer's colour matrix. Its setter refuses colour spaces the colour
// maths does not know, so a stored space past the table is a state only a direct write makes; the
// pass must still draw with a defined matrix then (the identity the maker leaves alone), never
// with what its stack held.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "FlatEngineFixture.h"
#include "GPURenderTexture.h"
#include "d3d11sw.h"
#include "texutil/TexUtilPrograms.h"

#define PPFX_SOURCE_FILE "StandAloneTransferMatrixTest.cpp"

namespace stand_alone_transfer_matrix_test {

namespace {

using PPFX::CRenderTexture;
using PPFX::IPfxBaseContext;

struct StandAloneTransferMatrix : FlatEngineTest {
  void SetUp() override {
    FlatEngineTest::SetUp();
    ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
  }

  // The back buffer's texels, through a staging copy.
  std::vector<uint32_t> BackBufferTexels() {
    Com<ID3D11Resource> resource;
    backBufferView->GetResource(&resource);
    D3D11_TEXTURE2D_DESC desc{};
    static_cast<ID3D11Texture2D*>(resource.Get())->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    Com<ID3D11Texture2D> staging;
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &staging), S_OK);
    context->CopyResource(staging.Get(), resource.Get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    std::vector<uint32_t> texels(static_cast<size_t>(desc.Width) * desc.Height);
    for (UINT y = 0; y < desc.Height; ++y) {
      std::memcpy(&texels[static_cast<size_t>(y) * desc.Width],
                  static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch, desc.Width * sizeof(uint32_t));
    }
    context->Unmap(staging.Get(), 0);
    return texels;
  }
};

TEST_F(StandAloneTransferMatrix, AColourSpacePastTheTableDrawsWithTheIdentity) {
  ASSERT_TRUE(MakeEngine(PPFX::PFXINIT_DEPTHFACTORSOURCETEXTURE)) << Win32Testing::GetDebugOutput();
  auto* source = PFX_NEW("test source") CRenderTexture("TransferSource");
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(source->InitializeDevice(Engine().m_pGPUDevice), S_OK);
  ASSERT_EQ(source->InitializeWith(0, 64, 48, DXGI_FORMAT_R16G16B16A16_FLOAT), S_OK);
  const float colour[4] = {0.5f, 0.25f, 0.125f, 1.0f};
  ASSERT_EQ(source->ClearAllLevels(colour), S_OK);
  ASSERT_EQ(Engine().SetEffectSource(source, 0), S_OK);

  // The same space at both ends: the identity by the maker.
  ASSERT_EQ(IPfxBaseContext::SetOutputTransferColorSpaces(0, 0), S_OK);
  ASSERT_GE(IPfxBaseContext::ApplyOptoElectronicTransfer(1, 1.0f, 0.0f, 0, 0, 0), 0) << Win32Testing::GetDebugOutput();
  const std::vector<uint32_t> identity = BackBufferTexels();
  size_t drawn = 0;
  for (uint32_t texel : identity) drawn += (texel & 0xFFFFFFu) != 0;
  ASSERT_GT(drawn, 0u) << "the pass drew the source";

  // A space the maker does not know leaves the matrix as the pass filled it.
  Engine().m_uiOutputTransferSourceSpace = 12;
  ASSERT_GE(IPfxBaseContext::ApplyOptoElectronicTransfer(1, 1.0f, 0.0f, 0, 0, 0), 0);
  EXPECT_EQ(BackBufferTexels(), identity);

  Engine().m_uiOutputTransferSourceSpace = 0;
  ASSERT_EQ(Engine().SetEffectSource(static_cast<CRenderTexture*>(nullptr), 0), S_OK);
  source->Release();
}

}  // namespace

}  // namespace stand_alone_transfer_matrix_test
