// The scatter method's resources on the software device: scatter levels, their textures and
// viewport layouts, the quad buffers, the eclipse texture and the polygon lookup chain, what a
// failing device leaves behind, and that every reference goes back at the release.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "DofObjectFixture.h"
#include "GPUInterfaceBuffer.h"
#include "TestImage.h"
#include "ppfxMemoryAllocator.h"

// Sets up CDepthOfField in scatter mode on the fixture's device and compares the textures,
// layouts, buffers and lookup tables it builds with values worked out here. The probe opens the
// object's fields, so tests read them directly after Initialize instead of rendering a picture.
// Expected contents come from the object's own static builders, which the first test pins to
// literal numbers. The later tests drive the object through attach, detach and release, and judge
// the outcome by reference counts and by the device's allocated byte count. Those counts belong to
// the shared device, so a baseline has to be taken before the object exists.
#define PPFX_SOURCE_FILE "ScatterResourceTest.cpp"

namespace scatter_resource_test {

using namespace PPFX;

namespace {

using Texel8 = std::array<uint8_t, 4>;

// The using-declarations give these members public access in the probe, which works as long as
// CDepthOfField keeps them at least protected. No data is added, so what a test reads is the
// object's real state.
struct ScatterProbe : DofProbe {
  using DofProbe::DofProbe;
  using CDepthOfField::m_aapGPUScatterBokehLutMinTexture;
  using CDepthOfField::m_aapGPUScatterBokehLutTexture;
  using CDepthOfField::m_aafScatterBokehLutCoverage;
  using CDepthOfField::m_aafScatterBokehLutInradius;
  using CDepthOfField::m_afScatterBokehLutBoundary;
  using CDepthOfField::m_afScatterRadiusBound;
  using CDepthOfField::m_anScatterQuadIndices;
  using CDepthOfField::m_anScatterQuadVertices;
  using CDepthOfField::m_apScatterDilationBackTexture;
  using CDepthOfField::m_apScatterDilationFrontTexture;
  using CDepthOfField::m_apScatterGradiantMaskTexture;
  using CDepthOfField::m_apScatterMultiViewportsTexture;
  using CDepthOfField::m_apScatterQuadIndexBuffer;
  using CDepthOfField::m_apScatterQuadVertexBuffer;
  using CDepthOfField::m_apScatterSourceTexture;
  using CDepthOfField::m_aScatterBackLayout;
  using CDepthOfField::m_aScatterFrontLayout;
  using CDepthOfField::m_nScatterLevels;
  using CDepthOfField::m_pGPUScatterEclipseTexture;
  using CDepthOfField::GetLevelGradientTexture;
  using CDepthOfField::m_afScatterBokehOpticsEnergy;
  using CDepthOfField::m_apGPUScatterBokehOpticsMinTexture;
  using CDepthOfField::m_apGPUScatterBokehOpticsTexture;
  using CDepthOfField::m_pGPUScatterBokehTexture;
};

// A device that refuses the textures of one size and level count, as a device short of memory
// would; everything else it makes as usual.
class RefusingDevice : public IGPUDevice {
 public:
  // While both fields are zero, a request matches only if it asks for a 0 x 0 texture with zero
  // levels, so ordinary textures pass until a test fills them in.
  uint32_t refuseSide = 0;
  uint32_t refuseLevels = 0;
  using IGPUDevice::CreateTexture;
  // Overriding one overload would hide any others of the same name, hence the using-declaration
  // above. A request is refused when width, height and level count all match: with 128 and 6 set,
  // a 128 x 128 texture of one level is still made.
  HRESULT CreateTexture(uint32_t width, uint32_t height, uint32_t mipLevels, uint32_t usage, DXGI_FORMAT format,
                        GPUMULTISAMPLE_TYPE multisampleType, int32_t multisampleQuality, IGPUTexture** texture,
                        uint32_t flags) override {
    if (width == refuseSide && height == refuseSide && mipLevels == refuseLevels) {
      // The output is nulled before the failure returns, so the caller cannot go on with an old
      // pointer left in that slot.
      if (texture != nullptr) *texture = nullptr;
      return E_FAIL;
    }
    return IGPUDevice::CreateTexture(width, height, mipLevels, usage, format, multisampleType, multisampleQuality,
                                     texture, flags);
  }
};

// A missing texture counts as size 0, so a size check fails with a readable message instead of
// dereferencing null. One test also uses 0 as the expected size of levels that have no merge
// target.
uint32_t W(const CRenderTexture* t) { return t != nullptr ? t->GetDesc().Width : 0; }
uint32_t H(const CRenderTexture* t) { return t != nullptr ? t->GetDesc().Height : 0; }

// Turns a float channel into the byte an 8-bit texture stores: 1.0 gives 255 and 0.5 gives 127,
// since 127.99995 is cut off. The clamp comes first because converting a float outside the byte's
// range is undefined.
uint8_t Byte(float v) { return static_cast<uint8_t>(std::trunc(std::clamp(v, 0.0f, 1.0f) * 255.9999f)); }

}  // namespace

struct ScatterResourceTest : DofObjectTest {
  static DOF_INITPARAM ScatterParam(uint32_t w, uint32_t h) {
    DOF_INITPARAM p = Param(w, h, 3);
    p.m_bScatterMethodMode = 1;
    return p;
  }
  // The base size goes into the parameters and the frame size into the render target, so a test
  // can make them differ; that decides whether level 0 reads the frame itself. Initialize is
  // checked with EXPECT because a gtest ASSERT cannot be used in a function that returns a value,
  // so after a failure the object is still handed back.
  std::unique_ptr<ScatterProbe> Scatter(uint32_t bw, uint32_t bh, uint32_t fw, uint32_t fh,
                                        CRenderTexture** frameOut = nullptr) {
    CRenderTexture* frame = Target(fw, fh);
    if (frameOut != nullptr) *frameOut = frame;
    auto dof = std::make_unique<ScatterProbe>("test");
    const DOF_INITPARAM p = ScatterParam(bw, bh);
    EXPECT_EQ(dof->Initialize(frame, &p), S_OK);
    return dof;
  }
  // Level 0 of a polygon lookup as the device holds it.
  std::vector<Texel8> Lut(IGPUTexture* t, uint32_t level = 0) { return ReadLevel<Texel8>(t, level); }
};

TEST_F(ScatterResourceTest, PureQuadDataAndLookupOpenings) {
  // A 5 x 5 level: the top-left pixels of whole 2 x 2 blocks are negated, the last odd row and
  // column never are.
  std::vector<int16_t> v(8 * 25);
  // Writes eight int16 values per pixel: four vertices holding the same x, y pair. Coordinates
  // count from 1 so that the sign can carry the block mark even in the first row and column, where
  // a zero could not be negative.
  CDepthOfField::BuildScatterQuadVertices(5, 5, v.data());
  // Pixel (2, 2) starts a whole block and becomes -3, -3. Pixel (4, 4) would start one too, but
  // its neighbours lie outside the 5 x 5 level, so it stays 5, 5. Pixel (3, 1) is inside a block
  // and becomes 4, 2.
  const struct {
    int x, y, vx, vy;
  } vertices[] = {{0, 0, -1, -1}, {1, 0, 2, 1}, {2, 2, -3, -3}, {3, 1, 4, 2}, {4, 0, 5, 1}, {4, 4, 5, 5}, {0, 4, 1, 5},
                  {2, 0, -3, -1}};
  for (const auto& c : vertices) {
    for (int k = 0; k < 4; ++k) {
      const size_t at = 8 * (5 * c.y + c.x) + 2 * k;
      EXPECT_EQ(v[at], c.vx) << c.x << ", " << c.y << " vertex " << k;
      EXPECT_EQ(v[at + 1], c.vy) << c.x << ", " << c.y << " vertex " << k;
    }
  }
  // With an even size every block is whole: the count of negated pixels is a quarter.
  std::vector<int16_t> even(8 * 4 * 6);
  CDepthOfField::BuildScatterQuadVertices(4, 6, even.data());
  int negated = 0;
  // A step of 8 moves on by one pixel and looks at its first x. The 4 x 6 level has 24 pixels in 2
  // x 3 blocks, hence 6 negated ones.
  for (size_t i = 0; i < even.size(); i += 8) negated += even[i] < 0 ? 1 : 0;
  EXPECT_EQ(negated, 6);

  std::vector<uint32_t> indices(18);
  CDepthOfField::BuildScatterQuadIndices(3, indices.data());
  // Quad n uses vertices 4n to 4n + 3 as two triangles that share the edge between its second and
  // third vertex: quad 1 gives 4, 5, 6 and 6, 5, 7.
  EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7, 8, 9, 10, 10, 9, 11}));

  // The opening falls as a Gaussian of the level plus 0.75, except that level 0 is fully open and
  // the last level is scaled down by another factor of ten. The values come to about 1, 0.513,
  // 0.193 and 0.0047.
  const float expected[] = {1.0f, std::exp(-1.75f * 1.75f / 4.5918365f), std::exp(-2.75f * 2.75f / 4.5918365f),
                            0.1f * std::exp(-3.75f * 3.75f / 4.5918365f)};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(CDepthOfField::GetScatterLutLevelOpening(i), expected[i]) << i;
  // Levels outside 0 to 3 have an opening of zero, so a caller one past either end gets a closed
  // aperture and not a neighbour's value.
  EXPECT_EQ(CDepthOfField::GetScatterLutLevelOpening(-1), 0.0f);
  EXPECT_EQ(CDepthOfField::GetScatterLutLevelOpening(4), 0.0f);
}

