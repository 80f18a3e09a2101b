// Procedures shown in pixels: frames played on the software device, canvases read back and
// compared with references computed on the CPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "ProceduresFixture.h"
#include "qocore/GeDevice.h"

namespace {

using rptest::GameRenderPass;
using rptest::GameRenderPassState;
using rptest::ProceduresFixture;
using rptest::SimEvent;
using rptest::SimEventKind;
using rptest::TexelOf;

// Four quadrant colours (engine colours).
constexpr uint32_t kQuadrants[4] = {0xFFC03020u, 0xFF20C040u, 0xFF3040D0u, 0xFFE0E020u};

uint32_t QuadrantTexel(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  return TexelOf(kQuadrants[(x < w / 2 ? 0 : 1) + (y < h / 2 ? 0 : 2)]);
}

int Channel(uint32_t texel, int c) { return static_cast<int>((texel >> (8 * c)) & 0xFF); }

bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int c = 0; c < 4; ++c) {
    if (std::abs(Channel(a, c) - Channel(b, c)) > tolerance) return false;
  }
  return true;
}

using Image = ProceduresFixture::Image;

// ---- CPU reference of a textured rectangle ----

int Address(int i, int size, int mode) {
  switch (mode) {
    case 1:  // wrap
      return ((i % size) + size) % size;
    case 2: {  // mirror
      const int period = 2 * size;
      const int m = ((i % period) + period) % period;
      return m < size ? m : period - 1 - m;
    }
    default:  // clamp
      return std::clamp(i, 0, size - 1);
  }
}

// Level 0 of the source at (u, v) with the sampler's filter and addressing.
uint32_t Sample(const Image& src, float u, float v, const Qo::GE::SamplerCreationDesc& sampler) {
  const int w = static_cast<int>(src.width), h = static_cast<int>(src.height);
  if (sampler.magFilter != 2) {
    const int x = Address(static_cast<int>(std::floor(u * w)), w, sampler.addressU);
    const int y = Address(static_cast<int>(std::floor(v * h)), h, sampler.addressV);
    return src.At(x, y);
  }
  const float tx = u * w - 0.5f, ty = v * h - 0.5f;
  const int x0 = static_cast<int>(std::floor(tx)), y0 = static_cast<int>(std::floor(ty));
  const float fx = tx - x0, fy = ty - y0;
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) {
    auto at = [&](int x, int y) {
      return Channel(src.At(Address(x, w, sampler.addressU), Address(y, h, sampler.addressV)), c) / 255.0f;
    };
    const float top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
    const float bottom = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
    const float value = top * (1 - fy) + bottom * fy;
    out |= static_cast<uint32_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f)) << (8 * c);
  }
  return out;
}

// Draws a recorded four-vertex strip (position, texture coordinate) into `target` as the device
// would: VS c0 to c3 take each vertex to clip space, the viewport to pixels, and every pixel centre
// inside the rectangle samples the source at its interpolated coordinate.
void DrawReference(const SimEvent& draw, const Image& source, const Qo::GE::SamplerCreationDesc& sampler,
                   Image& target) {
  const std::vector<float> v = draw.command.DataAsFloats();
  ASSERT_EQ(v.size(), 20u) << "four vertices of five floats";
  const auto& c = draw.state.vsConstants;
  const Qo::Eva::EmViewportRange& vp = draw.state.render.viewport;
  float sx[4], sy[4], tu[4], tv[4];
  for (int k = 0; k < 4; ++k) {
    const float p[4] = {v[5 * k], v[5 * k + 1], v[5 * k + 2], 1.0f};
    auto dot = [&](const Qo::Eva::EmVector& r) { return r.x * p[0] + r.y * p[1] + r.z * p[2] + r.w * p[3]; };
    const float w = dot(c[3]);
    sx[k] = vp.x + (dot(c[0]) / w + 1.0f) * 0.5f * vp.width;
    sy[k] = vp.y + (1.0f - dot(c[1]) / w) * 0.5f * vp.height;
    tu[k] = v[5 * k + 3];
    tv[k] = v[5 * k + 4];
  }
  const int left = static_cast<int>(std::min_element(sx, sx + 4) - sx);
  const int right = static_cast<int>(std::max_element(sx, sx + 4) - sx);
  const int top = static_cast<int>(std::min_element(sy, sy + 4) - sy);
  const int bottom = static_cast<int>(std::max_element(sy, sy + 4) - sy);
  for (uint32_t y = 0; y < target.height; ++y) {
    const float cy = y + 0.5f;
    if (cy < sy[top] || cy >= sy[bottom] || cy < vp.y || cy >= vp.y + vp.height) continue;
    for (uint32_t x = 0; x < target.width; ++x) {
      const float cx = x + 0.5f;
      if (cx < sx[left] || cx >= sx[right] || cx < vp.x || cx >= vp.x + vp.width) continue;
      const float u = tu[left] + (cx - sx[left]) / (sx[right] - sx[left]) * (tu[right] - tu[left]);
      const float t = tv[top] + (cy - sy[top]) / (sy[bottom] - sy[top]) * (tv[bottom] - tv[top]);
      target.texels[static_cast<size_t>(y) * target.width + x] = Sample(source, u, t, sampler);
    }
  }
}

