// Render-state and sampler modes: the states each mode stands for, and which Direct3D calls the
// caches let through.
#include "../kit_device/KitDeviceFixture.h"

using namespace PPFX;

namespace {

// Colour and alpha factors are listed apart because they can differ. Screen, mode 3, uses
// INV_SRC_COLOR for colour but INV_SRC_ALPHA for alpha, as Direct3D 11 takes no colour factors in
// the alpha slots. In row 0 blending is off, so its factors have no effect on pixels, yet they are
// still compared.
struct ExpectedBlend {
  BOOL enable;
  D3D11_BLEND colorSource, colorDestination, alphaSource, alphaDestination;
};

// By blend mode 0-5.
const ExpectedBlend kExpectedBlends[] = {
    {FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_ONE},
    {TRUE, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA},
    {TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_ONE},
    {TRUE, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_COLOR, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA},
    {TRUE, D3D11_BLEND_DEST_COLOR, D3D11_BLEND_ZERO, D3D11_BLEND_DEST_ALPHA, D3D11_BLEND_ZERO},
    {TRUE, D3D11_BLEND_ONE, D3D11_BLEND_BLEND_FACTOR, D3D11_BLEND_ONE, D3D11_BLEND_BLEND_FACTOR},
};
// Indexed by the two-bit write mask field: 0 writes all channels (15), 1 only RGB (7), 2 only
// alpha (8). Field value 3 has no entry, so callers must rule it out before indexing.
const UINT8 kExpectedWriteMasks[] = {15, 7, 8};

// These tests check the kit from two sides: the descriptions of the states found on the context
// tell whether a mode was translated correctly, and the journal of device calls tells whether the
// caches let a bind through. S_OK from an apply means that it bound something, S_FALSE that the
// cache found nothing to do.
struct RenderStateModeTest : KitDeviceTest {
  // The blend and rasterizer state bound on the context now; the references are dropped at once.
  std::pair<ID3D11BlendState*, ID3D11RasterizerState*> BoundStates() {
    ID3D11BlendState* blend = nullptr;
    FLOAT factor[4];
    UINT mask = 0;
    context->OMGetBlendState(&blend, factor, &mask);
    ID3D11RasterizerState* rasterizer = nullptr;
    context->RSGetState(&rasterizer);
    if (blend) blend->Release();
    if (rasterizer) rasterizer->Release();
    // Both pointers are borrowed: they stay usable only while something else holds the states, so
    // read them before the next bind or release. Either may be null, which means the context's
    // default state.
    return {blend, rasterizer};
  }

  // The sampler bound on a pixel or vertex sampler slot; the reference is dropped at once.
  ID3D11SamplerState* BoundSampler(bool vertex, UINT slot) {
    ID3D11SamplerState* sampler = nullptr;
    if (vertex) {
      context->VSGetSamplers(slot, 1, &sampler);
    } else {
      context->PSGetSamplers(slot, 1, &sampler);
    }
    if (sampler) sampler->Release();
    // Borrowed in the same way as the pointers from BoundStates, and null when the slot is empty.
    return sampler;
  }
};

}  // namespace