TEST_F(ScatterResourceTest, LevelsLayoutsAndTexturesOfA1280x720Base) {
  CRenderTexture* frame = nullptr;
  auto dof = Scatter(1280, 720, 1280, 720, &frame);
  ASSERT_EQ(dof->m_nScatterLevels, 3);
  // Four bounds delimit three levels: level i covers the radii from entry i to entry i + 1, so
  // neighbouring levels meet without a gap. The inner bounds grow by a factor of four, while the
  // last is a fixed 2.
  const float a[4] = {0.0175f, 0.07f, 0.28f, 2.0f};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(dof->m_afScatterRadiusBound[i], a[i]) << i;
  // The inner boundaries are 2 to the power 0.75 and 2 to the power 1.75; the ends are 1 and 8.
  const float boundary[4] = {1.0f, 1.6817928f, 3.3635857f, 8.0f};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(dof->m_afScatterBokehLutBoundary[i], boundary[i], 1e-5f) << i;

  // The multi-viewport height is the level height times m, cut to whole pixels: 720 x 2.07 =
  // 1490.4 gives 1490, and 360 x 2.28 = 820.8 gives 820, not 821.
  const struct {
    uint32_t w, h, mvh;
    float m;
  } levels[] = {{1280, 720, 1490, 2.07f}, {640, 360, 820, 2.28f}, {320, 180, 720, 4.0f}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(testing::Message() << "scatter level " << i);
    const auto& e = levels[i];
    // Level 0 is the frame's size: its source is the frame buffer itself.
    EXPECT_EQ(dof->m_apScatterSourceTexture[i] == frame, i == 0);
    EXPECT_EQ(W(dof->m_apScatterSourceTexture[i]), e.w);
    EXPECT_EQ(H(dof->m_apScatterSourceTexture[i]), e.h);
    CRenderTexture* mv = dof->GetScatterAlternateTexture(i);
    EXPECT_EQ(mv, dof->m_apScatterMultiViewportsTexture[i]);
    EXPECT_EQ(W(mv), e.w);
    EXPECT_EQ(H(mv), e.mvh);
    EXPECT_EQ(dof->GetScatterResultTexture(false, i), dof->m_apScatterDilationBackTexture[i]);
    EXPECT_EQ(dof->GetScatterResultTexture(true, i), dof->m_apScatterDilationFrontTexture[i]);
    for (CRenderTexture* t : {dof->GetScatterResultTexture(false, i), dof->GetScatterResultTexture(true, i)}) {
      EXPECT_EQ(W(t), e.w);
      EXPECT_EQ(H(t), e.h);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->GetDesc().Format, DXGI_FORMAT_R16G16B16A16_FLOAT);
    }
    CRenderTexture* mask = dof->m_apScatterGradiantMaskTexture[i];
    EXPECT_EQ(W(mask), e.w / 2);
    EXPECT_EQ(H(mask), e.h / 2);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->GetDesc().Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_NE(mask->GetTexture(), nullptr);
    // One quad is stored per pixel of the level, with four vertices and six indices. Level 0
    // therefore has 921600 quads, 3686400 vertices and 5529600 indices, which is more than 16-bit
    // indices could address.
    EXPECT_EQ(dof->m_anScatterQuadVertices[i], 4 * e.w * e.h);
    EXPECT_EQ(dof->m_anScatterQuadIndices[i], 6 * e.w * e.h);

    // The background viewport on top, the foreground one at the bottom; together they cover the
    // multi-viewport texture.
    const CDepthOfField::ScatterLayout& back = dof->m_aScatterBackLayout[i];
    const CDepthOfField::ScatterLayout& front = dof->m_aScatterFrontLayout[i];
    for (const CDepthOfField::ScatterLayout* L : {&back, &front}) {
      EXPECT_EQ(L->m_uiWidth, e.w);
      EXPECT_EQ(L->m_uiHeight, e.h);
      // The scale is taken from the nominal ratio m, while the rectangle below uses the truncated
      // pixel height. For level 0 that is 1 / 2.07 = 0.48309 against 720 / 1490 = 0.48322, far
      // enough apart for the float comparison to tell them from each other.
      EXPECT_FLOAT_EQ(L->m_vViewportScale[1], 1.0f / e.m);
      EXPECT_EQ(L->m_viewport1.m_iX, 0);
      EXPECT_EQ(L->m_viewport1.m_iWidth, static_cast<int32_t>(e.w));
      EXPECT_EQ(L->m_viewport1.m_iHeight, static_cast<int32_t>(e.h));
      EXPECT_EQ(L->m_viewport1.m_fMaxDepth, 1.0f);
      // The second viewport and rectangle must repeat the first byte for byte, so a change to one
      // of the pair has to be made to the other as well.
      EXPECT_EQ(std::memcmp(&L->m_viewport1, &L->m_viewport2, sizeof(L->m_viewport1)), 0);
      EXPECT_EQ(std::memcmp(L->m_vViewportRect, L->m_vViewportRect2, sizeof(L->m_vViewportRect)), 0);
      EXPECT_FLOAT_EQ(L->m_vViewportRect[1], static_cast<float>(e.h) / static_cast<float>(e.mvh));
    }
    EXPECT_EQ(back.m_viewport1.m_iY, 0);
    // The foreground viewport is aligned to the bottom edge: on level 0 it starts at row 1490 -
    // 720 = 770, while the background ends at row 719, so the two never write the same rows.
    EXPECT_EQ(front.m_viewport1.m_iY, static_cast<int32_t>(e.mvh - e.h));
    EXPECT_FLOAT_EQ(front.m_vViewportOffset[1], (e.m - 1.0f) / e.m);
    EXPECT_FLOAT_EQ(front.m_vViewportRect[3], static_cast<float>(e.mvh - e.h) / static_cast<float>(e.mvh));
    EXPECT_FLOAT_EQ(back.m_vRadiusRange[0], a[i]);
    EXPECT_FLOAT_EQ(back.m_vRadiusRange[1], a[i + 1]);
    // Foreground radii are the background's with the sign turned, and the entry nearer zero still
    // comes first: level 0 runs from -0.0175 to -0.07. Code that expects the smaller number first
    // would read this range backwards.
    EXPECT_FLOAT_EQ(front.m_vRadiusRange[0], -a[i]);
    EXPECT_FLOAT_EQ(front.m_vRadiusRange[1], -a[i + 1]);
  }
  // The extra source is half of level 2; names carry the member and the index.
  EXPECT_EQ(W(dof->m_apScatterSourceTexture[3]), 160u);
  EXPECT_EQ(H(dof->m_apScatterSourceTexture[3]), 90u);
  EXPECT_EQ(std::string(dof->m_apScatterSourceTexture[3]->GetName().GetBuffer()),
            "CRenderTexture CDepthOfField test::m_apScatterSourceTexture[3]");
  EXPECT_EQ(std::string(dof->m_apScatterGradiantMaskTexture[1]->GetName().GetBuffer()),
            "CRenderTexture CDepthOfField test::m_apScatterGradiantMaskTexture[1]");
  // Index 3 is valid for the source textures, which have one extra entry, but not for the results.
  // The accessors answer an index outside the scatter levels with null.
  EXPECT_EQ(dof->GetScatterResultTexture(false, 3), nullptr);
  EXPECT_EQ(dof->GetScatterAlternateTexture(-1), nullptr);

  // Levels 2 to 6 pair with the scatter levels: their gradient masks, high-resolution steps and
  // merge targets.
  for (int i = 0; i < dof->m_nDOFLevelParams; ++i) {
    const DOF_LEVELPARAM& L = dof->Level(i);
    // Two depth-of-field levels share one scatter level: 2 and 3 map to 0, 4 and 5 to 1, and 6 to
    // 2. Levels 0 and 1 get -1 and must have neither a gradient mask nor a merge target.
    const int k = i < 2 ? -1 : (i - 2) / 2;
    SCOPED_TRACE(testing::Message() << "level " << i << " " << L.m_uiWidth << " x " << L.m_uiHeight << " source "
                                    << L.m_uiSourceWidth);
    EXPECT_EQ(dof->GetLevelGradientTexture(i), k < 0 ? nullptr : dof->m_apScatterGradiantMaskTexture[k]);
    if (k < 0) {
      EXPECT_EQ(L.m_pResultMergedScatter, nullptr);
      continue;
    }
    // Every paired level is narrower than its scatter level here, so each steps up in resolution
    // and its result is still coarser than the scatter level: merge targets of scatter size.
    EXPECT_TRUE(L.m_bHighResolution);
    EXPECT_LT(L.m_uiSourceWidth, levels[k].w);
    EXPECT_EQ(W(L.m_pResultMergedScatter), levels[k].w);
    EXPECT_EQ(H(L.m_pResultMergedScatterBackground), levels[k].h);
  }

}

