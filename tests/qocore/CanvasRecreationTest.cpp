// Re-creating a canvas on a device: what an unchanged canvas keeps and what a changed one gets new.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DeviceFixture.h"
#include "DeviceReadBack.h"
#include "d3d11.h"
#include "qocore/Canvas.h"
#include "qocore/Engine.h"
#include "qocore/Framework.h"

namespace {

using Qo::Eva::EmCanvas;
using Qo::Eva::EmCanvasDesc;
using Qo::Eva::EmCanvasPortfolio;
using Qo::Eva::EmResult;

// Runs on a real Direct3D device with a client area of 16 by 8, so whole canvases are cheap to
// read back and client-sized canvases have known dimensions. The client size belongs to the
// framework singleton and outlives the test, which is why it is saved first and restored in
// TearDown.
struct CanvasRecreationTest : qotest::DeviceFixture {
  void SetUp() override {
    DeviceFixture::SetUp();
    Qo::Afx::IFramework* framework = Qo::Afx::IFramework::GetInstance();
    clientWidth = framework->GetClientWidth();
    clientHeight = framework->GetClientHeight();
    ASSERT_TRUE(framework->SetClientSize(16, 8));
    ASSERT_TRUE(Qo::GE::Engine::GetInstance()->AttachNativeDevice(d3dDevice, d3dContext));
  }
  void TearDown() override {
    DeviceFixture::TearDown();
    Qo::Afx::IFramework::GetInstance()->SetClientSize(clientWidth, clientHeight);
  }

  // Writes one recognisable word into every texel of a 4-byte-per-texel canvas.
  void Fill(EmCanvas* canvas, uint32_t word) {
    // The row pitch passed below is width * 4, so the texels must be tightly packed. Widening to
    // size_t before the multiplication keeps the element count from wrapping at 32 bits.
    uint32_t width = 0, height = 0;
    canvas->GetPixelSizeTex(width, height);
    const std::vector<uint32_t> texels(size_t{width} * height, word);
    d3dContext->UpdateSubresource(canvas->GetTexture(), 0, nullptr, texels.data(), width * 4, 0);
  }

