// Per-draw preparation on the software device: a kernel's prepared block gives the bytes the
// kernel gives working everything out per quad, the device prepares once per share of a draw (not
// per quad), and a draw whose constants or images changed gets a fresh block, never the last
// draw's.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BokehDrawFixture.h"
#include "ProgramFixture.h"

namespace {

// ---------------------------------------------------------------------------------------------
// A small kernel of its own: a per-draw table (the constant's colour times a counter of
// preparations) that every quad writes out.

inline constexpr swprog::Constant kTableConstants[] = {swprog::Constant::fRGBA_Constant};
inline constexpr swprog::ProgramDecl kTablePixel{
    "test.ps.prepared_table", swprog::Stage::kPixel, {}, kTableConstants, {}, 1, 1};
std::atomic<uint32_t> g_prepares{0};
std::atomic<uint32_t> g_quads{0};

struct Table {
  float colour[4];
};

void PrepareTable(const swprog::Env& env, void* block) {
  g_prepares.fetch_add(1);
  const swprog::ConstantView<kTablePixel> constants(env.resources);
  const float* c = constants.Get<swprog::Constant::fRGBA_Constant>();
  Table& table = *static_cast<Table*>(block);
  for (int i = 0; i < 4; ++i) table.colour[i] = c[i] * 2.0f;
}

void TableQuad(const swprog::Env& env, const swprog::PixelInput&, swprog::PixelOutput& out) {
  g_quads.fetch_add(1);
  const auto* table = static_cast<const Table*>(env.resources.Prepared(&PrepareTable, env));
  Table local;
  if (table == nullptr) {
    PrepareTable(env, &local);
    table = &local;
  }
  for (int l = 0; l < swprog::kLanes; ++l) {
    out.colors[0].x[l] = table->colour[0];
    out.colors[0].y[l] = table->colour[1];
    out.colors[0].z[l] = table->colour[2];
    out.colors[0].w[l] = table->colour[3];
  }
}

// ---------------------------------------------------------------------------------------------
// The image-based bokeh blur of the program library, and the same kernel registered under a name
// of its own with the device's preparation hidden from it: every quad then works its tap shapes
// out itself, the path the kernel takes on a device that does not prepare.

constexpr const char* kBokehPerQuadName = "test.ps.bokeh_per_quad";

struct PreparedDrawTest : bokehdraw::BokehDrawTest<40, 24> {
  void SetUp() override {
    BokehDrawTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kTablePixel.kernel, &TableQuad));
    ASSERT_TRUE(
        d3d11sw::RegisterPixelKernel(kBokehPerQuadName, &bokehdraw::BokehWithout<&swprog::Resources::m_prepared>));
    BindSamplers({Sampler(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP)}, {0, 0, 0, 0});
  }

  void UploadConstants(const std::vector<float>& words) {
    ASSERT_EQ(words.size() * 4, swprog::kConstantBufferBytes);
    WriteConstants(words);
  }

  // An RGBA32F picture of random values in [lo, hi), bound at shader-resource register `slot`.
  void BindPicture(UINT slot, UINT width, UINT height, uint32_t seed, float lo, float hi) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(lo, hi);
    std::vector<float> texels(static_cast<size_t>(width) * height * 4);
    for (float& t : texels) t = value(random);
    BindTexels(slot, width, height, DXGI_FORMAT_R32G32B32A32_FLOAT, texels.data(), width * 16);
  }

  // Bokeh constants with the radius scale and its limits in ranges that blur over a few texels.
  static std::vector<float> BokehConstants(uint32_t seed) {
    return BokehWords(seed, 32, [](auto at, std::mt19937& random) {
      std::uniform_real_distribution<float> unit(0.0f, 1.0f);
      at(swprog::Constant::afRGBA_Offset, 0)[0] = 0.1f + 0.1f * unit(random);  // radius scale
      at(swprog::Constant::afRGBA_Modulate, 0)[0] = 0.3f;                      // largest radius
      at(swprog::Constant::afRGBA_Modulate, 0)[3] = 0.02f;                     // smallest radius
    });
  }

};