struct PixelTest : ProceduresFixture {
  // Compares a canvas with its reference, at most one step per channel apart.
  void ExpectImage(const Image& got, const Image& want, const char* what) {
    ASSERT_EQ(got.width, want.width) << what;
    ASSERT_EQ(got.height, want.height) << what;
    int bad = 0;
    for (uint32_t y = 0; y < got.height; ++y) {
      for (uint32_t x = 0; x < got.width; ++x) {
        if (!Near(got.At(x, y), want.At(x, y), 1) && bad++ < 5) {
          ADD_FAILURE() << what << " at (" << x << ", " << y << "): got " << std::hex << got.At(x, y) << " want "
                        << want.At(x, y);
        }
      }
    }
    EXPECT_EQ(bad, 0) << what;
  }
};

// "Reflect Mask" binds "Reflect" with "Small Depth" and clears both: colour 0xFF404040, depth 1.
TEST_F(PixelTest, ReflectMaskClearsTheReflectionAndItsDepth) {
  GameRenderPassState s;
  s.waterEnable = 1;
  StartWith(s, 0);
  const uint32_t reflect = ColourHandle(214), smallDepth = DepthHandle(2);
  FillCanvas(reflect, [](uint32_t, uint32_t) { return 0x11223344u; });
  d3dContext->ClearDepthStencilView(Canvas(smallDepth)->GetDepthStencilBuffer(),
                                    D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 0.25f, 7);
  PlayFrame();
  const Image colour = ReadCanvas(reflect);
  ASSERT_FALSE(colour.texels.empty());
  for (uint32_t t : colour.texels) ASSERT_EQ(t, TexelOf(0xFF404040u));
  const Image depth = ReadCanvas(smallDepth);
  ASSERT_FALSE(depth.texels.empty());
  for (uint32_t t : depth.texels) {
    ASSERT_EQ(t & 0xFFFFFFu, 0xFFFFFFu) << "depth 1.0";
    ASSERT_EQ(t >> 24, 0u) << "stencil 0";
  }
  SavePicture(colour, "reflect_mask");
}

