// Blending, write masks, depth and stencil, several targets, discard, sRGB encoding and
// occlusion counts.
#include <cstring>
#include <functional>

#include "ProgramFixture.h"
#include "SwSimd.h"

namespace {

using Color = std::array<float, 4>;

// Shared helpers for the merger tests. A test makes and binds its target, sets the blend or depth
// state, calls FullScreen and compares the bytes read back. The state has to be set before
// FullScreen, which issues the draw.
struct MergerTest : DrawTest {
  // A triangle over the whole target whose pixel program outputs `src` (and 2 x src as the second
  // source), at a depth.
  void FullScreen(const Color& src, float depth = 0.5f) {
    // The corners (-1, 1), (3, 1) and (-1, -3) enclose the whole clip square, whose lower right
    // corner (1, -1) lies just on the long edge. All three carry the same colour and depth with w
    // = 1, so interpolation yields the same values at every pixel. The order is clockwise on
    // screen, which is front-facing by default; the stencil test relies on that.
    Draw({{{-1, 1, depth, 1}, {src[0], src[1], src[2], src[3]}},
          {{3, 1, depth, 1}, {src[0], src[1], src[2], src[3]}},
          {{-1, -3, depth, 1}, {src[0], src[1], src[2], src[3]}}});
  }
  // A function that returns a value cannot use the fatal ASSERT macros, so a refused description
  // is recorded as a failure and a null state comes back, which binds as the default.
  Com<ID3D11BlendState> Blend(const D3D11_BLEND_DESC& desc) {
    Com<ID3D11BlendState> state;
    EXPECT_EQ(device->CreateBlendState(&desc, &state), S_OK);
    return state;
  }
  // Blending is always enabled here; tests that want it off clear BlendEnable in the stored
  // description afterwards.
  static D3D11_RENDER_TARGET_BLEND_DESC Rt(D3D11_BLEND src, D3D11_BLEND dst, D3D11_BLEND_OP op, D3D11_BLEND srcA,
                                           D3D11_BLEND dstA, D3D11_BLEND_OP opA, UINT8 mask = 0xF) {
    return {TRUE, src, dst, op, srcA, dstA, opA, mask};
  }
};

// The channels differ from each other within each of these three colours, so a result computed
// from the wrong channel seldom matches by chance.
constexpr Color kSrc{0.2f, 0.4f, 0.6f, 0.8f};
constexpr Color kDst{0.5f, 0.25f, 0.75f, 0.3f};
constexpr float kFactor[4] = {0.1f, 0.2f, 0.3f, 0.4f};

TEST_F(MergerTest, EveryBlendFactorAgainstAKnownDestination) {
  // Each factor's value on red and on alpha for the source above (second source 2 x src), the
  // destination above and the blend factor above; NaN where a factor is not allowed for alpha.
  const float kNo = std::nanf("");
  struct Case {
    D3D11_BLEND factor;
    float red, alpha;
  };
  // SRC_ALPHA_SAT is min(source alpha, 1 - destination alpha) = min(0.8, 0.7) = 0.7 on colour and
  // 1 on alpha. The second source's alpha is 2 x 0.8 = 1.6 and its inverse 1 - 1.6 = -0.6, so
  // these rows hold only if neither the sources nor the result is clamped to 0..1.
  const Case cases[] = {
      {D3D11_BLEND_ZERO, 0, 0},
      {D3D11_BLEND_ONE, 1, 1},
      {D3D11_BLEND_SRC_COLOR, 0.2f, kNo},
      {D3D11_BLEND_INV_SRC_COLOR, 0.8f, kNo},
      {D3D11_BLEND_SRC_ALPHA, 0.8f, 0.8f},
      {D3D11_BLEND_INV_SRC_ALPHA, 0.2f, 0.2f},
      {D3D11_BLEND_DEST_ALPHA, 0.3f, 0.3f},
      {D3D11_BLEND_INV_DEST_ALPHA, 0.7f, 0.7f},
      {D3D11_BLEND_DEST_COLOR, 0.5f, kNo},
      {D3D11_BLEND_INV_DEST_COLOR, 0.5f, kNo},
      {D3D11_BLEND_SRC_ALPHA_SAT, 0.7f, 1},
      {D3D11_BLEND_BLEND_FACTOR, 0.1f, 0.4f},
      {D3D11_BLEND_INV_BLEND_FACTOR, 0.9f, 0.6f},
      {D3D11_BLEND_SRC1_COLOR, 0.4f, kNo},
      {D3D11_BLEND_INV_SRC1_COLOR, 0.6f, kNo},
      {D3D11_BLEND_SRC1_ALPHA, 1.6f, 1.6f},
      {D3D11_BLEND_INV_SRC1_ALPHA, -0.6f, -0.6f},
  };
  for (const Case& c : cases) {
    for (bool asSource : {true, false}) {
      Com<ID3D11Texture2D> target = MakeTarget(4, 4);
      context->ClearRenderTargetView(targetView.Get(), kDst.data());
      // Direct3D does not accept the colour factors in the alpha slots, so a state naming one
      // there could not be created. ONE takes their place, and the alpha check below then expects
      // the base alpha unchanged.
      const D3D11_BLEND alphaFactor = std::isnan(c.alpha) ? D3D11_BLEND_ONE : c.factor;
      D3D11_BLEND_DESC desc{};
      desc.RenderTarget[0] =
          asSource
              ? Rt(c.factor, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, alphaFactor, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD)
              : Rt(D3D11_BLEND_ZERO, c.factor, D3D11_BLEND_OP_ADD, D3D11_BLEND_ZERO, alphaFactor, D3D11_BLEND_OP_ADD);
      Com<ID3D11BlendState> blend = Blend(desc);
      context->OMSetBlendState(blend.Get(), kFactor, 0xFFFFFFFF);
      FullScreen(kSrc);
      const Color p = Pixel(ReadBack(target.Get()), 4, 1, 2);
      // The value being scaled is whichever side carries the factor, since the other side
      // contributes nothing.
      const float base = asSource ? kSrc[0] : kDst[0];
      const float baseAlpha = asSource ? kSrc[3] : kDst[3];
      EXPECT_NEAR(p[0], base * c.red, 1e-6f) << c.factor << (asSource ? " source" : " destination");
      EXPECT_NEAR(p[3], baseAlpha * (std::isnan(c.alpha) ? 1.0f : c.alpha), 1e-6f) << c.factor;
    }
  }
}

TEST_F(MergerTest, BlendOperationsWithSeparateAlpha) {
  struct Case {
    D3D11_BLEND_OP op;
    float red;    // src 0.2 (factor 1) op dst 0.5 (factor 1)
    float alpha;  // alpha uses the opposite of MIN/MAX, or the same op
  };
  // SUBTRACT is source minus destination, so red is 0.2 - 0.5 = -0.3 and alpha 0.8 - 0.3 = 0.5;
  // REV_SUBTRACT swaps the operands and so the signs. The negative values and the 1.1 would be
  // lost in a target that clamps.
  const Case cases[] = {{D3D11_BLEND_OP_ADD, 0.7f, 1.1f},
                        {D3D11_BLEND_OP_SUBTRACT, -0.3f, 0.5f},
                        {D3D11_BLEND_OP_REV_SUBTRACT, 0.3f, -0.5f},
                        {D3D11_BLEND_OP_MIN, 0.2f, 0.3f},
                        {D3D11_BLEND_OP_MAX, 0.5f, 0.8f}};
  for (const Case& c : cases) {
    Com<ID3D11Texture2D> target = MakeTarget(4, 4);
    context->ClearRenderTargetView(targetView.Get(), kDst.data());
    D3D11_BLEND_DESC desc{};
    // The factors are ignored by MIN and MAX; INV_SRC_ALPHA would otherwise change the result.
    const D3D11_BLEND f =
        (c.op == D3D11_BLEND_OP_MIN || c.op == D3D11_BLEND_OP_MAX) ? D3D11_BLEND_INV_SRC_ALPHA : D3D11_BLEND_ONE;
    // Colour and alpha get the same operation and factors. Were the factor applied under MIN, both
    // reds would be scaled by 1 - 0.8 = 0.2 and the result would be min(0.04, 0.1) = 0.04 instead
    // of 0.2.
    desc.RenderTarget[0] = Rt(f, f, c.op, f, f, c.op);
    Com<ID3D11BlendState> blend = Blend(desc);
    context->OMSetBlendState(blend.Get(), nullptr, 0xFFFFFFFF);
    FullScreen(kSrc);
    const Color p = Pixel(ReadBack(target.Get()), 4, 0, 0);
    EXPECT_NEAR(p[0], c.red, 1e-6f) << c.op;
    EXPECT_NEAR(p[3], c.alpha, 1e-6f) << c.op;
  }
}

// The target is first cleared to 0.25 in each channel, then drawn over with or without adding. The
// expected bytes tell apart where clamping and sRGB conversion happen, not only whether they do.
TEST_F(MergerTest, NormalizedTargetsClampTheSourceAndEncodeSrgb) {
  struct Case {
    DXGI_FORMAT format;
    bool blend;
    Color src;
    std::array<uint8_t, 4> expected;
  };
  // In the first row green shows the early clamp: -1 becomes 0 and 0 + 0.25 is stored as 64,
  // whereas a clamp after the sum alone would give 0. In the sRGB rows alpha stays linear, so 0.5
  // is stored as 128 in alpha but as 188 in red.
  const Case cases[] = {
      // ONE + ONE onto 0.25: the source is clamped to 1 before blending, the sum to 1 after.
      {DXGI_FORMAT_R8G8B8A8_UNORM, true, {2.0f, -1.0f, 0.5f, 0.25f}, {255, 64, 191, 128}},
      {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, false, {0.5f, 0.0f, 1.0f, 0.5f}, {188, 0, 255, 128}},
      // Blending happens in linear space: 0.25 decoded from its sRGB bytes plus 0.25 gives 0.5.
      {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, true, {0.25f, 0.0f, 0.0f, 0.0f}, {188, 137, 137, 64}},
  };
  for (const Case& c : cases) {
    Com<ID3D11Texture2D> target = MakeTarget(4, 4, c.format);
    const Color quarter{0.25f, 0.25f, 0.25f, 0.25f};
    context->ClearRenderTargetView(targetView.Get(), quarter.data());
    D3D11_BLEND_DESC desc{};
    desc.RenderTarget[0] =
        Rt(D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD);
    // Rt switches blending on, so this has to come after it for the rows that replace the
    // destination.
    desc.RenderTarget[0].BlendEnable = c.blend;
    Com<ID3D11BlendState> blend = Blend(desc);
    context->OMSetBlendState(blend.Get(), nullptr, 0xFFFFFFFF);
    FullScreen(c.src);
    const std::vector<uint8_t> bytes = ReadBack(target.Get());
    // One step of tolerance is needed because the destination is itself rounded: 0.25 is held as
    // 64, and 64 + 127.5 = 191.5 may go to either neighbour.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(bytes[i], c.expected[i], 1) << c.format << " channel " << i;
  }
}

TEST_F(MergerTest, WriteMasksAndIndependentBlendOverEightTargets) {
  constexpr UINT kSize = 4;
  std::vector<Com<ID3D11Texture2D>> textures;
  // Sized up front so that each view can be created straight into its element. These own the
  // views; `raw` only borrows the pointers and must not outlive them.
  std::vector<Com<ID3D11RenderTargetView>> views(8);
  std::vector<ID3D11RenderTargetView*> raw;
  for (int i = 0; i < 8; ++i) {
    // A float format keeps the sums unclamped; the largest source value is 8 x 0.8 = 6.4 on the
    // last target.
    textures.push_back(MakeTexture2D(kSize, kSize, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D11_BIND_RENDER_TARGET));
    ASSERT_EQ(device->CreateRenderTargetView(textures.back().Get(), nullptr, &views[i]), S_OK);
    context->ClearRenderTargetView(views[i].Get(), kDst.data());
    raw.push_back(views[i].Get());
  }
  context->OMSetRenderTargets(8, raw.data(), nullptr);
  SetViewport(kSize, kSize);
  // The masks include all channels, each channel alone, two pairs and none, so a target using its
  // neighbour's mask gives a wrong channel somewhere.
  const UINT8 masks[8] = {0xF, 0x1, 0x2, 0x4, 0x8, 0x5, 0x0, 0xA};
  for (bool independent : {true, false}) {
    D3D11_BLEND_DESC desc{};
    // When this is off, only RenderTarget[0] counts and the other seven entries, though still
    // filled in, must be ignored.
    desc.IndependentBlendEnable = independent;
    for (int i = 0; i < 8; ++i) {
      // Odd targets add onto the destination, even ones replace it.
      desc.RenderTarget[i] =
          Rt(D3D11_BLEND_ONE, i % 2 ? D3D11_BLEND_ONE : D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE,
             i % 2 ? D3D11_BLEND_ONE : D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, masks[i]);
    }
    Com<ID3D11BlendState> blend = Blend(desc);
    context->OMSetBlendState(blend.Get(), nullptr, 0xFFFFFFFF);
    // The second pass needs the known destination again, since the first has already drawn over
    // it.
    for (int i = 0; i < 8; ++i) context->ClearRenderTargetView(views[i].Get(), kDst.data());
    FullScreen(kSrc);
    for (int i = 0; i < 8; ++i) {
      // Picks the entry that governs target i. With independent blending target 5 has mask 0x5 and
      // adds, so red is 6 x 0.2 + 0.5 = 1.7 and green keeps 0.25. Without it entry 0 applies, so
      // red is plainly 1.2 and green 6 x 0.4 = 2.4.
      const int rule = independent ? i : 0;
      const Color p = Pixel(ReadBack(textures[i].Get()), kSize, 2, 3);
      for (int c = 0; c < 4; ++c) {
        const float src = kSrc[c] * static_cast<float>(i + 1);  // target i gets (i + 1) x the source
        const float blended = rule % 2 ? src + kDst[c] : src;
        const float expected = (masks[rule] >> c) & 1 ? blended : kDst[c];
        EXPECT_NEAR(p[c], expected, 1e-6f) << "target " << i << " channel " << c << " independent " << independent;
      }
    }
  }
}

// Each case makes two draws: one to see whether the depth test lets the colour through, and a
// probe to find out what depth was left behind, so the depth texture need not be decoded per
// format.
TEST_F(MergerTest, DepthTestsAndWrites) {
  constexpr UINT kSize = 4;
  struct Case {
    D3D11_COMPARISON_FUNC func;
    D3D11_DEPTH_WRITE_MASK write;
    float depth;
    bool passes;
  };
  // The buffer starts at 0.5 and the incoming depth is the left operand: LESS passes for 0.25
  // because 0.25 < 0.5. The last row passes without writing, which separates the test's result
  // from the write mask.
  const Case cases[] = {
      {D3D11_COMPARISON_LESS, D3D11_DEPTH_WRITE_MASK_ALL, 0.25f, true},
      {D3D11_COMPARISON_LESS, D3D11_DEPTH_WRITE_MASK_ALL, 0.5f, false},
      {D3D11_COMPARISON_LESS_EQUAL, D3D11_DEPTH_WRITE_MASK_ALL, 0.5f, true},
      {D3D11_COMPARISON_GREATER, D3D11_DEPTH_WRITE_MASK_ALL, 0.75f, true},
      {D3D11_COMPARISON_GREATER, D3D11_DEPTH_WRITE_MASK_ALL, 0.25f, false},
      {D3D11_COMPARISON_EQUAL, D3D11_DEPTH_WRITE_MASK_ALL, 0.5f, true},
      {D3D11_COMPARISON_NOT_EQUAL, D3D11_DEPTH_WRITE_MASK_ALL, 0.5f, false},
      {D3D11_COMPARISON_NEVER, D3D11_DEPTH_WRITE_MASK_ALL, 0.25f, false},
      {D3D11_COMPARISON_ALWAYS, D3D11_DEPTH_WRITE_MASK_ZERO, 0.75f, true},
  };
  // The normalized formats cannot hold 0.5 exactly (0.5 x 65535 = 32767.5 in 16 bits), so the
  // EQUAL cases pass only if a clear and a drawn depth are rounded to the same stored value.
  for (DXGI_FORMAT format : {DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_D16_UNORM}) {
    for (const Case& c : cases) {
      Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
      Com<ID3D11Texture2D> depth = MakeTexture2D(kSize, kSize, format, D3D11_BIND_DEPTH_STENCIL);
      Com<ID3D11DepthStencilView> dsv;
      ASSERT_EQ(device->CreateDepthStencilView(depth.Get(), nullptr, &dsv), S_OK);
      context->ClearDepthStencilView(dsv.Get(), D3D11_CLEAR_DEPTH, 0.5f, 0);
      ID3D11RenderTargetView* views[] = {targetView.Get()};
      context->OMSetRenderTargets(1, views, dsv.Get());
      D3D11_DEPTH_STENCIL_DESC desc{TRUE, c.write, c.func, FALSE, 0xFF, 0xFF, {}, {}};
      desc.FrontFace = desc.BackFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                        D3D11_COMPARISON_ALWAYS};
      Com<ID3D11DepthStencilState> state;
      ASSERT_EQ(device->CreateDepthStencilState(&desc, &state), S_OK);
      context->OMSetDepthStencilState(state.Get(), 0);
      FullScreen({1, 1, 1, 1}, c.depth);
      // A rejected draw must leave the zero that the new target is expected to start with.
      EXPECT_EQ(Pixel(ReadBack(target.Get()), kSize, 1, 1)[0], c.passes ? 1.0f : 0.0f) << format << " " << c.func;
      // Read the depth back through a second pass: EQUAL against the value that should be there.
      const float stored = c.passes && c.write == D3D11_DEPTH_WRITE_MASK_ALL ? c.depth : 0.5f;
      // The probe compares for EQUAL and writes no depth, so it passes only where the buffer holds
      // `stored`. After LESS with 0.25 that is 0.25; after ALWAYS with writes masked off it is
      // still 0.5, not 0.75.
      D3D11_DEPTH_STENCIL_DESC probe = desc;
      probe.DepthFunc = D3D11_COMPARISON_EQUAL;
      probe.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
      Com<ID3D11DepthStencilState> probeState;
      ASSERT_EQ(device->CreateDepthStencilState(&probe, &probeState), S_OK);
      context->OMSetDepthStencilState(probeState.Get(), 0);
      // Removes the first draw's 1, and the probe then draws 2, so neither an old colour nor the
      // clear can pass for a successful probe.
      context->ClearRenderTargetView(targetView.Get(), Color{0, 0, 0, 0}.data());
      FullScreen({2, 2, 2, 2}, stored);
      EXPECT_EQ(Pixel(ReadBack(target.Get()), kSize, 1, 1)[0], 2.0f) << format << " " << c.func << " depth kept";
    }
  }
}