TEST_F(ScatterResourceTest, FrameBufferSourceHoldsOneReferenceAndOnlyScatterModeHasLevels) {
  CRenderTexture* frame = Target(96, 54);
  // AddRef returns the new count, so subtracting one gives the count before the call. The extra
  // reference stays until the last line of the test and keeps the frame alive through all three
  // initializations.
  const int32_t start = frame->AddRef() - 1;
  {
    auto dof = std::make_unique<ScatterProbe>("test");
    const DOF_INITPARAM p = ScatterParam(96, 54);
    ASSERT_EQ(dof->Initialize(frame, &p), S_OK);
    EXPECT_EQ(dof->m_apScatterSourceTexture[0], frame);
    // Scatter levels at most the high-resolution gather size wide merge at twice their size,
    // bounded by the frame.
    const uint32_t merged[7][2] = {{0, 0}, {0, 0}, {96, 54}, {96, 54}, {96, 54}, {96, 54}, {48, 28}};
    // Levels 2 to 5 would merge at 192 x 108 or 96 x 54, and the frame limits both to 96 x 54.
    // Level 6 belongs to the 24 x 14 scatter level and gets 48 x 28, which still fits.
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(W(dof->Level(i).m_pResultMergedScatter), merged[i][0]) << i;
      EXPECT_EQ(H(dof->Level(i).m_pResultMergedScatterBackground), merged[i][1]) << i;
    }
    // Clearing reaches the scatter textures the object owns.
    const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    EXPECT_EQ(dof->ClearTextures(blue), S_OK);
    for (CRenderTexture* t : {dof->m_apScatterSourceTexture[1], dof->m_apScatterSourceTexture[3],
                              dof->m_apScatterMultiViewportsTexture[2], dof->m_apScatterDilationFrontTexture[0]}) {
      const filter::Image pixels = Read(t, "dof_scatter_cleared");
      ASSERT_FALSE(pixels.empty());
      EXPECT_EQ(pixels[pixels.size() / 2][2], 1.0f);
    }
    EXPECT_EQ(dof->ReleaseSystemObjects(), S_OK);
    EXPECT_EQ(dof->m_apScatterSourceTexture, nullptr);
    EXPECT_EQ(dof->GetScatterResultTexture(true, 0), nullptr);
    // Here the test's own reference is the one left above the starting count, so the object has
    // given back what it held on the frame. The Release that follows undoes this probing AddRef.
    EXPECT_EQ(frame->AddRef() - 1, start + 1);
    frame->Release();
    // A frame larger than the base gives level 0 a texture of its own.
    CRenderTexture* large = Target(192, 108);
    ASSERT_EQ(dof->Initialize(large, &p), S_OK);
    EXPECT_NE(dof->m_apScatterSourceTexture[0], large);
    EXPECT_EQ(W(dof->m_apScatterSourceTexture[0]), 96u);
    // Gather mode has no scatter levels and no lookup chain.
    const DOF_INITPARAM gather = Param(96, 54, 3);
    // The object is still initialized in scatter mode at this point and no release comes before
    // the call, so Initialize itself has to drop the scatter levels and lookup textures of the
    // previous setup.
    ASSERT_EQ(dof->Initialize(frame, &gather), S_OK);
    EXPECT_EQ(dof->m_nScatterLevels, 0);
    EXPECT_EQ(dof->GetScatterAlternateTexture(0), nullptr);
    EXPECT_EQ(dof->m_pGPUScatterEclipseTexture, nullptr);
    EXPECT_EQ(dof->m_aapGPUScatterBokehLutTexture[0][0], nullptr);
  }
  // The object has been destroyed at the end of the block above, so giving up the test's reference
  // must bring the count back to where it began.
  EXPECT_EQ(frame->Release(), start);
}

