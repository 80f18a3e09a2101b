// The effect's reset of the vertex inputs: after a pass, no vertex buffer and no input layout stay
// bound through the effect's device, so a released buffer is never fetched by a later draw.
#include "EffectFixture.h"

using namespace PPFX;

TEST_F(EffectTest, ResetVertexInputsUnbindsEveryVertexBufferAndTheLayout) {
  ASSERT_EQ(Load(TestPackBytes()), S_OK);
  DrawPass(Technique("tech_Dump_R0"));
  // A second buffer in a high slot shows that every slot is cleared, not just the first.
  IGPUBuffer* const buffers[] = {vertices.Get()};
  const uint32_t strides[] = {16};
  ASSERT_EQ(effect->ApplyVertexInputs(attribute.Get(), buffers, nullptr, strides, 31, 1, 0), S_OK);

  auto bound = [&](UINT slot) {
    ID3D11Buffer* buffer = nullptr;
    UINT stride = 0, offset = 0;
    context->IAGetVertexBuffers(slot, 1, &buffer, &stride, &offset);
    const bool any = buffer != nullptr;
    if (buffer != nullptr) buffer->Release();
    return any;
  };
  auto layoutBound = [&] {
    ID3D11InputLayout* layout = nullptr;
    context->IAGetInputLayout(&layout);
    const bool any = layout != nullptr;
    if (layout != nullptr) layout->Release();
    return any;
  };
  ASSERT_TRUE(bound(0));
  ASSERT_TRUE(bound(31));
  ASSERT_TRUE(layoutBound());

  ASSERT_EQ(effect->ResetVertexInputs(), S_OK);
  for (UINT slot = 0; slot < D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT; ++slot) EXPECT_FALSE(bound(slot)) << slot;
  EXPECT_FALSE(layoutBound());
}

// The wrapper is the effect resource of its device, and a registration without an effect is
// refused without dropping the one it owns.
TEST_F(EffectTest, TheWrapperIsAnEffectResourceAndKeepsItsEffectWhenGivenNone) {
  ASSERT_EQ(Load(TestPackBytes()), S_OK);
  EXPECT_EQ(effect->GetResourceType(), GPURESOURCETYPE_EFFECT);
  EXPECT_EQ(static_cast<int>(GPURESOURCETYPE_EFFECT), 10);
  CTinyEffect* owned = Tiny();
  GPUEffectDesc before = {};
  ASSERT_EQ(effect->GetDesc(&before), S_OK);

  EXPECT_EQ(effect->RegisterTinyEffect(nullptr), E_INVALIDARG);
  EXPECT_EQ(Tiny(), owned);
  GPUEffectDesc after = {};
  ASSERT_EQ(effect->GetDesc(&after), S_OK);
  EXPECT_EQ(after.uiTechniques, before.uiTechniques);
  EXPECT_NE(effect->GetTechniqueByName("tech_Sample"), 0u);
  DrawPass(Technique("tech_Sample"));
}