// Each case sends one draw through the stencil test and then the depth test, and checks both the
// colour and the stencil value left behind. Exactly one of the fail, depth-fail and pass
// operations applies to a pixel, and the other two are mostly KEEP so that a wrong choice shows.
TEST_F(MergerTest, StencilTestsAndOperations) {
  constexpr UINT kSize = 4;
  struct Case {
    D3D11_COMPARISON_FUNC func;
    UINT ref;
    UINT8 readMask, writeMask;
    D3D11_STENCIL_OP fail, depthFail, pass;
    bool depthPasses;
    bool drawn;
    UINT stencilAfter;  // stencil starts at 5
  };
  using S = D3D11_STENCIL_OP;
  const S keep = D3D11_STENCIL_OP_KEEP;
  // The reference is the left operand, and both sides are ANDed with the read mask: LESS with 3
  // passes since 3 < 5, and INVERT turns 5 into 250. The write mask picks the bits that change:
  // INCR makes 6, but with mask 0xF0 the low four bits stay those of 5, so 5 remains.
  const Case cases[] = {
      {D3D11_COMPARISON_EQUAL, 5, 0xFF, 0xFF, keep, keep, D3D11_STENCIL_OP_INCR_SAT, true, true, 6},
      {D3D11_COMPARISON_EQUAL, 4, 0xFF, 0xFF, D3D11_STENCIL_OP_REPLACE, keep, keep, true, false, 4},
      {D3D11_COMPARISON_EQUAL, 4, 0xFE, 0xFF, keep, keep, D3D11_STENCIL_OP_ZERO, true, true, 0},  // 4 & ~1 == 5 & ~1
      {D3D11_COMPARISON_LESS, 3, 0xFF, 0xFF, keep, keep, D3D11_STENCIL_OP_INVERT, true, true, 250},
      {D3D11_COMPARISON_GREATER, 3, 0xFF, 0xFF, D3D11_STENCIL_OP_DECR_SAT, keep, keep, true, false, 4},
      {D3D11_COMPARISON_ALWAYS, 9, 0xFF, 0xFF, keep, D3D11_STENCIL_OP_REPLACE, keep, false, false, 9},
      {D3D11_COMPARISON_ALWAYS, 9, 0xFF, 0x0F, keep, keep, D3D11_STENCIL_OP_DECR, true, true, 4},
      {D3D11_COMPARISON_ALWAYS, 9, 0xFF, 0xF0, keep, keep, D3D11_STENCIL_OP_INCR, true, true, 5},
  };
  for (const Case& c : cases) {
    Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
    Com<ID3D11Texture2D> depth = MakeTexture2D(kSize, kSize, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL);
    Com<ID3D11DepthStencilView> dsv;
    ASSERT_EQ(device->CreateDepthStencilView(depth.Get(), nullptr, &dsv), S_OK);
    // Depth 0.5 lets the draw at 0.25 pass the LESS test and the one at 0.75 fail it, which is how
    // a case chooses between the pass and depth-fail operations.
    context->ClearDepthStencilView(dsv.Get(), D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 0.5f, 5);
    ID3D11RenderTargetView* views[] = {targetView.Get()};
    context->OMSetRenderTargets(1, views, dsv.Get());
    D3D11_DEPTH_STENCIL_DESC desc{TRUE,
                                  D3D11_DEPTH_WRITE_MASK_ZERO,
                                  D3D11_COMPARISON_LESS,
                                  TRUE,
                                  c.readMask,
                                  c.writeMask,
                                  {c.fail, c.depthFail, c.pass, c.func},
                                  {}};
    // The back face never passes and keeps the stencil, so a triangle taken for back-facing would
    // draw nothing and leave 5.
    desc.BackFace = {keep, keep, keep, D3D11_COMPARISON_NEVER};  // the triangle below is front-facing
    Com<ID3D11DepthStencilState> state;
    ASSERT_EQ(device->CreateDepthStencilState(&desc, &state), S_OK);
    context->OMSetDepthStencilState(state.Get(), c.ref);
    FullScreen({1, 1, 1, 1}, c.depthPasses ? 0.25f : 0.75f);
    EXPECT_EQ(Pixel(ReadBack(target.Get()), kSize, 2, 2)[0], c.drawn ? 1.0f : 0.0f) << c.func << " ref " << c.ref;
    const std::vector<uint8_t> bytes = ReadBack(depth.Get());
    // A texel of this format is a 32-bit little-endian word with depth in the low 24 bits and
    // stencil in the top 8, so the stencil is byte 3. For pixel (2, 2) in rows of four texels that
    // is byte (2 x 4 + 2) x 4 + 3 = 43.
    EXPECT_EQ(bytes[(2 * kSize + 2) * 4 + 3], c.stencilAfter) << c.func << " ref " << c.ref;
  }
}