TEST_F(ScatterResourceTest, QuadBuffersHoldTheQuadData) {
  auto dof = Scatter(96, 54, 96, 54);
  // Halving rounds up: 54 becomes 27, and 27 becomes 14, not 13.
  const uint32_t sizes[3][2] = {{96, 54}, {48, 27}, {24, 14}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(testing::Message() << "scatter level " << i);
    const uint32_t n = sizes[i][0] * sizes[i][1];
    IGPUVertexBuffer* vb = dof->m_apScatterQuadVertexBuffer[i];
    IGPUIndexBuffer* ib = dof->m_apScatterQuadIndexBuffer[i];
    ASSERT_NE(vb, nullptr);
    ASSERT_NE(ib, nullptr);
    // Four vertices of two int16 values take 16 bytes per pixel, and six 32-bit indices take 24.
    // Level 2 has 24 x 14 = 336 pixels, so 5376 and 8064 bytes.
    EXPECT_EQ(vb->GetBufferSize(), 16 * n);
    EXPECT_EQ(vb->GetBufferCount(), 1u);
    EXPECT_EQ(ib->GetBufferSize(), 24 * n);
    EXPECT_EQ(ib->GetIndexFormat(), DXGI_FORMAT_R32_UINT);
    std::vector<int16_t> vertices(8 * n);
    CDepthOfField::BuildScatterQuadVertices(sizes[i][0], sizes[i][1], vertices.data());
    std::vector<uint32_t> indices(6 * n);
    CDepthOfField::BuildScatterQuadIndices(n, indices.data());
    const std::vector<uint8_t> vbytes = ReadBuffer(vb);
    const std::vector<uint8_t> ibytes = ReadBuffer(ib);
    // The sizes are asserted before the memcmp calls, which would otherwise read past the end of a
    // buffer that came back shorter than expected.
    ASSERT_EQ(vbytes.size(), 16 * n);
    ASSERT_EQ(ibytes.size(), 24 * n);
    EXPECT_EQ(std::memcmp(vbytes.data(), vertices.data(), vbytes.size()), 0);
    EXPECT_EQ(std::memcmp(ibytes.data(), indices.data(), ibytes.size()), 0);
  }
  // Level 2 of an odd height: its last row stays positive.
  std::vector<int16_t> level1(8 * 48 * 27);
  CDepthOfField::BuildScatterQuadVertices(48, 27, level1.data());
  // This is the y value of pixel (0, 26). The last of 27 rows has no partner below it, so the
  // value is 26 + 1 = 27; in a whole block it would be -27.
  EXPECT_EQ(level1[8 * (48 * 26 + 0) + 1], 27);
}