// The four "SS Reflex Image" copies run in schedule order through "LowRez", "LowRez Mrt" and
// "LowRez SSR Src Image"; each equals a CPU rendering of its recorded rectangle.
TEST_F(PixelTest, ScreenSpaceReflexImagesCopyAlongTheirRectangles) {
  GameRenderPassState s;
  s.ssReflectionEnable = 1;
  StartWith(s, 0);
  const uint32_t main = ColourHandle(0), lowRez = ColourHandle(215), lowRezMrt = ColourHandle(216),
                 ssrSource = ColourHandle(218);
  // A two-colour checker of quadrants, and marked targets so that what a copy leaves alone shows.
  FillCanvas(main, [](uint32_t x, uint32_t y) {
    return TexelOf(((x < kWidth / 2) == (y < kHeight / 2)) ? 0xFFD02010u : 0xFF1030E0u);
  });
  FillCanvas(lowRez, [](uint32_t, uint32_t) { return TexelOf(0xFF808080u); });
  FillCanvas(lowRezMrt, [](uint32_t, uint32_t) { return TexelOf(0xFF406080u); });
  FillCanvas(ssrSource, [](uint32_t, uint32_t) { return TexelOf(0xFF00FF00u); });
  // "BgEdgeLineMask" runs before the copies and, with no character in the stencil, clears the
  // main scene's alpha: that is what the first copy reads.
  Image mainAtCopies = ReadCanvas(main);
  for (uint32_t& t : mainAtCopies.texels) t &= 0x00FFFFFFu;
  std::map<uint32_t, Image> reference = {{main, mainAtCopies},
                                         {lowRez, ReadCanvas(lowRez)},
                                         {lowRezMrt, ReadCanvas(lowRezMrt)},
                                         {ssrSource, ReadCanvas(ssrSource)}};

  const std::vector<SimEvent> events = PlayFrame();
  std::vector<const SimEvent*> copies;
  for (const SimEvent& e : events) {
    if (e.kind == SimEventKind::Draw && e.command.priority.subScene == 36 && e.command.priority.pass == 0)
      copies.push_back(&e);
  }
  ASSERT_EQ(copies.size(), 4u);
  const uint32_t chain[4][2] = {{main, lowRez}, {lowRez, lowRezMrt}, {lowRezMrt, lowRez}, {lowRez, ssrSource}};
  for (size_t i = 0; i < 4; ++i) {
    const SimEvent& draw = *copies[i];
    SCOPED_TRACE("copy " + std::to_string(i));
    ASSERT_EQ(draw.state.drawTechnique, 52);
    ASSERT_EQ(draw.state.stages[0].texture.value, chain[i][0]);
    ASSERT_EQ(draw.state.render.targetCanvases[0], chain[i][1]);
    Qo::GE::SamplerCreationDesc sampler{};
    ASSERT_TRUE(
        Qo::Eva::EmSamplerMemoryPool::GetInstance()->GetDesc(draw.state.samplers[Qo::GE::kPixelStage][0], sampler));
    DrawReference(draw, reference[chain[i][0]], sampler, reference[chain[i][1]]);
  }
  ExpectImage(ReadCanvas(main), mainAtCopies, "Main Scene");
  ExpectImage(ReadCanvas(lowRez), reference[lowRez], "LowRez");
  ExpectImage(ReadCanvas(lowRezMrt), reference[lowRezMrt], "LowRez Mrt");
  ExpectImage(ReadCanvas(ssrSource), reference[ssrSource], "LowRez SSR Src Image");
  SavePicture(ReadCanvas(lowRez), "ss_reflex_lowrez");
  SavePicture(ReadCanvas(lowRezMrt), "ss_reflex_lowrez_mrt");
  SavePicture(ReadCanvas(ssrSource), "ss_reflex_src_image");
}

// Without post effects, with the colour filter: "ColorFilter" copies "Main Scene" to the back
// buffer unchanged (the schedule zeroed the filter's enable word, so the copy technique draws).
TEST_F(PixelTest, ColorFilterCopiesTheMainSceneToTheBackBuffer) {
  GameRenderPassState s;
  s.colorFilterEnable = 1;
  StartWith(s, GameRenderPass::START_FLAG_LOW_REZ);
  FillCanvas(ColourHandle(0), [](uint32_t x, uint32_t y) { return QuadrantTexel(x, y, kWidth, kHeight); });
  FillBackBuffer([](uint32_t, uint32_t) { return 0xFF000000u; });
  PlayFrame();
  // The main scene as the filter reads it: "BgEdgeLineMask" has cleared its alpha (no character
  // marked the stencil).
  const Image main = ReadCanvas(ColourHandle(0));
  const Image back = ReadBackBuffer();
  ASSERT_EQ(back.width, kWidth);
  ASSERT_EQ(back.height, kHeight);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      ASSERT_EQ(main.At(x, y), QuadrantTexel(x, y, kWidth, kHeight) & 0x00FFFFFFu) << x << ", " << y;
      ASSERT_EQ(back.At(x, y), main.At(x, y)) << x << ", " << y;
    }
  }
  SavePicture(back, "color_filter_back_buffer");
}