TEST_F(RenderStateModeTest, EveryModeBindsTheStatesOfItsFields) {
  int empty = 0;
  for (int32_t mode = 0; mode < GPURENDERSTATEMODE_COUNT; ++mode) {
    SCOPED_TRACE(mode);
    // A mode packs three fields: blend in bits 0-2, write mask in bits 3-4 and scissor in bit 5.
    // Mode 45 is 5 + 8 + 32: blend factor, RGB only, scissor on.
    const int blendMode = mode & 7;
    const int writeMask = (mode >> 3) & 3;
    // Forgetting the last mode makes each apply bind afresh, so the states read back belong to
    // this mode and not to the one before.
    ASSERT_EQ(kit->InvalidateRenderStateCache(0), S_OK);
    ASSERT_EQ(kit->ApplyRenderStateMode(mode, 1), S_OK);
    const auto [blend, rasterizer] = BoundStates();
    // This check also guards the tables below, which have six blend rows and three write masks.
    if (blendMode > 5 || writeMask == 3) {
      // No states: the context's defaults are in force.
      EXPECT_EQ(blend, nullptr);
      EXPECT_EQ(rasterizer, nullptr);
      ++empty;
      continue;
    }
    ASSERT_NE(blend, nullptr);
    ASSERT_NE(rasterizer, nullptr);
    D3D11_BLEND_DESC blendDesc;
    blend->GetDesc(&blendDesc);
    const D3D11_RENDER_TARGET_BLEND_DESC& target = blendDesc.RenderTarget[0];
    const ExpectedBlend& expected = kExpectedBlends[blendMode];
    EXPECT_FALSE(blendDesc.AlphaToCoverageEnable);
    EXPECT_FALSE(blendDesc.IndependentBlendEnable);
    EXPECT_EQ(target.BlendEnable, expected.enable);
    EXPECT_EQ(target.SrcBlend, expected.colorSource);
    EXPECT_EQ(target.DestBlend, expected.colorDestination);
    EXPECT_EQ(target.SrcBlendAlpha, expected.alphaSource);
    EXPECT_EQ(target.DestBlendAlpha, expected.alphaDestination);
    EXPECT_EQ(target.BlendOp, D3D11_BLEND_OP_ADD);
    EXPECT_EQ(target.BlendOpAlpha, D3D11_BLEND_OP_ADD);
    EXPECT_EQ(target.RenderTargetWriteMask, kExpectedWriteMasks[writeMask]);

    D3D11_RASTERIZER_DESC rasterizerDesc;
    rasterizer->GetDesc(&rasterizerDesc);
    EXPECT_EQ(rasterizerDesc.FillMode, D3D11_FILL_SOLID);
    EXPECT_EQ(rasterizerDesc.CullMode, D3D11_CULL_NONE);
    EXPECT_TRUE(rasterizerDesc.FrontCounterClockwise);
    EXPECT_FALSE(rasterizerDesc.DepthClipEnable);
    // Scissoring is the one rasterizer field that varies with the mode; the others are the same
    // for all modes that have states.
    EXPECT_EQ(rasterizerDesc.ScissorEnable, (mode & 32) != 0 ? TRUE : FALSE);
    EXPECT_TRUE(rasterizerDesc.MultisampleEnable);
    EXPECT_FALSE(rasterizerDesc.AntialiasedLineEnable);
    EXPECT_EQ(rasterizerDesc.DepthBias, 0);
  }
  // Of the 64 modes, 6 blends x 3 write masks x 2 scissor settings = 36 have states, which leaves
  // 28.
  EXPECT_EQ(empty, 28);
}