TEST_F(ScatterResourceTest, EclipseTextureIsTheCosineRingWithItsMipChain) {
  auto dof = Scatter(96, 54, 96, 54);
  IGPUTexture* eclipse = dof->m_pGPUScatterEclipseTexture;
  ASSERT_NE(eclipse, nullptr);
  EXPECT_EQ(eclipse->GetPixels().Width, 256u);
  EXPECT_EQ(eclipse->GetPixels().Height, 256u);
  EXPECT_EQ(eclipse->GetPixels().Format, DXGI_FORMAT_R8G8B8A8_UNORM);
  // Seven levels run from 256 down to 4, so the chain stops before the 2 x 2 and 1 x 1 levels.
  EXPECT_EQ(eclipse->GetLevelCount(), 7u);
  EXPECT_EQ(eclipse->GetSamplerStateMode(), 3);
  const std::vector<Texel8> top = Lut(eclipse, 0);
  ASSERT_EQ(top.size(), 256u * 256u);
  float ring[2] = {32.0f, 0.125f};
  const float texel[2] = {1.0f / 256, 1.0f / 256};
  // Mismatching bytes are counted and checked once after the loops. A wrong fill could otherwise
  // print a failure for each of 262144 channel values.
  int mismatches = 0;
  for (uint32_t i = 0; i < 256; ++i) {
    for (uint32_t j = 0; j < 256; ++j) {
      // The fill function is evaluated at texel centres: column 0 lies at 0.5 / 256. Sampling at
      // the texel's edge would shift the ring by half a texel and break the exact byte match.
      const float uv[2] = {(j + 0.5f) / 256.0f, (i + 0.5f) / 256.0f};
      float out[4];
      GPUTexUtil_FillCosineRing(out, uv, texel, ring);
      for (int c = 0; c < 4; ++c) mismatches += top[i * 256 + j][c] != Byte(out[c]) ? 1 : 0;
    }
  }
  EXPECT_EQ(mismatches, 0);
  // The centre is darker than the ring near the rim, and the corners outside the disc are black.
  EXPECT_LT(top[128 * 256 + 128][0], top[128 * 256 + 20][0]);
  EXPECT_EQ(top[0][0], 0);
  // Mip 1 averages 2 x 2 blocks without dithering.
  const std::vector<Texel8> mip1 = Lut(eclipse, 1);
  ASSERT_EQ(mip1.size(), 128u * 128u);
  for (uint32_t y : {0u, 40u, 64u, 100u}) {
    for (uint32_t x : {0u, 17u, 64u, 127u}) {
      for (int c = 0; c < 4; ++c) {
        const uint32_t sum = top[(2 * y) * 256 + 2 * x][c] + top[(2 * y) * 256 + 2 * x + 1][c] +
                             top[(2 * y + 1) * 256 + 2 * x][c] + top[(2 * y + 1) * 256 + 2 * x + 1][c];
        // Adding 2 before the division rounds to the nearest byte, with halves going up: a sum of
        // 5 gives 1 and a sum of 6 gives 2.
        EXPECT_EQ(mip1[y * 128 + x][c], (sum + 2) / 4) << x << ", " << y;
      }
    }
  }
}