  uint32_t clientWidth = 0, clientHeight = 0;
};

// One row of the table: a canvas is created under a 16 by 8 client area, then re-created under the
// row's own client size.
struct RecreationCase {
  const char* name;
  EmCanvasDesc created;
  EmCanvasDesc recreated;
  uint32_t clientWidth, clientHeight;  // the client area at the re-creation
  // True demands the same texture, the same shader view and the old contents; false demands that
  // both pointers differ and the texels are zero.
  bool keepsObjects;
  uint32_t width, height;  // the texture's size afterwards
  DXGI_FORMAT format;      // the texture's format afterwards
};

TEST_F(CanvasRecreationTest, AnUnchangedCanvasKeepsItsObjectsAndContentsAChangedOneGetsNewOnes) {
  // Neither the description nor the pixel size decides alone. Size class 2 halves 16x8 to 8x4, the
  // same pixels as the explicit 8x4, yet new objects are expected; an identical class 1
  // description also gets new ones once the client area grows from 16x8 to 32x8.
  const RecreationCase cases[] = {
      {"shadow colour at the same size", {0, 1, 0, 8, 8, {}}, {0, 1, 0, 8, 8, {}}, 16, 8, true, 8, 8,
       DXGI_FORMAT_R32_FLOAT},
      {"shadow depth, created in format 9, re-created in 7", {2, 9, 0, 8, 8, {}}, {2, 7, 0, 8, 8, {}}, 16, 8, false, 8,
       8, DXGI_FORMAT_R24G8_TYPELESS},
      {"shadow depth re-created again in 7", {2, 7, 0, 8, 8, {}}, {2, 7, 0, 8, 8, {}}, 16, 8, true, 8, 8,
       DXGI_FORMAT_R24G8_TYPELESS},
      {"a new size", {0, 1, 0, 8, 8, {}}, {0, 1, 0, 4, 8, {}}, 16, 8, false, 4, 8, DXGI_FORMAT_R32_FLOAT},
      {"a client-sized canvas, the client unchanged", {0, 0, 1, 0, 0, {}}, {0, 0, 1, 0, 0, {}}, 16, 8, true, 16, 8,
       DXGI_FORMAT_R8G8B8A8_UNORM},
      {"a client-sized canvas after the client grew", {0, 0, 1, 0, 0, {}}, {0, 0, 1, 0, 0, {}}, 32, 8, false, 32, 8,
       DXGI_FORMAT_R8G8B8A8_UNORM},
      {"the same pixel size through another size class", {0, 0, 0, 8, 4, {}}, {0, 0, 2, 0, 0, {}}, 16, 8, false, 8, 4,
       DXGI_FORMAT_R8G8B8A8_UNORM},
  };
  EmCanvasPortfolio* portfolio = EmCanvasPortfolio::GetInstance();
  for (const RecreationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier row may have left the client area at another size, such as 32 by 8.
    ASSERT_TRUE(Qo::Afx::IFramework::GetInstance()->SetClientSize(16, 8));
    const uint32_t handle = Create(c.created);
    EmCanvas* canvas = portfolio->GetCanvas(handle);
    ASSERT_NE(canvas, nullptr);
    ID3D11Texture2D* before = canvas->GetTexture();
    ASSERT_NE(before, nullptr);
    ID3D11ShaderResourceView* shaderViewBefore = canvas->GetTextureBuffer();
    const bool depth = canvas->IsDepth();
    // Direct3D 11 does not allow UpdateSubresource on depth-stencil resources, so depth rows are
    // judged by their objects alone.
    if (!depth) Fill(canvas, 0x5A3C2B1Au);
    ASSERT_TRUE(Qo::Afx::IFramework::GetInstance()->SetClientSize(c.clientWidth, c.clientHeight));

    // Starts non-zero so that the 0 expected below must have been written by the call.
    EmResult result = 1;
    portfolio->RecreateCanvas(handle, c.recreated, result);
    ASSERT_EQ(result, 0);
    // The canvas object survives even when its texture is replaced, so the pointer stays usable
    // for the checks that follow.
    ASSERT_EQ(portfolio->GetCanvas(handle), canvas);
    EmCanvasPortfolio::CanvasRecord record{};
    ASSERT_TRUE(portfolio->GetRecord(handle, record));
    EXPECT_EQ(record.recreated, 1u) << "a kept canvas still counts as re-created";
    EXPECT_EQ(record.desc.format, c.recreated.format);
    EXPECT_EQ(record.desc.sizeClass, c.recreated.sizeClass);
    EXPECT_EQ(canvas->GetDesc().format, c.recreated.format);
    EXPECT_EQ(canvas->GetDesc().sizeClass, c.recreated.sizeClass);

    ID3D11Texture2D* after = canvas->GetTexture();
    ASSERT_NE(after, nullptr);
    ASSERT_NE(canvas->GetTextureBuffer(), nullptr);
    // The cast gives both branches of the conditional a common pointer type.
    ASSERT_NE(depth ? static_cast<void*>(canvas->GetDepthStencilBuffer()) : canvas->GetTargetBuffer(), nullptr);
    EXPECT_EQ(after == before, c.keepsObjects);
    EXPECT_EQ(canvas->GetTextureBuffer() == shaderViewBefore, c.keepsObjects);
    D3D11_TEXTURE2D_DESC texture{};
    after->GetDesc(&texture);
    EXPECT_EQ(texture.Width, c.width);
    EXPECT_EQ(texture.Height, c.height);
    EXPECT_EQ(texture.Format, c.format);
    uint32_t width = 0, height = 0;
    canvas->GetPixelSizeRT(width, height);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);

    // A kept canvas holds what was drawn into it; a new one starts cleared.
    if (!depth) {
      const std::vector<uint8_t> bytes = qotest::ReadBack(d3dContext, after);
      // Four bytes per texel without row padding: an 8 by 8 canvas gives 256 bytes.
      ASSERT_EQ(bytes.size(), size_t{c.width} * c.height * 4);
      const uint32_t expected = c.keepsObjects ? 0x5A3C2B1Au : 0u;
      // The first and last texels are compared, for 8 by 8 those at (0, 0) and (7, 7), so a partly
      // kept or partly cleared texture is likely to show.
      EXPECT_EQ(qotest::Texel(bytes, c.width, 0, 0), expected);
      EXPECT_EQ(qotest::Texel(bytes, c.width, c.width - 1, c.height - 1), expected);
    }
  }
}

// An unchanged description would let the canvas keep its objects, so the injected failure has to
// take effect before that shortcut. The refused call must leave the counter at 0 and the texture
// in place.
TEST_F(CanvasRecreationTest, AnInjectedFailureRefusesAnUnchangedRecreationToo) {
  EmCanvasPortfolio* portfolio = EmCanvasPortfolio::GetInstance();
  const uint32_t handle = Create({0, 1, 0, 8, 8, {}});
  EmCanvas* canvas = portfolio->GetCanvas(handle);
  ID3D11Texture2D* before = canvas->GetTexture();
  portfolio->FailNthCall(1);
  EmResult result = 0;
  portfolio->RecreateCanvas(handle, {0, 1, 0, 8, 8, {}}, result);
  EXPECT_EQ(result, Qo::Eva::kCanvasInjectedFailure);
  EmCanvasPortfolio::CanvasRecord record{};
  ASSERT_TRUE(portfolio->GetRecord(handle, record));
  EXPECT_EQ(record.recreated, 0u);
  EXPECT_EQ(canvas->GetTexture(), before);
}

}  // namespace