TEST_F(RenderStateModeTest, TheCacheRebindsOnlyWhatChanged) {
  struct Case {
    int32_t from;
    int32_t to;
    HRESULT result;
    // Whether the step needs OMSetBlendState. Blend mode and write mask share one blend state
    // object, so a change of either sets this, while the scissor bit belongs to the rasterizer
    // state.
    bool blend;
    bool rasterizer;
  };
  const Case cases[] = {
      {0, 32, S_OK, false, true},                                // scissor only
      {0, 1, S_OK, true, false},                                 // blend only
      {0, 8, S_OK, true, false},                                 // write mask only
      {9, 41, S_OK, false, true},    {3, 36, S_OK, true, true},  // blend and scissor
      {0, 0, S_FALSE, false, false}, {45, 45, S_FALSE, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    // The cache is cleared before the starting mode is applied, so each case starts from a known
    // binding whatever the previous case left.
    ASSERT_EQ(kit->InvalidateRenderStateCache(0), S_OK);
    ASSERT_EQ(kit->ApplyRenderStateMode(c.from, 1), S_OK);
    StartJournal();
    EXPECT_EQ(kit->ApplyRenderStateMode(c.to, 1), c.result);
    EXPECT_EQ(Calls("OMSetBlendState").size(), c.blend ? 1u : 0u);
    EXPECT_EQ(Calls("RSSetState").size(), c.rasterizer ? 1u : 0u);
    // Applying an explicit mode also makes it the current mode, even when nothing had to be bound.
    EXPECT_EQ(kit->GetRenderStateMode(), c.to);
    // Journalling stays off while the next case sets up its starting mode, so the counts cover
    // only the second apply.
    aids->SetJournalEnabled(false);
  }
}

TEST_F(RenderStateModeTest, ApplyingTwiceBindsOnceUntilTheBlendFactorChanges) {
  // A fresh device has nothing applied yet: the first apply binds both states with the zero factor.
  StartJournal();
  EXPECT_EQ(kit->GetRenderStateMode(), 0);
  // Mode -1 stands for the current mode, which is 0 on a fresh device.
  EXPECT_EQ(kit->ApplyRenderStateMode(-1, 1), S_OK);
  EXPECT_EQ(kit->ApplyRenderStateMode(-1, 1), S_FALSE);
  ASSERT_EQ(Calls("OMSetBlendState").size(), 1u);
  EXPECT_NE(Calls("OMSetBlendState")[0].find("[0, 0, 0, 0], 0xffffffff"), std::string::npos);
  EXPECT_EQ(Calls("RSSetState").size(), 1u);

  aids->ClearJournal();
  // The blend factor is no part of the mode number, but it is an argument of OMSetBlendState. The
  // cache has to compare it too, or a new factor would never reach the context while the mode
  // stays the same.
  ASSERT_EQ(kit->SetBlendFactor(0.25f, 0.5f, 0.75f, 1.0f), S_OK);
  EXPECT_EQ(kit->ApplyRenderStateMode(-1, 1), S_OK);
  ASSERT_EQ(Calls("OMSetBlendState").size(), 1u);
  EXPECT_NE(Calls("OMSetBlendState")[0].find("[0.25, 0.5, 0.75, 1], 0xffffffff"), std::string::npos);

  // With the cache switched off every apply binds, and nothing is remembered.
  aids->ClearJournal();
  // This switch is not a member of the kit object, so it has to be turned on again. The checks in
  // between are EXPECTs, which do not leave the function on failure, so the line that restores it
  // is still reached.
  s_bEnableRenderStateCache = false;
  EXPECT_EQ(kit->ApplyRenderStateMode(5, 1), S_OK);
  EXPECT_EQ(kit->ApplyRenderStateMode(5, 1), S_OK);
  s_bEnableRenderStateCache = true;
  EXPECT_EQ(Calls("OMSetBlendState").size(), 2u);
  EXPECT_EQ(Calls("RSSetState").size(), 2u);
  EXPECT_EQ(kit->ApplyRenderStateMode(5, 1), S_OK);  // the cache had been left at "nothing applied"
}

TEST_F(RenderStateModeTest, FieldSettersReplaceTheirBitsAndRefuseValuesWithoutStates) {
  ASSERT_EQ(kit->SetRenderStateMode_Blend(GPURENDERSTATEMODE_BLEND_SCREEN), S_OK);
  ASSERT_EQ(kit->SetRenderStateMode_WriteMask(GPURENDERSTATEMODE_WRITEMASK_ALPHA), S_OK);
  ASSERT_EQ(kit->SetRenderStateMode_Scissor(1), S_OK);
  // 3 + 16 + 32 = 51. Changing the blend to 1 gives 49, and clearing the scissor bit then gives
  // 17; the other fields keep their bits each time.
  EXPECT_EQ(kit->GetRenderStateMode(), 3 | (2 << 3) | 32);
  ASSERT_EQ(kit->SetRenderStateMode_Blend(GPURENDERSTATEMODE_BLEND_ALPHA), S_OK);
  EXPECT_EQ(kit->GetRenderStateMode_Blend(), 1);
  EXPECT_EQ(kit->GetRenderStateMode_WriteMask(), 2);
  EXPECT_EQ(kit->GetRenderStateMode_Scissor(), 1);
  ASSERT_EQ(kit->SetRenderStateMode_Scissor(0), S_OK);
  EXPECT_EQ(kit->GetRenderStateMode(), 1 | (2 << 3));

  // Modes without states may be set whole; the fields refuse the values that have none.
  const int32_t before = kit->GetRenderStateMode();
  struct Refusal {
    const char* what;
    HRESULT result;
  };
  // The calls run in order while the array is initialised, so all eight refusals have happened
  // before the first check. The mode is then compared once, to show that none of them changed it.
  const Refusal refusals[] = {
      {"blend 6", kit->SetRenderStateMode_Blend(6)},
      {"blend -1", kit->SetRenderStateMode_Blend(-1)},
      {"write mask 3", kit->SetRenderStateMode_WriteMask(3)},
      {"scissor 2", kit->SetRenderStateMode_Scissor(2)},
      {"mode 64", kit->SetRenderStateMode(64)},
      {"mode -2", kit->SetRenderStateMode(-2)},
      {"apply 64", kit->ApplyRenderStateMode(64, 1)},
      {"apply -2", kit->ApplyRenderStateMode(-2, 0)},
  };
  for (const Refusal& refusal : refusals) EXPECT_EQ(refusal.result, E_INVALIDARG) << refusal.what;
  EXPECT_EQ(kit->GetRenderStateMode(), before);
  // 6 and 7 are blend values without states, 24 is write mask 3 with blend 0, and 30 combines
  // write mask 3 with blend 6.
  for (int32_t mode : {6, 7, 24, 30}) {
    EXPECT_EQ(kit->SetRenderStateMode(mode), S_OK);
    EXPECT_EQ(kit->GetRenderStateMode(), mode);
  }
}

TEST_F(RenderStateModeTest, DrawRectDefaultsResetThePipelineAndLeaveTheCache) {
  // Mode 33 is alpha blend plus scissor, so the reset has both a blend state and a rasterizer
  // state to change.
  ASSERT_EQ(kit->ApplyRenderStateMode(33, 1), S_OK);
  StartJournal();
  ASSERT_EQ(kit->ApplyDrawRectDefaultStates(), S_OK);
  ASSERT_EQ(Calls("OMSetDepthStencilState").size(), 1u);
  EXPECT_NE(Calls("OMSetDepthStencilState")[0].find(", 0"), std::string::npos);
  ASSERT_EQ(Calls("OMSetBlendState").size(), 1u);
  // A null factor makes Direct3D use 1 for all four components, so the factor set on the kit plays
  // no part here.
  EXPECT_NE(Calls("OMSetBlendState")[0].find(", null, 0xffffffff"), std::string::npos);

  const auto [blend, rasterizer] = BoundStates();
  D3D11_BLEND_DESC blendDesc;
  blend->GetDesc(&blendDesc);
  EXPECT_FALSE(blendDesc.RenderTarget[0].BlendEnable);
  EXPECT_EQ(blendDesc.RenderTarget[0].RenderTargetWriteMask, 15);
  D3D11_RASTERIZER_DESC rasterizerDesc;
  rasterizer->GetDesc(&rasterizerDesc);
  EXPECT_FALSE(rasterizerDesc.ScissorEnable);
  EXPECT_EQ(rasterizerDesc.CullMode, D3D11_CULL_NONE);

  ID3D11DepthStencilState* depthState = nullptr;
  // Starts at 1 so that the 0 expected below must have been written by the getter.
  UINT stencilRef = 1;
  context->OMGetDepthStencilState(&depthState, &stencilRef);
  ASSERT_NE(depthState, nullptr);
  D3D11_DEPTH_STENCIL_DESC depthDesc;
  depthState->GetDesc(&depthDesc);
  // The getter added a reference that has to be given back. The description is a copy, so it can
  // be read after this.
  depthState->Release();
  EXPECT_EQ(stencilRef, 0u);
  EXPECT_FALSE(depthDesc.DepthEnable);
  EXPECT_EQ(depthDesc.DepthWriteMask, D3D11_DEPTH_WRITE_MASK_ZERO);
  EXPECT_EQ(depthDesc.DepthFunc, D3D11_COMPARISON_ALWAYS);
  EXPECT_FALSE(depthDesc.StencilEnable);
  EXPECT_EQ(depthDesc.StencilReadMask, 0xFF);
  EXPECT_EQ(depthDesc.StencilWriteMask, 0xFF);
  for (const D3D11_DEPTH_STENCILOP_DESC& face : {depthDesc.FrontFace, depthDesc.BackFace}) {
    EXPECT_EQ(face.StencilFailOp, D3D11_STENCIL_OP_KEEP);
    EXPECT_EQ(face.StencilDepthFailOp, D3D11_STENCIL_OP_KEEP);
    EXPECT_EQ(face.StencilPassOp, D3D11_STENCIL_OP_KEEP);
    EXPECT_EQ(face.StencilFunc, D3D11_COMPARISON_ALWAYS);
  }

  // The cache still believes mode 33 is bound: callers invalidate it themselves after a reset.
  EXPECT_EQ(kit->ApplyRenderStateMode(33, 1), S_FALSE);
}

TEST_F(RenderStateModeTest, SamplerModesFilterAndAddressAsNamed) {
  struct ExpectedFilter {
    D3D11_FILTER filter;
    // A maximum of 0 confines sampling to the top mip level. Filters 0 and 2 share the same
    // Direct3D filter and differ only here: 2 may pick the nearest level of the whole chain.
    FLOAT maxLOD;
  };
  const ExpectedFilter filters[] = {
      {D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, 0.0f},
      {D3D11_FILTER_MIN_MAG_MIP_POINT, 0.0f},
      {D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, D3D11_FLOAT32_MAX},
      {D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_FLOAT32_MAX},
  };
  const D3D11_TEXTURE_ADDRESS_MODE addresses[] = {D3D11_TEXTURE_ADDRESS_BORDER, D3D11_TEXTURE_ADDRESS_CLAMP,
                                                  D3D11_TEXTURE_ADDRESS_MIRROR, D3D11_TEXTURE_ADDRESS_WRAP};
  for (int32_t mode = 0; mode < GPUSAMPLERSTATEMODE_COUNT; ++mode) {
    SCOPED_TRACE(mode);
    // The mode number doubles as the slot number, so each of the 16 modes goes to a pixel slot
    // that nothing has used yet and has to be bound.
    ASSERT_EQ(kit->ApplySamplerStateMode(mode, mode, 1), S_OK);
    ID3D11SamplerState* sampler = BoundSampler(false, static_cast<UINT>(mode));
    ASSERT_NE(sampler, nullptr);
    D3D11_SAMPLER_DESC desc;
    sampler->GetDesc(&desc);
    // Bits 0-1 of the mode choose the filter and bits 2-3 the address mode: 13 is 3 * 4 + 1, point
    // filtering with wrap. W is clamped in every mode.
    EXPECT_EQ(desc.Filter, filters[mode & 3].filter);
    EXPECT_EQ(desc.MaxLOD, filters[mode & 3].maxLOD);
    EXPECT_EQ(desc.MinLOD, 0.0f);
    EXPECT_EQ(desc.MipLODBias, 0.0f);
    EXPECT_EQ(desc.MaxAnisotropy, 1u);
    EXPECT_EQ(desc.AddressU, addresses[mode >> 2]);
    EXPECT_EQ(desc.AddressV, addresses[mode >> 2]);
    EXPECT_EQ(desc.AddressW, D3D11_TEXTURE_ADDRESS_CLAMP);
    for (FLOAT border : desc.BorderColor) EXPECT_EQ(border, 0.0f);
  }
}

TEST_F(RenderStateModeTest, SamplerSlotsReachThePixelAndVertexStagesThroughTheCache) {
  StartJournal();
  // Slots 0-15 are the pixel stage's and 16-19 the vertex stage's, so slot 17 arrives as vertex
  // slot 1.
  EXPECT_EQ(kit->ApplySamplerStateMode(17, 9, 1), S_OK);
  EXPECT_EQ(kit->ApplySamplerStateMode(17, 9, 1), S_FALSE);
  EXPECT_EQ(kit->ApplySamplerStateMode(15, 15, 1), S_OK);
  ASSERT_EQ(Calls("VSSetSamplers").size(), 1u);
  EXPECT_EQ(Calls("VSSetSamplers")[0], "1, 1, [" + Id(BoundSampler(true, 1)) + "]");
  ASSERT_EQ(Calls("PSSetSamplers").size(), 1u);
  // A prefix test: it pins the slot and the count and leaves the sampler's id open.
  EXPECT_EQ(Calls("PSSetSamplers")[0].rfind("15, 1, [#", 0), 0u);

  struct Refusal {
    const char* what;
    HRESULT result;
  };
  const Refusal refusals[] = {
      {"slot 20", kit->ApplySamplerStateMode(20, 0, 1)},       {"slot -1", kit->ApplySamplerStateMode(-1, 0, 1)},
      {"mode 16", kit->ApplySamplerStateMode(0, 16, 1)},       {"mode -1", kit->ApplySamplerStateMode(0, -1, 1)},
      {"invalidate 20", kit->InvalidateSamplerStateCache(20)},
  };
  for (const Refusal& refusal : refusals) EXPECT_EQ(refusal.result, E_INVALIDARG) << refusal.what;

  // Invalidating one slot leaves the others cached; a negative slot clears them all.
  ASSERT_EQ(kit->InvalidateSamplerStateCache(15), S_OK);
  EXPECT_EQ(kit->ApplySamplerStateMode(17, 9, 1), S_FALSE);
  EXPECT_EQ(kit->ApplySamplerStateMode(15, 15, 1), S_OK);
  ASSERT_EQ(kit->InvalidateSamplerStateCache(-5), S_OK);
  // Drops the binds made so far, so the two counts below cover only the applies after the full
  // invalidation.
  aids->ClearJournal();
  EXPECT_EQ(kit->ApplySamplerStateMode(17, 9, 1), S_OK);
  EXPECT_EQ(kit->ApplySamplerStateMode(15, 15, 1), S_OK);
  EXPECT_EQ(Calls("VSSetSamplers").size(), 1u);
  EXPECT_EQ(Calls("PSSetSamplers").size(), 1u);

  // A change of mode on a cached slot binds, with or without the cache flag.
  aids->ClearJournal();
  EXPECT_EQ(kit->ApplySamplerStateMode(15, 4, 0), S_OK);
  EXPECT_EQ(Calls("PSSetSamplers").size(), 1u);
}

TEST_F(RenderStateModeTest, ATextureAppliesItsOwnSamplerMode) {
  Kit<IGPUTexture> texture;
  ASSERT_EQ(kit->CreateTexture(4, 4, 1, 0, DXGI_FORMAT_R8G8B8A8_UNORM, GPUMULTISAMPLE_NONE, 0, &texture, 0), S_OK);
  // 13 is point filtering with wrap. The texture only stores the mode here; applying it to slot 2
  // then goes through the kit's sampler cache, as the S_FALSE on the repeat shows.
  ASSERT_EQ(texture->SetSamplerStateMode(13), S_OK);
  ASSERT_EQ(texture->ApplySamplerStateMode(2, 1), S_OK);
  EXPECT_EQ(texture->ApplySamplerStateMode(2, 1), S_FALSE);
  D3D11_SAMPLER_DESC desc;
  BoundSampler(false, 2)->GetDesc(&desc);
  EXPECT_EQ(desc.Filter, D3D11_FILTER_MIN_MAG_MIP_POINT);
  EXPECT_EQ(desc.AddressU, D3D11_TEXTURE_ADDRESS_WRAP);
  EXPECT_EQ(texture->ApplySamplerStateMode(20, 1), E_INVALIDARG);
}

TEST_F(RenderStateModeTest, TheDeviceReleasesItsStates) {
  ASSERT_EQ(kit->ApplyRenderStateMode(0, 1), S_OK);
  ASSERT_EQ(kit->ApplySamplerStateMode(0, 0, 1), S_OK);
  // Unlike in BoundStates, these references are kept, so that both objects outlive the kit and
  // their counts can be read afterwards.
  ID3D11BlendState* blend = nullptr;
  context->OMGetBlendState(&blend, nullptr, nullptr);
  ID3D11SamplerState* sampler = nullptr;
  context->PSGetSamplers(0, 1, &sampler);
  ASSERT_NE(blend, nullptr);
  ASSERT_NE(sampler, nullptr);
  EXPECT_EQ(kit->Release(), 0);
  // The last reference is gone, so the pointer is cleared to keep the teardown from using a
  // destroyed device.
  kit = nullptr;
  // Only the references of the getters are left.
  EXPECT_EQ(blend->Release(), 0u);
  // A count of 0 shows that the getter's reference was the last one, so the kit's release left
  // none behind.
  EXPECT_EQ(sampler->Release(), 0u);
}