TEST_F(ScatterResourceTest, LookupChainLevelsCoverageAndPicture) {
  auto dof = Scatter(96, 54, 96, 54);
  std::vector<uint8_t> picture(4 * 128 * 4 * 128 * 4, 0);  // 4 levels across, 4 shapes down
  for (int s = 0; s < 4; ++s) {
    // The red channels of all four levels are kept until the shape is done, because a level's
    // green can be compared only once the next level has been read.
    std::vector<std::vector<Texel8>> red(4);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(testing::Message() << "shape " << s << " level " << i);
      IGPUTexture* lut = dof->m_aapGPUScatterBokehLutTexture[s][i];
      IGPUTexture* small = dof->m_aapGPUScatterBokehLutMinTexture[s][i];
      ASSERT_NE(lut, nullptr);
      ASSERT_NE(small, nullptr);
      EXPECT_EQ(lut->GetPixels().Width, 128u);
      EXPECT_EQ(lut->GetLevelCount(), 6u);
      EXPECT_EQ(small->GetPixels().Width, 16u);
      EXPECT_EQ(small->GetPixels().Height, 16u);
      EXPECT_EQ(small->GetLevelCount(), 1u);
      EXPECT_EQ(lut->GetSamplerStateMode(), 3);
      EXPECT_EQ(small->GetSamplerStateMode(), 3);
      // The polygon record: blade count, half the angle between blades, the level's opening and
      // the fill's inradius.
      const POLYGONAPERTURE_PARAM* polygon = dof->GetScatterBokehPolygon(i, s);
      ASSERT_NE(polygon, nullptr);
      EXPECT_EQ(polygon->nBlades, s + 5);
      EXPECT_FLOAT_EQ(polygon->fRotation, 3.14159265f / static_cast<float>(s + 5));
      EXPECT_FLOAT_EQ(polygon->fRoundness, CDepthOfField::GetScatterLutLevelOpening(i));
      // For a regular polygon with its corners on the unit circle, the cosine of half the blade
      // angle is the distance from the centre to an edge: about 0.809 for five blades and 0.924
      // for eight.
      const float inradius = std::cos(3.14159265f / static_cast<float>(s + 5));
      EXPECT_NEAR(polygon->fEdgeFactor, inradius, 1e-6f);
      EXPECT_NEAR(dof->m_aafScatterBokehLutInradius[s][i], inradius, 1e-6f);
      red[i] = Lut(lut, 0);
      ASSERT_EQ(red[i].size(), 128u * 128u);
      // Coverage is the share of texels the polygon reaches: within the square, inside the disc.
      size_t lit = 0;
      for (const Texel8& t : red[i]) lit += t[0] != 0 ? 1 : 0;
      const float coverage = dof->m_aafScatterBokehLutCoverage[s][i];
      EXPECT_NEAR(coverage, static_cast<float>(lit) / 16384.0f, 0.02f);
      EXPECT_GT(coverage, 0.0f);
      // A disc that fills the square covers pi / 4, about 0.785 of it, and a polygon inside that
      // disc cannot cover more.
      EXPECT_LT(coverage, 0.79f);
      // The small texture is mip 3 of the chain.
      EXPECT_EQ(Lut(small, 0), Lut(lut, 3));
      for (uint32_t y = 0; y < 128; ++y) {
        for (uint32_t x = 0; x < 128; ++x) {
          // The sheet is 512 texels wide, with the shape choosing the row of tiles and the level
          // the column. Shape 1, level 2 starts at row 128, column 256, which is byte 4 x (128 x
          // 512 + 256) = 263168.
          for (int c = 0; c < 3; ++c) picture[4 * ((s * 128 + y) * 512 + i * 128 + x) + c] = red[i][y * 128 + x][c];
          picture[4 * ((s * 128 + y) * 512 + i * 128 + x) + 3] = 255;
        }
      }
    }
    // Each level's green is the next level's red; the last keeps its own. The openings shrink
    // along the chain.
    for (int i = 0; i < 3; ++i) {
      int mismatches = 0;
      for (size_t k = 0; k < red[i].size(); ++k) mismatches += red[i][k][1] != red[i + 1][k][0] ? 1 : 0;
      EXPECT_EQ(mismatches, 0) << "shape " << s << " level " << i;
      EXPECT_GT(dof->m_aafScatterBokehLutCoverage[s][i], dof->m_aafScatterBokehLutCoverage[s][i + 1]);
    }
    int own = 0;
    for (const Texel8& t : red[3]) own += t[1] == t[0] ? 1 : 0;
    EXPECT_EQ(own, 16384) << "shape " << s;
  }
  // A negative shape is the current lookup shape; outside the chain there is no record.
  EXPECT_EQ(dof->GetScatterBokehPolygon(2, -1), dof->GetScatterBokehPolygon(2, 1));
  // The accessor takes the level first and the shape second, the reverse of the texture arrays'
  // index order. This call therefore has a level out of range, and the next one a shape out of
  // range.
  EXPECT_EQ(dof->GetScatterBokehPolygon(4, 0), nullptr);
  EXPECT_EQ(dof->GetScatterBokehPolygon(0, 4), nullptr);
  testimage::WritePng("dof_bokeh_lut", picture, 512, 512, 1);
}

