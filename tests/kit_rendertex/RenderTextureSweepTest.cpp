// The argument sweep of a render texture's public members that take values from a caller: every
// argument takes each degenerate value of its kind on a made 16 x 8 texture of two levels. Oracle:
// the member refuses with the texture's viewport, depth range and alternate as they were, or
// answers with a viewport inside the texture, a depth range within 0 to 1 and finite texel sizes
// and origins.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../kit_texutil_sweep/SweepArgs.h"
#include "RenderTextureFixture.h"

namespace render_texture_sweep_test {

using namespace PPFX;

namespace {

struct Member {
  const char* name;
  std::function<HRESULT(sweep::Args&, CRenderTexture&)> call;
};

const std::vector<Member>& Members() {
  static const std::vector<Member> members = {
      {"SetViewportRect",
       [](sweep::Args& a, CRenderTexture& t) {
         const int32_t w = a.I("width", 8), h = a.I("height", 4), x = a.I("x", 2);
         return t.SetViewportRect(w, h, x, a.I("y", 1));
       }},
      {"SetViewportDepthRange",
       [](sweep::Args& a, CRenderTexture& t) {
         const float minimum = a.F("minimum", 0.0f);
         return t.SetViewportDepthRange(minimum, a.F("maximum", 1.0f));
       }},
      {"SetCurrentAlternate", [](sweep::Args& a, CRenderTexture& t) { return t.SetCurrentAlternate(a.I("alternate", 0)); }},
      {"Clear",
       [](sweep::Args& a, CRenderTexture& t) {
         const float* colour = a.P("colour", {0.25f, 0.5f, 0.75f, 1.0f});
         return t.Clear(colour, a.I("level", -1));
       }},
      {"GetAlternateSurface",
       [](sweep::Args& a, CRenderTexture& t) {
         const int32_t level = a.I("level", 0);
         IGPUSurface* s = t.GetAlternateSurface(level, a.I("alternate", -1));
         return s == nullptr || (level >= 0 && level < 2) ? S_OK : E_FAIL;
       }},
      {"GetLevelSurface",
       [](sweep::Args& a, CRenderTexture& t) {
         const uint32_t level = a.U("level", 1);
         return t.GetLevelSurface(level) == nullptr || level < 2 ? S_OK : E_FAIL;
       }},
      {"GetLevelViewport",
       [](sweep::Args& a, CRenderTexture& t) {
         const uint32_t level = a.U("level", 1);
         return t.GetLevelViewport(level) == nullptr || level < 2 ? S_OK : E_FAIL;
       }},
  };
  return members;
}

struct Watched {
  int32_t rect[4];
  float depth[2];
  int32_t alternate;
  bool operator==(const Watched&) const = default;
};

Watched WatchedOf(const CRenderTexture& t) {
  return {{t.GetViewportWidth(), t.GetViewportHeight(), t.GetViewportX(), t.GetViewportY()},
          {t.GetViewportMinZ(), t.GetViewportMaxZ()},
          t.GetCurrentAlternate()};
}

std::string Faults(const CRenderTexture& t) {
  std::string faults;
  const int64_t right = int64_t{t.GetViewportX()} + t.GetViewportWidth();
  const int64_t bottom = int64_t{t.GetViewportY()} + t.GetViewportHeight();
  if (t.GetViewportWidth() <= 0 || t.GetViewportHeight() <= 0 || t.GetViewportX() < 0 || t.GetViewportY() < 0 ||
      right > 16 || bottom > 8) {
    faults += " viewport outside the texture;";
  }
  for (float z : {t.GetViewportMinZ(), t.GetViewportMaxZ()}) {
    if (!(z >= 0.0f && z <= 1.0f)) faults += " depth bound " + std::to_string(z) + ";";
  }
  for (float v : {t.GetTexelWidth(), t.GetTexelHeight(), t.GetViewportOriginU(), t.GetViewportOriginV()}) {
    if (!std::isfinite(v)) faults += " texel size or origin not finite;";
  }
  return faults;
}

TEST_F(RenderTextureTest, PublicMembersSweepRefusesOrKeepsTheTextureSound) {
  CRenderTexture texture("sweep");
  ASSERT_EQ(texture.InitializeDevice(kit), S_OK);
  ASSERT_EQ(texture.Initialize(Desc(16, 8, 0, DXGI_FORMAT_R16G16B16A16_FLOAT, 2)), S_OK);
  const Watched made = WatchedOf(texture);
  size_t calls = 0;
  for (const Member& member : Members()) {
    sweep::Args args(nullptr, nullptr, nullptr);
    args.Begin(-1, 0);
    EXPECT_GE(member.call(args, texture), 0) << member.name << ", base call";
    for (size_t slot = 0; slot < args.Slots().size(); ++slot) {
      for (size_t v = 0; v < sweep::VariantCount(args.Slots()[slot].kind); ++v) {
        args.Begin(static_cast<int>(slot), v);
        const Watched before = WatchedOf(texture);
        const HRESULT hr = member.call(args, texture);
        ++calls;
        const std::string where = std::string(member.name) + ", " + args.Describe();
        if (hr < 0) {
          EXPECT_TRUE(WatchedOf(texture) == before) << where << ": refused, yet changed";
          continue;
        }
        const std::string faults = Faults(texture);
        EXPECT_TRUE(faults.empty()) << where << ":" << faults;
      }
    }
    // Each member's sweep starts from the texture as it was made.
    ASSERT_EQ(texture.SetViewportRect(made.rect[0], made.rect[1], made.rect[2], made.rect[3]), S_OK);
    ASSERT_EQ(texture.SetViewportDepthRange(made.depth[0], made.depth[1]), S_OK);
    ASSERT_EQ(texture.SetCurrentAlternate(made.alternate), S_OK);
  }
  EXPECT_GT(calls, 50u);
}

// The smallest calls that showed a fault in the sweep above: each used to be stored and answered
// S_OK, and reached the device's viewport; each is now refused with nothing changed.
TEST_F(RenderTextureTest, MinimalCallsOfTheDepthRange) {
  CRenderTexture texture("minimal");
  ASSERT_EQ(texture.InitializeDevice(kit), S_OK);
  ASSERT_EQ(texture.Initialize(Desc(16, 8)), S_OK);
  ASSERT_EQ(texture.SetViewportDepthRange(1.0f, 0.0f), S_OK) << "reversed depth stays";
  struct Row {
    const char* name;
    float minimum, maximum;
  } rows[] = {
      {"NaN minimum", NAN, 1.0f},
      {"infinite maximum", 0.0f, INFINITY},
      {"negative minimum", -1.0f, 1.0f},
      {"the largest maximum", 0.0f, FLT_MAX},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(texture.SetViewportDepthRange(row.minimum, row.maximum), E_INVALIDARG) << row.name;
    EXPECT_EQ(texture.GetViewportMinZ(), 1.0f) << row.name;
    EXPECT_EQ(texture.GetViewportMaxZ(), 0.0f) << row.name;
  }
}

}  // namespace

}  // namespace render_texture_sweep_test