TEST_F(PreparedDrawTest, PreparesOncePerShareOfADrawAndAgainForTheNextDraw) {
  const float colours[][4] = {{0.25f, 0.5f, 0.75f, 1.0f}, {1.5f, -2.0f, 0.125f, 3.0f}, {0.25f, 0.5f, 0.75f, 1.0f}};
  for (const auto& colour : colours) {
    std::vector<float> words(swprog::kConstantBufferBytes / 4, 0.0f);
    std::memcpy(&words[swprog::InfoOf(swprog::Constant::fRGBA_Constant).offset / 4], colour, 16);
    UploadConstants(words);
    g_prepares = 0;
    g_quads = 0;
    const std::vector<uint8_t> bytes = DrawFull(kTablePixel, {});
    for (UINT y = 0; y < kH; ++y) {
      for (UINT x = 0; x < kW; ++x) {
        const std::array<float, 4> p = Pixel(bytes, kW, x, y);
        for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(p[ch], colour[ch] * 2.0f) << x << "," << y << " channel " << ch;
      }
    }
    // Two triangles over a 40 x 24 target are 240 quads and more (shared edges shade twice). A
    // draw is shared out as the calling thread's first part and at most one job per pool thread,
    // however finely the device cuts the target, so a prepare per share is at most that many.
    EXPECT_GE(g_quads.load(), kW * kH / 4);
    EXPECT_GE(g_prepares.load(), 1u);
    const uint32_t shares = d3d11sw::GetTestAids(device.Get())->GetThreadCount() + 1;
    EXPECT_LE(g_prepares.load(), shares) << "prepared per quad, not per share of the draw";
  }
}

TEST_F(PreparedDrawTest, BokehBlurPreparedGivesThePerQuadBytes) {
  struct Case {
    const char* what;
    uint32_t taps;
    uint32_t kind, form;
  };
  // Kinds: 0 background, 1 background masked, 2 foreground, 3 foreground masked, 4 composite.
  // Form bits: 1 eclipse, 2 optics, 4 shaped (the optical profile instead of the user picture).
  const Case cases[] = {
      {"background, picture, 19 taps", 19, 0, 0},     {"background masked, eclipse", 19, 1, 1},
      {"foreground, profile, 32 taps", 32, 2, 4},      {"foreground masked, optics and profile", 19, 3, 6},
      {"composite, every form bit, 32 taps", 32, 4, 7},
  };
  BindPicture(0, 24, 16, 1, -1.0f, 1.0f);  // alpha is the signed blur factor
  BindPicture(1, 24, 16, 2, -1.0f, 1.0f);  // mask
  BindPicture(2, 8, 8, 3, 0.0f, 1.0f);     // the user's bokeh picture
  BindPicture(3, 8, 8, 4, 0.0f, 1.0f);     // the optical profile
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const swprog::Variant variant{c.taps, 0, c.kind * 8 + c.form};
    UploadConstants(BokehConstants(11 + c.taps + c.kind));
    const std::vector<uint8_t> prepared = DrawFull(*decl, variant);
    const std::vector<uint8_t> reference = DrawFull(kBokehPerQuadName, variant);
    ASSERT_EQ(prepared.size(), reference.size());
    EXPECT_EQ(prepared, reference);
  }
}

// One device, draws one after another with what the table depends on changed in between: each
// draw must give what a draw of its own constants and images gives per quad. A block kept from
// the draw before would give the first draw's weights.
TEST_F(PreparedDrawTest, BokehBlurDrawsAfterAChangeUseTheirOwnTapShapes) {
  struct Step {
    const char* what;
    uint32_t constantSeed;
    uint32_t pictureSeed;  // the user's bokeh picture
  };
  const Step steps[] = {
      {"first draw", 21, 5},
      {"tap vectors and picture places changed", 22, 5},
      {"the bokeh picture changed", 22, 6},
  };
  BindPicture(0, 24, 16, 1, -1.0f, 1.0f);
  BindPicture(1, 24, 16, 2, -1.0f, 1.0f);
  BindPicture(3, 8, 8, 4, 0.0f, 1.0f);
  const swprog::Variant variant{19, 0, 0};
  std::vector<std::vector<uint8_t>> prepared, reference;
  for (const Step& s : steps) {
    BindPicture(2, 8, 8, s.pictureSeed, 0.0f, 1.0f);
    UploadConstants(BokehConstants(s.constantSeed));
    prepared.push_back(DrawFull(*decl, variant));
  }
  for (const Step& s : steps) {
    BindPicture(2, 8, 8, s.pictureSeed, 0.0f, 1.0f);
    UploadConstants(BokehConstants(s.constantSeed));
    reference.push_back(DrawFull(kBokehPerQuadName, variant));
  }
  for (size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(prepared[i], reference[i]) << steps[i].what;
    // Each change must show in the picture, or the check above could not tell a stale table.
    if (i > 0) {
      EXPECT_NE(reference[i], reference[i - 1]) << steps[i].what;
    }
  }
}

}  // namespace