TEST_F(ScatterResourceTest, RefusedTexturesAreReportedAndOnlyTheSmallLookupEndsTheAttach) {
  // Side and level count together single out one kind of texture. A refused large lookup is logged
  // 16 times, once for each of 4 shapes and 4 levels, because the loop carries on; a refused small
  // one is logged once, because the attach ends there.
  const struct {
    uint32_t side, levels;
    HRESULT result;
    const char* message;
    size_t count;
  } cases[] = {
      {256, 7, S_OK, "m_pGPUDevice->CreateTexture(&m_pGPUScatterEclipseTexture) failed (0x80004005: E_FAIL).", 1},
      {128, 6, S_OK, "m_pGPUDevice->CreateTexture(&m_aapGPUScatterBokehLutTexture[s][i]) failed (0x80004005: E_FAIL).",
       16},
      {16, 1, E_FAIL,
       "m_pGPUDevice->CreateTexture(&m_aapGPUScatterBokehLutMinTexture[s][i]) failed (0x80004005: E_FAIL).", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Win32Testing::ClearDebugOutput();
    auto* refusing = PFX_NEW("RefusingDevice") RefusingDevice();
    ASSERT_NE(refusing, nullptr);
    refusing->refuseSide = c.side;
    refusing->refuseLevels = c.levels;
    ASSERT_EQ(refusing->InitializeDevice(nullptr, context.Get()), S_OK);
    // The shared current-device pointer is set to the fixture's device before the object is built,
    // so that the refusing device comes in through the explicit InitializeDevice call further
    // down.
    s_pCurrentGPUDevice = kit;
    {
      auto dof = std::make_unique<ScatterProbe>("test");
      const DOF_INITPARAM p = ScatterParam(96, 54);
      ASSERT_EQ(dof->Initialize(Target(96, 54), &p), S_OK);
      // The object is first built whole and then detached, which limits the refusals to the attach
      // that follows.
      ASSERT_EQ(dof->UninitializeDevice(), S_OK);
      EXPECT_EQ(dof->InitializeDevice(refusing), c.result);
      EXPECT_EQ(CountOutput(std::string("CDepthOfField::CreateDeviceResources(): ") + c.message), c.count);
      EXPECT_EQ(dof->m_pGPUScatterEclipseTexture != nullptr, c.side != 256);
      // The chain stops at a refused small texture: the later shapes have nothing.
      EXPECT_EQ(dof->m_aapGPUScatterBokehLutTexture[3][0] != nullptr, c.side != 128 && c.side != 16);
      // The quad buffers exist in all three cases, including the one where the attach returns
      // E_FAIL: a failed attach leaves behind what it had already made, and the release has to
      // clear it away.
      EXPECT_NE(dof->m_apScatterQuadVertexBuffer[2], nullptr);
      ASSERT_EQ(dof->ReleaseSystemObjects(), S_OK);
    }
    // The object has been released and destroyed in the block above, so the refusing device must
    // hold no bytes, and its last Release must return 0 even after a half-finished attach.
    EXPECT_EQ(refusing->GetGPUAllocatedMemorySizeInBytes(), 0u);
    EXPECT_EQ(refusing->Release(), 0);
  }
}

TEST_F(ScatterResourceTest, AttachingAgainAndReleasingGiveEverythingBack) {
  const uint32_t start = kit->GetGPUAllocatedMemorySizeInBytes();
  CRenderTexture* frame = Target(96, 54);
  // The final comparison uses this figure and not the one before it, because the frame's texture
  // outlives the object. The check that it exceeds the first figure shows that the counter really
  // follows texture creation.
  const uint32_t withFrame = kit->GetGPUAllocatedMemorySizeInBytes();
  EXPECT_GT(withFrame, start);
  auto dof = std::make_unique<ScatterProbe>("test");
  const DOF_INITPARAM p = ScatterParam(96, 54);
  ASSERT_EQ(dof->Initialize(frame, &p), S_OK);
  const uint32_t attached = kit->GetGPUAllocatedMemorySizeInBytes();
  IGPUTexture* eclipse = dof->m_pGPUScatterEclipseTexture;
  ASSERT_NE(eclipse, nullptr);
  // The test's reference keeps the first texture alive across the second attach. Without it the
  // new texture could land at the same address and the pointers would compare equal. The later
  // Release returning 0 shows that the object had let go of its own reference.
  eclipse->AddRef();
  // A second attach builds the device resources again without keeping the first ones.
  ASSERT_EQ(dof->InitializeDevice(kit), S_OK);
  EXPECT_NE(dof->m_pGPUScatterEclipseTexture, eclipse);
  EXPECT_EQ(eclipse->Release(), 0);
  // An equal byte count after the second attach means the first set was freed as the new one was
  // made; a set left behind would raise the total.
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), attached);
  // Detaching lets go of what the device made for the scatter passes.
  ASSERT_EQ(dof->UninitializeDevice(), S_OK);
  EXPECT_EQ(dof->m_pGPUScatterEclipseTexture, nullptr);
  EXPECT_EQ(dof->m_apScatterQuadIndexBuffer[0], nullptr);
  EXPECT_EQ(dof->m_aapGPUScatterBokehLutMinTexture[1][2], nullptr);
  ASSERT_EQ(dof->InitializeDevice(kit), S_OK);
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), attached);
  ASSERT_EQ(dof->ReleaseSystemObjects(), S_OK);
  EXPECT_EQ(dof->m_pGPUScatterEclipseTexture, nullptr);
  EXPECT_EQ(dof->m_aapGPUScatterBokehLutTexture[3][3], nullptr);
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), withFrame);
}