// Counts the samples that survive a full draw, then those of the same draw with a discarding
// program, and finally checks that discarded pixels were not written either.
TEST_F(MergerTest, DiscardAndOcclusionCounts) {
  constexpr UINT kSize = 16;
  Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
  const D3D11_QUERY_DESC desc{D3D11_QUERY_OCCLUSION, 0};
  Com<ID3D11Query> query;
  ASSERT_EQ(device->CreateQuery(&desc, &query), S_OK);
  // Wraps one draw in the query and returns its count. GetData is called once with no polling, so
  // the result has to be ready as soon as End returns; if it is not, the check fails and the count
  // stays 0.
  auto count = [&](const std::function<void()>& draw) {
    context->Begin(query.Get());
    draw();
    context->End(query.Get());
    UINT64 samples = 0;
    EXPECT_EQ(context->GetData(query.Get(), &samples, sizeof(samples), 0), S_OK);
    return samples;
  };
  // Texture coordinate x runs 0..1 across the target; the discarding program drops x >= 0.5.
  auto rectangle = [&] {
    // The corners reach twice the target's size, so this one triangle covers all of it, and x = 32
    // carries coordinate 2 to make the slope 1 per 16 pixels. Pixel 7 is sampled at 7.5 / 16 =
    // 0.469 and kept, pixel 8 at 8.5 / 16 = 0.531 and dropped; no centre falls on 0.5 itself.
    Draw({At(0, 0, kSize, kSize, {0, 0, 0, 1}), At(32, 0, kSize, kSize, {2, 0, 0, 1}),
          At(0, 32, kSize, kSize, {0, 2, 0, 1})});
  };
  EXPECT_EQ(count(rectangle), kSize * kSize);
  SetPixelProgram(testprog::kDiscardPixel);
  const Color clear{0, 0, 9, 0};
  context->ClearRenderTargetView(targetView.Get(), clear.data());
  // Eight of the sixteen columns survive, so 128 of the 256 samples are counted.
  EXPECT_EQ(count(rectangle), kSize * kSize / 2);
  const std::vector<uint8_t> bytes = ReadBack(target.Get());
  // The clear put 9 in blue while the triangle carries 0 there, so a kept pixel reads 0 and a
  // discarded one still shows the clear.
  for (UINT x = 0; x < kSize; ++x) EXPECT_EQ(Pixel(bytes, kSize, x, 5)[2], x < kSize / 2 ? 0.0f : 9.0f) << x;
}

}  // namespace