// "renderDrawBackDivided" tiles the screens' buffers onto the back buffer: one screen whole, two
// side by side, three in the upper row and the lower left quarter, four in the quarters.
TEST_F(PixelTest, DividedScreensTileTheBackBuffer) {
  GameRenderPassState s;
  s.drawBackDivided = 1;
  StartWith(s, 0);
  const uint32_t screenBuffer = ColourHandle(235);
  constexpr uint32_t kUntouched = 0xFF5A5A5Au;
  struct Layout {
    uint32_t columns;
    uint32_t tileW, tileH;
  };
  const Layout layouts[4] = {{1, 64, 36}, {2, 32, 36}, {2, 32, 18}, {2, 32, 18}};
  for (uint32_t screens = 1; screens <= 4; ++screens) {
    SCOPED_TRACE(std::to_string(screens) + " screens");
    rptest::ScreenCountStateMgr manager;
    manager.UpdateState(s);
    manager.SetScreenNum(screens);
    *frame->GetGRPStateMgr() = manager;
    FillCanvas(screenBuffer, [](uint32_t x, uint32_t y) { return QuadrantTexel(x, y, kWidth, kHeight); });
    FillBackBuffer([](uint32_t, uint32_t) { return TexelOf(kUntouched); });
    PlayFrame();
    const Image back = ReadBackBuffer();
    SavePicture(back, "divided_" + std::to_string(screens));
    const Layout& l = layouts[screens - 1];
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        const uint32_t column = x / l.tileW, row = y / l.tileH;
        const uint32_t screen = row * l.columns + column;
        if (column >= l.columns || screen >= screens) {
          ASSERT_EQ(back.At(x, y), TexelOf(kUntouched)) << "outside every tile at " << x << ", " << y;
          continue;
        }
        // Inside a tile, away from the blend across its quadrants' borders, each quadrant of the
        // tile is the quadrant of the screen buffer.
        const uint32_t tx = x % l.tileW, ty = y % l.tileH;
        const bool nearBorder = (tx + 2 > l.tileW / 2 && tx < l.tileW / 2 + 2) ||
                                (ty + 2 > l.tileH / 2 && ty < l.tileH / 2 + 2) || tx < 1 || ty < 1 ||
                                tx + 1 >= l.tileW || ty + 1 >= l.tileH;
        if (nearBorder) continue;
        ASSERT_TRUE(Near(back.At(x, y), QuadrantTexel(tx, ty, l.tileW, l.tileH), 1))
            << "tile " << screen << " at " << x << ", " << y << ": " << std::hex << back.At(x, y);
      }
    }
  }
}

// A host quad drawn under "Chara Begin" marks the scene-mask stencil bit; "BgEdgeLineMask" then
// writes the mask into the main target's alpha (255 inside, 0 outside) and leaves its colour.
TEST_F(PixelTest, BgEdgeLineMaskTurnsTheCharacterStencilIntoAlpha) {
  StartWith({}, 0);
  const uint32_t main = ColourHandle(0);
  auto pattern = [](uint32_t x, uint32_t y) { return 0x80000000u | (x * 4u) << 16 | (y * 7u) << 8 | 0x33u; };
  FillCanvas(main, pattern);
  d3dContext->ClearDepthStencilView(Canvas(DepthHandle(0))->GetDepthStencilBuffer(),
                                    D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0);
  constexpr float kX0 = 10, kY0 = 8, kX1 = 30, kY1 = 20;
  PlayFrame([&](Qo::Eva::EmDrawContext* context) {
    Qo::Eva::EmGeDeviceContext* device = context->GetGDC();
    device->ApplyPrioritySet(0, 28, 5, 0);
    device->SetColorBufferMask(0);
    device->SetCullMode(0);
    Qo::Eva::EmTechniqueContainer::GetInstance()->ApplyTechnique(context, 50);
    Qo::Eva::EmVsDeclContainer::GetInstance()->ApplyVertexDeclaration(context, 1, -1);
    const float rows[16] = {2.0f / kWidth, 0, 0, -1, 0, -2.0f / kHeight, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
    device->SetVertexShaderConstantF(0, rows, 4);
    struct Vertex {
      float x, y, z;
      uint32_t colour;
    };
    const Vertex quad[4] = {
        {kX0, kY0, 0, 0xFFFFFFFFu}, {kX0, kY1, 0, 0xFFFFFFFFu}, {kX1, kY0, 0, 0xFFFFFFFFu}, {kX1, kY1, 0, 0xFFFFFFFFu}};
    device->DrawPrimitiveDirect(5, 2, quad, sizeof(Vertex));
    device->SetColorBufferMask(15);
    device->SetCullMode(2);
  });
  const Image after = ReadCanvas(main);
  ASSERT_EQ(after.width, kWidth);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const bool inside = x + 0.5f > kX0 && x + 0.5f < kX1 && y + 0.5f > kY0 && y + 0.5f < kY1;
      const uint32_t t = after.At(x, y);
      ASSERT_EQ(t >> 24, inside ? 255u : 0u) << x << ", " << y;
      ASSERT_EQ(t & 0xFFFFFFu, pattern(x, y) & 0xFFFFFFu) << "colour kept at " << x << ", " << y;
    }
  }
  SavePicture(after, "bg_edge_line_mask");
}

}  // namespace