TEST_F(ScatterResourceTest, OpticalImagesComeWithTheAttachAndGoWithTheRelease) {
  const uint32_t start = kit->GetGPUAllocatedMemorySizeInBytes();
  CRenderTexture* frame = Target(96, 54);
  const uint32_t withFrame = kit->GetGPUAllocatedMemorySizeInBytes();
  EXPECT_GT(withFrame, start);
  auto dof = std::make_unique<ScatterProbe>("test");
  const DOF_INITPARAM p = ScatterParam(96, 54);
  ASSERT_EQ(dof->Initialize(frame, &p), S_OK);
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(testing::Message() << "optical image " << k);
    IGPUTexture* image = dof->m_apGPUScatterBokehOpticsTexture[k];
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetPixels().Width, 128u);
    EXPECT_NE(dof->m_apGPUScatterBokehOpticsMinTexture[k], nullptr);
    EXPECT_GT(dof->m_afScatterBokehOpticsEnergy[k], 0.0f);
  }
  // A user picture stays through a detach; the optical images are made again at the next attach.
  std::vector<uint32_t> picture(16 * 16, 0xFFFFFFFFu);
  // The picture is 16 x 16 opaque white texels. It is set before the detach so that the checks
  // below can tell the two lifetimes apart: a detach drops the optical images and keeps this
  // texture, while ReleaseSystemObjects drops both.
  ASSERT_EQ(dof->SetScatterBokehTexture(16, 16, picture.data(), 2.0f), S_OK);
  ASSERT_NE(dof->m_pGPUScatterBokehTexture, nullptr);
  ASSERT_EQ(dof->UninitializeDevice(), S_OK);
  EXPECT_EQ(dof->m_apGPUScatterBokehOpticsTexture[0], nullptr);
  EXPECT_EQ(dof->m_apGPUScatterBokehOpticsMinTexture[5], nullptr);
  EXPECT_NE(dof->m_pGPUScatterBokehTexture, nullptr);
  ASSERT_EQ(dof->InitializeDevice(kit), S_OK);
  EXPECT_NE(dof->m_apGPUScatterBokehOpticsTexture[3], nullptr);
  ASSERT_EQ(dof->ReleaseSystemObjects(), S_OK);
  EXPECT_EQ(dof->m_pGPUScatterBokehTexture, nullptr);
  EXPECT_EQ(dof->m_apGPUScatterBokehOpticsTexture[3], nullptr);
  // The total returns to the level with just the frame in place, so the user picture, the optical
  // images and their small versions have all been given back.
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), withFrame);
}

}  // namespace scatter_resource_test