// A finite colour beyond a small float format's range is written as its largest finite value of
// the same sign (only an infinity would be written as one; an interpolated infinity is NaN, so the
// codec's tests hold that), and ordinary values round to the nearest half, subnormals and an
// underflow to minus zero included. Whole quads and the lanes of a partial quad take different
// store paths, blending another; each converts with F16C or without as the register width allows,
// so every width the processor has is held to the same halves.
TEST_F(MergerTest, SmallFloatTargetsHoldFiniteValuesBeyondTheirRange) {
  // In the first row 65520 lies midway between 65504, the largest half, and 65536, where plain
  // rounding to nearest would give infinity. In the second, 6.0e-5 is below the smallest normal
  // half and becomes the subnormal 1007 x 2^-24 (0x03EF), while -2.5e-8 is less than half the
  // smallest subnormal and leaves only its sign, 0x8000.
  const struct {
    Color src;
    uint16_t halves[4];
  } kCases[] = {
      {{1e5f, -1e30f, 65520.0f, 65504.0f}, {0x7BFF, 0xFBFF, 0x7BFF, 0x7BFF}},
      {{0.1f, 6.0e-5f, 1.0f / 3.0f, -2.5e-8f}, {0x2E66, 0x03EF, 0x3555, 0x8000}},
  };
  for (const swsimd::Width w : {swsimd::Width::kBaseline, swsimd::Width::kAvx, swsimd::Width::kAvx512}) {
    const swsimd::ScopedWidthForTests scope(w);
    for (const auto& c : kCases) {
      // With three rows and quads of 2 x 2 pixels, the last row is always half a quad. Width 8
      // gives whole quads above it, and width 5 adds a last column that fills only one side of its
      // quads.
      for (const UINT width : {8u, 5u}) {
        for (const bool blend : {false, true}) {
          Com<ID3D11Texture2D> target = MakeTarget(width, 3, DXGI_FORMAT_R16G16B16A16_FLOAT);
          const Color zero{0, 0, 0, 0};
          // Adding onto zero leaves the source's value as it is, so the blended and the plain draw
          // can be held to the same expected halves.
          context->ClearRenderTargetView(targetView.Get(), zero.data());
          D3D11_BLEND_DESC desc{};
          desc.RenderTarget[0] = Rt(D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE,
                                    D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD);
          desc.RenderTarget[0].BlendEnable = blend;
          Com<ID3D11BlendState> state = Blend(desc);
          context->OMSetBlendState(state.Get(), nullptr, 0xFFFFFFFF);
          FullScreen(c.src);
          const std::vector<uint8_t> bytes = ReadBack(target.Get());
          // A texel is four halves, 8 bytes. The size is checked first because the loop below
          // takes its texel count from it.
          ASSERT_EQ(bytes.size(), size_t{width} * 3 * 8);
          for (size_t texel = 0; texel < bytes.size() / 8; ++texel) {
            for (int ch = 0; ch < 4; ++ch) {
              uint16_t h;
              std::memcpy(&h, &bytes[texel * 8 + ch * 2], 2);
              // The message names the register width in force, not the one asked for by the loop.
              ASSERT_EQ(h, c.halves[ch]) << swsimd::NameOf(swsimd::Active()) << ", " << c.src[ch] << ", width "
                                         << width << " blend " << blend << " texel " << texel << " channel " << ch;
            }
          }
        }
      }
    }
  }
  // The packed 11- and 10-bit floats hold at theirs (65024 and 64512).
  Com<ID3D11Texture2D> packed = MakeTarget(4, 4, DXGI_FORMAT_R11G11B10_FLOAT);
  // The loop's last state, which adds, is still bound; the packed target is to be written without
  // blending.
  context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
  FullScreen({1e5f, 1.0f, 1e30f, 1.0f});
  const std::vector<uint8_t> bytes = ReadBack(packed.Get());
  uint32_t word;
  std::memcpy(&word, bytes.data(), 4);
  // Red is the low 11 bits: a 5-bit exponent above 6 mantissa bits, with no sign. Exponent 30 and
  // mantissa 63 give (1 + 63/64) x 2^15 = 65024; exponent 31 would mean infinity or NaN.
  EXPECT_EQ(word & 0x7FF, (30u << 6) | 63u);
  // Green shows that an ordinary value is not disturbed: 1.0 is the exponent bias 15 with an empty
  // mantissa.
  EXPECT_EQ((word >> 11) & 0x7FF, 15u << 6);
  // Blue has one mantissa bit fewer, so its largest value is (1 + 31/32) x 2^15 = 64512.
  EXPECT_EQ(word >> 22, (30u << 5) | 31u);
}
